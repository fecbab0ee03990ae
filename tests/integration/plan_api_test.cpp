// The plan endpoints on the real server, over the sample classes.
#include <gtest/gtest.h>

#include "quillmere/model/records.h"
#include "quillmere/settings/settings.h"
#include "quillmere/platform/clock.h"
#include "tests/support/test_support.h"

namespace quillmere {
using base::Json;
namespace {

using namespace std::chrono;

// Monday 5 October 2026, noon in New York.
const platform::TimePoint MONDAY_NOON = sys_days{year{2026} / 10 / 5} + hours{16};

class PlanApiTest : public testing::ServerTest {
 protected:
  void before_server() override { context_clock_ = &clock_; }

  testing::ScopedTimeZone zone_{"America/New_York"};
  // The server's clock; nothing it does may read another.
  testing::TestClock clock_{MONDAY_NOON};
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(PlanApiTest, BuildReadAndDownload) {
  Json empty = server_->get("/api/plan").json();
  EXPECT_EQ(empty, Json::parse(R"({"blocks":[],"unscheduled":[]})"));

  ASSERT_EQ(load_demo()["status"], "done");
  auto built = server_->post("/api/plan", "");
  ASSERT_EQ(built.status, 200) << built.body;
  Json plan = built.json();
  size_t study = 0, due = 0;
  for (const auto& b : plan["blocks"]) (b["kind"] == "due" ? due : study)++;
  EXPECT_GT(study, 0u) << plan.dump();
  EXPECT_EQ(due, 6u) << "one marker for each open sample assignment";
  EXPECT_TRUE(plan["total_minutes"].is_number_integer());
  EXPECT_TRUE(plan["unscheduled"].is_array());

  Json stored = server_->get("/api/plan").json();
  EXPECT_EQ(stored["blocks"].size(), plan["blocks"].size());
  for (size_t i = 0; i < stored["blocks"].size(); ++i)
    EXPECT_EQ(stored["blocks"][i]["id"], plan["blocks"][i]["id"]) << i;
  EXPECT_EQ(stored["unscheduled"], plan["unscheduled"]);

  auto ics = server_->get("/api/plan.ics");
  ASSERT_EQ(ics.status, 200);
  EXPECT_EQ(ics.headers["content-type"].rfind("text/calendar", 0), 0u) << ics.headers["content-type"];
  EXPECT_EQ(ics.headers["content-disposition"], "attachment; filename=\"quillmere-study-plan.ics\"");
  EXPECT_EQ(ics.body.rfind("BEGIN:VCALENDAR\r\n", 0), 0u);
  EXPECT_EQ(count(ics.body, "BEGIN:VEVENT\r\n"), plan["blocks"].size());
  EXPECT_EQ(count(ics.body, "BEGIN:VALARM\r\n"), due);
}

TEST_F(PlanApiTest, TheWeekAndThePlanFollowTheServersClock) {
  ASSERT_EQ(load_demo()["status"], "done");
  Json week = server_->get("/api/week").json();
  ASSERT_EQ(week["assignments"].size(), 6u) << week.dump();
  EXPECT_EQ(week["last_sync"], "2026-10-05T16:00:00Z");
  for (const auto& a : week["assignments"]) {
    auto due = model::parse_iso(a["due_at"].get<std::string>());
    ASSERT_TRUE(due) << a.dump();
    EXPECT_GT(*due, MONDAY_NOON) << a["title"];
    EXPECT_LT(*due, MONDAY_NOON + days{7}) << a["title"];
  }
  Json plan = server_->post("/api/plan", "").json();
  ASSERT_FALSE(plan["blocks"].empty()) << plan.dump();
  for (const auto& b : plan["blocks"])
    EXPECT_GE(model::parse_iso(b["start"].get<std::string>()), MONDAY_NOON) << b.dump();
  EXPECT_NE(server_->get("/api/plan.ics").body.find("DTSTAMP:20261005T160000Z"), std::string::npos);

  // A month on, the sample week is behind the student: nothing left to show or plan.
  clock_.set(MONDAY_NOON + days{30});
  week = server_->get("/api/week").json();
  EXPECT_EQ(week["assignments"], Json::array()) << week.dump();
  EXPECT_EQ(week["attention"], Json::array());
  plan = server_->post("/api/plan", "").json();
  EXPECT_EQ(plan["blocks"], Json::array()) << plan.dump();
}

TEST_F(PlanApiTest, AnUnreadableWindowLeavesTheStoredPlanAlone) {
  ASSERT_EQ(load_demo()["status"], "done");
  Json doc = testing::load_settings();
  doc["study"]["block_minutes"] = 600;  // nothing fits: the unscheduled list is full
  testing::save_settings(doc);
  ASSERT_EQ(server_->post("/api/plan", "").status, 200);
  Json before = server_->get("/api/plan").json();
  ASSERT_FALSE(before["unscheduled"].empty());

  for (const char* bad : {"25:00", "9:xx"}) {
    doc["study"]["windows"][1]["start"] = bad;
    doc["study"]["block_minutes"] = 45;
    testing::save_settings(doc);
    auto r = server_->post("/api/plan", "");
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.json()["detail"].get<std::string>().rfind("Study window 2 has a start time", 0), 0u) << r.body;
    EXPECT_EQ(server_->get("/api/plan").json(), before) << bad;
  }
}

Json block_with_id(const Json& plan, const std::string& id) {
  for (const auto& b : plan["blocks"])
    if (b["id"] == id) return b;
  return nullptr;
}

TEST_F(PlanApiTest, SessionsMarkedDoneOrMovedAreStoredAndKept) {
  ASSERT_EQ(load_demo()["status"], "done");
  Json plan = server_->post("/api/plan", "").json();
  // The first session that has somewhere else to go (the early ones fill every hour before they are due).
  Json block, slots;
  for (const auto& b : plan["blocks"]) {
    if (b["kind"] != "study") continue;
    slots = server_->get("/api/plan/blocks/" + b["id"].get<std::string>() + "/slots").json()["slots"];
    if (!slots.empty()) {
      block = b;
      break;
    }
  }
  ASSERT_TRUE(block.is_object()) << plan.dump();
  EXPECT_EQ(block["done"], false);
  EXPECT_EQ(block["moved"], false);
  const std::string id = block["id"];
  const std::string aid = block["assignment_id"];
  const std::string base = "/api/plan/blocks/" + id;
  const std::string target = slots.back()["start"];
  auto moved = server_->post(base + "/move", Json{{"start", target}}.dump());
  ASSERT_EQ(moved.status, 200) << moved.body;
  Json kept = block_with_id(moved.json(), id);
  EXPECT_EQ(kept["start"], target);
  EXPECT_EQ(kept["moved"], true);

  auto done = server_->post(base + "/done", R"({"done": true})");
  ASSERT_EQ(done.status, 200) << done.body;
  std::string path = "/api/assignments/" + aid;
  path.replace(path.find(':'), 1, "%3A");
  Json a = server_->get(path).json();
  EXPECT_EQ(a["minutes_done"], block["minutes"]) << "the session's minutes count as work done";

  // A reload and a rebuild both find the session where the student left it, done.
  for (const char* how : {"GET", "POST"}) {
    Json again = std::string(how) == "GET" ? server_->get("/api/plan").json() : server_->post("/api/plan", "").json();
    Json b = block_with_id(again, id);
    EXPECT_EQ(b["start"], target) << how;
    EXPECT_EQ(b["done"], true) << how;
  }
}

TEST_F(PlanApiTest, RefusedChangesSaySoAndStoreNothing) {
  ASSERT_EQ(load_demo()["status"], "done");
  Json plan = server_->post("/api/plan", "").json();
  std::vector<std::string> ids;
  for (const auto& b : plan["blocks"])
    if (b["kind"] == "study") ids.push_back(b["id"]);
  ASSERT_GE(ids.size(), 2u) << plan.dump();
  Json second;
  for (const auto& b : plan["blocks"])
    if (b["id"] == ids[1]) second = b;
  struct Case {
    const char* name;
    std::string path;
    Json body;
    int status;
    const char* detail;  // the start of the sentence
  } cases[] = {
      {"into another session", "/api/plan/blocks/" + ids[0] + "/move", Json{{"start", second["start"]}}, 422,
       "is already taken by another study session"},
      {"before now", "/api/plan/blocks/" + ids[0] + "/move", Json{{"start", "2026-10-05T08:00:00-04:00"}}, 422,
       "That time has already passed."},
      {"at night", "/api/plan/blocks/" + ids[0] + "/move", Json{{"start", "2026-10-06T03:00:00-04:00"}}, 422,
       "is outside your study hours"},
      {"start as a number", "/api/plan/blocks/" + ids[0] + "/move", Json{{"start", 5}}, 422, "Field 'start'"},
      {"done as text", "/api/plan/blocks/" + ids[0] + "/done", Json{{"done", "yes"}}, 422, "Field 'done'"},
      {"a session that is gone", "/api/plan/blocks/nothing/done", Json{{"done", true}}, 404,
       "That study session is no longer in your plan."},
      {"moving a due marker", "/api/plan/blocks/due-demo-a1/move", Json{{"start", second["start"]}}, 404,
       "That study session is no longer in your plan."},
  };
  const Json before = server_->get("/api/plan").json();
  for (const auto& c : cases) {
    auto r = server_->post(c.path, c.body.dump());
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_NE(r.json()["detail"].get<std::string>().find(c.detail), std::string::npos) << c.name << ": " << r.body;
  }
  EXPECT_EQ(server_->get("/api/plan").json(), before);
}

}  // namespace
}  // namespace quillmere
