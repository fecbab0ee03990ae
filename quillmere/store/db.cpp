/*
 * Keeps the student's schoolwork in one SQLite file and hands out connections to it: one writer
 * that takes writes in turn, and a pool of idle readers. All of them sit behind a shared gate that
 * becomes exclusive only while the file is opened again. Every public method goes through run,
 * which checks that the file on disk is still the one opened and otherwise reopens it. On reopen
 * it sets a damaged file aside and starts a fresh one, leaving a notice in meta. Assignment rows
 * go in through a generated upsert that rewrites only sync-owned columns, and come back through
 * RecordColumns and RowFields, which map columns by name and check their types.
 */
#include "quillmere/store/db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <shared_mutex>


namespace fs = std::filesystem;

namespace quillmere::store {
using quillmere::base::Json;
using quillmere::base::whole_number;
using quillmere::model::Assignment;
using quillmere::model::Attachment;
using quillmere::model::Course;
using quillmere::model::StudyBlock;
using quillmere::model::format_iso;

using sqlite::Connection;
using sqlite::parse_json_text;
using sqlite::Statement;
using sqlite::Transaction;

namespace {

// Every statement is IF NOT EXISTS, so running it on each open leaves an existing file alone.
// Because an existing table is not widened by CREATE TABLE, the columns older files lack are added
// separately below.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS courses (id TEXT PRIMARY KEY, source TEXT, name TEXT, code TEXT, url TEXT);
CREATE TABLE IF NOT EXISTS assignments (
  id TEXT PRIMARY KEY, source TEXT, course_id TEXT, course_name TEXT, title TEXT, due_at TEXT, url TEXT,
  description_html TEXT, description_text TEXT, points REAL, submission_types TEXT, kind TEXT,
  attachments TEXT, links TEXT, submitted INTEGER DEFAULT 0, rubric TEXT, allowed_extensions TEXT,
  content_text TEXT, summary TEXT, study_pack TEXT, draft TEXT, quiz_id TEXT, questions_text TEXT,
  questions_source TEXT, status TEXT DEFAULT 'todo', minutes_done INTEGER DEFAULT 0, updated_at TEXT,
  done_at TEXT);
CREATE INDEX IF NOT EXISTS idx_assign_due ON assignments(due_at);
CREATE TABLE IF NOT EXISTS study_blocks (id TEXT PRIMARY KEY, assignment_id TEXT, title TEXT, course_name TEXT,
  start TEXT, "end" TEXT, minutes INTEGER, note TEXT, kind TEXT);
CREATE TABLE IF NOT EXISTS chats (id INTEGER PRIMARY KEY AUTOINCREMENT, assignment_id TEXT, role TEXT,
  content TEXT, ts TEXT);
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS grades (course_id TEXT PRIMARY KEY, source TEXT, data TEXT, updated_at TEXT);
CREATE TABLE IF NOT EXISTS grade_history (id INTEGER PRIMARY KEY AUTOINCREMENT, course_id TEXT, ts TEXT,
  score REAL);
CREATE INDEX IF NOT EXISTS idx_grade_hist ON grade_history(course_id, ts);
CREATE TABLE IF NOT EXISTS practice_sets (id TEXT PRIMARY KEY, assignment_id TEXT, data TEXT, created_at TEXT);
CREATE TABLE IF NOT EXISTS practice_attempts (id INTEGER PRIMARY KEY AUTOINCREMENT, set_id TEXT,
  assignment_id TEXT, data TEXT, score INTEGER, total INTEGER, marked_at TEXT);
CREATE INDEX IF NOT EXISTS idx_attempt_assign ON practice_attempts(assignment_id);
CREATE TABLE IF NOT EXISTS ai_usage (id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, day TEXT, model TEXT,
  in_tok INTEGER, out_tok INTEGER);
CREATE INDEX IF NOT EXISTS idx_usage_day ON ai_usage(day);
)sql";

// Columns older files lack; each is added when missing.
struct AddedColumn {
  const char* table;
  const char* name;
  // Pasted as is into ALTER TABLE, so a DEFAULT clause goes with it.
  const char* decl;
};
constexpr AddedColumn ADDED_COLUMNS[] = {
    {"assignments", "rubric", "TEXT"},           {"assignments", "allowed_extensions", "TEXT"},
    {"assignments", "quiz_id", "TEXT"},          {"assignments", "questions_text", "TEXT"},
    {"assignments", "questions_source", "TEXT"}, {"assignments", "hidden", "INTEGER DEFAULT 0"},
    {"assignments", "done_at", "TEXT"},          {"courses", "hidden", "INTEGER DEFAULT 0"},
    {"courses", "current", "INTEGER DEFAULT 1"},
    // The settings entry a row came from; NULL in files from before, where
    // the row's source type stands in until that type's entry claims it.
    {"courses", "entry", "TEXT"},                {"assignments", "entry", "TEXT"},
    {"grades", "entry", "TEXT"},
    // The explanation's steps the student ticked, as a JSON list of their texts.
    {"assignments", "checked_steps", "TEXT"},
    // What the student did with a planned session.
    {"study_blocks", "done", "INTEGER DEFAULT 0"}, {"study_blocks", "moved", "INTEGER DEFAULT 0"},
};

// All DDL runs in one transaction that is committed only after every table was checked and
// widened.
void set_up_schema(Connection& db) {
  Transaction tx(db);
  db.exec(SCHEMA);
  // Only these four tables are scanned, so an ADDED_COLUMNS entry for any other table is never
  // applied.
  for (const char* table : {"assignments", "courses", "grades", "study_blocks"}) {
    std::set<std::string> have;
    Statement cols(db, "SELECT name FROM pragma_table_info(?1)");
    cols.bind(1, table);
    while (cols.step()) have.insert(cols.text(0));
    for (const auto& c : ADDED_COLUMNS)
      if (std::string_view(c.table) == table && !have.count(c.name))
        db.exec(std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.name + " " + c.decl);
  }
  tx.commit();
}

// Recognised by message text, since SQLite reports a missing table under its general error code.
bool is_missing_table(const DBError& e) {
  return std::string_view(e.what()).find("no such table") != std::string_view::npos;
}

// What SQLite says of a file that is not, or no longer, a sound database.
bool is_damage(const DBError& e) { return e.code() == SQLITE_NOTADB || e.code() == SQLITE_CORRUPT; }

// Idle readers kept for the next read; more threads than this open and close their own.
constexpr size_t IDLE_READERS = 16;

// The meta key under which the damage notice waits until take_notice deletes it.
constexpr const char* NOTICE_KEY = "damaged_notice";

// Spells out the kept path so the student can find the old file.
std::string notice_text(const fs::path& kept) {
  return "Your schoolwork database was damaged, so Quillmere put it aside and started a fresh one. The old file is "
         "kept at " +
         kept.string() +
         ". Run a sync to bring your classes, assignments and grades back from school; your own notes, plans and "
         "practice from before stay in the old file.";
}

// quick_check(1) stops at the first problem and yields one row, "ok" for a sound file; a statement
// that yields no row also counts as unsound.
bool passes_check(Connection& c) {
  Statement st(c, "PRAGMA quick_check(1)");
  return st.step() && st.text(0) == "ok";
}

// A file that is not there is skipped, since a database may have no -wal or -shm. A failed rename
// throws, because the fresh database would otherwise open on top of the damaged one.
void rename_if_there(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::exists(from, ec)) return;
  fs::rename(from, to, ec);
  if (ec) throw DBError("Could not move the damaged database " + from.string() + " aside: " + ec.message());
}

// Appends to the whole path rather than replacing an extension, so "school.db" gives
// "school.db-wal".
fs::path with_suffix(const fs::path& p, const std::string& suffix) { return fs::path(p.native() + suffix); }

// Moves the file and its journal aside as NAME.damaged-<UTC stamp>; returns where the file went.
fs::path move_aside(const fs::path& p, platform::TimePoint now) {
  // Dashes and colons are stripped, turning YYYY-MM-DDThh:mm:ssZ into YYYYMMDDThhmmssZ, so the
  // name holds no colons.
  std::string stamp = format_iso(now);  // 2026-12-15T14:35:12Z
  std::erase(stamp, '-');
  std::erase(stamp, ':');
  fs::path kept = with_suffix(p, ".damaged-" + stamp);
  std::error_code ec;
  // If that name is taken, for example by two damages within one second, -2, -3 and so on are
  // tried until one is free.
  for (int n = 2; fs::exists(kept, ec); ++n) kept = with_suffix(p, ".damaged-" + stamp + "-" + std::to_string(n));
  rename_if_there(p, kept);
  // The journal files follow the main file to the same stamped name, so the set kept aside belongs
  // together.
  rename_if_there(with_suffix(p, "-wal"), with_suffix(kept, "-wal"));
  rename_if_there(with_suffix(p, "-shm"), with_suffix(kept, "-shm"));
  return kept;
}

// ---- assignment rows ----

// Every column an Assignment fills, in binding order; `hidden` is the row's own.
constexpr std::string_view RECORD_COLUMNS[] = {
    "id", "source", "course_id", "course_name", "title", "due_at", "url", "description_html", "description_text",
    "points", "submission_types", "kind", "attachments", "links", "submitted", "rubric", "allowed_extensions",
    "quiz_id", "questions_text", "questions_source", "content_text", "summary", "study_pack", "draft", "status",
    "minutes_done", "updated_at", "done_at"};

// What the LMS owns: a re-sync rewrites these and nothing else.
constexpr std::string_view LMS_COLUMNS[] = {
    "course_id", "course_name", "title", "due_at", "url", "description_html", "description_text", "points",
    "submission_types", "kind", "attachments", "links", "submitted", "rubric", "allowed_extensions", "quiz_id"};

// These two lists decide which update_fields values are bound as JSON text and may be objects or
// arrays; every other column takes a single value.
constexpr std::string_view JSON_LIST_COLUMNS[] = {"submission_types", "attachments", "links", "rubric",
                                                  "allowed_extensions"};
constexpr std::string_view JSON_OBJECT_COLUMNS[] = {"summary", "study_pack", "draft"};

bool is_json_column(std::string_view name) {
  return std::find(std::begin(JSON_LIST_COLUMNS), std::end(JSON_LIST_COLUMNS), name) != std::end(JSON_LIST_COLUMNS) ||
         std::find(std::begin(JSON_OBJECT_COLUMNS), std::end(JSON_OBJECT_COLUMNS), name) !=
             std::end(JSON_OBJECT_COLUMNS);
}

// The columns update_fields may set: the record's own, less the key and the
// two times this unit keeps, plus the hidden flag.
bool is_updatable(std::string_view name) {
  // hidden is not a record column but may still be set. The key and the two times are refused
  // because this unit sets updated_at and done_at itself.
  if (name == "hidden") return true;
  if (name == "id" || name == "updated_at" || name == "done_at") return false;
  return std::find(std::begin(RECORD_COLUMNS), std::end(RECORD_COLUMNS), name) != std::end(RECORD_COLUMNS);
}

// Built once into a function-local static. It names the 28 record columns with ?1 to ?28, then
// hidden fixed at 0 and entry as ?29. On conflict only the LMS columns, updated_at and entry
// change, so status, notes, drafts, done_at and hidden survive a re-sync, as does source. A NULL
// entry keeps the row's stored one through COALESCE.
const std::string& upsert_assignment_sql() {
  static const std::string sql = [] {
    std::string cols, marks, updates;
    for (size_t i = 0; i < std::size(RECORD_COLUMNS); ++i) {
      cols += std::string(i ? ", " : "") + std::string(RECORD_COLUMNS[i]);
      marks += std::string(i ? ", " : "") + "?" + std::to_string(i + 1);
    }
    for (auto c : LMS_COLUMNS) updates += std::string(c) + " = excluded." + std::string(c) + ", ";
    const std::string entry_mark = "?" + std::to_string(std::size(RECORD_COLUMNS) + 1);
    return "INSERT INTO assignments (" + cols + ", hidden, entry) VALUES (" + marks + ", 0, " + entry_mark +
           ") ON CONFLICT(id) DO UPDATE SET " + updates +
           "entry = COALESCE(excluded.entry, entry), updated_at = excluded.updated_at";
  }();
  return sql;
}

// Stores each attachment as its to_dict form in a JSON array; no attachments give [].
Json attachment_list(const std::vector<Attachment>& items) {
  Json out = Json::array();
  for (const auto& a : items) out.push_back(a.to_dict());
  return out;
}

// Binds by position in exactly RECORD_COLUMNS order, so the two must change together or values
// land in the wrong columns.
void bind_assignment(Statement& st, const Assignment& a) {
  int i = 0;
  st.bind(++i, a.id);
  st.bind(++i, a.source);
  st.bind(++i, a.course_id);
  st.bind(++i, a.course_name);
  st.bind(++i, a.title);
  st.bind(++i, a.due_at);
  st.bind(++i, a.url);
  st.bind(++i, a.description_html);
  st.bind(++i, a.description_text);
  st.bind(++i, a.points);
  st.bind_json(++i, Json(a.submission_types));
  st.bind(++i, a.kind);
  st.bind_json(++i, attachment_list(a.attachments));
  st.bind_json(++i, Json(a.links));
  st.bind(++i, a.submitted ? 1LL : 0LL);
  st.bind_json(++i, a.rubric);
  st.bind_json(++i, Json(a.allowed_extensions));
  st.bind(++i, a.quiz_id);
  st.bind(++i, a.questions_text);
  st.bind(++i, a.questions_source);
  st.bind(++i, a.content_text);
  st.bind_json(++i, a.summary);
  st.bind_json(++i, a.study_pack);
  st.bind_json(++i, a.draft);
  st.bind(++i, a.status);
  st.bind(++i, a.minutes_done);
  st.bind(++i, a.updated_at);
  // An empty done_at is stored as NULL, which the CASE in update_fields treats like an empty one.
  if (a.done_at.empty())
    st.bind(++i, nullptr);
  else
    st.bind(++i, a.done_at);
}

// The index of a record column, checked when compiled.
consteval size_t column_of(std::string_view name) {
  // Being consteval, a misspelled name stops the build, because reaching the throw during constant
  // evaluation is not a constant expression.
  for (size_t i = 0; i < std::size(RECORD_COLUMNS); ++i)
    if (RECORD_COLUMNS[i] == name) return i;
  throw "not a column of the record";
}

// Where each record column sits in a statement's rows (-1 when not selected),
// found once per statement rather than by name on every row.
struct RecordColumns {
  int at[std::size(RECORD_COLUMNS)];
  int entry = -1;  // the row's source entry, kept beside the record's own columns
  // Matches by name, so SELECT * in any column order works and columns outside the record, such as
  // hidden, are ignored.
  explicit RecordColumns(const Statement& st) {
    std::fill(std::begin(at), std::end(at), -1);
    for (int i = 0; i < st.column_count(); ++i) {
      std::string_view name = st.column_name(i);
      if (name == "entry") entry = i;
      for (size_t k = 0; k < std::size(RECORD_COLUMNS); ++k)
        if (RECORD_COLUMNS[k] == name) at[k] = i;
    }
  }
};

// One row's record fields with the record's own rules: a NULL (or unselected)
// column leaves the record's default, a wrong type is refused by name; JSON
// that does not parse reads as null, or as an empty list for the list fields.
class RowFields {
 public:
  RowFields(const Statement& st, const RecordColumns& cols) : st_(st), cols_(cols) {}

  // A NULL or unselected required column throws with the column's name.
  void required(size_t k, std::string& into) const {
    if (absent(k)) throw std::invalid_argument("Assignment needs '" + std::string(RECORD_COLUMNS[k]) + "'");
    read(k, into);
  }
  // A NULL column leaves the record's default rather than writing "".
  void read(size_t k, std::string& into) const {
    if (!absent(k)) into = st_.text(at(k));
  }
  void read(size_t k, std::optional<std::string>& into) const {
    if (!absent(k)) into = st_.text(at(k));
  }
  // A stored value that is not a number, such as text, is refused rather than converted.
  void read(size_t k, std::optional<double>& into) const {
    if (Json v = scalar(k); !v.is_null()) {
      expect(k, v.is_number(), "a number");
      into = v.get<double>();
    }
  }
  // Flags are stored as 0 and 1.
  void read(size_t k, bool& into) const {
    // Any nonzero number reads as true, so 2 or 0.5 count as set.
    if (Json v = scalar(k); !v.is_null()) {
      expect(k, v.is_number(), "true/false");
      into = v.get<double>() != 0;
    }
  }
  // Refused whenever whole_number gives no value for the stored scalar.
  void read(size_t k, long long& into) const {
    if (Json v = scalar(k); !v.is_null()) {
      auto n = whole_number(v);
      expect(k, n.has_value(), "a whole number");
      into = *n;
    }
  }
  // Appends to what the vector holds. A NULL, unselected or unparsable column adds nothing, but a
  // list item that is not text throws.
  void read(size_t k, std::vector<std::string>& into) const {
    for (auto& item : list(k)) {
      expect(k, item.is_string(), "a list of text");
      into.push_back(std::move(item.get_ref<std::string&>()));
    }
  }
  // A JSON field: null when it does not parse.
  void read(size_t k, Json& into) const {
    if (!absent(k)) into = parse_json_text(st_.text_view(at(k)));
  }
  // Anything that is not a JSON array, including null, becomes an empty array.
  Json list(size_t k) const {
    Json v = absent(k) ? Json(nullptr) : parse_json_text(st_.text_view(at(k)));
    return v.is_array() ? v : Json::array();
  }

 private:
  int at(size_t k) const { return cols_.at[k]; }
  // An unselected column has position -1, so it reads the same as a NULL one.
  bool absent(size_t k) const { return at(k) < 0 || st_.is_null(at(k)); }
  // An integer, real or text column as JSON.
  Json scalar(size_t k) const { return absent(k) ? Json(nullptr) : st_.column(at(k)); }
  void expect(size_t k, bool ok, const char* want) const {
    if (!ok) throw std::invalid_argument("Assignment field '" + std::string(RECORD_COLUMNS[k]) + "' must be " + want);
  }
  const Statement& st_;
  const RecordColumns& cols_;
};

// A row of `assignments` as a record, read column by column.
Assignment assignment_from_row(const Statement& st, const RecordColumns& cols) {
  RowFields f(st, cols);
  Assignment a;
  // The first five fields must be present and non-NULL; every later one falls back to the
  // Assignment default when missing.
  f.required(column_of("id"), a.id);
  f.required(column_of("source"), a.source);
  f.required(column_of("course_id"), a.course_id);
  f.required(column_of("course_name"), a.course_name);
  f.required(column_of("title"), a.title);
  f.read(column_of("due_at"), a.due_at);
  f.read(column_of("url"), a.url);
  f.read(column_of("description_html"), a.description_html);
  f.read(column_of("description_text"), a.description_text);
  f.read(column_of("points"), a.points);
  f.read(column_of("submission_types"), a.submission_types);
  f.read(column_of("kind"), a.kind);
  // Attachments and rubric go through list(), so broken JSON there gives an empty list instead of
  // null.
  for (const auto& item : f.list(column_of("attachments"))) a.attachments.push_back(Attachment::from_dict(item));
  f.read(column_of("links"), a.links);
  f.read(column_of("submitted"), a.submitted);
  a.rubric = f.list(column_of("rubric"));
  f.read(column_of("allowed_extensions"), a.allowed_extensions);
  f.read(column_of("quiz_id"), a.quiz_id);
  f.read(column_of("questions_text"), a.questions_text);
  f.read(column_of("questions_source"), a.questions_source);
  f.read(column_of("content_text"), a.content_text);
  f.read(column_of("summary"), a.summary);
  f.read(column_of("study_pack"), a.study_pack);
  f.read(column_of("draft"), a.draft);
  f.read(column_of("status"), a.status);
  f.read(column_of("minutes_done"), a.minutes_done);
  f.read(column_of("updated_at"), a.updated_at);
  f.read(column_of("done_at"), a.done_at);
  // entry is read beside the record columns, and only when the statement selected it.
  if (cols.entry >= 0 && !st.is_null(cols.entry)) a.entry = st.text(cols.entry);
  return a;
}

// Column positions are found on the first row only, since every row of one statement has the same
// columns. With no rows RecordColumns is never built and the result is empty.
std::vector<Assignment> assignment_rows(Statement& st) {
  std::vector<Assignment> out;
  std::optional<RecordColumns> cols;
  while (st.step()) {
    if (!cols) cols.emplace(st);
    out.push_back(assignment_from_row(st, *cols));
  }
  return out;
}

}  // namespace

// ---- connections ----

struct DB::Files {
  // The clock is held by reference, so the Clock given to DB must outlive it.
  explicit Files(const platform::Clock& c) : clock(c) {}
  const platform::Clock& clock;
  // Shared by every call, exclusive while the file is (re)opened.
  std::shared_mutex gate;
  // Writes take turns on the one writer.
  std::mutex writing;
  // The only connection that writes, also used to build the schema; it is null between close_all
  // and the end of the next open.
  std::unique_ptr<Connection> writer;
  std::mutex idle_lock;
  std::vector<std::unique_ptr<Connection>> idle;
  // The file the connections are open on; changed only under the exclusive gate.
  std::string open_path;
  // Device and inode of the file as opened; is_current compares them to tell a file replaced or
  // recreated at the same path.
  dev_t dev = 0;
  ino_t ino = 0;
  // A call met a damaged file: the next one moves it aside.
  std::atomic<bool> damaged{false};
  // Set at open when meta holds a notice, so take_notice can skip its write when none waits.
  std::atomic<bool> notice_waiting{false};

  // Still the file we opened: same path, same inode, not emptied.
  bool is_current(const fs::path& p) const {
    // A size of zero counts as not current, so an emptied file is reopened like a new one.
    if (damaged || p.native() != open_path) return false;
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino && st.st_size > 0;
  }

  // With discard, each connection is asked to discard before it goes, so a file being abandoned
  // gets no log copied back. The destructor passes false and closes normally.
  void close_all(bool discard) {
    for (auto& c : idle)
      if (discard) c->discard();
    idle.clear();
    if (writer && discard) writer->discard();
    writer.reset();
  }

  // Under the exclusive gate.
  void open(const fs::path& p) {
    // same_path is false on the first open, while open_path is still empty, and after a path
    // change. In those cases the old connections close normally and nothing at the new path is
    // moved or cleaned.
    const bool same_path = p.native() == open_path;
    // exchange clears the flag, so one damage report leads to one move aside.
    const bool damage_seen = damaged.exchange(false);
    // Connections to a file that went away or went bad are closed without
    // copying their log back; the log of a deleted or emptied file goes with it.
    close_all(same_path);
    std::optional<fs::path> kept;
    if (same_path && damage_seen) {
      kept = move_aside(p, clock.now());
    } else if (same_path) {
      std::error_code ec;
      fs::remove(with_suffix(p, "-wal"), ec);
      fs::remove(with_suffix(p, "-shm"), ec);
    }
    // Cleared before anything that can throw, so a failed open leaves is_current false and the
    // next call tries again.
    open_path.clear();
    std::error_code ec;
    // A failure to create the directories is ignored here; opening the connection then fails with
    // its own error.
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);

    bool sound = false;
    try {
      // A damage error from opening or checking is caught so the file can be set aside; any other
      // DBError reaches the caller.
      writer = std::make_unique<Connection>(p);
      sound = passes_check(*writer);
    } catch (const DBError& e) {
      if (!is_damage(e)) throw;
    }
    // Reached when the check failed or opening threw damage: the file and its journals move aside
    // and a fresh file is created at the same path.
    if (!sound) {
      // Set aside exactly as it was found: no log copied into it on the way.
      if (writer) writer->discard();
      writer.reset();
      kept = move_aside(p, clock.now());
      writer = std::make_unique<Connection>(p);
    }
    set_up_schema(*writer);
    // The notice is written only into the fresh file, under the key take_notice later removes.
    if (kept) {
      Statement st(*writer, "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)");
      st.bind(1, NOTICE_KEY).bind(2, notice_text(*kept)).run();
    }
    Statement notice(*writer, "SELECT 1 FROM meta WHERE key = ?1");
    notice.bind(1, NOTICE_KEY);
    // Also picks up a notice left waiting from an earlier session that was never taken.
    notice_waiting = notice.step();

    struct stat st {};
    // The identity is taken after the schema exists, so it is that of the file just opened or
    // created.
    if (::stat(p.c_str(), &st) != 0) throw DBError("The database " + p.string() + " vanished as it was opened");
    dev = st.st_dev;
    ino = st.st_ino;
    open_path = p.native();
  }

  // Reuses the most recently returned reader, or else opens a new reader on open_path. The lock
  // covers only the pool, and callers hold the shared gate, so open_path cannot change meanwhile.
  std::unique_ptr<Connection> lend_reader() {
    {
      std::lock_guard lock(idle_lock);
      if (!idle.empty()) {
        auto c = std::move(idle.back());
        idle.pop_back();
        return c;
      }
    }
    return std::make_unique<Connection>(fs::path(open_path), Connection::Role::reader);
  }

  void return_reader(std::unique_ptr<Connection> c) {
    std::lock_guard lock(idle_lock);
    // Beyond IDLE_READERS idle readers, the returned connection is closed as its unique_ptr is
    // dropped.
    if (idle.size() < IDLE_READERS) idle.push_back(std::move(c));
  }
};

// The empty read forces the first open, so a path that cannot be opened fails here rather than at
// first use.
DB::DB(fs::path path, const platform::Clock& clock)
    : path_(std::move(path)), clock_(clock), files_(std::make_unique<Files>(clock)) {
  read([](Connection&) {});
}

// Taking the gate exclusively waits for calls still running before closing the connections.
DB::~DB() {
  std::unique_lock lock(files_->gate);
  files_->close_all(false);
}

fs::path DB::path() const { return path_; }

void DB::write(const std::function<void(Connection&)>& work) { run(true, work); }

void DB::read(const std::function<void(Connection&)>& work) { run(false, work); }

// Each pass takes the shared gate and runs the work when the file is still current. Otherwise it
// drops to the exclusive gate, reopens, and tries again. The first damage error marks the file
// damaged and retries. A missing table rebuilds the schema and rethrows. Any other error, or a
// second damage error, reaches the caller.
void DB::run(bool writing, const std::function<void(Connection&)>& work) {
  Files& f = *files_;
  bool damage_met = false;
  for (int pass = 0;; ++pass) {
    const fs::path p = path();
    // Passes 0 to 3 may run the work; reaching pass 4 means the file changed or went bad on every
    // attempt.
    if (pass == 4) throw DBError("The database " + p.string() + " changed under every attempt to use it");
    std::exception_ptr failed;
    bool heal = false;
    {
      std::shared_lock gate(f.gate);
      if (f.is_current(p)) {
        try {
          if (writing) {
            std::lock_guard turn(f.writing);
            Transaction tx(*f.writer, true);
            work(*f.writer);
            // commit is reached only when the work returns normally.
            tx.commit();
          } else {
            auto reader = f.lend_reader();
            {
              Transaction tx(*reader, false);
              work(*reader);
              tx.commit();
            }
            // A reader goes back to the pool only after a successful run; on a throw it is
            // destroyed with its unique_ptr.
            f.return_reader(std::move(reader));
          }
          return;
        } catch (const DBError& e) {
          if (is_damage(e) && !damage_met) {
            // Moved aside at the next open; this call then runs on the fresh file.
            damage_met = true;
            f.damaged = true;
            // continue leaves the shared gate's scope. The next pass then finds the file not
            // current because of the damaged flag, and reopens it under the exclusive gate.
            continue;
          }
          if (!is_missing_table(e)) throw;
          failed = std::current_exception();
          heal = true;
        }
      }
      // An emptied schema: the tables come back for the next call; this one still fails.
      if (heal) {
        // The schema is rebuilt on the writer under the write turn while the shared gate is still
        // held, so it cannot race a reopen; the original error is then rethrown.
        std::lock_guard turn(f.writing);
        set_up_schema(*f.writer);
        std::rethrow_exception(failed);
      }
    }
    // Checked again under the exclusive gate, since another thread may have reopened the file
    // between the two locks.
    std::unique_lock gate(f.gate);
    if (!f.is_current(p)) f.open(p);
  }
}

// The atomic flag spares a write when nothing waits. DELETE ... RETURNING takes and removes the
// notice in one write, so it is shown once.
std::optional<std::string> DB::take_notice() {
  if (!files_->notice_waiting) return std::nullopt;
  std::optional<std::string> out;
  write([&](Connection& c) {
    Statement st(c, "DELETE FROM meta WHERE key = ?1 RETURNING value");
    st.bind(1, NOTICE_KEY);
    if (st.step() && !st.is_null(0)) out = st.text(0);
    st.run();
  });
  files_->notice_waiting = false;
  return out;
}

// Runs in one write transaction; an error on one table is swallowed so the remaining deletes still
// run and are committed.
void DB::wipe() {
  write([](Connection& c) {
    for (auto table : STUDENT_TABLES) {
      try {
        c.exec("DELETE FROM " + std::string(table));
      } catch (const DBError&) {
        // A table that cannot be emptied must not keep the others from being wiped.
      }
    }
  });
}

// default_value comes back when the key has no row or its value is NULL.
std::optional<std::string> DB::get_meta(const std::string& key, std::optional<std::string> default_value) {
  std::optional<std::string> out = std::move(default_value);
  read([&](Connection& c) {
    Statement st(c, "SELECT value FROM meta WHERE key = ?1");
    st.bind(1, key);
    if (st.step() && !st.is_null(0)) out = st.text(0);
  });
  return out;
}

void DB::set_meta(const std::string& key, const std::string& value) {
  write([&](Connection& c) {
    Statement st(c,
                 "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    st.bind(1, key).bind(2, value).run();
  });
}

// ---- classes ----

void DB::upsert_courses(const std::vector<Course>& courses, const std::optional<std::string>& entry) {
  // One prepared statement is rebound for each class. hidden is not in the statement, so a
  // student's hiding survives a sync, and a null entry keeps the stored one through COALESCE.
  write([&](Connection& c) {
    Statement st(c,
                 "INSERT INTO courses (id, source, name, code, url, current, entry) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                 "ON CONFLICT(id) DO UPDATE SET name = excluded.name, code = excluded.code, url = excluded.url, "
                 "current = excluded.current, entry = COALESCE(excluded.entry, entry)");
    for (const auto& course : courses) {
      st.bind(1, course.id).bind(2, course.source).bind(3, course.name).bind(4, course.code).bind(5, course.url);
      st.bind(6, course.current ? 1LL : 0LL).bind(7, entry).run();
    }
  });
}

// Marks not current every current class of this entry, or of the source of that name for rows with
// no entry, whose id is not in keep. Rows already retired are not counted, so repeating a call
// returns 0, and an empty keep retires them all.
int DB::retire_missing_courses(const std::string& entry, const std::vector<std::string>& keep) {
  int changed = 0;
  write([&](Connection& c) {
    Statement st(c,
                 "UPDATE courses SET current = 0 WHERE COALESCE(entry, source) = ?1 "
                 "AND (current = 1 OR current IS NULL) AND id NOT IN (SELECT value FROM json_each(?2))");
    st.bind(1, entry).bind_json(2, Json(keep)).run();
    changed = c.changes();
  });
  return changed;
}

// Gives rows from files written before entries existed to this entry; rows that already have an
// entry keep it.
void DB::claim_rows(const std::string& source, const std::string& entry) {
  write([&](Connection& c) {
    for (const char* sql : {"UPDATE courses SET entry = ?2 WHERE entry IS NULL AND source = ?1",
                            "UPDATE assignments SET entry = ?2 WHERE entry IS NULL AND source = ?1",
                            "UPDATE grades SET entry = ?2 WHERE entry IS NULL AND source = ?1"}) {
      Statement st(c, sql);
      st.bind(1, source).bind(2, entry).run();
    }
  });
}

// Grade history is deleted first because it is found through grades rows that the next statement
// removes. An unclaimed row counts under its source name, so listing the source in keep spares
// those rows.
void DB::delete_other_entries(const std::string& source, const std::vector<std::string>& keep) {
  write([&](Connection& c) {
    const Json kept(keep);
    for (const char* sql :
         {"DELETE FROM grade_history WHERE course_id IN (SELECT course_id FROM grades WHERE source = ?1 "
          "AND COALESCE(entry, source) NOT IN (SELECT value FROM json_each(?2)))",
          "DELETE FROM grades WHERE source = ?1 AND COALESCE(entry, source) NOT IN (SELECT value FROM json_each(?2))",
          "DELETE FROM assignments WHERE source = ?1 AND COALESCE(entry, source) NOT IN "
          "(SELECT value FROM json_each(?2))",
          "DELETE FROM courses WHERE source = ?1 AND COALESCE(entry, source) NOT IN (SELECT value FROM json_each(?2))"}) {
      Statement st(c, sql);
      st.bind(1, source).bind_json(2, kept).run();
    }
  });
}

// touched adds the class rows and assignment rows changed, plus one for a rewritten grade
// snapshot. For example, a class with four assignments and a snapshot gives 1 + 4 + 1 = 6.
int DB::rename_course(const std::string& course_id, const std::string& name) {
  int touched = 0;
  write([&](Connection& c) {
    Statement course(c, "UPDATE courses SET name = ?1 WHERE id = ?2");
    course.bind(1, name).bind(2, course_id).run();
    touched += c.changes();
    Statement work(c, "UPDATE assignments SET course_name = ?1 WHERE course_id = ?2");
    work.bind(1, name).bind(2, course_id).run();
    touched += c.changes();
    Statement read(c, "SELECT data FROM grades WHERE course_id = ?1");
    read.bind(1, course_id);
    // Returning early ends only the work; the two updates above still commit with the transaction.
    if (!read.step()) return;
    Json snap = parse_json_text(read.column(0));
    if (!snap.is_object()) return;  // a snapshot that does not parse is left as it is
    snap["course_name"] = name;
    Statement write(c, "UPDATE grades SET data = ?1 WHERE course_id = ?2");
    write.bind_json(1, snap).bind(2, course_id).run();
    touched += 1;
  });
  return touched;
}

// ?1 and ?2 are bound as 0 or 1 and act as switches. A NULL hidden counts as shown and a NULL
// current as current. open_count uses IS NOT, so an assignment with NULL status counts as open.
Json DB::courses(bool include_hidden, bool include_past) {
  Json out;
  read([&](Connection& c) {
    Statement st(c,
                 "SELECT c.*, (SELECT COUNT(*) FROM assignments a WHERE a.course_id = c.id "
                 "AND a.status IS NOT 'done') AS open_count FROM courses c "
                 "WHERE (?1 OR COALESCE(c.hidden, 0) = 0) AND (?2 OR COALESCE(c.current, 1) = 1) ORDER BY c.name");
    st.bind(1, include_hidden ? 1LL : 0LL).bind(2, include_past ? 1LL : 0LL);
    out = st.rows();
  });
  return out;
}

// Removes every row of the source whatever its entry, with grade history going first for the same
// reason as in delete_other_entries.
void DB::delete_source(const std::string& source) {
  write([&](Connection& c) {
    for (const char* sql :
         {"DELETE FROM grade_history WHERE course_id IN (SELECT course_id FROM grades WHERE source = ?1)",
          "DELETE FROM grades WHERE source = ?1", "DELETE FROM assignments WHERE source = ?1",
          "DELETE FROM courses WHERE source = ?1"}) {
      Statement st(c, sql);
      st.bind(1, source).run();
    }
  });
}

// ---- assignments ----

int DB::upsert_assignments(std::vector<Assignment>& assignments, const std::optional<std::string>& entry) {
  write([&](Connection& c) {
    // One timestamp for the whole batch is written back into each record, so the caller's vector
    // sees updated_at. The return is the number given, not the number of rows changed.
    std::string now = format_iso(clock_.now());
    Statement st(c, upsert_assignment_sql());
    for (auto& a : assignments) {
      a.updated_at = now;
      bind_assignment(st, a);
      // entry is bound after the 28 record columns, at ?29 as the generated SQL expects.
      st.bind(static_cast<int>(std::size(RECORD_COLUMNS)) + 1, entry);
      st.run();
    }
  });
  return static_cast<int>(assignments.size());
}

std::optional<Assignment> DB::get_assignment(const std::string& id) {
  std::optional<Assignment> out;
  read([&](Connection& c) {
    Statement st(c, "SELECT * FROM assignments WHERE id = ?1");
    st.bind(1, id);
    // Columns are mapped from this statement, so a row with a NULL required field throws out of
    // the read.
    if (st.step()) out = assignment_from_row(st, RecordColumns(st));
  });
  return out;
}

// Dated rows are compared as text against format_iso strings, from now less past_days to now plus
// days. With days 7 and past_days 2, the window runs from two days ago to a week ahead. Undated
// rows, when asked for, follow in insertion order.
std::vector<Assignment> DB::assignments_due(int days, int past_days, bool include_undated) {
  // Visible: neither the assignment nor its class (when the class row exists)
  // is hidden, and the class is a current one.
  static constexpr const char* VISIBLE =
      "SELECT a.* FROM assignments a LEFT JOIN courses c ON c.id = a.course_id "
      "WHERE COALESCE(a.hidden, 0) = 0 AND COALESCE(c.hidden, 0) = 0 AND COALESCE(c.current, 1) = 1 AND ";
  std::vector<Assignment> out;
  std::string lo = format_iso(clock_.now() - std::chrono::days{past_days});
  std::string hi = format_iso(clock_.now() + std::chrono::days{days});
  read([&](Connection& c) {
    Statement dated(c, std::string(VISIBLE) + "a.due_at BETWEEN ?1 AND ?2 ORDER BY a.due_at");
    dated.bind(1, lo).bind(2, hi);
    out = assignment_rows(dated);
    if (!include_undated) return;
    Statement undated(c, std::string(VISIBLE) + "a.due_at IS NULL ORDER BY a.rowid");
    for (auto& a : assignment_rows(undated)) out.push_back(std::move(a));
  });
  return out;
}

std::vector<Assignment> DB::all_assignments() {
  std::vector<Assignment> out;
  read([&](Connection& c) {
    // due_at IS NULL sorts false before true, so dated rows come first by due date, then undated
    // ones; ties fall back to rowid.
    Statement st(c, "SELECT * FROM assignments ORDER BY due_at IS NULL, due_at, rowid");
    out = assignment_rows(st);
  });
  return out;
}

// The kind is checked before any write; the result tells whether a row with that id existed.
bool DB::set_hidden(const std::string& kind, const std::string& id, bool hidden) {
  const char* sql = kind == "assignment" ? "UPDATE assignments SET hidden = ?1 WHERE id = ?2"
                    : kind == "course"   ? "UPDATE courses SET hidden = ?1 WHERE id = ?2"
                                         : nullptr;
  if (!sql) throw std::invalid_argument("Cannot hide a '" + kind + "': only an assignment or a course.");
  bool found = false;
  write([&](Connection& c) {
    Statement st(c, sql);
    st.bind(1, hidden ? 1LL : 0LL).bind(2, id).run();
    found = c.changes() > 0;
  });
  return found;
}

Json DB::hidden_items() {
  Json out;
  read([&](Connection& c) {
    Statement work(c,
                   "SELECT id, title, course_name FROM assignments WHERE hidden = 1 "
                   "ORDER BY due_at IS NULL, due_at, rowid");
    Statement classes(c, "SELECT id, name, code FROM courses WHERE hidden = 1 ORDER BY name");
    out = Json{{"assignments", work.rows()}, {"courses", classes.rows()}};
  });
  return out;
}

// Builds one "column = ?n" for each field in the object's iteration order, then binds in that same
// order. With two fields, ?1 and ?2 hold their values, ?3 the time and ?4 the id.
void DB::update_fields(const std::string& id, const Json& fields) {
  if (!fields.is_object()) throw std::invalid_argument("update_fields needs an object of fields");
  // An empty object changes nothing, not even updated_at.
  if (fields.empty()) return;
  // Names become SQL text, so only known column names pass; values are bound.
  std::string sql = "UPDATE assignments SET ";
  int n = 0;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    // Only JSON columns may take an object or array; any other structured value is refused before
    // the write.
    if (!is_updatable(it.key())) throw std::invalid_argument("Not an assignment field to update: " + it.key());
    if (!is_json_column(it.key()) && it->is_structured())
      throw std::invalid_argument("Field '" + it.key() + "' takes a single value");
    sql += it.key() + " = ?" + std::to_string(++n) + ", ";
  }
  const std::string now_mark = "?" + std::to_string(++n);
  sql += "updated_at = " + now_mark;
  // With status "done", done_at takes the same ?n as updated_at only when it was empty, so a
  // repeated "done" keeps the first time.
  if (auto status = fields.find("status"); status != fields.end()) {
    // The first completion time stays; leaving "done" clears it.
    sql += *status == "done"
               ? ", done_at = CASE WHEN done_at IS NULL OR done_at = '' THEN " + now_mark + " ELSE done_at END"
               : std::string(", done_at = NULL");
  }
  sql += " WHERE id = ?" + std::to_string(++n);
  write([&](Connection& c) {
    Statement st(c, sql);
    int i = 0;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      if (is_json_column(it.key()))
        st.bind_json(++i, *it);
      else
        st.bind_value(++i, *it);
    }
    st.bind(++i, format_iso(clock_.now()));
    st.bind(++i, id);
    st.run();
  });
}

// The result tells whether the id matched a row; the steps are stored as given.
bool DB::set_checked_steps(const std::string& id, const Json& steps) {
  if (!steps.is_array()) throw std::invalid_argument("set_checked_steps needs a list of steps");
  bool found = false;
  write([&](Connection& c) {
    Statement st(c, "UPDATE assignments SET checked_steps = ?1 WHERE id = ?2");
    st.bind_json(1, steps);
    st.bind(2, id).run();
    found = c.changes() > 0;
  });
  return found;
}

// A missing row, a NULL column or text that is not a JSON array all read as an empty list.
Json DB::checked_steps(const std::string& id) {
  Json out = Json::array();
  read([&](Connection& c) {
    Statement st(c, "SELECT checked_steps FROM assignments WHERE id = ?1");
    st.bind(1, id);
    if (!st.step() || st.is_null(0)) return;
    Json stored = parse_json_text(std::string_view(st.text(0)));
    if (stored.is_array()) out = std::move(stored);
  });
  return out;
}

// ---- study plan and chats ----

void DB::replace_blocks(const std::vector<StudyBlock>& blocks) {
  // Delete and insert run in one write transaction, so a reader sees either the whole old plan or
  // the whole new one.
  write([&](Connection& c) {
    c.exec("DELETE FROM study_blocks");
    Statement st(c,
                 "INSERT INTO study_blocks (id, assignment_id, title, course_name, start, \"end\", minutes, note, kind, "
                 "done, moved) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    for (const auto& b : blocks) {
      st.bind(1, b.id).bind(2, b.assignment_id).bind(3, b.title).bind(4, b.course_name).bind(5, b.start);
      st.bind(6, b.end).bind(7, b.minutes).bind(8, b.note).bind(9, b.kind);
      st.bind(10, b.done ? 1LL : 0LL).bind(11, b.moved ? 1LL : 0LL).run();
    }
  });
}

// A row without a flag reads as false.
Json DB::blocks() {
  Json out;
  read([&](Connection& c) {
    Statement st(c, "SELECT * FROM study_blocks ORDER BY start, rowid");
    out = st.rows();
  });
  // The page reads the flags as true or false.
  for (auto& row : out)
    for (const char* flag : {"done", "moved"}) row[flag] = row.value(flag, 0LL) != 0;
  return out;
}

std::optional<StudyBlock> DB::block(const std::string& id) {
  Json row;
  read([&](Connection& c) {
    Statement st(c, "SELECT * FROM study_blocks WHERE id = ?1");
    st.bind(1, id);
    if (st.step()) row = st.row();
  });
  // A null row, because the id was not found, gives nullopt instead of going through from_dict.
  if (row.is_null()) return std::nullopt;
  return StudyBlock::from_dict(row);
}

// Only 'study' blocks count. found is true even when the block is already in the asked state, and
// then nothing changes. For a 45-minute block, done adds 45 to minutes_done and undoing takes 45
// off. MAX(0, ...) floors the result, so undoing from 30 gives 0.
bool DB::mark_block_done(const std::string& id, bool done) {
  bool found = false;
  write([&](Connection& c) {
    Statement get(c, "SELECT assignment_id, minutes, done FROM study_blocks WHERE id = ?1 AND kind = 'study'");
    get.bind(1, id);
    if (!get.step()) return;
    found = true;
    const Json row = get.row();
    if ((row.value("done", 0LL) != 0) == done) return;
    Statement flag(c, "UPDATE study_blocks SET done = ?1 WHERE id = ?2");
    flag.bind(1, done ? 1LL : 0LL).bind(2, id).run();
    // The session's minutes count as work done, and come off again when it is undone.
    const long long minutes = row.value("minutes", 0LL);
    Statement work(c, "UPDATE assignments SET minutes_done = MAX(0, COALESCE(minutes_done, 0) + ?1) WHERE id = ?2");
    work.bind(1, done ? minutes : -minutes).bind(2, row.value("assignment_id", std::string())).run();
  });
  return found;
}

// moved is set so the plan can tell a session the student placed themselves; only 'study' blocks
// can move.
bool DB::move_block(const std::string& id, const std::string& start, const std::string& end) {
  bool found = false;
  write([&](Connection& c) {
    Statement st(c, "UPDATE study_blocks SET start = ?1, \"end\" = ?2, moved = 1 WHERE id = ?3 AND kind = 'study'");
    st.bind(1, start).bind(2, end).bind(3, id).run();
    found = c.changes() > 0;
  });
  return found;
}

// Each message is stamped with the clock's time; ids increase in insertion order.
void DB::add_chat(const std::string& assignment_id, const std::string& role, const std::string& content) {
  write([&](Connection& c) {
    Statement st(c, "INSERT INTO chats (assignment_id, role, content, ts) VALUES (?1, ?2, ?3, ?4)");
    st.bind(1, assignment_id).bind(2, role).bind(3, content).bind(4, format_iso(clock_.now())).run();
  });
}

// The inner query takes the newest limit messages and the outer one puts them back oldest first.
// With limit 20 and 50 messages, messages 31 to 50 come back in order.
Json DB::chats(const std::string& assignment_id, int limit) {
  Json out;
  read([&](Connection& c) {
    Statement st(c,
                 "SELECT role, content, ts FROM (SELECT id, role, content, ts FROM chats WHERE assignment_id = ?1 "
                 "ORDER BY id DESC LIMIT ?2) ORDER BY id");
    st.bind(1, assignment_id).bind(2, static_cast<long long>(limit));
    out = st.rows();
  });
  return out;
}

// Removes every message of the assignment; chats of other assignments stay.
void DB::clear_chats(const std::string& assignment_id) {
  write([&](Connection& c) {
    Statement st(c, "DELETE FROM chats WHERE assignment_id = ?1");
    st.bind(1, assignment_id).run();
  });
}

}  // namespace quillmere::store
