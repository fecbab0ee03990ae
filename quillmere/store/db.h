#pragma once
// All of the student's schoolwork in one SQLite file. Each DB keeps its
// connections open: one writer that takes writes one at a time, and a pool of
// readers so that reads run side by side and never wait for a write. Every
// method works in one transaction. The file may be deleted or emptied while
// the program runs and comes back empty; a damaged file is moved aside and a
// fresh one started. A sync rewrites only what the LMS owns: status, minutes,
// done time, gathered content, summary, study pack and hidden flags stay.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/base/json.h"
#include "quillmere/platform/clock.h"
#include "quillmere/model/records.h"
#include "quillmere/store/sqlite.h"

namespace quillmere::store {
using quillmere::base::Json;
using quillmere::model::Assignment;
using quillmere::model::Course;
using quillmere::model::StudyBlock;

// The tables of one student's data, in the order wipe() empties them.
inline constexpr std::array<std::string_view, 9> STUDENT_TABLES = {
    "assignments",   "courses",      "grades", "grade_history", "practice_attempts",
    "practice_sets", "study_blocks", "chats",  "ai_usage"};

class DB {
 public:
  // The database file at `path` (opened again when the file is deleted,
  // emptied or damaged). Sets up the schema at once. Rows are stamped and
  // windows measured with `clock`.
  explicit DB(std::filesystem::path path, const platform::Clock& clock = platform::system_clock());
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  std::filesystem::path path() const;

  // The words for the student after a damaged file was moved aside (where it
  // is, and that a sync brings the school data back); given once, then gone.
  std::optional<std::string> take_notice();

  // Empties every table of STUDENT_TABLES; meta stays.
  void wipe();

  std::optional<std::string> get_meta(const std::string& key, std::optional<std::string> default_value = std::nullopt);
  void set_meta(const std::string& key, const std::string& value);

  // Rows remember the settings entry they came from (its id, or its type for
  // an entry without one). A row without an entry, from a file of before,
  // counts as its source type's until claim_rows gives it to an entry.

  // ---- classes ----
  // A row returned again moves to `entry` when one is given.
  void upsert_courses(const std::vector<Course>& courses, const std::optional<std::string>& entry = std::nullopt);
  // Marks the entry's current classes that are not in `keep` as past; returns rows changed.
  int retire_missing_courses(const std::string& entry, const std::vector<std::string>& keep);
  // Classes, assignments and grades of `source` without an entry become `entry`'s.
  void claim_rows(const std::string& source, const std::string& entry);
  // Classes, assignments and grades (with their history) of `source` whose
  // entry is not among `keep`.
  void delete_other_entries(const std::string& source, const std::vector<std::string>& keep);
  // The class row, its assignments' course_name and its grade snapshot; returns rows touched.
  int rename_course(const std::string& course_id, const std::string& name);
  // Rows of `courses` plus open_count, by name in byte order.
  Json courses(bool include_hidden = true, bool include_past = false);
  // Classes, assignments and grades (with their history) of one source type.
  void delete_source(const std::string& source);

  // ---- assignments ----
  // Stamps updated_at on each record too; returns how many were handled.
  int upsert_assignments(std::vector<Assignment>& assignments,
                         const std::optional<std::string>& entry = std::nullopt);
  std::optional<Assignment> get_assignment(const std::string& id);
  // Visible work of current classes due from `past_days` ago to `days` ahead, dated first by due time.
  std::vector<Assignment> assignments_due(int days = 7, int past_days = 1, bool include_undated = true);
  std::vector<Assignment> all_assignments();
  // kind is "assignment" or "course"; false when no row has that id.
  bool set_hidden(const std::string& kind, const std::string& id, bool hidden);
  Json hidden_items();
  // `fields` is an object of assignment column names; any name the program
  // does not update this way is refused with std::invalid_argument.
  void update_fields(const std::string& id, const Json& fields);
  // The explanation's steps the student ticked, as their texts (not touched by
  // a sync); false when no row has that id.
  bool set_checked_steps(const std::string& id, const Json& steps);
  // An empty list when none were ticked or the row is unknown.
  Json checked_steps(const std::string& id);

  // ---- study plan and chats ----
  void replace_blocks(const std::vector<StudyBlock>& blocks);
  Json blocks();
  std::optional<StudyBlock> block(const std::string& id);
  // Marks a study block done (or not) and, in the same transaction, adds its
  // minutes to its assignment's minutes done (or takes them off again);
  // false when no study block has that id.
  bool mark_block_done(const std::string& id, bool done);
  // Puts a study block at new times and remembers that the student moved it;
  // false when no study block has that id.
  bool move_block(const std::string& id, const std::string& start, const std::string& end);
  void add_chat(const std::string& assignment_id, const std::string& role, const std::string& content);
  // The `limit` newest messages, oldest first.
  Json chats(const std::string& assignment_id, int limit = 20);
  void clear_chats(const std::string& assignment_id);

  // ---- grades ----
  // With a source, the stored classes of that entry (or, without one, of that
  // source) missing from `snapshots` go first, except those in `keep`: classes
  // whose grades could not be read this time keep the ones stored.
  void upsert_grades(const Json& snapshots, const std::optional<std::string>& source = std::nullopt,
                     const std::optional<std::string>& entry = std::nullopt,
                     const std::vector<std::string>& keep = {});
  Json grades();
  int delete_grades(const std::string& course_id);

  // ---- practice ----
  void save_practice_set(const std::string& set_id, const std::string& assignment_id, const Json& data);
  // The set's data, or null; with an assignment id, null unless the set is that assignment's.
  Json practice_set(const std::string& set_id, const std::optional<std::string>& assignment_id = std::nullopt);
  // {"id", "data"} of the assignment's newest set, or null.
  Json latest_practice_set(const std::string& assignment_id);
  // Ids of assignments with at least one practice set, in one query.
  std::set<std::string> practiced_assignments();
  long long save_attempt(const std::string& set_id, const std::string& assignment_id, const Json& result);
  Json attempts(const std::optional<std::string>& assignment_id = std::nullopt, int limit = 50);
  Json practice_stats();

  // ---- AI token log ----
  void record_usage(const std::string& model, long long in_tok, long long out_tok);
  Json usage(int days = 30);

 private:
  // Run `work` inside one transaction, on the writer or on a pooled reader
  // no other call holds meanwhile; commit when it returns, roll back when it throws
  // (SQLite failures as DBError). Methods never call each other inside `work`.
  void write(const std::function<void(sqlite::Connection&)>& work);
  void read(const std::function<void(sqlite::Connection&)>& work);
  void run(bool writing, const std::function<void(sqlite::Connection&)>& work);

  struct Files;  // the open connections and the file they were opened on
  std::filesystem::path path_;
  const platform::Clock& clock_;
  std::unique_ptr<Files> files_;
};

}  // namespace quillmere::store
