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

}  // namespace
}  // namespace quillmere
