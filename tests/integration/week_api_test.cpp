// The week, class, assignment, job, sync and demo endpoints on the real server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "quillmere/settings/settings.h"
#include "quillmere/store/db.h"
#include "quillmere/base/files.h"
#include "tests/support/fake_adapter.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using quillmere::base::read_file;
using quillmere::store::DB;
namespace {

class WeekApiTest : public testing::ServerTest {
 protected:
  // Starts a sync and waits for its job, returning the finished job.
  Json sync() { return server_->wait_job(server_->post("/api/sync", "{}").json()); }
  // Writes sources straight into the settings file, past the PUT's checks, so tests can use types
  // that the PUT refuses, such as moodle.
  void use_sources(Json sources) {
    Json s = testing::load_settings();
    s["sources"] = std::move(sources);
    testing::save_settings(s);
  }
  std::string detail(const testing::HttpResult& r) { return r.json()["detail"]; }

  // A member, so it lives as long as the fixture does, across every sync of the test.
  testing::FakeAdapterType fake_;
};

// The database file is damaged before Quillmere starts.
class DamagedDatabaseTest : public WeekApiTest {
 protected:
  // Writes 4096 bytes of a fixed, repeatable pattern over the database file before the server
  // starts, so the server finds a file it cannot open.
  void before_server() override {
    for (size_t i = 0; i < noise_.size(); ++i) noise_[i] = static_cast<char>((i * 7919 + 13) % 251);
    std::ofstream out(home() / settings::DB_FILE, std::ios::binary | std::ios::trunc);
    out << noise_;
  }
  std::string noise_ = std::string(4096, '\0');
};

// The damaged database is moved aside and an empty one used. The first week read names the kept
// copy, and that copy must equal the bytes written.
TEST_F(DamagedDatabaseTest, IsSetAsideAndTheStudentToldOnce) {
  const auto file = home() / settings::DB_FILE;
  const std::string& noise = noise_;
  auto first = server_->get("/api/week");
  ASSERT_EQ(first.status, 200) << first.body;
  Json week = first.json();
  EXPECT_TRUE(week["assignments"].empty());
  ASSERT_TRUE(week["notice"].is_string()) << week.dump();
  std::string notice = week["notice"];
  size_t at = notice.find(file.string() + ".damaged-");
  ASSERT_NE(at, std::string::npos) << notice;
  // The kept path runs from the match to the next ". " in the notice.
  std::string kept = notice.substr(at, notice.find(". ", at) - at);
  EXPECT_EQ(read_file(kept), noise) << "the old file is kept as it was";
  // This notice is shown once, unlike the settings notice, which repeats until a save.
  EXPECT_TRUE(server_->get("/api/week").json()["notice"].is_null()) << "told once";
  load_demo();
  EXPECT_EQ(server_->get("/api/week").json()["assignments"].size(), 6u) << "a sync brings the school data back";
}

TEST_F(WeekApiTest, SampleClassesComeAndGo) {
  Json job = load_demo();
  EXPECT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(job["kind"], "demo");
  EXPECT_EQ(job["result"]["assignments"], 6);
  EXPECT_EQ(job["log"][0], "Loading sample classes\u2026");
  // Loading the demo twice keeps a single demo source.
  load_demo();
  EXPECT_EQ(testing::load_settings()["sources"].size(), 1u) << "posting twice adds one entry";

  Json week = server_->get("/api/week").json();
  EXPECT_EQ(week["days"], 7);
  EXPECT_EQ(week["assignments"].size(), 6u);
  EXPECT_EQ(week["courses"].size(), 3u);
  EXPECT_EQ(week["last_sync_report"]["sources"][0]["type"], "demo");
  // The week's list uses a light form: large fields are left out and only flagged.
  const Json& first = week["assignments"][0];
  EXPECT_FALSE(first.contains("content_text"));
  EXPECT_FALSE(first.contains("description_html"));
  EXPECT_FALSE(first.contains("study_pack"));
  EXPECT_EQ(first["has_content"], false);
  // rfind with position 0 is a starts-with check on the digest's first line.
  EXPECT_EQ(week["digest"].get<std::string>().rfind("This week: 6 things due, ~0.0 hours of work.\n\n", 0), 0u);

  // %3A is the encoded colon of "demo:a4"; the single assignment read has the full form.
  auto full = server_->get("/api/assignments/demo%3Aa4").json();
  EXPECT_EQ(full["rubric"].size(), 4u);
  EXPECT_TRUE(full["chats"].is_array());
  EXPECT_TRUE(full.contains("description_html"));

  // Removing the demo takes out its source and all its work, and the digest falls back to its
  // empty-week text.
  Json removed = server_->del("/api/demo").json();
  EXPECT_EQ(removed["ok"], true);
  EXPECT_TRUE(removed["settings"]["sources"].empty());
  EXPECT_TRUE(server_->get("/api/week").json()["assignments"].empty());
  EXPECT_EQ(server_->get("/api/week").json()["digest"], "Nothing due this week. Nice.\n\n");
}

// After one assignment gets content, a study pack and a practice set, only that one shows the
// three flags in the class list. The content itself stays out.
TEST_F(WeekApiTest, LightFormFlagsWhatIsLeftOut) {
  load_demo();
  DB& db = server_->context().db;
  db.update_fields("demo:a1", Json{{"content_text", "Reading text"}, {"study_pack", Json{{"notes", "x"}}}});
  db.save_practice_set("set-1", "demo:a1", Json{{"problems", Json::array()}});
  Json listed = server_->get("/api/courses").json();
  for (const auto& a : listed["assignments"]) {
    bool a1 = a["id"] == "demo:a1";
    EXPECT_EQ(a["has_content"], a1) << a["id"];
    EXPECT_EQ(a["has_study_pack"], a1) << a["id"];
    EXPECT_EQ(a["has_practice"], a1) << a["id"];
    EXPECT_FALSE(a.contains("content_text"));
  }
}

// Attention holds work not submitted that is late or due within 24 hours. Work submitted, marked
// done, due at 30 hours, or undated is left out.
TEST_F(WeekApiTest, AttentionListsWhatIsLateOrDueSoonAndNotHandedIn) {
  use_sources(Json::array({Json{{"type", "fake"},
                                {"courses", Json::array({Json{{"id", "1"}, {"name", "Bio"}}})},
                                {"assignments", Json::array({
                                                    Json{{"id", "late"}, {"course", "1"}, {"due_in_hours", -10}},
                                                    Json{{"id", "soon"}, {"course", "1"}, {"due_in_hours", 23}},
                                                    Json{{"id", "later"}, {"course", "1"}, {"due_in_hours", 30}},
                                                    Json{{"id", "handed"}, {"course", "1"}, {"due_in_hours", 2},
                                                         {"submitted", true}},
                                                    Json{{"id", "finished"}, {"course", "1"}, {"due_in_hours", 2}},
                                                    Json{{"id", "undated"}, {"course", "1"}, {"undated", true}},
                                                })}}}));
  ASSERT_EQ(sync()["status"], "done");
  ASSERT_EQ(server_->put("/api/assignments/fake%3Afinished/status", R"({"status":"done"})").status, 200);
  Json week = server_->get("/api/week").json();
  std::map<std::string, std::string> why;
  for (const auto& a : week["attention"]) why[a["id"]] = a["why"];
  EXPECT_EQ(why, (std::map<std::string, std::string>{{"fake:late", "past due, not submitted"},
                                                     {"fake:soon", "due in under 24h, not submitted"}}));
  EXPECT_EQ(week["assignments"].size(), 6u) << "done, submitted and undated work is still listed";
  EXPECT_EQ(week["assignments"].back()["id"], "fake:undated");
  // With days=1, "later" at 30 hours drops out (6 to 5) while undated work stays.
  EXPECT_EQ(server_->get("/api/week?days=1").json()["assignments"].size(), 5u) << "30 hours ahead is out";
  EXPECT_EQ(server_->get("/api/week?days=60").json()["days"], 60);
  // A stored count outside 1..60 reads as the default.
  Json settings = testing::load_settings();
  // A stored count too big for 32 bits still reads as the default 7, not as a wrapped value.
  settings["week_days"] = 10000000000LL;
  testing::save_settings(settings);
  EXPECT_EQ(server_->get("/api/week").json()["days"], 7);
}

TEST_F(WeekApiTest, StatusHideAndRename) {
  load_demo();
  // A negative minutes_done is stored as 0.
  ASSERT_EQ(server_->put("/api/assignments/demo%3Aa1/status", R"({"minutes_done":-5})").status, 200);
  Json a1 = server_->get("/api/assignments/demo%3Aa1").json();
  EXPECT_EQ(a1["status"], "todo");
  EXPECT_EQ(a1["minutes_done"], 0);
  // An unknown status refuses the whole body, so minutes_done 30 is not stored either.
  ASSERT_EQ(server_->put("/api/assignments/demo%3Aa1/status", R"({"status":"finished","minutes_done":30})").status, 422);
  a1 = server_->get("/api/assignments/demo%3Aa1").json();
  EXPECT_EQ(a1["status"], "todo") << "a refused change changes nothing";
  EXPECT_EQ(a1["minutes_done"], 0);

  // A hidden class leaves the week but not the class list.
  EXPECT_EQ(server_->post("/api/courses/demo%3A101/hide", "").json()["hidden"], true);
  EXPECT_EQ(server_->get("/api/week").json()["assignments"].size(), 4u);
  EXPECT_EQ(server_->get("/api/courses").json()["assignments"].size(), 6u);
  EXPECT_EQ(server_->get("/api/hidden").json()["courses"][0]["id"], "demo:101");
  // Unhide the class, then hide one assignment: 6 becomes 5.
  server_->post("/api/courses/demo%3A101/hide", R"({"hidden":false})");
  EXPECT_EQ(server_->post("/api/assignments/demo%3Aa2/hide", "{}").status, 200);
  EXPECT_EQ(server_->get("/api/week").json()["assignments"].size(), 5u);

  // A spaces-only name is refused. A long one is cut to 80 characters and kept in settings'
  // course_names, so the next sync does not overwrite it.
  auto blank = server_->post("/api/courses/demo%3A102/rename", R"({"name":"   "})");
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(detail(blank), "Give the class a name.");
  Json renamed = server_->post("/api/courses/demo%3A102/rename", Json{{"name", std::string(100, 'x')}}.dump()).json();
  EXPECT_EQ(renamed["name"], std::string(80, 'x'));
  EXPECT_EQ(testing::load_settings()["course_names"]["demo:102"], std::string(80, 'x'));
  // A nickname survives the next sync.
  sync();
  EXPECT_EQ(server_->get("/api/assignments/demo%3Aa5").json()["course_name"], std::string(80, 'x'));
}

// The explanation's ticked steps outlive a reload and a sync, and follow the
// explanation when it is rewritten.
TEST_F(WeekApiTest, ExplanationStepsStayTicked) {
  // Ticked steps are kept only as texts that are steps of the current explanation.
  load_demo();
  const char* path = "/api/assignments/demo%3Aa1/steps";
  auto ticked = [&] { return server_->get("/api/assignments/demo%3Aa1").json()["checked_steps"]; };
  auto summary = [](Json steps) { return Json{{"summary", Json{{"tldr", "Lab"}, {"what_to_do", std::move(steps)}}}}; };
  EXPECT_EQ(ticked(), Json::array()) << "nothing to tick without an explanation";
  EXPECT_EQ(server_->put(path, R"({"checked":["Read"]})").json()["checked_steps"], Json::array())
      << "no steps to keep before there is an explanation";

  server_->context().db.update_fields("demo:a1", summary({"Read", "Outline", "Write"}));
  // Unknown texts and duplicates are dropped, and the rest sorted into the steps' order: Write,
  // Not a step, Read, Write gives Read, Write.
  auto r = server_->put(path, R"({"checked":["Write","Not a step","Read","Write"]})");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json kept = Json::array({"Read", "Write"});
  EXPECT_EQ(r.json()["checked_steps"], kept) << "in the steps' order, once each, only real steps";
  EXPECT_EQ(ticked(), kept);
  ASSERT_EQ(sync()["status"], "done");
  EXPECT_EQ(ticked(), kept) << "a sync leaves the ticks alone";

  // One item that is not text refuses the whole list.
  auto wrong = server_->put(path, R"({"checked":["Outline",3]})");
  EXPECT_EQ(wrong.status, 422);
  EXPECT_EQ(detail(wrong), "Field 'checked' must be a list of the steps' texts.");
  EXPECT_EQ(ticked(), kept) << "a refused change changes nothing";

  // After the rewrite Write is no longer a step, so only Read stays ticked.
  server_->context().db.update_fields("demo:a1", summary({"Read", "Revise"}));
  EXPECT_EQ(ticked(), Json::array({"Read"})) << "a rewritten explanation keeps the ticks of the steps it still has";
  ASSERT_EQ(server_->put(path, R"({"checked":[]})").status, 200);
  EXPECT_EQ(ticked(), Json::array());
}

TEST_F(WeekApiTest, ClassIdsWithSlashesCanBeRenamed) {
  use_sources(Json::array({Json{{"type", "fake"},
                                {"courses", Json::array({Json{{"id", "https://school.edu/cal/bio"}, {"name", "Bio"}}})}}}));
  sync();
  // The class id's slashes and colons are percent-encoded so the whole id stays one path segment.
  auto r = server_->post("/api/courses/fake%3Ahttps%3A%2F%2Fschool.edu%2Fcal%2Fbio/rename", R"({"name":"Biology"})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(server_->get("/api/courses").json()["courses"][0]["name"], "Biology");
}

// Bodies for ids "x" are refused on shape before any lookup, so their 422 comes ahead of a 404.
TEST_F(WeekApiTest, BadInputGetsClearAnswers) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* detail;
  } cases[] = {
      {"GET", "/api/assignments/nope", "", 404, "Assignment not found"},
      {"PUT", "/api/assignments/nope/status", R"({"status":"done"})", 404, "Assignment not found"},
      {"POST", "/api/assignments/nope/hide", "{}", 404, "Assignment not found"},
      {"POST", "/api/courses/nope/hide", "{}", 404, "Class not found"},
      {"GET", "/api/jobs/0123456789", "", 404, "No such job"},
      {"POST", "/api/open", R"({"url":"mailto:a@b.c"})", 400, "Only http(s) links."},
      {"POST", "/api/open", R"({"url":"file:///etc/passwd"})", 400, "Only http(s) links."},
      {"POST", "/api/open", R"({"url":"HTTP://x.edu"})", 400, "Only http(s) links."},
      {"PUT", "/api/assignments/x/status", R"({"minutes_done":"ten"})", 422, "Field 'minutes_done' must be an integer."},
      {"PUT", "/api/assignments/nope/steps", R"({"checked":[]})", 404, "Assignment not found"},
      {"PUT", "/api/assignments/x/steps", R"({"checked":"Read"})", 422, "Field 'checked' must be a list."},
      {"PUT", "/api/assignments/x/steps", "{}", 422, "Field 'checked' is required."},
      {"POST", "/api/courses/nope/rename", R"({"name":"Bio"})", 404, "Class not found"},
      {"POST", "/api/open", R"({"url":"https://x.edu/a\nb"})", 400, "Only http(s) links."},
      {"POST", "/api/open", R"({"url":"https://x.edu/a\u0000b"})", 400, "Only http(s) links."},
      {"POST", "/api/open", R"({"url":"https://x.edu/a b"})", 400, "Only http(s) links."},
      {"POST", "/api/open", R"({"url":"https://x.edu/\u007f"})", 400, "Only http(s) links."},
      {"GET", "/api/week?days=0", "", 422, "Query 'days' must be a whole number from 1 to 60."},
      {"GET", "/api/week?days=61", "", 422, "Query 'days' must be a whole number from 1 to 60."},
      {"GET", "/api/week?days=-3", "", 422, "Query 'days' must be a whole number from 1 to 60."},
      {"GET", "/api/insights?days=1000000", "", 422, "Query 'days' must be a whole number from 1 to 60."},
      {"GET", "/api/insights?days=2147483647", "", 422, "Query 'days' must be a whole number from 1 to 60."},
      {"GET", "/api/insights?days=99999999999", "", 422, "Query 'days' must be a whole number from 1 to 60."},
  };
  for (const auto& c : cases) {
    // Each case goes through request with no extra headers.
    auto r = server_->request(c.method, c.path, c.body, {});
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(detail(r), c.detail) << c.path << " " << c.body;
  }
  // The 404 rename stored no nickname for the unknown class.
  EXPECT_FALSE(testing::load_settings()["course_names"].contains("nope")) << "no nickname for an unknown class";
  EXPECT_EQ(server_->post("/api/open", R"({"url":"https://example.edu"})").json()["opened"], true);
}

// An unknown type records an error on that source only. The other sources still run, and the job
// ends done.
TEST_F(WeekApiTest, UnknownSourceTypeFailsThatSourceNotTheSync) {
  use_sources(Json::array({Json{{"type", "moodle"}}, Json{{"type", "demo"}}}));
  Json job = sync();
  EXPECT_EQ(job["status"], "done");
  EXPECT_EQ(job["result"]["sources"][0]["error"], "Unknown source type: moodle");
  EXPECT_EQ(job["result"]["sources"][1]["ok"], true);
  EXPECT_EQ(job["log"].back(), "Done.");
}

// The LAN is off, so the host is loopback. The URL carries the running server's port, and its last
// 32 characters equal the first 32 of the pairing_token file.
TEST_F(WeekApiTest, PhoneLinkCarriesThePairingTokenForThisComputerOnly) {
  Json lan = server_->get("/api/lan").json();
  EXPECT_EQ(lan["lan_enabled"], false);
  EXPECT_EQ(lan["host"], "127.0.0.1");
  std::string url = lan["url"];
  // The running server's own port, not the settings' default.
  EXPECT_NE(url.find(":" + std::to_string(server_->port()) + "/?pair="), std::string::npos) << url;
  EXPECT_EQ(url.substr(url.size() - 32), read_file(home() / "pairing_token")->substr(0, 32));
}

}  // namespace
}  // namespace quillmere
