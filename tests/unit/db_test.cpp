/*
 * Tests DB's storage of assignments, courses, study blocks, chats and meta against a real SQLite
 * file. The tests cover what a resync keeps, which fields update_fields accepts, the due window,
 * hiding and retiring classes, recovery from a vanished or damaged file, upgrading an older
 * schema, and use from several threads. DBTest pins the clock to 2025-09-10T12:00:00Z before
 * opening the DB on a temporary file. raw writes through a separate connection to stand for
 * changes made outside DB.
 */
#include "quillmere/store/db.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "quillmere/base/files.h"
#include "quillmere/settings/settings.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using quillmere::base::read_file;
using quillmere::model::Assignment;
using quillmere::model::Attachment;
using quillmere::model::Course;
using quillmere::model::StudyBlock;
using quillmere::model::format_iso;
using quillmere::store::DB;
using quillmere::store::DBError;
namespace sqlite = quillmere::store::sqlite;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

platform::TimePoint at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

// A minimal demo assignment in a class named Biology; every field not set here keeps its default.
Assignment work(const std::string& id, std::optional<std::string> due, const std::string& course = "demo:c1") {
  Assignment a;
  a.id = id;
  a.source = "demo";
  a.course_id = course;
  a.course_name = "Biology";
  a.title = "Work " + id;
  a.due_at = std::move(due);
  return a;
}

Course course(const std::string& id, const std::string& name, const std::string& source = "demo") {
  Course c;
  c.id = id;
  c.source = source;
  c.name = name;
  return c;
}

std::vector<std::string> ids(const std::vector<Assignment>& items) {
  std::vector<std::string> out;
  for (const auto& a : items) out.push_back(a.id);
  return out;
}

std::vector<std::string> ids(const Json& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["id"].get<std::string>());
  return out;
}

// Takes the DB by reference so it also works on the DB held in an optional by the damage test.
void upsert_one(DB& db, const std::string& id) {
  std::vector<Assignment> rows{work(id, "2025-09-11T10:00:00Z")};
  db.upsert_assignments(rows);
}

class DBTest : public ::testing::Test {
 protected:
  // Takes a copy because upsert_assignments writes updated_at back into the vector it is given.
  void upsert(std::vector<Assignment> items) { db.upsert_assignments(items); }
  // Writes straight into the file, as another program or an older version would.
  void raw(const std::string& sql) {
    sqlite::Connection c(file);
    c.exec(sql);
  }

  testing::TempDir dir;
  fs::path file = dir.path() / "quillmere.sqlite3";
  // Declared before db, so the clock is pinned when the DB opens; file is declared after dir
  // because it reads dir's path.
  platform::ScopedClock clock{at(2025, 9, 10, 12)};
  DB db{file};
};

// A resync overwrites what the source owns (title, due date, class name) and stamps updated_at. It
// keeps the row's source and what the student or pipeline set: status, done time, minutes,
// summary, study pack, gathered text and the hidden flag.
TEST_F(DBTest, ResyncKeepsWhatTheStudentAndPipelineOwn) {
  upsert({work("demo:a1", "2025-09-12T10:00:00Z")});
  db.update_fields("demo:a1", Json{{"status", "done"},
                                   {"minutes_done", 40},
                                   {"summary", {{"tldr", "Résumé"}, {"estimated_minutes", 30}}},
                                   {"study_pack", {{"notes", "n"}}},
                                   {"content_text", "gathered"}});
  ASSERT_TRUE(db.set_hidden("assignment", "demo:a1", true));

  platform::ScopedClock later(at(2025, 9, 11, 8));
  Assignment again = work("demo:a1", "2025-09-14T23:59:00Z");
  again.title = "Lab 2 (renamed)";
  again.course_name = "BIO 101";
  again.source = "canvas";
  std::vector<Assignment> batch{again};
  EXPECT_EQ(db.upsert_assignments(batch), 1);
  // The time is written back into the caller's batch as well as into the row.
  EXPECT_EQ(batch[0].updated_at, "2025-09-11T08:00:00Z");

  auto got = db.get_assignment("demo:a1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->title, "Lab 2 (renamed)");
  EXPECT_EQ(got->due_at, "2025-09-14T23:59:00Z");
  EXPECT_EQ(got->course_name, "BIO 101") << "the LMS's name until nicknames are applied again";
  EXPECT_EQ(got->updated_at, "2025-09-11T08:00:00Z");
  // The first source stays even though the batch claims canvas.
  EXPECT_EQ(got->source, "demo");
  EXPECT_EQ(got->status, "done");
  // Still the time of the first update_fields call, before the clock moved.
  EXPECT_EQ(got->done_at, "2025-09-10T12:00:00Z");
  EXPECT_EQ(got->minutes_done, 40);
  EXPECT_EQ(got->summary["tldr"], "Résumé");
  EXPECT_EQ(got->study_pack, (Json{{"notes", "n"}}));
  EXPECT_EQ(got->content_text, "gathered");
  EXPECT_EQ(ids(db.hidden_items()["assignments"]), std::vector<std::string>{"demo:a1"});
}

// A new row round-trips every field; the only change DB makes is updated_at, set to the pinned
// now.
TEST_F(DBTest, NewRowsKeepTheWholeRecord) {
  Assignment a = work("demo:a1", std::nullopt);
  a.points = 12.5;
  a.submission_types = {"online_upload"};
  a.attachments = {Attachment{"Guide é.pdf", "demo://guide", "application/pdf", 2048, "f1"}};
  a.links = {"https://example.org"};
  a.rubric = Json::array({Json{{"criterion", "Clarity"}, {"points", 5}, {"ratings", Json::array()}}});
  a.status = "in_progress";
  a.minutes_done = 15;
  a.draft = Json{{"text", "d"}};
  upsert({a});
  auto got = db.get_assignment("demo:a1");
  ASSERT_TRUE(got);
  a.updated_at = "2025-09-10T12:00:00Z";
  EXPECT_EQ(got->to_dict(), a.to_dict());
  EXPECT_FALSE(db.get_assignment("demo:none"));

  // Reads the columns directly: lists are stored as JSON text with UTF-8 kept as is, done_at is
  // NULL until completion, and hidden defaults to 0.
  sqlite::Connection c(file);
  sqlite::Statement st(c, "SELECT attachments, done_at, hidden FROM assignments");
  ASSERT_TRUE(st.step());
  EXPECT_NE(st.text(0).find("Guide é.pdf"), std::string::npos) << "non-ASCII stored as it is";
  EXPECT_TRUE(st.is_null(1));
  EXPECT_EQ(st.integer(2), 0);
}

// done_at is set when status first becomes done and kept while the row stays done, even across a
// repeat done or a minutes-only update. Leaving done clears it, and the next done sets a new time.
// The steps share one row, so their order matters. updated_at always takes the call's time.
TEST_F(DBTest, DoneTimeIsTheFirstCompletion) {
  upsert({work("demo:a1", std::nullopt)});
  struct Step {
    const char* name;
    platform::TimePoint when;
    Json fields;
    const char* done_at;
  } steps[] = {
      {"first done", at(2025, 9, 10, 12), {{"status", "done"}}, "2025-09-10T12:00:00Z"},
      {"done again", at(2025, 9, 11, 9), {{"status", "done"}}, "2025-09-10T12:00:00Z"},
      {"minutes only", at(2025, 9, 11, 10), {{"minutes_done", 20}}, "2025-09-10T12:00:00Z"},
      {"back to todo", at(2025, 9, 12, 9), {{"status", "todo"}}, ""},
      {"done later", at(2025, 9, 13, 9), {{"status", "done"}}, "2025-09-13T09:00:00Z"},
      {"in progress", at(2025, 9, 14, 9), {{"status", "in_progress"}}, ""},
  };
  for (const auto& s : steps) {
    platform::ScopedClock now(s.when);
    db.update_fields("demo:a1", s.fields);
    auto got = db.get_assignment("demo:a1");
    EXPECT_EQ(got->done_at, s.done_at) << s.name;
    EXPECT_EQ(got->updated_at, format_iso(s.when)) << s.name;
  }
}

TEST_F(DBTest, UpdateFieldsRefusesNamesItDoesNotKnow) {
  upsert({work("demo:a1", std::nullopt)});
  struct Case {
    const char* name;
    Json fields;
  } cases[] = {
      {"injection", {{"status", "done"}, {"title = 'x'; DROP TABLE assignments; --", 1}}},
      {"unknown column", {{"status", "done"}, {"colour", "red"}}},
      {"the key", {{"id", "demo:a2"}}},
      {"a time the database keeps", {{"done_at", "2020-01-01T00:00:00Z"}}},
      {"empty name", {{"", 1}}},
      {"a list into a text column", {{"title", Json::array({"a"})}}},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(db.update_fields("demo:a1", c.fields), std::invalid_argument) << c.name;
    auto got = db.get_assignment("demo:a1");
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->status, "todo") << c.name << ": nothing of a refused call is stored";
  }
  // An empty update is accepted.
  db.update_fields("demo:a1", Json::object());
  // hidden, a list for links and null for a number are all accepted.
  db.update_fields("demo:a1", Json{{"links", Json::array({"https://a"})}, {"hidden", true}, {"points", nullptr}});
  EXPECT_EQ(db.hidden_items()["assignments"].size(), 1u);
  EXPECT_EQ(db.get_assignment("demo:a1")->links, std::vector<std::string>{"https://a"});
}

TEST_F(DBTest, RetiredClassesComeBack) {
  db.upsert_courses(
      {course("canvas:1", "Art", "canvas"), course("canvas:2", "Bio", "canvas"), course("demo:1", "Chem")});
  upsert({work("canvas:w1", "2025-09-11T10:00:00Z", "canvas:1"), work("canvas:w2", "2025-09-11T11:00:00Z", "canvas:2")});
  // Retires each canvas class missing from the list and returns how many were newly retired; the
  // demo class is not touched.
  EXPECT_EQ(db.retire_missing_courses("canvas", {"canvas:1"}), 1);
  EXPECT_EQ(ids(db.courses()), (std::vector<std::string>{"canvas:1", "demo:1"}));
  EXPECT_EQ(ids(db.assignments_due()), std::vector<std::string>{"canvas:w1"}) << "a past class's work leaves the week";
  EXPECT_TRUE(db.get_assignment("canvas:w2")) << "but is kept";
  // Past classes are left out by default and listed only when asked for.
  EXPECT_EQ(ids(db.courses(true, true)), (std::vector<std::string>{"canvas:1", "canvas:2", "demo:1"}));
  // A class already retired is not counted again.
  EXPECT_EQ(db.retire_missing_courses("canvas", {"canvas:1"}), 0) << "already past";

  // An upsert brings a retired class back as current, with its work, and takes the new name.
  db.upsert_courses({course("canvas:2", "Biology", "canvas")});
  EXPECT_EQ(ids(db.courses()), (std::vector<std::string>{"canvas:1", "canvas:2", "demo:1"}));
  EXPECT_EQ(ids(db.assignments_due()), (std::vector<std::string>{"canvas:w1", "canvas:w2"}));
  EXPECT_EQ(db.courses()[1]["name"], "Biology");

  // Both canvas classes are current again here, so an empty keep list retires 2.
  EXPECT_EQ(db.retire_missing_courses("canvas", {}), 2) << "an empty list retires the whole source";
  EXPECT_EQ(ids(db.courses()), std::vector<std::string>{"demo:1"});
}

// Sorting compares bytes, so "Art" and "Zoology" come before "biology". open_count counts every
// not-done item, so demo:b has 3: one undated, one hidden, one overdue; only the done one is left
// out.
TEST_F(DBTest, CoursesCountOpenWorkAndSortByBytes) {
  db.upsert_courses({course("demo:b", "biology"), course("demo:z", "Zoology"), course("demo:a", "Art")});
  std::vector<Assignment> items{work("demo:1", std::nullopt, "demo:b"), work("demo:2", std::nullopt, "demo:b"),
                                work("demo:3", std::nullopt, "demo:b"),
                                work("demo:4", "2020-01-01T00:00:00Z", "demo:b")};
  items[1].status = "done";
  db.upsert_assignments(items);
  db.set_hidden("assignment", "demo:3", true);
  db.set_hidden("course", "demo:z", true);

  Json all = db.courses();
  EXPECT_EQ(ids(all), (std::vector<std::string>{"demo:a", "demo:z", "demo:b"}));
  EXPECT_EQ(all[2]["open_count"], 3) << "hidden and overdue work still counts";
  EXPECT_EQ(all[0]["open_count"], 0);
  EXPECT_EQ(all[0]["current"], 1);
  // Passing false leaves out the hidden class.
  EXPECT_EQ(ids(db.courses(false)), (std::vector<std::string>{"demo:a", "demo:b"}));
}

// Hiding a class drops its work from the due list without setting each assignment's hidden flag;
// all_assignments still lists all three.
TEST_F(DBTest, AHiddenClassTakesItsWorkOffTheWeek) {
  db.upsert_courses({course("demo:c1", "Biology"), course("demo:c2", "Chem")});
  upsert({work("demo:a1", "2025-09-11T10:00:00Z", "demo:c1"), work("demo:a2", "2025-09-11T11:00:00Z", "demo:c2"),
          work("demo:a3", std::nullopt, "demo:c1")});
  ASSERT_TRUE(db.set_hidden("course", "demo:c1", true));

  EXPECT_EQ(ids(db.assignments_due()), std::vector<std::string>{"demo:a2"});
  EXPECT_EQ(db.all_assignments().size(), 3u);
  Json hidden = db.hidden_items();
  EXPECT_EQ(ids(hidden["courses"]), std::vector<std::string>{"demo:c1"});
  EXPECT_TRUE(hidden["assignments"].empty()) << "each assignment's own flag stays 0";

  ASSERT_TRUE(db.set_hidden("course", "demo:c1", false));
  // Unhiding brings all three back, the undated one included by default.
  EXPECT_EQ(db.assignments_due().size(), 3u);
  // An id that matches no row returns false rather than throwing.
  EXPECT_FALSE(db.set_hidden("assignment", "demo:none", true));
  try {
    db.set_hidden("folder", "demo:a1", true);
    ADD_FAILURE() << "an unknown kind must be refused";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("folder"), std::string::npos);
  }
}

// The window runs from past_days before now to days after now, both ends included. All due times
// share one UTC format, so text order is time order. With the defaults the window is
// 2025-09-09T12:00:00Z to 2025-09-17T12:00:00Z: "lo" and "hi" sit on the edges and are in, "past"
// and "hi+1" are a second outside. Undated work follows the dated work. "mid" is listed though its
// class has no row.
TEST_F(DBTest, DueWindowOnTextTimes) {
  // Now is 2025-09-10T12:00:00Z.
  upsert({work("late", "2025-09-20T00:00:00Z"), work("hi", "2025-09-17T12:00:00Z"),
          work("past", "2025-09-09T11:59:59Z"), work("lo", "2025-09-09T12:00:00Z"), work("undated1", std::nullopt),
          work("mid", "2025-09-12T08:00:00Z", "demo:no-class-row"), work("undated2", std::nullopt),
          work("hi+1", "2025-09-17T12:00:01Z")});
  struct Case {
    const char* name;
    int days, past_days;
    bool undated;
    std::vector<std::string> want;
  } cases[] = {
      {"defaults", 7, 1, true, {"lo", "mid", "hi", "undated1", "undated2"}},
      {"without undated", 7, 1, false, {"lo", "mid", "hi"}},
      {"three days", 3, 1, false, {"lo", "mid"}},
      {"two days back", 10, 2, false, {"past", "lo", "mid", "hi", "hi+1", "late"}},
  };
  // Three days ends at 2025-09-13T12:00:00Z. Two days back with ten ahead spans the 8th at noon to
  // the 20th at noon, so "past" and "late" come in.
  for (const auto& c : cases) EXPECT_EQ(ids(db.assignments_due(c.days, c.past_days, c.undated)), c.want) << c.name;
  EXPECT_EQ(ids(db.all_assignments()),
            (std::vector<std::string>{"past", "lo", "mid", "hi", "hi+1", "late", "undated1", "undated2"}));
}

// rename_course returns every row it changed: the course, its two assignments and its grade
// snapshot make 4. demo:x belongs to another class and keeps its name.
TEST_F(DBTest, RenameReachesAssignmentsAndTheGradeSnapshot) {
  db.upsert_courses({course("demo:c1", "Biology")});
  upsert({work("demo:a1", std::nullopt), work("demo:a2", std::nullopt), work("demo:x", std::nullopt, "demo:c2")});
  db.upsert_grades(Json::array({Json{{"course_id", "demo:c1"}, {"source", "demo"}, {"course_name", "Biology"}}}));
  EXPECT_EQ(db.rename_course("demo:c1", "Bio w/ Dr. K"), 4);
  EXPECT_EQ(db.courses()[0]["name"], "Bio w/ Dr. K");
  EXPECT_EQ(db.get_assignment("demo:a2")->course_name, "Bio w/ Dr. K");
  EXPECT_EQ(db.get_assignment("demo:x")->course_name, "Biology");
  EXPECT_EQ(db.grades()[0]["course_name"], "Bio w/ Dr. K");

  raw("UPDATE grades SET data = '{broken'");
  // The snapshot no longer parses and is skipped, so only the course and two assignments change.
  EXPECT_EQ(db.rename_course("demo:c1", "Biology"), 3) << "a snapshot that does not parse is left alone";
}

// delete_source removes that source's courses, assignments, grade snapshots and grade history;
// canvas rows stay.
TEST_F(DBTest, DeleteSourceTakesItsRowsOnly) {
  db.upsert_courses({course("demo:c1", "Biology"), course("canvas:c1", "Art", "canvas")});
  Assignment other = work("canvas:a1", std::nullopt, "canvas:c1");
  other.source = "canvas";
  upsert({work("demo:a1", std::nullopt), other});
  db.upsert_grades(Json::array({Json{{"course_id", "demo:c1"}, {"source", "demo"}, {"score", 90}},
                                Json{{"course_id", "canvas:c1"}, {"source", "canvas"}, {"score", 80}}}));
  db.delete_source("demo");
  EXPECT_EQ(ids(db.courses()), std::vector<std::string>{"canvas:c1"});
  EXPECT_EQ(ids(db.all_assignments()), std::vector<std::string>{"canvas:a1"});
  Json grades = db.grades();
  ASSERT_EQ(grades.size(), 1u);
  EXPECT_EQ(grades[0]["course_id"], "canvas:c1");
  db.upsert_grades(Json::array({Json{{"course_id", "demo:c1"}, {"source", "demo"}, {"score", 90}}}));
  EXPECT_EQ(db.grades()[0]["history"].size(), 1u) << "the old history went with the source";
}

// Each case damages the file under an open DB, which must then serve an empty store and accept new
// writes without raising a damage notice. Only the dropped tables make calls fail, and only the
// first one.
TEST_F(DBTest, AVanishedFileComesBackEmpty) {
  struct Case {
    const char* name;
    void (*damage)(const fs::path&);
    int failed_calls;
  } cases[] = {
      {"deleted", [](const fs::path& p) { fs::remove(p); }, 0},
      {"emptied", [](const fs::path& p) { std::ofstream(p, std::ios::trunc).flush(); }, 0},
      {"replaced by another database",
       [](const fs::path& p) {
         fs::path other = p.parent_path() / "other.sqlite3";
         {
           sqlite::Connection c(other);
           c.exec("CREATE TABLE unrelated (x)");
         }
         fs::rename(other, p);
       },
       0},
      {"tables dropped", [](const fs::path& p) {
         sqlite::Connection c(p);
         c.exec("DROP TABLE assignments; DROP TABLE meta");
       },
       1},
  };
  for (const auto& c : cases) {
    // Reseeds each case, since the previous case removed the file.
    upsert({work("demo:a1", "2025-09-11T10:00:00Z")});
    db.set_meta("last_sync", "2025-09-10T11:00:00Z");
    c.damage(file);
    int failed = 0;
    // Three reads show the DB settles after at most failed_calls failures and then answers empty.
    for (int call = 0; call < 3; ++call) {
      try {
        EXPECT_TRUE(db.assignments_due().empty()) << c.name;
      } catch (const DBError&) {
        ++failed;
      }
    }
    EXPECT_EQ(failed, c.failed_calls) << c.name;
    EXPECT_FALSE(db.get_meta("last_sync")) << c.name;
    upsert({work("demo:a2", "2025-09-11T10:00:00Z")});
    EXPECT_EQ(ids(db.assignments_due()), std::vector<std::string>{"demo:a2"}) << c.name << ": a later sync fills it";
    // A missing or empty store counts as gone, not damaged, so no notice is raised.
    EXPECT_FALSE(db.take_notice()) << c.name << ": nothing was damaged";
    // The same DB object runs every case; removing the file makes the next case start from
    // nothing.
    fs::remove(file);
  }
}

// A file that is not, or no longer, a sound database is moved aside, never
// deleted; a fresh one answers, and the student is told once where the old one is.
TEST(DBDamageTest, ADamagedFileIsSetAsideAndAFreshOneAnswers) {
  struct Case {
    const char* name;
    std::streamoff offset;  // where 4 KB of noise go
    bool truncate;
  };
  const Case cases[] = {
      {"4 KB of random bytes over the file", 0, true},
      {"a damaged page behind a sound header", 4096, false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "quillmere.sqlite3";
    // Seconds are set so the stamp in the kept file's name is fully determined.
    platform::ScopedClock clock(at(2025, 9, 10, 12, 30, 5));
    {
      DB db(file);
      std::vector<Assignment> rows;
      for (int i = 0; i < 50; ++i) rows.push_back(work("demo:a" + std::to_string(i), "2025-09-11T10:00:00Z"));
      db.upsert_assignments(rows);
    }
    std::string noise;
    // A fixed seed gives the same noise on every run.
    std::mt19937 gen(7);
    for (int i = 0; i < 4096; ++i) noise += static_cast<char>(gen());
    {
      // When not truncating, the extra flag is ios::in again, so the open keeps the file and only
      // the 4 KB at the offset is overwritten.
      std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary | (c.truncate ? std::ios::trunc : std::ios::in));
      out.seekp(c.offset);
      out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    // The damaged bytes as they are now, to compare with the file kept aside.
    const std::string damaged = read_file(file).value_or("");

    std::optional<DB> db;
    // Opening a damaged file must not throw; the DB sets it aside and starts fresh.
    ASSERT_NO_THROW(db.emplace(file)) << c.name;
    // The kept file is the DB file's name plus ".damaged-" and the compact UTC time of the open.
    const fs::path kept = dir.path() / "quillmere.sqlite3.damaged-20250910T123005Z";
    ASSERT_TRUE(fs::exists(kept)) << c.name;
    EXPECT_EQ(read_file(kept).value_or(""), damaged) << c.name << ": the old file is kept as it was";
    EXPECT_TRUE(db->assignments_due().empty()) << c.name;
    upsert_one(*db, "demo:new");
    EXPECT_EQ(ids(db->assignments_due()), std::vector<std::string>{"demo:new"}) << c.name;

    db.reset();
    // The notice is still pending after the DB closes, so a new DB on the same file can give it
    // out.
    db.emplace(file);  // the notice waits for the page across a restart
    auto notice = db->take_notice();
    ASSERT_TRUE(notice) << c.name;
    EXPECT_NE(notice->find(kept.string()), std::string::npos) << *notice;
    EXPECT_NE(notice->find("Run a sync"), std::string::npos) << *notice;
    // take_notice hands the notice out once; the second call finds nothing.
    EXPECT_FALSE(db->take_notice()) << c.name << ": told once";
    db.reset();
    EXPECT_FALSE(DB(file).take_notice()) << c.name;
  }
}

// A file with the older tables lacks several columns. Opening it adds them in place and keeps the
// old rows, with defaults: empty quiz_id and rubric, hidden 0, current 1.
TEST(DBUpgradeTest, AnOlderFileGainsTheNewColumnsInPlace) {
  testing::TempDir dir;
  fs::path file = dir.path() / "old.sqlite3";
  {
    sqlite::Connection c(file);
    c.exec(
        "CREATE TABLE courses (id TEXT PRIMARY KEY, source TEXT, name TEXT, code TEXT, url TEXT);"
        "CREATE TABLE assignments (id TEXT PRIMARY KEY, source TEXT, course_id TEXT, course_name TEXT, title TEXT,"
        " due_at TEXT, url TEXT, description_html TEXT, description_text TEXT, points REAL, submission_types TEXT,"
        " kind TEXT, attachments TEXT, links TEXT, submitted INTEGER DEFAULT 0, content_text TEXT, summary TEXT,"
        " study_pack TEXT, draft TEXT, status TEXT DEFAULT 'todo', minutes_done INTEGER DEFAULT 0, updated_at TEXT);"
        "INSERT INTO courses VALUES ('demo:c1', 'demo', 'Biology', 'BIO', '');"
        "INSERT INTO assignments (id, source, course_id, course_name, title, due_at, status, minutes_done)"
        " VALUES ('demo:a1', 'demo', 'demo:c1', 'Biology', 'Old row', '2025-09-11T10:00:00Z', 'done', 5);");
  }
  platform::ScopedClock clock(at(2025, 9, 10, 12));
  DB db(file);
  auto old = db.get_assignment("demo:a1");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, "done");
  EXPECT_EQ(old->quiz_id, "");
  EXPECT_TRUE(old->rubric.empty());
  EXPECT_EQ(ids(db.assignments_due()), std::vector<std::string>{"demo:a1"});
  Json courses = db.courses();
  ASSERT_EQ(courses.size(), 1u) << "an old class counts as current and visible";
  EXPECT_EQ(courses[0]["hidden"], 0);
  EXPECT_EQ(courses[0]["current"], 1);
  db.update_fields("demo:a1", Json{{"status", "done"}, {"quiz_id", "q9"}});
  // The old row was already done but had no done time, so setting done again fills it in.
  EXPECT_EQ(db.get_assignment("demo:a1")->done_at, "2025-09-10T12:00:00Z") << "an old done row gains its time";
  EXPECT_TRUE(db.set_hidden("assignment", "demo:a1", true));
}

// JSON columns that fail to parse, or parse to the wrong shape, read as empty or null without
// throwing. A value that is valid JSON is returned as stored, even a bare 42.
TEST_F(DBTest, JsonThatDoesNotParseReadsAsEmpty) {
  upsert({work("demo:a1", std::nullopt)});
  raw("UPDATE assignments SET submission_types = '[\"x\"', attachments = '{\"name\": 1}', links = '',"
      " rubric = 'null', allowed_extensions = 'pdf', summary = '{oops', study_pack = '', draft = '42'");
  auto got = db.get_assignment("demo:a1");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->submission_types.empty());
  EXPECT_TRUE(got->attachments.empty());
  EXPECT_TRUE(got->links.empty());
  EXPECT_TRUE(got->rubric.empty());
  EXPECT_TRUE(got->allowed_extensions.empty());
  EXPECT_TRUE(got->summary.is_null());
  EXPECT_TRUE(got->study_pack.is_null());
  EXPECT_EQ(got->draft, 42) << "valid JSON comes back as it was";
}

TEST_F(DBTest, AFailedCallStoresNothing) {
  StudyBlock a{"b1", "demo:a1", "Read", "Bio", "2025-09-11T09:00:00-04:00", "2025-09-11T09:30:00-04:00", 30};
  StudyBlock b{"b2", "demo:a2", "Essay", "Eng", "2025-09-10T18:00:00-04:00", "2025-09-10T19:00:00-04:00", 60};
  db.replace_blocks({a, b});
  // b2 starts on the 10th and b1 on the 11th, so b2 comes first.
  EXPECT_EQ(ids(db.blocks()), (std::vector<std::string>{"b2", "b1"})) << "ordered by start";
  // The second b1 clashes with the first, so the call fails part way and throws DBError.
  EXPECT_THROW(db.replace_blocks({a, a}), DBError);
  EXPECT_EQ(db.blocks().size(), 2u) << "the delete before the failed insert is undone";
  EXPECT_EQ(db.blocks()[0]["end"], "2025-09-10T19:00:00-04:00");
}

TEST_F(DBTest, ReadsDoNotWaitForAWrite) {
  upsert({work("demo:a1", "2025-09-11T10:00:00Z")});
  sqlite::Connection other(file);
  // The transaction stays open for the rest of the test, so the delete below is never committed.
  sqlite::Transaction held(other);  // the write lock, held by another program
  other.exec("DELETE FROM assignments");
  EXPECT_EQ(ids(db.assignments_due()), std::vector<std::string>{"demo:a1"}) << "the last commit, read beside the write";
  // A missing key returns the fallback given.
  EXPECT_EQ(db.get_meta("missing", "none"), "none");
}

TEST_F(DBTest, WipeKeepsMeta) {
  db.upsert_courses({course("demo:c1", "Biology")});
  upsert({work("demo:a1", std::nullopt)});
  db.add_chat("demo:a1", "user", "hi");
  db.record_usage("m", 1, 2);
  db.set_meta("last_sync", "x");
  // wipe empties the data tables, usage included, but leaves meta rows in place.
  db.wipe();
  EXPECT_TRUE(db.all_assignments().empty());
  EXPECT_TRUE(db.courses().empty());
  EXPECT_TRUE(db.chats("demo:a1").empty());
  EXPECT_EQ(db.usage()["all_time"]["calls"], 0);
  EXPECT_EQ(db.get_meta("last_sync"), "x");
  EXPECT_EQ(db.get_meta("missing", "fallback"), "fallback");
}

// chats returns the newest messages, 20 by default, oldest first. Of 25 that is m6 to m25, and a
// limit of 2 gives m24 and m25. clear_chats removes one assignment's chats only.
TEST_F(DBTest, ChatsKeepTheNewestOldestFirst) {
  for (int i = 1; i <= 25; ++i) db.add_chat("demo:a1", i % 2 ? "user" : "assistant", "m" + std::to_string(i));
  db.add_chat("demo:a2", "user", "other");
  Json recent = db.chats("demo:a1");
  ASSERT_EQ(recent.size(), 20u);
  EXPECT_EQ(recent.front()["content"], "m6");
  EXPECT_EQ(recent.back()["content"], "m25");
  EXPECT_EQ(recent.back()["ts"], "2025-09-10T12:00:00Z");
  EXPECT_EQ(db.chats("demo:a1", 2).front()["content"], "m24");
  db.clear_chats("demo:a1");
  EXPECT_TRUE(db.chats("demo:a1").empty());
  EXPECT_EQ(db.chats("demo:a2").size(), 1u);
}

// Many threads on the one file, through two DB objects: every call must go
// through whole, none may meet a locked database.
TEST_F(DBTest, ThreadsShareTheFile) {
  DB second(file);
  // 4 threads of 25 rounds, each round upserting one new assignment, so the totals below are both
  // 100.
  constexpr int THREADS = 4, ROUNDS = 25;
  std::vector<std::thread> pool;
  std::atomic<int> failures{0};
  for (int t = 0; t < THREADS; ++t) {
    pool.emplace_back([&, t] {
      // Odd threads use the second DB, so writes arrive through two objects on one file at once.
      DB& mine = t % 2 ? second : db;
      for (int r = 0; r < ROUNDS; ++r) {
        try {
          std::string id = "demo:" + std::to_string(t) + "-" + std::to_string(r);
          std::vector<Assignment> batch{work(id, "2025-09-11T10:00:00Z")};
          mine.upsert_assignments(batch);
          mine.update_fields(id, Json{{"status", "done"}});
          mine.record_usage("m", 1, 1);
          // An empty due list or any exception counts as a failure, so a locked database or a lost
          // write shows up in the count.
          if (mine.assignments_due().empty()) ++failures;
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(db.all_assignments().size(), static_cast<size_t>(THREADS * ROUNDS));
  EXPECT_EQ(db.usage()["all_time"]["calls"], THREADS * ROUNDS);
}

class AppContextDBTest : public testing::DataFolderTest {};

TEST_F(AppContextDBTest, LivesInTheContextsDataFolder) {
  // The first write creates the database file under the fixture's data folder, at
  // settings::DB_FILE.
  context().db.set_meta("k", "v");
  EXPECT_TRUE(fs::exists(home() / settings::DB_FILE));
  EXPECT_EQ(context().db.path(), home() / settings::DB_FILE);
  EXPECT_EQ(context().db.get_meta("k"), "v");
}

}  // namespace
}  // namespace quillmere
