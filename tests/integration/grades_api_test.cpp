// The grade, analytics, insights and print endpoints on the real server.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "quillmere/settings/settings.h"
#include "quillmere/base/crypto.h"
#include "quillmere/store/db.h"
#include "quillmere/base/files.h"
#include "quillmere/platform/clock.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using quillmere::base::base64_encode;
using quillmere::base::read_file;
namespace {

namespace fs = std::filesystem;

// Two homeworks scored 18/20 and 15/20, which gives 33 of 40 = 82.5% for a pasted class.
const char* const PASTE =
    "Homework 1\nDue Sep 5\n18 / 20\n"
    "Homework 2\nDue Sep 12\n15 / 20\n";

class GradesApiTest : public testing::ServerTest {
 protected:
  // The environment changes only here, before any server of the suite runs.
  static void SetUpTestSuite() {
    // Sets the time zone and the downloads folder once for the whole suite, before any server
    // starts, because environment variables are shared by the whole process.
    zone_ = std::make_unique<testing::ScopedTimeZone>("America/New_York");
    downloads_ = std::make_unique<testing::TempDir>();
    ::setenv("QUILLMERE_DOWNLOADS", downloads_->path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("QUILLMERE_DOWNLOADS");
    downloads_.reset();
    zone_.reset();
  }
  void before_server() override {
    // The server reads time from this test clock, which a test can move with set().
    context_clock_ = &clock_;
    std::error_code ec;
    // Empties the downloads folder before every test, so the file count in
    // GradeCardGoesToDownloads sees only its own saves; errors are ignored.
    for (const auto& f : fs::directory_iterator(downloads_->path())) fs::remove_all(f.path(), ec);
  }
  Json manual_courses() {
    Json s = testing::load_settings();
    // Settings without a manual_courses key count as no hand-entered classes.
    return s.contains("manual_courses") ? s["manual_courses"] : Json::array();
  }

  static inline std::unique_ptr<testing::ScopedTimeZone> zone_;
  static inline std::unique_ptr<testing::TempDir> downloads_;
  // 16:00 UTC on 2026-10-05, which is noon in New York during daylight time.
  testing::TestClock clock_{std::chrono::sys_days(std::chrono::year(2026) / 10 / 5) + std::chrono::hours(16)};
};

TEST_F(GradesApiTest, SampleClassesEndToEnd) {
  // Loading the demo is a job too; it also runs the grade refresh, which is why last_sync is set.
  Json job = load_demo();
  ASSERT_EQ(job["status"], "done") << job.dump();
  Json tab = server_->get("/api/grades").json();
  ASSERT_EQ(tab["classes"].size(), 3u) << tab.dump();
  EXPECT_TRUE(tab["past_classes"].empty());
  std::map<std::string, Json> by_id;
  for (const auto& c : tab["classes"]) by_id[c["course_id"]] = c;
  // Weighted with the lowest homework dropped: (84*40 + 90*25 + 92*25 + 90*10) / 100.
  EXPECT_DOUBLE_EQ(by_id["demo:101"]["score"].get<double>(), 88.1);
  EXPECT_EQ(by_id["demo:101"]["letter"], "B+");
  // Points: 62 of 70.
  EXPECT_DOUBLE_EQ(by_id["demo:102"]["score"].get<double>(), 88.57);
  EXPECT_EQ(by_id["demo:103"]["missing"].size(), 1u);
  EXPECT_EQ(by_id["demo:103"]["late"].size(), 1u);
  EXPECT_EQ(tab["term_overview"]["classes"], 3);
  EXPECT_EQ(tab["overview"]["missing"], 1);
  EXPECT_TRUE(tab["last_sync"].is_string()) << "the demo runs the grade refresh";
  // The first grade target is an A at 94.
  EXPECT_EQ(tab["targets"][0], Json::array({"A", 94.0}));

  Json refreshed = server_->wait_job(server_->post("/api/grades/refresh", "").json());
  EXPECT_EQ(refreshed["kind"], "grades");
  EXPECT_EQ(refreshed["status"], "done") << refreshed.dump();

  Json cum = server_->get("/api/grades/cumulative").json();
  EXPECT_EQ(cum["term"]["classes"], 3);
  EXPECT_EQ(cum["equal_weight"], true);
  // demo:102 (88.57) comes before demo:101 (88.1) because the breakdown is sorted by score.
  EXPECT_EQ(cum["breakdown"][0]["course_name"], by_id["demo:102"]["course_name"]) << "highest score first";

  Json insights = server_->get("/api/insights").json();
  EXPECT_EQ(insights["classes"].size(), 3u);
  // A class with a missing item is listed first, with status "fix".
  EXPECT_EQ(insights["classes"][0]["status"], "fix") << "the class with a missing item";
  EXPECT_EQ(insights["week"]["days"], 7);

  auto report = server_->get("/grades/report?download=true");
  EXPECT_EQ(report.status, 200);
  EXPECT_EQ(report.headers["content-disposition"], "attachment; filename=\"quillmere-grades.html\"");
  EXPECT_NE(report.body.find("Where I stand"), std::string::npos);
  EXPECT_NE(report.body.find("88.1%"), std::string::npos);
  // Without download=true the report is served without a Content-Disposition header.
  EXPECT_EQ(server_->get("/grades/report").headers.count("content-disposition"), 0u);
  auto print = server_->get("/print/demo%3Aa1");
  EXPECT_EQ(print.status, 200);
  // The print page for a demo assignment includes its button for printing or saving as a PDF.
  EXPECT_NE(print.body.find("Print / Save as PDF"), std::string::npos);
}

TEST_F(GradesApiTest, NothingStoredYet) {
  Json tab = server_->get("/api/grades").json();
  EXPECT_TRUE(tab["classes"].empty());
  EXPECT_TRUE(tab["past_classes"].empty());
  EXPECT_EQ(tab["overview"]["classes"], 0);
  EXPECT_EQ(tab["term_overview"]["classes"], 0);
  // Six grade targets are listed even when no grades are stored.
  EXPECT_EQ(tab["targets"].size(), 6u);
  EXPECT_TRUE(tab["last_sync"].is_null());

  Json a = server_->get("/api/analytics").json();
  EXPECT_EQ(a["standing"]["label"], "No grades yet");
  EXPECT_TRUE(a["standing"]["average"].is_null());
  EXPECT_TRUE(a["standing"]["gpa"].is_null());
  EXPECT_EQ(a["standing"]["classes"], 0);
  EXPECT_TRUE(a["series"].empty());
  EXPECT_TRUE(a["losses"].empty());
  EXPECT_EQ(a["total_lost"], 0.0);
  EXPECT_TRUE(a["biggest_climb"].is_null());
  EXPECT_TRUE(a["biggest_drop"].is_null());
  EXPECT_TRUE(a["tracking_since"].is_null());

  auto report = server_->get("/grades/report");
  EXPECT_NE(report.body.find("No grades yet."), std::string::npos);
  EXPECT_NE(report.body.find("Est. GPA"), std::string::npos);
  EXPECT_EQ(server_->get("/print/nope").status, 404);
}

TEST_F(GradesApiTest, UnsupportedSourcesAreNamedOnce) {
  Json s = testing::load_settings();
  // Two sources of the same type with no name, a supported Canvas source and a disabled source, to
  // check naming, duplicates and filtering at once.
  s["sources"] = Json::array({Json{{"type", "schoology"}, {"name", "Lakeside"}}, Json{{"type", "ical"}},
                              Json{{"type", "ical"}}, Json{{"type", "canvas"}, {"name", "State U"}},
                              Json{{"type", "blackbaud"}, {"name", "Off"}, {"enabled", false}}});
  testing::save_settings(s);
  // A source with no name is named by its type, the duplicate is listed once, Canvas is not listed
  // and the disabled source is left out.
  EXPECT_EQ(server_->get("/api/grades").json()["unsupported_sources"], Json::array({"Lakeside", "ical"}));
}

TEST_F(GradesApiTest, PasteWithoutScoresStoresNothing) {
  // A paste without scores is refused the same way whether it is a preview or a save.
  for (bool save : {false, true}) {
    auto r = server_->post("/api/grades/paste", Json{{"text", "Homework 1\nnot graded yet\n"}, {"save", save}}.dump());
    EXPECT_EQ(r.status, 400) << save;
    // Only the start of the detail is checked; the message may go on after it.
    EXPECT_EQ(r.json()["detail"].get<std::string>().rfind("Couldn't find any scores in that.", 0), 0u);
  }
  EXPECT_TRUE(manual_courses().empty());
  EXPECT_TRUE(server_->get("/api/grades").json()["past_classes"].empty());
}

TEST_F(GradesApiTest, PastePreviewThenSaveReplacesById) {
  Json first = server_->post("/api/grades/paste", Json{{"text", PASTE}}.dump()).json();
  // Previewing the same text twice gives two different new ids, so a preview never reuses an id.
  Json second = server_->post("/api/grades/paste", Json{{"text", PASTE}}.dump()).json();
  EXPECT_EQ(first["saved"], false);
  EXPECT_EQ(first["found"], 2);
  EXPECT_EQ(first["course"]["name"], "My class");
  std::string id = first["course"]["id"];
  EXPECT_EQ(id.rfind("manual:", 0), 0u);
  // The "manual:" prefix is 7 characters, so 15 leaves 8 for the generated part.
  EXPECT_EQ(id.size(), 15u);
  EXPECT_NE(id, second["course"]["id"].get<std::string>());
  EXPECT_DOUBLE_EQ(first["snapshot"]["score"].get<double>(), 82.5);
  EXPECT_TRUE(manual_courses().empty()) << "a preview stores nothing";

  Json saved = server_->post("/api/grades/paste", Json{{"text", PASTE}, {"name", "Chem"}, {"save", true}}.dump()).json();
  std::string chem = saved["course"]["id"];
  server_->post("/api/grades/manual", Json{{"name", "Art"}}.dump());
  // Saving with an existing course_id replaces that class under the new name.
  server_->post("/api/grades/paste", Json{{"text", PASTE}, {"name", "Chem II"}, {"course_id", chem}, {"save", true}}.dump());
  Json list = server_->get("/api/grades/manual").json()["courses"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "Art");
  EXPECT_EQ(list[1]["name"], "Chem II") << "replaced and moved to the end";
  EXPECT_EQ(server_->get("/api/grades").json()["past_classes"].size(), 2u);
}

// A weighted Canvas-style page: the stated total is the grade, the weights
// table gives the groups, a dash is still to come and the flags are kept.
TEST_F(GradesApiTest, PastedWeightedPageReadsAsThePageSays) {
  // A weighted page: its stated total, the group weights table, a dash for a score still to come,
  // and LATE and MISSING flags.
  const char* page =
      "Quiz 1\nQuizzes\tSep 22 by 10am\tLATE\t8 / 10\n"
      "Midterm Exam\nExams\tOct 20 by 2pm\t\t85 / 100\n"
      "Lab 1\nLabs\tSep 9 by 11:59pm\tMISSING\t0 / 20\n"
      "Final Exam\nExams\tDec 14 by 2pm\t\t- / 100\n"
      "Assignments are weighted by group:\nGroup\tWeight\nQuizzes\t20%\nLabs\t30%\nExams\t50%\nTotal\t100%\n"
      "Total: 80.4%\n";
  Json r = server_->post("/api/grades/paste", Json{{"text", page}}.dump()).json();
  // The stated total is taken as the grade, not a score worked out from the items.
  EXPECT_EQ(r["official_score"], 80.4) << r.dump();
  EXPECT_EQ(r["snapshot"]["score"], 80.4);
  EXPECT_EQ(r["snapshot"]["letter"], "B-");
  EXPECT_EQ(r["course"]["weighted"], true);
  // The final exam's dash counts as one item still to come, not as a zero.
  EXPECT_EQ(r["snapshot"]["remaining_count"], 1);
  ASSERT_EQ(r["snapshot"]["missing"].size(), 1u);
  EXPECT_EQ(r["snapshot"]["missing"][0]["title"], "Lab 1");
  ASSERT_EQ(r["snapshot"]["late"].size(), 1u);
  EXPECT_EQ(r["snapshot"]["late"][0]["title"], "Quiz 1");
}

// Pasted and hand-entered classes the student marks as current sit with this
// term's classes everywhere: the tab, the averages and the grade report.
TEST_F(GradesApiTest, ManualClassesMarkedCurrent) {
  // The demo adds three current classes, and the two hand-entered classes marked current make
  // five.
  ASSERT_EQ(load_demo()["status"], "done");
  server_->post("/api/grades/paste", Json{{"text", PASTE}, {"name", "Pasted now"}, {"save", true}, {"current", true}}.dump());
  Json groups = Json::array({Json{{"name", "Tests"}, {"weight", 100},
                                  {"items", Json::array({Json{{"title", "T1"}, {"score", 45}, {"points_possible", 50}}})}}});
  server_->post("/api/grades/manual", Json{{"name", "Typed now"}, {"groups", groups}, {"current", true}}.dump());
  // Without "current", a hand-entered class is filed under past classes.
  server_->post("/api/grades/manual", Json{{"name", "Last year"}, {"groups", groups}}.dump());

  Json tab = server_->get("/api/grades").json();
  std::set<std::string> current, past;
  for (const auto& c : tab["classes"]) current.insert(c["course_name"].get<std::string>());
  for (const auto& c : tab["past_classes"]) past.insert(c["course_name"].get<std::string>());
  EXPECT_EQ(current.size(), 5u) << tab.dump();
  EXPECT_TRUE(current.count("Pasted now") && current.count("Typed now"));
  EXPECT_EQ(past, std::set<std::string>{"Last year"});
  EXPECT_EQ(tab["term_overview"]["classes"], 5);

  Json cum = server_->get("/api/grades/cumulative").json();
  EXPECT_EQ(cum["term"]["classes"], 5);
  // In the breakdown, every class is marked current except the one from last year.
  for (const auto& row : cum["breakdown"]) EXPECT_EQ(row["current"], row["course_name"] != "Last year") << row.dump();

  Json list = server_->get("/api/grades/manual").json()["courses"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["current"], true);
  // The list keeps the order the classes were saved in, so the third one (Last year) is the one
  // not marked current.
  EXPECT_EQ(list[2]["current"], false);

  // The report's class count is the number of classes it lists.
  std::string report = server_->get("/grades/report").body;
  size_t blocks = 0;
  // Counts each class block by searching again from one character past the last match.
  for (size_t at = report.find("<div class=\"class\">"); at != std::string::npos; at = report.find("<div class=\"class\">", at + 1))
    ++blocks;
  EXPECT_EQ(blocks, 5u);
  EXPECT_NE(report.find("<div class=\"cap\">Classes</div><div class=\"val\">5</div>"), std::string::npos);
  // A past class is left out of the report entirely.
  EXPECT_EQ(report.find("Last year"), std::string::npos);
}

TEST_F(GradesApiTest, HandEnteredClasses) {
  // A name made only of spaces counts as empty.
  auto blank = server_->post("/api/grades/manual", Json{{"name", "   "}}.dump());
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.json()["detail"], "Give the class a name.");
  EXPECT_TRUE(manual_courses().empty());
  // A group that is not an object: the student is told what to fix, nothing is kept.
  auto broken = server_->post("/api/grades/manual", Json{{"name", "Chem"}, {"groups", Json::array({"Labs"})}}.dump());
  EXPECT_EQ(broken.status, 422);
  EXPECT_EQ(broken.json()["detail"],
            "Part of this class couldn't be read (a group is not an object). Check its groups and scores, then save "
            "again.");
  EXPECT_TRUE(manual_courses().empty());

  Json groups = Json::array({Json{{"name", "Tests"}, {"weight", 100},
                                  {"items", Json::array({Json{{"title", "T1"}, {"score", 45}, {"points_possible", 50}}})}}});
  // A given id is kept as it is, even with a slash in it; the delete at 712 uses the same id in
  // its path.
  Json bio = server_->post("/api/grades/manual",
                           Json{{"id", "manual:bio/1"}, {"name", "Bio"}, {"weighted", true}, {"groups", groups}}.dump())
                 .json();
  // 45 of 50 in the only group, weighted 100, gives 90.0.
  EXPECT_DOUBLE_EQ(bio["snapshot"]["score"].get<double>(), 90.0);
  server_->post("/api/grades/manual", Json{{"name", "Unscored"}}.dump());
  Json tab = server_->get("/api/grades").json();
  EXPECT_EQ(tab["past_classes"].size(), 2u) << "hand-entered classes are listed as past";

  // One scored class, one without a score: the average counts only the scored one.
  Json cum = server_->get("/api/grades/cumulative").json();
  EXPECT_EQ(cum["cumulative"]["classes"], 2);
  EXPECT_EQ(cum["cumulative"]["scored"], 1);
  EXPECT_DOUBLE_EQ(cum["cumulative"]["average"].get<double>(), 90.0);
  EXPECT_EQ(cum["cumulative"]["letter"], "A-");
  // Hand-entered classes not marked current count toward the cumulative figures but not toward
  // this term's.
  EXPECT_EQ(cum["term"]["classes"], 0);
  EXPECT_TRUE(cum["term"]["average"].is_null());
  EXPECT_EQ(cum["breakdown"][1]["course_name"], "Unscored") << "a class without a score comes last";

  Json removed = server_->del("/api/grades/manual/manual:bio/1").json();
  EXPECT_EQ(removed["ok"], true);
  EXPECT_EQ(removed["courses"].size(), 1u);
  EXPECT_EQ(server_->get("/api/grades").json()["past_classes"].size(), 1u);
  // Deleting the same class again answers 404, so a second delete is reported, not ignored.
  auto again = server_->del("/api/grades/manual/manual:bio/1");
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.json()["detail"], "No such class.");
}

TEST_F(GradesApiTest, GradeCardGoesToDownloads) {
  // 02:00 UTC is still the evening before in New York.
  clock_.set(std::chrono::sys_days(std::chrono::year(2026) / 3 / 4) + std::chrono::hours(2));
  // A valid PNG start followed by a few payload bytes; the saved file must match this byte for
  // byte.
  const std::string png = base64_encode(std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
  // Each save on the same day gets the next free name, with " (2)" and " (3)" added before the
  // extension.
  for (const char* want : {"Quillmere-grades-2026-03-03.png", "Quillmere-grades-2026-03-03 (2).png",
                           "Quillmere-grades-2026-03-03 (3).png"}) {
    Json r = server_->post("/api/grades/report.png", Json{{"png", png}}.dump()).json();
    EXPECT_EQ(r["name"], want);
    // Only the last part of the downloads folder's path is given as "folder".
    EXPECT_EQ(r["folder"], downloads_->path().filename().string());
    EXPECT_EQ(fs::path(r["path"].get<std::string>()), downloads_->path() / want);
    EXPECT_EQ(read_file(downloads_->path() / want).value_or(""), std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
  }

  const std::string not_base64 = "That image didn't come through. Try Export again.";
  const std::string not_png = "That didn't come through as an image.";
  struct Case {
    const char* name;
    std::string png;
    std::string detail;
  } cases[] = {
      {"data URL", "data:image/png;base64," + png, not_base64},
      {"line breaks", png.substr(0, 4) + "\n" + png.substr(4), not_base64},
      {"JPEG", base64_encode("\xff\xd8\xff\xe0 jfif"), not_png},
      {"too short", base64_encode("\x89PN"), not_png},
      {"too large", base64_encode("\x89PNG" + std::string(12'000'000, 'x')), not_png},
  };
  for (const auto& c : cases) {
    auto r = server_->post("/api/grades/report.png", Json{{"png", c.png}}.dump());
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.json()["detail"], c.detail) << c.name;
  }
  // Only the three good saves are left in the folder; none of the refused uploads wrote a file.
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads_->path()), fs::directory_iterator()), 3);
}

TEST_F(GradesApiTest, CaptureGuardNeverFails) {
  for (bool on : {true, false}) {
    Json r = server_->post("/api/window/capture-guard", Json{{"on", on}}.dump()).json();
    // In either direction the call reports ok, with applied false.
    EXPECT_EQ(r, (Json{{"ok", true}, {"applied", false}}));
  }
  // A body without "on" is refused as unreadable (422).
  EXPECT_EQ(server_->post("/api/window/capture-guard", "{}").status, 422);
}

}  // namespace
}  // namespace quillmere
