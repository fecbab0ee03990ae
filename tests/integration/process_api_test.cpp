// Processing the week through the real server, and the scheduler it starts.
#include <gtest/gtest.h>

#include <thread>

#include "quillmere/model/records.h"
#include "quillmere/platform/clock.h"
#include "quillmere/server/frame.h"
#include "quillmere/settings/settings.h"
#include "quillmere/sync/scheduler.h"
#include "tests/fakes/fake_ai.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using testing::FakeAiServer;
using testing::FakeReply;
namespace {

// Returns the content of the first user message in a logged request, or "" when there is none.
std::string user_text(const testing::LoggedRequest& r) {
  for (const auto& m : r.body["messages"])
    if (m["role"] == "user") return m["content"];
  return "";
}

class ProcessApiTest : public testing::ServerTest {
 protected:
  // Builds a calendar feed of three events from the server's own clock, so the due times always
  // land within the current week.
  void SetUp() override {
    ServerTest::SetUp();
    std::string cal = "BEGIN:VCALENDAR\r\nX-WR-CALNAME:Biology\r\n";
    for (int i = 0; i < 3; ++i) {
      // Due 1, 2 and 3 days from now: inside any week.
      std::string due = model::format_iso(server_->context().clock.now() + std::chrono::hours(24 * (i + 1)));
      // Stripping '-' and ':' turns ISO form such as YYYY-MM-DDTHH:MM:SS into the compact
      // YYYYMMDDTHHMMSS form used for DTSTART.
      std::erase(due, '-');
      std::erase(due, ':');
      cal += "BEGIN:VEVENT\r\nUID:p" + std::to_string(i) + "\r\nSUMMARY:Task " + std::to_string(i) + "\r\nDTSTART:" +
             due + "\r\nEND:VEVENT\r\n";
    }
    feed_.always("GET", "/cal.ics", FakeReply::text(cal + "END:VCALENDAR\r\n", 200, "text/calendar"));
    // Routes by the quoted key in the user prompt: flashcard requests get an empty list, notes
    // requests get a one-line note, and anything else gets a summary.
    cloud_.on("POST", "/v1/chat/completions", [](const testing::LoggedRequest& r) {
      const std::string u = user_text(r);
      if (u.find("\"flashcards\"") != std::string::npos)
        return FakeReply::json(FakeAiServer::completion(R"({"flashcards": []})"));
      if (u.find("\"notes\"") != std::string::npos)
        return FakeReply::json(FakeAiServer::completion(R"({"notes": "# N"})"));
      return FakeReply::json(FakeAiServer::completion(R"({"tldr": "Do the task.", "kind": "homework"})"));
    });
    cloud_.always("POST", "/event", FakeReply::json({{"ok", true}}));
    Json s = testing::load_settings();
    s["sources"] = Json::array({Json{{"type", "ics"}, {"name", "Bio"}, {"url", feed_.root() + "/cal.ics"}}});
    s["llm"] = {{"preset", "custom"}, {"base_url", cloud_.base_url()}, {"api_key", "k"}, {"model", "m"}};
    // The cloud entry is what makes the server post usage events to /event on the fake.
    s["cloud"] = {{"url", cloud_.root()}, {"api_key", "device-key"}};
    testing::save_settings(s);
  }
  // Counts the summary requests made over the whole test, found by the quoted "tldr" key, so a
  // later value includes earlier runs.
  size_t summaries() {
    size_t n = 0;
    for (const auto& r : cloud_.chats()) n += user_text(r).find("\"tldr\"") != std::string::npos;
    return n;
  }

  testing::FakeService feed_;
  testing::FakeCloud cloud_;
};

TEST_F(ProcessApiTest, WithoutABodyItProcessesOnceAndCountsTheRun) {
  // An empty body is accepted and treated as a run without force.
  Json started = server_->post("/api/process", "").json();
  EXPECT_EQ(started["kind"], "process");
  Json job = server_->wait_job(started);
  ASSERT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(job["message"], "Done. 3 assignments ready \u00b7 3 sets of notes.");
  EXPECT_EQ(job["result"]["summarized"], 3);
  EXPECT_EQ(job["result"]["assignments"], 3);
  EXPECT_EQ(summaries(), 3u);

  // The week's rows now carry their short versions.
  const Json week = server_->get("/api/week").json();
  ASSERT_EQ(week["assignments"].size(), 3u);
  for (const auto& row : week["assignments"]) {
    Json a = server_->get("/api/assignments/" + row["id"].get<std::string>()).json();
    EXPECT_EQ(a["summary"]["tldr"], "Do the task.") << row.dump();
  }

  // The usage counter carries the counts and nothing else.
  std::vector<testing::LoggedRequest> events;
  // The event arrives asynchronously, so this polls up to 200 times at 20 ms, about 4 s in all.
  for (int i = 0; i < 200 && events.empty(); ++i) {
    events = cloud_.requests("POST", "/event");
    if (events.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].body["event"], "processed");
  const Json& meta = events[0].body["meta"];
  // Exactly two meta keys: the counts and nothing more.
  EXPECT_EQ(meta.size(), 2u) << meta.dump();
  EXPECT_EQ(meta["assignments"], 3);
  EXPECT_EQ(meta["summarized"], 3);

  // Without force nothing is summarised again; with it everything is.
  server_->wait_job(server_->post("/api/process", "{}").json());
  EXPECT_EQ(summaries(), 3u);
  Json forced = server_->wait_job(server_->post("/api/process", R"({"force": true})").json());
  EXPECT_EQ(forced["result"]["noted"], 3);
  // A forced run summarises all three again: 3 + 3 = 6.
  EXPECT_EQ(summaries(), 6u);

  // A non-boolean force is rejected with 422 before any job starts.
  EXPECT_EQ(server_->post("/api/process", R"({"force": "yes"})").status, 422);
}

TEST_F(ProcessApiTest, TheServerStartsItsSchedulerAndStopsItWithItself) {
  EXPECT_FALSE(server_->scheduler_running());
  // The fixture's server, which runs without a scheduler, is stopped before a second server is
  // started with the scheduler enabled.
  server_.reset();
  testing::RunningServer with_scheduler("127.0.0.1", true);
  EXPECT_TRUE(with_scheduler.scheduler_running());
  with_scheduler.stop();
  EXPECT_FALSE(with_scheduler.scheduler_running());
}

}  // namespace
}  // namespace quillmere
