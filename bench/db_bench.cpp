// The database against SQLite used by hand: 10,000 assignments stored, stored
// again (a re-sync), and read back as a week. Each of ours runs beside a
// baseline on the bare C API that does the same rows with one prepared
// statement in one transaction; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillmere/platform/clock.h"
#include "quillmere/store/db.h"

namespace fs = std::filesystem;
using quillmere::model::Assignment;
using quillmere::model::Attachment;
using quillmere::store::DB;
namespace platform = quillmere::platform;

namespace {

// Every benchmark stores or expects exactly this many rows, and the week checks compare against
// it.
constexpr int ROWS = 10000;

// Each row has a unique id and one of six courses (i % 6). Its due date falls on 10 to 16
// September at hour i % 24, so row 9 is due "2025-09-12T09:00:00Z". All dates lie inside the week
// that both due benchmarks read.
std::vector<Assignment> make_rows() {
  std::vector<Assignment> out;
  for (int i = 0; i < ROWS; ++i) {
    Assignment a;
    a.id = "canvas:" + std::to_string(i);
    a.source = "canvas";
    a.course_id = "canvas:c" + std::to_string(i % 6);
    a.course_name = "BIO 101 Cells and Systems";
    a.title = "Lab report " + std::to_string(i) + ": enzyme kinetics";
    char due[32];
    std::snprintf(due, sizeof due, "2025-09-%02dT%02d:00:00Z", 10 + i % 7, i % 24);
    a.due_at = due;
    a.url = "https://school.instructure.com/courses/1/assignments/" + std::to_string(i);
    // Fixed-length filler texts give every row the same payload size.
    a.description_html = "<p>" + std::string(400, 'x') + "</p>";
    a.description_text = std::string(300, 'x');
    a.points = 20;
    a.submission_types = {"online_upload"};
    a.kind = "essay";
    a.attachments = {Attachment{"guide.pdf", "https://school.instructure.com/files/9", "application/pdf", 40960, "9"}};
    a.links = {"https://example.org/a", "https://example.org/b"};
    out.push_back(std::move(a));
  }
  return out;
}

// Built once and shared; a benchmark that hands rows to the database takes its own copy.
const std::vector<Assignment>& rows() {
  static const std::vector<Assignment> r = make_rows();
  return r;
}

// mkdtemp replaces the X's in place with a unique name and creates the folder, and a failure
// throws. The destructor removes the folder with everything in it.
struct Folder {
  Folder() {
    char tmpl[] = "/tmp/quillmere-bench-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

// ---- the baseline: SQLite's C API, nothing else ----

void check(int rc, sqlite3* db) {
  // sqlite3_step reports success as SQLITE_DONE or SQLITE_ROW, so those pass along with SQLITE_OK.
  // Any other code throws with the connection's message.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

sqlite3* open_raw(const fs::path& file) {
  sqlite3* db = nullptr;
  check(sqlite3_open(file.c_str(), &db), db);
  // Waits up to five seconds for a lock instead of failing, since the DB object keeps its own
  // connection to the same file.
  sqlite3_busy_timeout(db, 5000);
  check(sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr), db);
  return db;
}

// The same columns and the same conflict rule as the real upsert, with every
// JSON text already made.
constexpr const char* RAW_UPSERT =
    "INSERT INTO assignments (id, source, course_id, course_name, title, due_at, url, description_html, "
    "description_text, points, submission_types, kind, attachments, links, submitted, rubric, allowed_extensions, "
    "quiz_id, questions_text, questions_source, content_text, summary, study_pack, draft, status, minutes_done, "
    "updated_at, done_at, hidden) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
    "?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, NULL, 0) ON CONFLICT(id) DO UPDATE SET "
    "course_id = excluded.course_id, course_name = excluded.course_name, title = excluded.title, "
    "due_at = excluded.due_at, url = excluded.url, description_html = excluded.description_html, "
    "description_text = excluded.description_text, points = excluded.points, "
    "submission_types = excluded.submission_types, kind = excluded.kind, attachments = excluded.attachments, "
    "links = excluded.links, submitted = excluded.submitted, rubric = excluded.rubric, "
    "allowed_extensions = excluded.allowed_extensions, quiz_id = excluded.quiz_id, updated_at = excluded.updated_at";

// Each call opens a connection and writes every row through one prepared statement in one
// transaction, then closes. Opening and closing are part of the timed cost.
void raw_upsert(const fs::path& file) {
  // Static, so these texts are built once and outlive the SQLITE_STATIC bindings that point at
  // them.
  static const std::string types = R"(["online_upload"])",
                           links = R"(["https://example.org/a","https://example.org/b"])";
  static const std::string files =
      R"([{"name":"guide.pdf","url":"https://school.instructure.com/files/9","content_type":"application/pdf","size":40960,"native_id":"9"}])";
  sqlite3* db = open_raw(file);
  check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(db, RAW_UPSERT, -1, &st, nullptr), db);
  // SQLITE_STATIC makes SQLite use the bytes without copying them, so each bound string must stay
  // alive until its row is stepped.
  auto text = [&](int i, const std::string& s) {
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
  };
  // Declared outside the loop for the same reason: the bindings point at these strings.
  const std::string empty, list = "[]", todo = "todo", now = "2025-09-10T12:00:00Z";
  for (const auto& a : rows()) {
    text(1, a.id);
    text(2, a.source);
    text(3, a.course_id);
    text(4, a.course_name);
    text(5, a.title);
    // Dereferenced without a check; make_rows sets due_at and points on every row.
    text(6, *a.due_at);
    text(7, a.url);
    text(8, a.description_html);
    text(9, a.description_text);
    sqlite3_bind_double(st, 10, *a.points);
    text(11, types);
    text(12, a.kind);
    text(13, files);
    text(14, links);
    sqlite3_bind_int64(st, 15, 0);
    text(16, list);
    text(17, list);
    // Parameters 18 to 21 get empty text and 22 to 24 get SQL NULL. done_at and hidden come from
    // the literals NULL and 0 in the statement.
    for (int i = 18; i <= 21; ++i) text(i, empty);
    for (int i = 22; i <= 24; ++i) sqlite3_bind_null(st, i);
    text(25, todo);
    sqlite3_bind_int64(st, 26, 0);
    text(27, now);
    check(sqlite3_step(st), db);
    // Reset lets the statement run again. The bindings stay in place and are overwritten for the
    // next row.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  // The single commit makes all the rows one transaction.
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

// The week query read into plain strings and numbers.
size_t raw_due(const fs::path& file) {
  sqlite3* db = open_raw(file);
  check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* st = nullptr;
  // The LEFT JOIN keeps assignments that have no course row, and COALESCE counts a NULL hidden
  // flag as visible. BETWEEN compares the due dates as text, which sorts correctly because every
  // value has the same fixed ISO format.
  check(sqlite3_prepare_v2(db,
                           "SELECT a.* FROM assignments a LEFT JOIN courses c ON c.id = a.course_id "
                           "WHERE COALESCE(a.hidden, 0) = 0 AND COALESCE(c.hidden, 0) = 0 AND "
                           "a.due_at BETWEEN ?1 AND ?2 ORDER BY a.due_at",
                           -1, &st, nullptr),
        db);
  // These bounds are one day before and seven days after the clock that BM_Due_Ours sets, and they
  // cover every due date from make_rows.
  sqlite3_bind_text(st, 1, "2025-09-09T12:00:00Z", -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 2, "2025-09-17T12:00:00Z", -1, SQLITE_STATIC);
  std::vector<std::vector<std::string>> out;
  int cols = sqlite3_column_count(st);
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < cols; ++i) {
      // sqlite3_column_text returns NULL for an SQL NULL, which becomes an empty string. Every
      // column is copied, so the read pays for building its values.
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      row.emplace_back(p ? p : "");
    }
    out.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
  return out.size();
}

// Deletes the rows but keeps the table, so each upsert iteration starts from an empty table.
void clear(const fs::path& file) {
  sqlite3* db = open_raw(file);
  check(sqlite3_exec(db, "DELETE FROM assignments", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

// ---- the pairs ----

void BM_Upsert_Ours(benchmark::State& state) {
  Folder f;
  DB db(f.path / "q.sqlite3");
  for (auto _ : state) {
    // Clearing and copying the batch run with the timer paused, so only upsert_assignments is
    // timed.
    state.PauseTiming();
    clear(db.path());
    std::vector<Assignment> batch = rows();
    state.ResumeTiming();
    benchmark::DoNotOptimize(db.upsert_assignments(batch));
  }
}

void BM_Upsert_Baseline(benchmark::State& state) {
  Folder f;
  // The raw connections below open this object's file while it stays open.
  DB db(f.path / "q.sqlite3");  // the same schema
  for (auto _ : state) {
    state.PauseTiming();
    clear(db.path());
    state.ResumeTiming();
    raw_upsert(db.path());
  }
}

// One upsert before the loop fills the table, so every timed upsert meets existing ids and takes
// the conflict-update path.
void BM_Resync_Ours(benchmark::State& state) {
  Folder f;
  DB db(f.path / "q.sqlite3");
  std::vector<Assignment> batch = rows();
  db.upsert_assignments(batch);
  for (auto _ : state) benchmark::DoNotOptimize(db.upsert_assignments(batch));
}

void BM_Resync_Baseline(benchmark::State& state) {
  Folder f;
  DB db(f.path / "q.sqlite3");
  // As in BM_Resync_Ours, the first write stays outside the timer, so each timed call updates
  // existing rows.
  raw_upsert(db.path());
  for (auto _ : state) raw_upsert(db.path());
}

void BM_Due_Ours(benchmark::State& state) {
  // Fixes the current time at 2025-09-10 12:00 UTC for as long as this object lives.
  platform::ScopedClock clock(std::chrono::sys_days{std::chrono::year{2025} / 9 / 10} + std::chrono::hours{12});
  Folder f;
  DB db(f.path / "q.sqlite3");
  std::vector<Assignment> batch = rows();
  db.upsert_assignments(batch);
  for (auto _ : state) {
    auto week = db.assignments_due(7, 1, false);
    // Every row is due inside the week, so a short result means rows went missing. The error keeps
    // this run out of the ratios.
    if (week.size() != ROWS) state.SkipWithError("the week lost rows");
    benchmark::DoNotOptimize(week);
  }
}

void BM_Due_Baseline(benchmark::State& state) {
  Folder f;
  DB db(f.path / "q.sqlite3");
  raw_upsert(db.path());
  for (auto _ : state) {
    // The same check as BM_Due_Ours, on the row count of the bare read.
    if (raw_due(db.path()) != ROWS) state.SkipWithError("the week lost rows");
  }
}

// MinTime(1.0) keeps each benchmark running for at least one second.
BENCHMARK(BM_Upsert_Ours)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Upsert_Baseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Resync_Ours)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Resync_Baseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Due_Ours)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Due_Baseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quillmere::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nours / baseline (1.0 = as fast as bare SQLite):\n");
  // Names follow a shared pattern, so BM_Upsert_Ours is compared with BM_Upsert_Baseline.
  for (const char* pair : {"Upsert", "Resync", "Due"})
    reporter.print_ratio(std::string("BM_") + pair + "_Ours", std::string("BM_") + pair + "_Baseline");
  benchmark::Shutdown();
  return 0;
}
