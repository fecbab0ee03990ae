/*
 * Exercises the sync step end to end against a data-folder fixture and fake adapters. Each test
 * builds a settings object whose "sources" list holds fake, demo, Canvas or calendar-feed entries.
 * It runs sync_sources or sync_grades and then checks both the returned report and what the store
 * holds: classes and whether each is current, assignments in the week window, grade snapshots and
 * meta keys. The Canvas fixture shares a fixed clock and a fake server whose routes are overridden
 * per case. Some tests run several syncs in sequence, so each step depends on what the earlier
 * ones stored.
 */
#include "quillmere/sync/sync.h"

#include <gtest/gtest.h>

#include <set>

#include "quillmere/platform/clock.h"
#include "quillmere/settings/settings.h"
#include "quillmere/sources/listing.h"
#include "tests/fakes/fake_canvas.h"
#include "tests/support/fake_adapter.h"
#include "tests/support/local_http_server.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using quillmere::model::Assignment;
using quillmere::model::Course;
using quillmere::model::format_iso;
using quillmere::store::DB;
using quillmere::sync::Job;
using quillmere::sync::sync_grades;
using quillmere::sync::sync_manual;
using quillmere::sync::sync_sources;
using quillmere::sync::week_days;
namespace {

// Fixture for sync tests over a fresh data folder. Its static helpers build source entries as Json
// so each test can describe a school in a few lines.
class SyncTest : public testing::DataFolderTest {
 protected:
  // The store lives in the context set up by the base class, so the pointer can only be taken
  // after DataFolderTest::SetUp has run.
  void SetUp() override {
    DataFolderTest::SetUp();
    db_ = &context().db;
  }
  // Starts from the default settings and swaps in only the sources list, so every other setting
  // keeps its default.
  static Json settings_with(Json sources) {
    Json s = settings::DEFAULT_SETTINGS();
    s["sources"] = std::move(sources);
    return s;
  }
  // Keys in extra are copied over the base entry and replace any key of the same name. This is how
  // tests add "assignments", "grades", "fail" or an "id".
  static Json fake(const std::string& name, Json courses, Json extra = Json::object()) {
    Json e{{"type", "fake"}, {"name", name}, {"courses", std::move(courses)}};
    for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
    return e;
  }
  // A class the fake adapter returns; the fake prefixes ids with its type, so course("a") is
  // stored as "fake:a".
  static Json course(const std::string& id, bool current = true) {
    return Json{{"id", id}, {"name", "Class " + id}, {"current", current}};
  }
  // Maps every stored class id to its current flag. The store keeps the flag as an integer, so any
  // nonzero value reads as true. Tests compare false entries, so this listing must include retired
  // classes too.
  std::map<std::string, bool> stored_current() {
    std::map<std::string, bool> out;
    for (const auto& c : db_->courses(true, true)) out[c["id"]] = c["current"].get<long long>() != 0;
    return out;
  }

  testing::FakeAdapterType fake_type_;
  // Non-owning; points into the fixture's context and is valid only between SetUp and the end of
  // the test.
  DB* db_ = nullptr;
};

// A source that throws, and an entry of an unknown type, each get a failed line in the report,
// while later sources still run and store their work.
TEST_F(SyncTest, OneFailingSourceDoesNotStopTheOthers) {
  Json work = Json::array({Json{{"id", "w1"}, {"course", "1"}, {"title", "Essay"}}});
  // Order matters: the failing entry comes first, so the working one proves the loop continues
  // past both failures.
  Json s = settings_with(Json::array({
      fake("Broken", Json::array({course("1")}), Json{{"assignments", work}, {"fail", "assignments"}}),
      Json{{"type", "moodle"}},
      fake("Working", Json::array({course("2")}),
           Json{{"assignments", Json::array({Json{{"id", "w2"}, {"course", "2"}, {"title", "Lab"}}})}}),
  }));
  Job job("sync");
  Json report = sync_sources(s, context(), &job);
  ASSERT_EQ(report["sources"].size(), 3u);
  const Json& broken = report["sources"][0];
  EXPECT_EQ(broken["ok"], false);
  EXPECT_EQ(broken["courses"], 0);
  EXPECT_EQ(broken["assignments"], 0);
  EXPECT_EQ(broken["error"], "The fake school refused assignments.");
  EXPECT_EQ(report["sources"][1]["error"], "Unknown source type: moodle");
  EXPECT_EQ(report["sources"][2]["ok"], true);
  EXPECT_EQ(report["assignments"], 1);
  EXPECT_TRUE(stored_current().count("fake:1")) << "classes stored before the failure stay";
  EXPECT_TRUE(db_->get_assignment("fake:w2").has_value());
  // The count covers only the one stored assignment, but the source total is 3 because failed
  // entries still count as synced sources.
  EXPECT_EQ(job.message(), "Synced 1 assignments from 3 source(s).");
  // The stored report must equal the returned one exactly, so failed lines and their errors are
  // persisted too.
  EXPECT_EQ(Json::parse(*db_->get_meta("last_sync_report")), report);
  EXPECT_TRUE(db_->get_meta("last_sync").has_value());
}

// Retirement is scoped per entry: a class is marked not current only if no successful entry of
// that type returned it in this sync.
TEST_F(SyncTest, EntriesOfOneTypeRetireOnlyWhatNoneOfThemReturns) {
  // Two calendar-style entries of one type, each with its own class.
  Json both = Json::array({fake("Feed A", Json::array({course("a")})), fake("Feed B", Json::array({course("b")}))});
  sync_sources(settings_with(both), context(), nullptr);
  // The same settings are run twice, which shows that a repeated sync with unchanged answers
  // retires nothing.
  sync_sources(settings_with(both), context(), nullptr);
  EXPECT_EQ(stored_current(), (std::map<std::string, bool>{{"fake:a", true}, {"fake:b", true}}));

  // Feed B stops returning its class: it is retired, A's is not.
  Json b_empty = Json::array({fake("Feed A", Json::array({course("a")})), fake("Feed B", Json::array())});
  sync_sources(settings_with(b_empty), context(), nullptr);
  EXPECT_EQ(stored_current(), (std::map<std::string, bool>{{"fake:a", true}, {"fake:b", false}}));

  // A failing entry retires nothing of its type.
  Json a_fails = Json::array({fake("Feed A", Json::array(), Json{{"fail", "courses"}}),
                              fake("Feed B", Json::array({course("b")}))});
  // Feed A fails, so fake:a keeps its earlier current flag instead of being retired. Feed B
  // returns fake:b again, which turns it current once more.
  sync_sources(settings_with(a_fails), context(), nullptr);
  EXPECT_EQ(stored_current(), (std::map<std::string, bool>{{"fake:a", true}, {"fake:b", true}}))
      << "the class comes back when returned again";
}

// Two entries of one type, each with its own class, work and grades, over
// rows a database from before stored without any entry.
TEST_F(SyncTest, RowsBelongToTheEntryTheyCameFrom) {
  // Rows are stored as an older database would hold them: with a source but no entry id, so the
  // sync must decide which entry claims them.
  Course old_class;
  old_class.id = "fake:b";
  old_class.source = "fake";
  old_class.name = "Old B";
  db_->upsert_courses({old_class});
  Assignment old_work;
  old_work.id = "fake:gone";
  old_work.source = "fake";
  old_work.course_id = "fake:a";
  old_work.title = "Stored before entries had ids";
  // Due five hours after the fixture clock's now, so this row lands in the default due window that
  // week() reads.
  old_work.due_at = format_iso(context().clock.now() + std::chrono::hours(5));
  std::vector<Assignment> before{old_work};
  db_->upsert_assignments(before);

  // One ungraded-weighting class with a single 10-point item; cls names both the class and the
  // item id.
  auto grade = [](const std::string& cls, int score) {
    return Json{{"course_id", "fake:" + cls}, {"course_name", cls}, {"weighted", false},
                {"groups", Json::array({Json{{"name", "All"},
                                             {"items", Json::array({Json{{"id", "x" + cls},
                                                                         {"points_possible", 10},
                                                                         {"score", score}}})}}})}};
  };
  // Each entry carries its own id, one assignment "w"+cls in class cls, and a 9-of-10 grade for
  // that class.
  auto entry = [&](const std::string& id, const std::string& cls, Json courses) {
    return fake("Feed " + id, std::move(courses),
                Json{{"id", id},
                     {"assignments", Json::array({Json{{"id", "w" + cls}, {"course", cls}, {"title", "Work " + cls}}})},
                     {"grades", Json::array({grade(cls, 9)})}});
  };
  // Ids of assignments in the store's default due window.
  auto week = [&] {
    std::set<std::string> out;
    for (const auto& a : db_->assignments_due()) out.insert(a.id);
    return out;
  };
  // Course ids of stored grade snapshots; a class with a snapshot appears once per snapshot,
  // collapsed by the set.
  auto graded = [&] {
    std::set<std::string> out;
    for (const auto& g : db_->grades()) out.insert(g["course_id"].get<std::string>());
    return out;
  };

  Json a = entry("e-a", "a", Json::array({course("a")}));
  Json b = entry("e-b", "b", Json::array({course("b")}));
  sync_sources(settings_with(Json::array({a, b})), context(), nullptr);
  EXPECT_EQ(week(), (std::set<std::string>{"fake:gone", "fake:wa", "fake:wb"})) << "old rows are kept and claimed";
  EXPECT_EQ(graded(), (std::set<std::string>{"fake:a", "fake:b"})) << "the second entry's grades join the first's";
  EXPECT_EQ(stored_current(), (std::map<std::string, bool>{{"fake:a", true}, {"fake:b", true}}))
      << "a class the second entry returns is not retired by the first, which claimed it";

  // Dropping entry e-b from the settings removes its assignment and grades outright. The old row
  // fake:gone stays because it belongs to class fake:a, which e-a claimed.
  sync_sources(settings_with(Json::array({a})), context(), nullptr);
  EXPECT_EQ(week(), (std::set<std::string>{"fake:gone", "fake:wa"})) << "a removed entry's work leaves the week";
  EXPECT_EQ(graded(), std::set<std::string>{"fake:a"});
  EXPECT_FALSE(db_->get_assignment("fake:wb"));

  // Same entry id, but it now returns class a2 instead of a and no assignments. So fake:a is
  // retired, and work in a retired class, including the old fake:gone row, drops out of the week.
  Json a_moved = entry("e-a", "a", Json::array({course("a2")}));
  a_moved["assignments"] = Json::array();
  sync_sources(settings_with(Json::array({a_moved})), context(), nullptr);
  EXPECT_EQ(stored_current(), (std::map<std::string, bool>{{"fake:a", false}, {"fake:a2", true}}));
  EXPECT_TRUE(week().empty()) << "a past class's work is off the week";
  EXPECT_EQ(graded(), std::set<std::string>{"fake:a"}) << "its grades stay";
}

// The demo source stores six assignments. Setting enabled to false skips it (no report line) but
// keeps its data, while removing the entry deletes its assignments and grades.
TEST_F(SyncTest, DisabledKeepsDataAndRemovedLosesIt) {
  Json demo{{"type", "demo"}};
  sync_sources(settings_with(Json::array({demo})), context(), nullptr);
  ASSERT_EQ(db_->all_assignments().size(), 6u);
  demo["enabled"] = false;
  Json report = sync_sources(settings_with(Json::array({demo})), context(), nullptr);
  EXPECT_TRUE(report["sources"].empty());
  EXPECT_EQ(db_->all_assignments().size(), 6u);
  sync_sources(settings_with(Json::array()), context(), nullptr);
  EXPECT_TRUE(db_->all_assignments().empty());
  EXPECT_TRUE(db_->grades().empty());
}

// Grades from a source follow three rules: a list replaces the source's snapshots, null leaves
// them untouched, and an empty list clears them.
TEST_F(SyncTest, NullGradesLeaveStoredOnesAndAnEmptyListRemovesThem) {
  sync_sources(settings_with(Json::array({Json{{"type", "demo"}}})), context(), nullptr);
  Json raw = Json::array({Json{{"course_id", "fake:1"}, {"course_name", "Bio"}, {"weighted", false},
                               {"groups", Json::array({Json{{"name", "All"},
                                                            {"items", Json::array({Json{{"id", "x"},
                                                                                        {"points_possible", 10},
                                                                                        {"score", 9}}})}}})}}});
  auto fake_grades = [&](Json grades) { return fake("Fake", Json::array({course("1")}), Json{{"grades", grades}}); };
  Json s = settings_with(Json::array({Json{{"type", "demo"}}, fake_grades(raw)}));
  Json report = sync_sources(s, context(), nullptr);
  EXPECT_EQ(report["sources"][1]["grades"], 1);
  // Four snapshots: the demo source's three plus the fake school's one.
  EXPECT_EQ(db_->grades().size(), 4u);

  report = sync_sources(settings_with(Json::array({Json{{"type", "demo"}}, fake_grades(nullptr)})), context(), nullptr);
  EXPECT_TRUE(report["sources"][1]["grades"].is_null());
  EXPECT_EQ(db_->grades().size(), 4u) << "null leaves the fake school's grades alone";

  report = sync_sources(settings_with(Json::array({Json{{"type", "demo"}}, fake_grades(Json::array())})), context(),
                        nullptr);
  EXPECT_EQ(report["sources"][1]["grades"], 0);
  // The empty list clears only the fake school's snapshot, so the count drops from 4 to the demo's
  // 3.
  EXPECT_EQ(db_->grades().size(), 3u);

  // A thrown grade error is reported under grades_error on an otherwise successful line, with no
  // grades count at all.
  Json broken = fake("Fake", Json::array({course("1")}), Json{{"fail", "grades"}});
  report = sync_sources(settings_with(Json::array({broken})), context(), nullptr);
  EXPECT_EQ(report["sources"][0]["ok"], true) << "a grade failure never fails the sync";
  EXPECT_EQ(report["sources"][0]["grades_error"], "The fake school refused grades.");
  EXPECT_FALSE(report["sources"][0].contains("grades"));
}

// A Canvas account with one current class, one assignment this week and a grade.
class CanvasSyncStepTest : public SyncTest {
 protected:
  // One current class with a 9-of-10 lab grade and one assignment due inside the next seven days
  // of the fixture clock.
  void SetUp() override {
    SyncTest::SetUp();
    Json biology{{"id", 1}, {"name", "Biology"}, {"course_code", "BIO-FA2026"},
                 {"enrollments", Json::array({{{"type", "student"}, {"computed_current_score", 88.0}}})}};
    canvas_.api("/courses", Json::array({biology}));
    canvas_.api("/courses/1/assignments",
                Json::array({{{"id", 10}, {"name", "Lab report"}, {"due_at", "2026-09-22T23:59:00Z"}}}));
    canvas_.api("/courses/1/assignment_groups",
                Json::array({{{"id", 5}, {"name", "Labs"}, {"rules", Json::object()},
                              {"assignments", Json::array({{{"id", 10}, {"points_possible", 10},
                                                            {"submission", {{"score", 9}}}}})}}}));
  }
  // A single Canvas entry pointed at the fake server's base URL.
  Json settings() const {
    return settings_with(Json::array(
        {Json{{"type", "canvas"}, {"name", "State U"}, {"base_url", canvas_.base()}, {"token", "tok"}}}));
  }
  // Grades dumped as text so tests can look for a class id with a substring search.
  std::string stored_grades() { return db_->grades().dump(); }

  // Fixed so the lab report's due time falls inside the seven-day window the tests check.
  platform::ScopedClock clock_{*model::parse_iso("2026-09-20T12:00:00Z")};
  testing::FakeCanvas canvas_;
};

// A class list that reads as valid but is not the expected list must fail the source with a
// "nothing was changed" error. Classes, grades and the week must stay as the first sync stored
// them.
TEST_F(CanvasSyncStepTest, AClassListThatCannotBeReadKeepsStoredClassesAndGrades) {
  Json first = sync_sources(settings(), context(), nullptr);
  ASSERT_EQ(first["sources"][0]["ok"], true) << first.dump();
  ASSERT_EQ(stored_current(), (std::map<std::string, bool>{{"canvas:1", true}}));
  ASSERT_NE(stored_grades().find("canvas:1"), std::string::npos);
  ASSERT_EQ(db_->assignments_due(7).size(), 1u);

  // The target of the redirect case: another origin that answers an empty list. An empty list is
  // not trusted as the real list, so the sync must not retire fake classes based on it.
  canvas_.on("/elsewhere/courses", testing::FakeAnswer::json(Json::array()));
  struct Case {
    const char* name;
    testing::FakeAnswer answer;
  };
  const Case cases[] = {
      {"an object instead of a list", testing::FakeAnswer::json(Json{{"courses", Json::array()}})},
      {"a redirect to another origin answering an empty list",
       testing::FakeAnswer::redirect(canvas_.files_base() + "/elsewhere/courses")},
  };
  for (const auto& c : cases) {
    canvas_.on("/api/v1/courses", c.answer);  // later routes win
    Json report = sync_sources(settings(), context(), nullptr);
    EXPECT_EQ(report["sources"][0]["ok"], false) << c.name;
    EXPECT_NE(report["sources"][0]["error"].get<std::string>().find("nothing was changed"), std::string::npos)
        << c.name << ": " << report.dump();
    EXPECT_EQ(stored_current(), (std::map<std::string, bool>{{"canvas:1", true}})) << c.name << ": not retired";
    EXPECT_NE(stored_grades().find("canvas:1"), std::string::npos) << c.name << ": the grade stays";
    EXPECT_EQ(db_->assignments_due(7).size(), 1u) << c.name << ": the week stays";

    // The grades-only path reads the same class list, so it must fail too and keep the snapshot.
    Json grades_only = sync_grades(settings(), context(), nullptr);
    EXPECT_EQ(grades_only["sources"][0]["ok"], false) << c.name;
    EXPECT_NE(stored_grades().find("canvas:1"), std::string::npos) << c.name << ": a grade refresh keeps it too";
  }
}

// HTTP errors, throttling and non-JSON pages on the class list each fail the source with an exact
// message and leave everything stored.
TEST_F(CanvasSyncStepTest, AClassListWithNoUsableAnswerFailsAndKeepsEverything) {
  ASSERT_EQ(sync_sources(settings(), context(), nullptr)["sources"][0]["ok"], true);
  struct Case {
    const char* name;
    testing::FakeAnswer answer;
    const char* error;
  };
  // Each answer is status, body, then optional extra fields and a content type. The expected
  // errors name the status and path, except the non-JSON case, whose message is compared in full
  // as given.
  const Case cases[] = {
      {"503", {503, R"({"errors":[{"message":"down"}]})"}, "Canvas answered HTTP 503 for /courses."},
      {"500 as a page", {500, "<html>oops</html>", {}, "text/html"}, "Canvas answered HTTP 500 for /courses."},
      {"429", {429, "{}"}, "Canvas answered HTTP 429 for /courses."},
      {"a page where JSON was expected", {200, "<html><body>Maintenance</body></html>", {}, "text/html"},
       "Canvas sent an answer that is not JSON"},
      {"throttled", {403, "403 Forbidden (Rate Limit Exceeded)", {}, "text/plain"},
       "Canvas answered HTTP 403 for /courses."},
  };
  for (const auto& c : cases) {
    canvas_.on("/api/v1/courses", c.answer);
    Json report = sync_sources(settings(), context(), nullptr);
    EXPECT_EQ(report["sources"][0]["ok"], false) << c.name;
    EXPECT_EQ(report["sources"][0]["error"], c.error) << c.name << ": " << report.dump();
    EXPECT_EQ(stored_current(), (std::map<std::string, bool>{{"canvas:1", true}})) << c.name << ": not retired";
    EXPECT_NE(stored_grades().find("canvas:1"), std::string::npos) << c.name << ": the grade stays";
    EXPECT_EQ(db_->assignments_due(7).size(), 1u) << c.name << ": the week stays";
  }
}

// Two classes. When one class's grade groups cannot be read, the other is still updated, and the
// unread one keeps its old snapshot and is listed in grades_skipped as "Class name: error".
TEST_F(CanvasSyncStepTest, OneClassWhoseGradesFailKeepsItsSnapshotAndIsNamed) {
  Json biology{{"id", 1}, {"name", "Biology"}, {"course_code", "BIO-FA2026"},
               {"enrollments", Json::array({{{"type", "student"}}})}};
  Json chemistry{{"id", 2}, {"name", "Chemistry"}, {"course_code", "CHM-FA2026"},
                 {"enrollments", Json::array({{{"type", "student"}}})}};
  canvas_.api("/courses", Json::array({biology, chemistry}));
  canvas_.api("/courses/2/assignments", Json::array());
  // One group with one 10-point item; the stored score is a percentage, so 6 of 10 is stored as
  // 60.0 and 7 of 10 as 70.0.
  auto groups = [](int id, double score) {
    return Json::array({{{"id", 5}, {"name", "Labs"}, {"rules", Json::object()},
                         {"assignments", Json::array({{{"id", id}, {"points_possible", 10},
                                                       {"submission", {{"score", score}}}}})}}});
  };
  canvas_.api("/courses/1/assignment_groups", groups(10, 9));
  canvas_.api("/courses/2/assignment_groups", groups(20, 6));
  ASSERT_EQ(sync_sources(settings(), context(), nullptr)["sources"][0]["grades"], 2);
  auto score_of = [&](const std::string& id) -> Json {
    for (const auto& g : db_->grades())
      if (g["course_id"] == id) return g["score"];
    return "none";
  };
  ASSERT_EQ(score_of("canvas:2"), 60.0);

  struct Case {
    const char* name;
    testing::FakeAnswer answer;
    const char* why;
  };
  const Case cases[] = {
      {"503", {503, "{}"}, "Chemistry: Canvas answered HTTP 503 for /courses/2/assignment_groups."},
      {"a page where JSON was expected", {200, "<html>down</html>", {}, "text/html"},
       "Chemistry: Canvas sent an answer that is not JSON"},
  };
  for (const auto& c : cases) {
    // Class 1 is set to 7 of 10 each pass, so a score of 70.0 proves it was re-read in this sync.
    canvas_.api("/courses/1/assignment_groups", groups(10, 7));
    // Only class 2's groups route is broken, so the failure stays confined to one class.
    canvas_.on("/api/v1/courses/2/assignment_groups", c.answer);
    Json report = sync_sources(settings(), context(), nullptr);
    const Json& rep = report["sources"][0];
    EXPECT_EQ(rep["ok"], true) << c.name << ": " << report.dump();
    EXPECT_EQ(rep["grades"], 1) << c.name;
    EXPECT_EQ(rep["grades_skipped"], Json::array({c.why})) << c.name << ": " << report.dump();
    EXPECT_EQ(score_of("canvas:1"), 70.0) << c.name << ": the class read is updated";
    EXPECT_EQ(score_of("canvas:2"), 60.0) << c.name << ": the class not read keeps its snapshot";

    Json grades_only = sync_grades(settings(), context(), nullptr);
    EXPECT_EQ(grades_only["sources"][0]["grades_skipped"], Json::array({c.why})) << c.name;
    EXPECT_EQ(score_of("canvas:2"), 60.0) << c.name << ": a grade refresh keeps it too";
  }
}

// One more class than the cap is listed. Only the first MAX_CLASSES_PER_SOURCE get assignment
// routes, because the extra one is never read. The count is capped and a note is added, and the
// note's text expects the cap to be 100.
TEST_F(CanvasSyncStepTest, AClassListBeyondTheCapIsCutWithANote) {
  Json many = Json::array();
  for (size_t i = 1; i <= sources::MAX_CLASSES_PER_SOURCE + 1; ++i)
    many.push_back(Json{{"id", i}, {"name", "Class " + std::to_string(i)}, {"course_code", "C-FA2026"}});
  canvas_.api("/courses", many);
  for (size_t i = 1; i <= sources::MAX_CLASSES_PER_SOURCE; ++i)
    canvas_.api("/courses/" + std::to_string(i) + "/assignments", Json::array());
  Json report = sync_sources(settings(), context(), nullptr);
  const Json& rep = report["sources"][0];
  EXPECT_EQ(rep["ok"], true) << report.dump();
  EXPECT_EQ(rep["courses"], sources::MAX_CLASSES_PER_SOURCE);
  EXPECT_EQ(rep["notes"], Json::array({"Canvas listed more than 100 classes; only the first 100 were read."}));
  EXPECT_EQ(Json::parse(*db_->get_meta("last_sync_report")), report) << "the note is in the stored report";
}

// A class whose grade entry is marked skipped, or whose data the grade engine rejects, keeps its
// previous snapshot. Only a class the school no longer returns at all loses it.
TEST_F(SyncTest, AClassWhoseGradesWereNotReadKeepsItsSnapshot) {
  auto graded_class = [](const std::string& id, const std::string& name, double score) {
    return Json{{"course_id", "fake:" + id}, {"course_name", name}, {"weighted", false},
                {"groups", Json::array({Json{{"name", "All"},
                                             {"items", Json::array({Json{{"id", "x" + id},
                                                                         {"points_possible", 10},
                                                                         {"score", score}}})}}})}};
  };
  auto stored_score = [&](const std::string& id) -> Json {
    for (const auto& g : db_->grades())
      if (g["course_id"] == id) return g["score"];
    return "none";
  };
  Json classes = Json::array({course("1"), course("2"), course("3")});
  // Scores of 9, 8 and 7 out of 10 store as 90, 80 and 70.
  Json first = Json::array({graded_class("1", "Bio", 9), graded_class("2", "Chem", 8), graded_class("3", "Art", 7)});
  sync_sources(settings_with(Json::array({fake("Fake", classes, Json{{"grades", first}})})), context(), nullptr);
  ASSERT_EQ(stored_score("fake:2"), 80.0);
  ASSERT_EQ(stored_score("fake:3"), 70.0);

  // A group given as a plain string is data the grade engine refuses, so this class must end up
  // skipped rather than stored.
  Json refused_by_engine = graded_class("3", "Art", 7);
  refused_by_engine["groups"] = Json::array({"not a group"});
  // Class 1 is read again with 10 of 10, class 2 arrives as a skipped marker with a reason, and
  // class 3 is malformed.
  Json second = Json::array({graded_class("1", "Bio", 10),
                             Json{{"course_id", "fake:2"}, {"course_name", "Chem"},
                                  {"skipped", "Canvas answered HTTP 503 for /courses/2/assignment_groups."}},
                             refused_by_engine});
  Json report = sync_sources(settings_with(Json::array({fake("Fake", classes, Json{{"grades", second}})})), context(),
                             nullptr);
  const Json& rep = report["sources"][0];
  EXPECT_EQ(rep["ok"], true) << report.dump();
  EXPECT_EQ(rep["grades"], 1) << "only the class read is stored";
  ASSERT_EQ(rep["grades_skipped"].size(), 2u) << report.dump();
  EXPECT_EQ(rep["grades_skipped"][0], "Chem: Canvas answered HTTP 503 for /courses/2/assignment_groups.");
  // Only the "Art: " prefix is pinned, since the rest of the message comes from the grade engine.
  EXPECT_EQ(rep["grades_skipped"][1].get<std::string>().rfind("Art: ", 0), 0u) << rep.dump();
  EXPECT_EQ(stored_score("fake:1"), 100.0) << "a class read again is replaced";
  EXPECT_EQ(stored_score("fake:2"), 80.0) << "a class not read keeps its snapshot";
  EXPECT_EQ(stored_score("fake:3"), 70.0) << "a class the engine refused keeps its snapshot";

  // A class the school no longer returns at all still loses its snapshot.
  Json third = Json::array({graded_class("1", "Bio", 10)});
  sync_sources(settings_with(Json::array({fake("Fake", classes, Json{{"grades", third}})})), context(), nullptr);
  EXPECT_EQ(stored_score("fake:2"), "none");
}

// Nicknames from course_names are trimmed and applied on every sync, including to an assignment's
// class name. A nickname that trims to nothing is ignored, and the source's own name is kept.
TEST_F(SyncTest, NicknamesSurviveEverySync) {
  Json s = settings_with(Json::array({Json{{"type", "demo"}}}));
  s["course_names"] = Json{{"demo:101", "  Supply Chain  "}, {"demo:102", "   "}};
  // Two syncs show that a later sync does not overwrite the nickname with the source's name.
  for (int i = 0; i < 2; ++i) sync_sources(s, context(), nullptr);
  std::map<std::string, std::string> names;
  for (const auto& c : db_->courses()) names[c["id"]] = c["name"];
  EXPECT_EQ(names["demo:101"], "Supply Chain");
  EXPECT_EQ(names["demo:102"], "Intro to Data Analytics") << "an empty nickname is ignored";
  EXPECT_EQ(db_->get_assignment("demo:a1")->course_name, "Supply Chain");
}

// source_entry_of finds the settings entry a row came from by its entry id. A row with no entry
// falls back to the first entry of its type. A disabled or missing entry yields nothing, and there
// is no fallback to another entry of the type.
TEST_F(SyncTest, AnAssignmentsAdapterIsItsOwnEntrysNotTheFirstOfItsType) {
  // Two entries of one type: two schools. The rows name the entry they came from.
  Json a{{"type", "fake"}, {"id", "school-a"}, {"name", "A"}};
  Json b{{"type", "fake"}, {"id", "school-b"}, {"name", "B"}};
  Json b_off = b;
  b_off["enabled"] = false;
  Json a_off = a;
  a_off["enabled"] = false;
  auto work = [](const std::string& entry) {
    Assignment w;
    w.id = "fake:1";
    w.source = "fake";
    w.entry = entry;
    return w;
  };
  struct Case {
    const char* name;
    Json sources;
    Assignment assignment;
    const char* want;  // the entry's name, or nullptr for none
  } cases[] = {
      {"the second school's work", Json::array({a, b}), work("school-b"), "B"},
      {"the first school's work", Json::array({a, b}), work("school-a"), "A"},
      {"its school switched off", Json::array({a, b_off}), work("school-b"), nullptr},
      {"its school removed", Json::array({a}), work("school-b"), nullptr},
      {"a row from before entries: the first of its type", Json::array({a, b}), work(""), "A"},
      {"a row from before entries whose first school is off", Json::array({a_off, b}), work(""), nullptr},
  };
  for (const auto& c : cases) {
    auto entry = sync::source_entry_of(settings_with(c.sources), c.assignment);
    if (!c.want) {
      EXPECT_FALSE(entry) << c.name;
    } else {
      ASSERT_TRUE(entry) << c.name;
      EXPECT_EQ((*entry)["name"], c.want) << c.name;
    }
  }

  // The record read back from the store knows its entry.
  Json s = settings_with(Json::array({fake("A", Json::array({course("1")})), fake("B", Json::array({course("2")}))}));
  // Ids are set after the helper builds the entries, so the stored row's entry can be checked
  // against a known value.
  s["sources"][0]["id"] = "school-a";
  s["sources"][1]["id"] = "school-b";
  s["sources"][1]["assignments"] = Json::array({Json{{"id", "w2"}, {"course", "2"}, {"title", "Lab"}}});
  sync_sources(s, context(), nullptr);
  auto stored = db_->get_assignment("fake:w2");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->entry, "school-b");
  // adapter_for resolves the row's entry and builds its adapter, so the name is the second
  // school's, not the first of its type.
  EXPECT_EQ(sync::adapter_for(s, *stored, context())->name(), "B");
}

// week_days accepts only a whole number from 1 to 60. Absent, out of range, too large for an int,
// text and fractional values all read as 7.
TEST(WeekDaysTest, StoredCountsOutsideOneToSixtyReadAsTheDefault) {
  struct Case {
    const char* name;
    Json value;
    int days;
  } cases[] = {
      {"absent", nullptr, 7},          {"three", 3, 3},          {"sixty", 60, 60},
      {"zero", 0, 7},                  {"sixty-one", 61, 7},     {"negative", -2, 7},
      {"ten billion", 10000000000LL, 7}, {"text", "5", 7},        {"fraction", 2.5, 7},
  };
  for (const auto& c : cases) {
    Json s = Json::object();
    // A null case leaves the key absent rather than storing null.
    if (!c.value.is_null()) s["week_days"] = c.value;
    EXPECT_EQ(week_days(s), c.days) << c.name;
  }
}

// 17:00 UTC in January is noon in New York (UTC-5). With a three-day week only the demo's first
// two assignments fall in the window and are stored.
TEST_F(SyncTest, WeekOfThreeDaysAtNoonStoresTheFirstTwo) {
  testing::ScopedTimeZone zone("America/New_York");
  platform::ScopedClock clock(std::chrono::sys_days{std::chrono::year{2026} / 1 / 14} + std::chrono::hours(17));
  Json s = settings_with(Json::array({Json{{"type", "demo"}}}));
  s["week_days"] = 3;
  sync_sources(s, context(), nullptr);
  std::vector<std::string> ids;
  for (const auto& a : db_->all_assignments()) ids.push_back(a.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"demo:a1", "demo:a2"}));
}

// A feed arrives whole in one download, so the sync keeps its later work
// (to find and plan) and the last month, not only the week.
TEST_F(SyncTest, CalendarFeedKeepsLaterWorkAndTheLastMonth) {
  // Cases are relative to this clock. Work up to twenty days old and any later work is kept, while
  // forty days back falls outside the month kept.
  platform::ScopedClock clock(std::chrono::sys_days{std::chrono::year{2026} / 10 / 5} + std::chrono::hours(16));
  struct Case {
    const char* name;
    const char* start;
    bool kept;
  };
  const Case cases[] = {
      {"in the week", "20261007T120000Z", true},
      {"three weeks ahead", "20261026T120000Z", true},
      {"next spring", "20270301T120000Z", true},
      {"twenty days ago", "20260915T120000Z", true},
      {"forty days ago", "20260825T120000Z", false},
  };
  // iCalendar lines end in CRLF. Each event uses its start as UID and carries a bracketed class
  // after the title. The test expects the stored title to be the case name without that suffix.
  std::string feed = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  for (const auto& c : cases)
    feed += std::string("BEGIN:VEVENT\r\nUID:") + c.start + "\r\nSUMMARY:" + c.name + " [Bio]\r\nDTSTART:" + c.start +
            "\r\nEND:VEVENT\r\n";
  feed += "END:VCALENDAR\r\n";
  // Serves the feed over local HTTP so the ics source downloads it the way it would a real feed.
  testing::LocalHttpServer server;
  server.server().Get("/cal.ics", [&feed](const httplib::Request&, httplib::Response& res) {
    res.set_content(feed, "text/calendar");
  });
  server.start();

  Json report = sync_sources(settings_with(Json::array({Json{{"type", "ics"}, {"id", "bio"}, {"url", server.url("/cal.ics")}}})),
                             context(), nullptr);
  ASSERT_TRUE(report["sources"][0]["ok"].get<bool>()) << report.dump();
  std::set<std::string> titles;
  for (const auto& a : db_->all_assignments()) titles.insert(a.title);
  for (const auto& c : cases) EXPECT_EQ(titles.count(c.name) == 1, c.kept) << c.name;
}

// "Last synced" must not read as a success when nothing could be read; each
// source's own result is kept for the page's "Connected".
TEST_F(SyncTest, ASyncThatReadNothingIsRecordedAsFailedUntilOneReadsSomething) {
  // The meta value and each check's time are compared to this clock's time, formatted in ISO form.
  platform::ScopedClock clock(std::chrono::sys_days{std::chrono::year{2026} / 10 / 5} + std::chrono::hours(16));
  const Json broken = fake("Broken", Json::array({course("1")}), Json{{"id", "broken"}, {"fail", "courses"}});
  const Json working = fake("Working", Json::array({course("2")}), Json{{"id", "working"}});
  struct Case {
    const char* name;
    Json sources;
    bool failed;
  };
  // In order: each case starts from what the one before recorded.
  const Case cases[] = {
      {"every source failed", Json::array({broken}), true},
      {"one of two failed", Json::array({broken, working}), false},
      {"every source failed again", Json::array({broken}), true},
      {"no sources at all", Json::array(), false},
      {"every source worked", Json::array({working}), false},
  };
  for (const auto& c : cases) {
    sync_sources(settings_with(c.sources), context(), nullptr);
    // The failed key holds the sync time only while every source of the last sync failed. A sync
    // with at least one success, or with no sources, leaves it empty, while last_sync is always
    // written.
    EXPECT_EQ(db_->get_meta(sync::LAST_SYNC_FAILED_KEY).value_or(""), c.failed ? "2026-10-05T16:00:00Z" : "")
        << c.name;
    EXPECT_TRUE(db_->get_meta("last_sync").has_value()) << c.name;
    for (const auto& e : c.sources) {
      // Each entry's own last result is stored by id, with its time and error message (empty on
      // success).
      Json check = sync::source_check(*db_, e["id"]);
      ASSERT_TRUE(check.is_object()) << c.name;
      EXPECT_EQ(check["ok"], e["id"] == "working") << c.name << ": " << e["id"];
      EXPECT_EQ(check["at"], "2026-10-05T16:00:00Z") << c.name;
      const std::string message = e["id"] == "broken" ? "The fake school refused courses." : "";
      EXPECT_EQ(check["message"], message) << c.name;
    }
  }
  // An id that never synced has no stored check, and null is returned.
  EXPECT_TRUE(sync::source_check(*db_, "never-synced").is_null());
}

// A grades-only refresh still reports an unknown type as a failed line. Its class total adds the
// demo's three graded classes to the count sync_manual returns for the hand-entered classes in the
// same settings.
TEST_F(SyncTest, GradesOnlyRefreshCountsClassesAndHandEnteredOnes) {
  Json s = settings_with(Json::array({Json{{"type", "demo"}}, Json{{"type", "moodle"}, {"name", "Old"}}}));
  s["manual_courses"] = Json::array({Json{{"id", "manual:1"},
                                          {"name", "Latin"},
                                          {"items", Json::array({Json{{"title", "Test"}, {"score", 8}, {"total", 10}}})}}});
  Job job("grades");
  Json report = sync_grades(s, context(), &job);
  EXPECT_EQ(report["sources"][0]["grades"], 3);
  EXPECT_EQ(report["sources"][1]["ok"], false);
  EXPECT_EQ(report["sources"][1]["error"], "Unknown source type: moodle");
  EXPECT_EQ(report["classes"], 3 + sync_manual(s, *db_, context().clock.now()));
  EXPECT_TRUE(db_->get_meta("last_grades_sync").has_value());
}

}  // namespace
}  // namespace quillmere
