// Listing and cancelling jobs on the real server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "quillmere/model/records.h"
#include "tests/fakes/fake_service.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using testing::FakeReply;
namespace {

// A calendar whose events are due 1..n days after `now`.
std::string calendar(const std::string& name, int n, platform::TimePoint now) {
  std::string cal = "BEGIN:VCALENDAR\r\nX-WR-CALNAME:" + name + "\r\n";
  for (int i = 0; i < n; ++i) {
    std::string due = model::format_iso(now + std::chrono::hours(24 * (i + 1)));
    std::erase(due, '-');
    std::erase(due, ':');
    cal += "BEGIN:VEVENT\r\nUID:" + name + std::to_string(i) + "\r\nSUMMARY:" + name + " task " + std::to_string(i) +
           "\r\nDTSTART:" + due + "\r\nEND:VEVENT\r\n";
  }
  return cal + "END:VCALENDAR\r\n";
}

// Two calendar feeds: the first answers, the second takes the request and
// never answers, so a sync stays on it until it is cancelled.
class JobsApiTest : public testing::ServerTest {
 protected:
  void before_server() override { context_clock_ = &clock_; }
  void SetUp() override {
    testing::ServerTest::SetUp();
    feed_.always("GET", "/bio.ics", FakeReply::text(calendar("Bio", 2, clock_.now()), 200, "text/calendar"));
    feed_.on("GET", "/slow.ics", [this](const testing::LoggedRequest&) {
      slow_asked_ = true;
      return FakeReply::silent();
    });
    Json s = testing::load_settings();
    s["sources"] = Json::array({Json{{"type", "ics"}, {"name", "Bio"}, {"url", feed_.root() + "/bio.ics"}},
                                Json{{"type", "ics"}, {"name", "Chem"}, {"url", feed_.root() + "/slow.ics"}}});
    testing::save_settings(s);
  }
  void wait_for_slow_feed() {
    for (int i = 0; i < 1000 && !slow_asked_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(slow_asked_);
  }
  std::vector<std::string> listed_ids() {
    auto r = server_->get("/api/jobs");
    EXPECT_EQ(r.status, 200) << r.body;
    const Json listed = r.json();
    std::vector<std::string> ids;
    for (const auto& j : listed["jobs"]) ids.push_back(j["id"]);
    return ids;
  }

  testing::TestClock clock_{std::chrono::sys_days(std::chrono::year(2026) / 10 / 5) + std::chrono::hours(16)};
  testing::FakeService feed_;
  std::atomic<bool> slow_asked_{false};
};

TEST_F(JobsApiTest, ACancelledSyncEndsCancelledAndKeepsTheSchoolItFinished) {
  Json started = server_->post("/api/sync", "{}").json();
  const std::string id = started["id"];
  wait_for_slow_feed();

  // A page that comes back finds the running job, as its own record shows it.
  Json listed = server_->get("/api/jobs").json()["jobs"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["kind"], "sync");
  EXPECT_EQ(listed[0]["status"], "running");

  auto cancelled = server_->post("/api/jobs/" + id + "/cancel", "");
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  Json job = server_->wait_job(cancelled.json());
  EXPECT_EQ(job["status"], "cancelled") << job.dump();
  EXPECT_EQ(job["error"], nullptr) << job.dump();
  EXPECT_EQ(job["log"].back(), "Cancelled. What finished before it stays.") << job.dump();

  // Bio synced before the cancel: its rows stay.
  Json week = server_->get("/api/week").json();
  ASSERT_EQ(week["assignments"].size(), 2u) << week.dump();
  for (const auto& a : week["assignments"]) EXPECT_EQ(a["title"].get<std::string>().rfind("Bio task", 0), 0u);

  // Cancelling again answers the ended record unchanged.
  auto again = server_->post("/api/jobs/" + id + "/cancel", "");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.json(), server_->get("/api/jobs/" + id).json());
}

TEST_F(JobsApiTest, TheListHoldsJobsEndedWithinTheHour) {
  Json s = testing::load_settings();
  s["sources"] = Json::array();  // the sample classes alone: nothing slow
  testing::save_settings(s);
  Json first = server_->wait_job(server_->post("/api/demo", "").json());
  ASSERT_EQ(first["status"], "done") << first.dump();
  EXPECT_EQ(listed_ids(), std::vector<std::string>{first["id"]});
  clock_.advance(std::chrono::minutes(59));
  EXPECT_EQ(listed_ids(), std::vector<std::string>{first["id"]});
  clock_.advance(std::chrono::minutes(2));
  EXPECT_TRUE(listed_ids().empty());
  // Still there to be asked for by its id.
  EXPECT_EQ(server_->get("/api/jobs/" + first["id"].get<std::string>()).status, 200);
}

TEST_F(JobsApiTest, CancellingAnUnknownJobSaysSo) {
  auto r = server_->post("/api/jobs/0000000000/cancel", "");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json()["detail"],
            "That job isn't known any more: it ended a while ago or Quillmere was restarted.");
}

}  // namespace
}  // namespace quillmere
