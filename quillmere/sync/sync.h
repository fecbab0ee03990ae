#pragma once
// Pulling the student's schoolwork in: every enabled source's classes,
// assignments in the week's window and grades, then the student's nicknames
// and hand-entered classes on top.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillmere/sources/adapter.h"
#include "quillmere/store/db.h"
#include "quillmere/content/content.h"
#include "quillmere/sync/context.h"
#include "quillmere/sync/jobs.h"
#include "quillmere/base/json.h"

namespace quillmere::sync {
using quillmere::base::Json;
using quillmere::model::Assignment;
using quillmere::model::Attachment;
using quillmere::store::DB;

// Source types in the order the sync knows them.
const std::vector<std::string>& SOURCE_TYPES();

// The longest week a view or a sync covers. Every day is a query and a
// block of the answer, so a huge count from outside would exhaust memory.
inline constexpr int MAX_WEEK_DAYS = 60;

// Days ahead the week covers: the settings' week_days, 7 when absent, not a
// whole number or outside 1..MAX_WEEK_DAYS.
int week_days(const Json& settings);

// Entries of `sources` whose `enabled` is missing or true, in settings order.
Json enabled_sources(const Json& settings);

// What a source entry's rows are filed under: its `id`, or its type when it has none.
std::string entry_key(const Json& entry);

// Rows of source entries no longer in the settings are deleted (a whole type
// when no entry of it is left); rows from before entries had ids are first
// claimed by the first entry of their type.
void forget_removed_entries(const Json& settings, DB& db);

// The adapter of one source entry; an imported calendar's text comes from
// the context's data folder.
std::unique_ptr<sources::Adapter> make_adapter(const Json& entry, const Context& ctx);

// The source entry an assignment came from: the entry whose key the row
// records, or, for a row from before entries were recorded, the first entry
// of its type (the one that claims such rows). nullopt when that entry is
// gone or switched off: another entry of the same type is another school.
std::optional<Json> source_entry_of(const Json& settings, const Assignment& assignment);

// The adapter of the assignment's own source entry, or nullptr.
std::unique_ptr<sources::Adapter> adapter_for(const Json& settings, const Assignment& assignment, const Context& ctx);

// The adapters of one run, one per source entry, each built on first use.
// Safe to use from several threads (adapters are too).
class EntryAdapters {
 public:
  EntryAdapters(const Json& settings, const Context& ctx) : settings_(settings), ctx_(ctx) {}
  // The adapter of the assignment's source entry, or nullptr.
  sources::Adapter* of(const Assignment& assignment);

 private:
  const Json& settings_;
  const Context& ctx_;
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<sources::Adapter>> by_entry_;
};

// Prunes the context's text cache to the settings' limit (cache.max_mb).
void prune_text_cache(const Json& settings, const Context& ctx);

// The last sync attempt's time when every source in it failed, under this
// database meta key; emptied by a sync that read something.
inline constexpr const char* LAST_SYNC_FAILED_KEY = "last_sync_failed";

// What the last test or sync of a source entry (by entry_key) found:
// {"ok", "message", "at"}; null before either. A saved credential is not a
// working one, so the page says "Connected" only on this record.
Json source_check(DB& db, const std::string& key);
void record_source_check(DB& db, const std::string& key, bool ok, const std::string& message,
                         platform::TimePoint at);

// `job` may be null.
Json sync_sources(const Json& settings, const Context& ctx, Job* job);
Json sync_grades(const Json& settings, const Context& ctx, Job* job);
int sync_manual(const Json& settings, DB& db, platform::TimePoint now);

// Gathers the text of the assignment's files, links and (when it has
// neither) class materials into its content_text, stores it and returns the
// record. `adapter` and `job` may be null. A file whose download failed
// stays its cached failure line, unless `reread_failed` asks for it again.
Assignment enrich(Assignment assignment, sources::Adapter* adapter, const Context& ctx, Job* job,
                  bool reread_failed = false);
// The assignment as it is when it has material already; else gathered first
// with its source's adapter, reporting "Finding the material for this assignment…".
Assignment with_material(Assignment assignment, const Json& settings, const Context& ctx, Job& job);

// (name, text) of one attachment, read once and then from the text cache
// under "{prefix}:{source type}:{id}". Safe on any thread.
namespace detail {
std::pair<std::string, std::string> _attachment_text(const Assignment& assignment, sources::Adapter* adapter,
                                                     const Attachment& attachment, const std::string& prefix,
                                                     const content::TextCache& cache, bool reread_failed = false);
}  // namespace detail
// (url, text) of one link: the adapter's own page when it knows the link,
// else the public page. Safe on any thread.
namespace detail {
std::pair<std::string, std::string> _link_text(sources::Adapter* adapter, const std::string& url,
                                               const content::TextCache& cache);
}  // namespace detail

// Messages in reports are cut to this many characters.
inline constexpr size_t REPORT_CUT = 300;
inline constexpr size_t SKIPPED_CUT = 120;

}  // namespace quillmere::sync
