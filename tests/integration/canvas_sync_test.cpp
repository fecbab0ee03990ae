// A sync of a fake Canvas through the real server fills the week, the
// classes and the grades.
#include <gtest/gtest.h>

#include "quillmere/settings/settings.h"
#include "quillmere/model/records.h"
#include "quillmere/platform/clock.h"
#include "tests/fakes/fake_canvas.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using quillmere::model::parse_iso;
namespace {

using testing::FakeAnswer;
using testing::FakeCanvas;

// Each test gets one Canvas source named "State U" that points at the fake Canvas and uses the
// token "tok", saved before the server starts so the server reads it at launch.
class CanvasSyncTest : public testing::ServerTest {
 protected:
  void before_server() override {
    Json s = testing::load_settings();
    // The source is saved without an id, so the settings layer has to fill in the id that the
    // second test reads back.
    s["sources"] = Json::array({Json{{"type", "canvas"}, {"name", "State U"}, {"base_url", canvas_.base()}, {"token", "tok"}}});
    testing::save_settings(s);
  }

  // Pins "now" at noon on 2026-09-20, so assignments due on the 22nd and 23rd fall within the week
  // the server shows.
  platform::ScopedClock clock_{*parse_iso("2026-09-20T12:00:00Z")};
  FakeCanvas canvas_;
};

TEST_F(CanvasSyncTest, SyncFillsWeekClassesAndGrades) {
  QUILLMERE_NEEDS_SHARED_FIXTURES();
  auto course = [](long long id, const std::string& name, const std::string& code) {
    return Json{{"id", id}, {"name", name}, {"course_code", code},
                {"enrollments", Json::array({{{"type", "student"}, {"computed_current_score", 88.0}, {"computed_current_grade", "B+"}}})}};
  };
  Json courses = Json::array({course(1, "Biology 101", "BIO-FA2026"), course(2, "Chemistry", "CHM-FA2026"),
                              course(3, "Old History", "HIS-SP2025")});
  // Course 3 carries an older term code than the other two, so the listing holds a past class next
  // to two current ones.
  canvas_.api("/courses", courses);
  // The assignments come back over two pages and are only served when the request asks for
  // include[]=submission, so both titles show up only if the sync follows the pages and sends that
  // parameter.
  canvas_.api_pages("/courses/1/assignments",
                    {Json::array({{{"id", 10}, {"name", "Lab report"}, {"due_at", "2026-09-22T23:59:00Z"},
                                   {"submission_types", {"online_upload"}}, {"points_possible", 10}}}),
                     Json::array({{{"id", 11}, {"name", "Reading ch. 2"}, {"due_at", "2026-09-23T12:00:00.000Z"},
                                   {"submission_types", {"online_text_entry"}}}})},
                    {{"include[]", "submission"}});
  // The student may not open the chemistry assignments: that class alone is skipped.
  canvas_.on("/api/v1/courses/2/assignments", FakeCanvas::not_authorized_resource());
  // Only course 1 has a weighted group: one lab worth 100% and scored 9 of 10, which gives the
  // grades tab something to show for canvas:1.
  canvas_.api("/courses/1/assignment_groups",
              Json::array({{{"id", 5}, {"name", "Labs"}, {"group_weight", 100}, {"rules", Json::object()},
                            {"assignments", Json::array({{{"id", 10}, {"name", "Lab report"}, {"points_possible", 10},
                                                          {"submission", {{"score", 9}}}}})}}}));

  // The sync runs as a background job, and wait_job blocks until it reaches a final status.
  Json job = server_->wait_job(server_->post("/api/sync", "{}").json());
  ASSERT_EQ(job["status"], "done") << job.dump();

  Json week = server_->get("/api/week").json();
  std::vector<std::string> titles;
  for (const auto& a : week["assignments"]) titles.push_back(a["title"]);
  // The order of the titles follows the due dates: the 22nd comes before the 23rd.
  EXPECT_EQ(titles, (std::vector<std::string>{"Lab report", "Reading ch. 2"})) << week.dump();
  // A due date with milliseconds (".000Z") is stored and given back without them.
  EXPECT_EQ(week["assignments"][1]["due_at"], "2026-09-23T12:00:00Z");

  Json classes = server_->get("/api/courses").json();
  std::string text = classes.dump();
  EXPECT_NE(text.find("canvas:1"), std::string::npos) << text;
  // The chemistry class still shows up even though its assignments were refused, so a denied class
  // is kept, not dropped.
  EXPECT_NE(text.find("canvas:2"), std::string::npos) << text;

  Json grades = server_->get("/api/grades").json();
  std::string gtext = grades["classes"].dump();
  EXPECT_NE(gtext.find("canvas:1"), std::string::npos) << grades.dump();

  // Every request carried the token, and only Canvas was asked.
  for (const auto& s : canvas_.seen()) {
    // Each recorded request reached the fake Canvas and no other server.
    EXPECT_EQ(s.server, "canvas");
    EXPECT_EQ(s.authorization, "Bearer tok") << s.path;
  }
}

// A saved token is not a working one: the page's "Connected" reads the
// last test or sync of the source, which a rejected token fails.
TEST_F(CanvasSyncTest, ARejectedTokenIsRecordedAsNotWorkingUntilATestWorks) {
  // The source id is taken from the saved settings, because it was never set by hand in
  // before_server.
  const std::string id = testing::load_settings()["sources"][0]["id"];
  auto check = [&] { return server_->get("/api/settings").json()["source_checks"][id]; };
  // A null check means no test or sync has run yet, which is different from a failed one.
  EXPECT_TRUE(check().is_null()) << "nothing tested yet";

  struct Case {
    const char* name;
    FakeAnswer self;
    bool ok;
  };
  // Rejected, then working, then rejected again, so each result must overwrite the last one rather
  // than stick.
  const Case cases[] = {
      {"rejected token", FakeCanvas::invalid_token(), false},
      {"working token", FakeAnswer::json(Json{{"id", 1}, {"name", "Sam"}}), true},
      {"rejected again", FakeCanvas::invalid_token(), false},
  };
  for (const auto& c : cases) {
    // Replaces what the fake answers for the user-self lookup, which the source test calls to
    // check the token.
    canvas_.on("/api/v1/users/self", c.self);
    Json tested = server_->post("/api/sources/test", Json{{"id", id}}.dump()).json();
    ASSERT_EQ(tested["ok"], c.ok) << c.name << ": " << tested.dump();
    Json recorded = check();
    EXPECT_EQ(recorded["ok"], c.ok) << c.name;
    EXPECT_EQ(recorded["message"], tested["message"]) << c.name;
    // The stored time is the pinned clock's time, so it is the same for all three cases.
    EXPECT_EQ(recorded["at"], "2026-09-20T12:00:00Z") << c.name;
  }
  // The stored-credential flag keeps its meaning; the page no longer reads it as working.
  EXPECT_EQ(server_->get("/api/settings").json()["settings"]["sources"][0]["connected"], true);

  // After the last case the token is rejected, so this sync fails; only its finished job is
  // needed, not a "done" status.
  Json job = server_->wait_job(server_->post("/api/sync", "{}").json());
  Json week = server_->get("/api/week").json();
  // When the only source fails, the failure time is recorded and the last sync time is set to the
  // same moment.
  EXPECT_EQ(week["last_sync_failed"], "2026-09-20T12:00:00Z") << "its only source failed: " << job.dump();
  EXPECT_EQ(week["last_sync"], week["last_sync_failed"]);
}

}  // namespace
}  // namespace quillmere
