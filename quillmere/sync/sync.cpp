/*
 * Brings the local store up to date with every enabled source. sync_sources walks the enabled
 * entries in settings order and, for each one, builds an adapter and reads its courses, then its
 * assignments in a window around now, then its grades. It records a per-entry check and a report
 * row. Courses missing from a school are retired only after every entry has run. Nicknames,
 * hand-entered grades and the meta stamps come last. sync_grades repeats just the grade step, and
 * EntryAdapters and adapter_for find the adapter behind a stored assignment by the entry key that
 * the sync wrote.
 */
#include "quillmere/sync/sync.h"

#include <chrono>
#include <map>
#include <set>

#include "quillmere/grades/grades.h"
#include "quillmere/grades/manual.h"
#include "quillmere/base/stop.h"
#include "quillmere/base/text.h"
#include "quillmere/platform/memory.h"
#include "quillmere/settings/settings.h"

namespace quillmere::sync {
using quillmere::base::Json;
using quillmere::base::cut_text;
using quillmere::base::text_at;
using quillmere::base::trim;
using quillmere::store::DB;
using quillmere::model::format_iso;
namespace {

// An entry with a blank or missing name is shown under its type instead.
std::string entry_name(const Json& entry) {
  std::string name = text_at(entry, "name");
  return name.empty() ? text_at(entry, "type") : name;
}

// Runs the adapter's grades through the engine into the report entry `rep`.
void grade_step(sources::Adapter& adapter, DB& db, Json& rep, const std::string& entry, platform::TimePoint now) {
  // A throwing read leaves the stored grades untouched and only sets grades_error; a missing or
  // non-array result sets grades to null, which sync_sources does not count as a grades sync.
  std::optional<Json> raw;
  try {
    raw = adapter.grades();
  } catch (const std::exception& e) {
    rep["grades_error"] = cut_text(failure_text(e), REPORT_CUT);
    return;
  }
  if (!raw || !raw->is_array()) {
    rep["grades"] = nullptr;
    return;
  }
  Json snapshots = Json::array();
  Json skipped = Json::array();
  // Only a successful read replaces a class's stored grades: a class whose
  // read failed, or that the engine refused, keeps what it had.
  std::vector<std::string> keep;
  // Each class that carries a `skipped` marker or fails to compute lands in `skipped`, and its
  // course_id goes into `keep`; a class with no course_id cannot be kept this way.
  for (const auto& cls : *raw) {
    std::string name = text_at(cls, "course_name");
    auto skip = [&](const std::string& why) {
      skipped.push_back((name.empty() ? "class" : name) + ": " + cut_text(why, SKIPPED_CUT));
      if (std::string id = text_at(cls, "course_id"); !id.empty()) keep.push_back(id);
    };
    if (cls.is_object() && cls.contains("skipped")) {
      skip(text_at(cls, "skipped"));
      continue;
    }
    try {
      snapshots.push_back(grades::compute(cls, now));
    } catch (const std::exception& e) {
      skip(e.what());
    }
  }
  db.upsert_grades(snapshots, adapter.type(), entry, keep);
  // The count is of computed snapshots, not of classes read: five classes with one skipped report
  // 4.
  rep["grades"] = snapshots.size();
  if (!skipped.empty()) rep["grades_skipped"] = skipped;
}

// The adapter's notes (listings cut at a cap) as the report entry's `notes`; absent when none.
void add_notes(sources::Adapter* adapter, Json& rep) {
  if (!adapter) return;
  auto notes = adapter->take_notes();
  if (!notes.empty()) rep["notes"] = notes;
}

// `course_names` is an object whose keys go to rename_course; non-string values and names that are
// blank once trimmed are ignored, so they never clear a name.
void apply_nicknames(const Json& settings, DB& db) {
  auto it = settings.find("course_names");
  if (it == settings.end() || !it->is_object()) return;
  for (auto n = it->begin(); n != it->end(); ++n) {
    if (!n.value().is_string()) continue;
    std::string name = trim(n.value().get<std::string>());
    if (!name.empty()) db.rename_course(n.key(), name);
  }
}

}  // namespace

// Anything but an integer from 1 to MAX_WEEK_DAYS gives 7: 0, 3.5 and "5" all read as 7.
int week_days(const Json& settings) {
  auto it = settings.find("week_days");
  if (it == settings.end() || !it->is_number_integer()) return 7;
  auto days = it->get<long long>();
  return days >= 1 && days <= MAX_WEEK_DAYS ? static_cast<int>(days) : 7;
}

const std::vector<std::string>& SOURCE_TYPES() {
  static const std::vector<std::string> types{"canvas",     "schoology", "google_classroom", "ics",
                                              "blackboard", "blackbaud", "brightspace",      "demo"};
  return types;
}

namespace {

// A missing or null `enabled` means on; any value that is not literally true, such as "yes", turns
// the entry off.
bool is_enabled(const Json& entry) {
  if (!entry.is_object()) return false;
  auto en = entry.find("enabled");
  return en == entry.end() || en->is_null() || (en->is_boolean() && en->get<bool>());
}

}  // namespace

Json enabled_sources(const Json& settings) {
  Json out = Json::array();
  auto it = settings.find("sources");
  if (it == settings.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (is_enabled(e)) out.push_back(e);
  return out;
}

// Entries without an id are keyed by their type, so two id-less entries of the same type share one
// key and one set of rows.
std::string entry_key(const Json& entry) {
  std::string id = text_at(entry, "id");
  return id.empty() ? text_at(entry, "type") : id;
}

// Every object entry counts here, disabled ones included, so disabling a source keeps its rows
// while removing it deletes them. Each listed type passes its first key to claim_rows before
// delete_other_entries gets the full key list; a known type with no entry at all is deleted
// outright.
void forget_removed_entries(const Json& settings, DB& db) {
  std::map<std::string, std::vector<std::string>> keys_by_type;
  if (auto s = settings.find("sources"); s != settings.end() && s->is_array())
    for (const auto& e : *s)
      if (e.is_object()) keys_by_type[text_at(e, "type")].push_back(entry_key(e));
  for (const auto& type : SOURCE_TYPES())
    if (!keys_by_type.count(type)) db.delete_source(type);
  for (const auto& [type, keys] : keys_by_type) {
    db.claim_rows(type, keys.front());
    db.delete_other_entries(type, keys);
  }
}

// For a calendar file the adapter reads the text that settings supply under `ics_text`; when no
// text comes back, the entry goes through unchanged.
std::unique_ptr<sources::Adapter> make_adapter(const Json& entry, const Context& ctx) {
  if (text_at(entry, "ics_file").empty()) return sources::make_adapter(entry, ctx.clock);
  Json with_text = entry;
  if (auto text = ctx.settings.calendar_text(entry)) with_text["ics_text"] = std::move(*text);
  return sources::make_adapter(with_text, ctx.clock);
}

// The first entry whose type matches and whose key matches the assignment decides. An assignment
// with no entry key takes the first entry of its type. If that entry is disabled the answer is
// nullopt, and no later entry is tried.
std::optional<Json> source_entry_of(const Json& settings, const Assignment& a) {
  auto it = settings.find("sources");
  if (it == settings.end() || !it->is_array()) return std::nullopt;
  for (const auto& e : *it) {
    if (!e.is_object() || text_at(e, "type") != a.source) continue;
    if (a.entry.empty() || entry_key(e) == a.entry) return is_enabled(e) ? std::optional<Json>(e) : std::nullopt;
  }
  return std::nullopt;
}

std::unique_ptr<sources::Adapter> adapter_for(const Json& settings, const Assignment& a, const Context& ctx) {
  auto entry = source_entry_of(settings, a);
  return entry ? make_adapter(*entry, ctx) : nullptr;
}

// One adapter per entry key is built on first use and reused for later assignments; the map is
// guarded because several threads may ask at once.
sources::Adapter* EntryAdapters::of(const Assignment& a) {
  auto entry = source_entry_of(settings_, a);
  if (!entry) return nullptr;
  std::lock_guard lock(mu_);
  auto& adapter = by_entry_[entry_key(*entry)];
  if (!adapter) adapter = make_adapter(*entry, ctx_);
  return adapter.get();
}

void prune_text_cache(const Json& settings, const Context& ctx) {
  ctx.text_cache().prune(settings::cache_limit_bytes(settings));
}

namespace {
std::string check_key(const std::string& key) { return "source_check:" + key; }
}  // namespace

// A missing, blank, unparseable or non-object stamp all read as null; parse is called with
// exceptions off, so bad text cannot throw here.
Json source_check(DB& db, const std::string& key) {
  auto text = db.get_meta(check_key(key));
  if (!text || text->empty()) return nullptr;
  Json check = Json::parse(*text, nullptr, false);
  return check.is_object() ? check : Json(nullptr);
}

void record_source_check(DB& db, const std::string& key, bool ok, const std::string& message,
                         platform::TimePoint at) {
  db.set_meta(check_key(key),
              Json{{"ok", ok}, {"message", cut_text(message, REPORT_CUT)}, {"at", format_iso(at)}}.dump());
}

Json sync_sources(const Json& settings, const Context& ctx, Job* job) {
  DB& db = ctx.db;
  const auto now = ctx.clock.now();
  // The window runs from a day back to week_days days ahead: with 7 days that is now-24h to
  // now+168h, which the adapter may still narrow or widen through sync_window.
  const auto since = now - std::chrono::hours(24);
  const auto until = now + std::chrono::hours(24) * week_days(settings);
  Json report{{"sources", Json::array()}, {"assignments", 0}, {"courses", 0}};

  // Settings set aside as damaged read as no sources at all: nothing is
  // removed or retired on their word until the student saves them again.
  const bool settings_whole = !ctx.settings.damage_notice();
  if (settings_whole) forget_removed_entries(settings, db);

  // Classes a school stopped returning are retired per entry, once every
  // entry has synced: a class may move from one entry to another.
  std::map<std::string, std::vector<std::string>> current_by_entry;
  std::set<std::string> failed_entries;
  int failed = 0;

  long long course_total = 0, assignment_total = 0;
  bool got_grades = false;
  Json entries = enabled_sources(settings);
  const int n = static_cast<int>(entries.size());
  for (int i = 0; i < n; ++i) {
    const Json& entry = entries[i];
    const std::string type = text_at(entry, "type");
    const std::string key = entry_key(entry);
    Json rep{{"name", entry_name(entry)}, {"type", type}, {"ok", true}, {"courses", 0}, {"assignments", 0},
             {"error", ""}};
    // A stop between schools ends the sync before the next one; a school cut
    // off mid-read failed and retires nothing.
    if (base::stop_requested()) throw JobStopped();
    if (job) job->step("Syncing " + entry_name(entry) + "\u2026 (" + std::to_string(i + 1) + "/" +
                           std::to_string(n) + ")",
                       i, n);
    std::unique_ptr<sources::Adapter> adapter;
    try {
      adapter = make_adapter(entry, ctx);
      auto courses = adapter->courses();
      db.upsert_courses(courses, key);
      // The key's list is created before the assignment read can throw; a failed entry is still
      // excluded from retirement through failed_entries.
      auto& keep = current_by_entry[key];
      for (const auto& c : courses)
        if (c.current) keep.push_back(c.id);
      auto [from, to] = adapter->sync_window(since, until);
      auto work = adapter->assignments(from, to);
      db.upsert_assignments(work, key);
      rep["courses"] = courses.size();
      rep["assignments"] = work.size();
      course_total += static_cast<long long>(courses.size());
      assignment_total += static_cast<long long>(work.size());
      // A failed grade read marks only grades_error, so the entry stays ok and its courses can
      // still be retired.
      grade_step(*adapter, db, rep, key, ctx.clock.now());
      got_grades = got_grades || (rep.contains("grades") && !rep["grades"].is_null());
    } catch (const std::exception& e) {
      rep["ok"] = false;
      rep["error"] = cut_text(failure_text(e), REPORT_CUT);
      failed_entries.insert(key);
      ++failed;
    }
    // Notes are added for failed entries too, as long as the adapter was built before the failure.
    add_notes(adapter.get(), rep);
    record_source_check(db, key, rep["ok"].get<bool>(), rep["error"].get<std::string>(), ctx.clock.now());
    report["sources"].push_back(std::move(rep));
  }
  // A stop after the last school still throws before any retirement or stamp, so last_sync keeps
  // its old value.
  if (base::stop_requested()) throw JobStopped();
  report["courses"] = course_total;
  report["assignments"] = assignment_total;
  for (const auto& [key, keep] : current_by_entry)
    if (settings_whole && !failed_entries.count(key)) db.retire_missing_courses(key, keep);
  if (!settings_whole) report["notice"] = "Your settings were damaged, so this sync removed nothing.";

  apply_nicknames(settings, db);
  sync_manual(settings, db, ctx.clock.now());

  const std::string stamp = format_iso(ctx.clock.now());
  db.set_meta("last_sync", stamp);
  // Some sources failing is told per source in the report; none working is a failed sync.
  const bool all_failed = n > 0 && failed == n;
  // Three entries all failing stamps the failure; with no entries at all n is 0 and the stamp is
  // cleared.
  db.set_meta(LAST_SYNC_FAILED_KEY, all_failed ? stamp : "");
  if (got_grades) db.set_meta("last_grades_sync", stamp);
  db.set_meta("last_sync_report", report.dump());
  // A school's listings can be tens of megabytes once parsed; what they took
  // goes back to the system instead of staying with this thread.
  platform::release_free_memory();
  if (job)
    job->step("Synced " + std::to_string(assignment_total) + " assignments from " +
                  std::to_string(n) + " source(s).",
              n, n);
  return report;
}

// Here a failed grade read does turn the entry's ok to false, unlike in sync_sources; there is no
// stop check and nothing is retired.
Json sync_grades(const Json& settings, const Context& ctx, Job* job) {
  DB& db = ctx.db;
  Json report{{"sources", Json::array()}, {"classes", 0}};
  Json entries = enabled_sources(settings);
  const int n = static_cast<int>(entries.size());
  long long classes = 0;
  for (int i = 0; i < n; ++i) {
    const Json& entry = entries[i];
    Json rep{{"name", entry_name(entry)}, {"type", text_at(entry, "type")}, {"ok", true}, {"error", ""}};
    if (job)
      job->step("Checking grades in " + entry_name(entry) + "\u2026 (" + std::to_string(i + 1) + "/" +
                    std::to_string(n) + ")",
                i, n);
    std::unique_ptr<sources::Adapter> adapter;
    try {
      adapter = make_adapter(entry, ctx);
      grade_step(*adapter, db, rep, entry_key(entry), ctx.clock.now());
      if (rep.contains("grades_error")) {
        rep["ok"] = false;
        rep["error"] = rep["grades_error"];
      }
      // Only numeric counts add up; an entry whose grades came back null adds nothing.
      if (rep.contains("grades") && rep["grades"].is_number()) classes += rep["grades"].get<long long>();
    } catch (const std::exception& e) {
      rep["ok"] = false;
      rep["error"] = cut_text(failure_text(e), REPORT_CUT);
    }
    add_notes(adapter.get(), rep);
    report["sources"].push_back(std::move(rep));
  }
  // Hand-entered classes that computed are added on top of the school counts.
  classes += sync_manual(settings, db, ctx.clock.now());
  report["classes"] = classes;
  db.set_meta("last_grades_sync", format_iso(ctx.clock.now()));
  if (job) job->step("Updated grades for " + std::to_string(classes) + " class(es).", n, n);
  return report;
}

// Returns the number of classes that computed. When none did, upsert is skipped, so the stored
// manual grades stay as they were.
int sync_manual(const Json& settings, DB& db, platform::TimePoint now) {
  auto it = settings.find("manual_courses");
  if (it == settings.end() || !it->is_array()) return 0;
  Json snapshots = Json::array();
  for (const auto& course : *it) {
    try {
      snapshots.push_back(grades::compute(grades::manual::build_raw(course), now));
    } catch (const std::exception&) {  // a hand-entered class that does not compute is skipped quietly
    }
  }
  if (!snapshots.empty()) db.upsert_grades(snapshots, std::string("manual"));
  return static_cast<int>(snapshots.size());
}

}  // namespace quillmere::sync
