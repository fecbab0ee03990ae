// The background scheduler on a settable clock: ticks are called directly,
// and the thread runs with waits short enough never to be waited out.
#include "quillmere/sync/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "quillmere/platform/clock.h"
#include "quillmere/settings/settings.h"
#include "quillmere/study/study.h"
#include "quillmere/sync/process.h"
#include "quillmere/sync/sync.h"
#include "tests/fakes/fake_ai.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using quillmere::model::Assignment;
using quillmere::store::DB;
using quillmere::sync::Scheduler;
using quillmere::sync::SchedulerOptions;
using testing::FakeAiServer;
using testing::FakeReply;
namespace {
using namespace std::chrono_literals;

// A fixed instant every test's clock starts from; the calendar's due times fall on the following
// day, so all ten assignments land inside the window that assignments_due(7) reads.
const platform::TimePoint NOW = std::chrono::sys_days{std::chrono::September / 7 / 2026} + std::chrono::hours(12);

// Returns the content of the first message whose role is "user" in a logged chat request. With no
// such message it returns an empty string, which contains no failing title, so the handler answers
// normally.
std::string user_text(const testing::LoggedRequest& r) {
  for (const auto& m : r.body["messages"])
    if (m["role"] == "user") return m["content"];
  return "";
}

// Ten assignments, "Work 0" due soonest.
std::string calendar(int n) {
  // Builds an iCalendar text with CRLF line ends. Event i gets UID "wi", summary "Work i task" and
  // a due hour of 10 + i, so event 0 is the soonest.
  std::string out = "BEGIN:VCALENDAR\r\nX-WR-CALNAME:Biology\r\n";
  for (int i = 0; i < n; ++i) {
    char due[32];
    // The %02d keeps the hour two digits wide: i = 3 yields hour 13, written as 130000.
    std::snprintf(due, sizeof due, "20260908T%02d0000Z", 10 + i);
    out += "BEGIN:VEVENT\r\nUID:w" + std::to_string(i) + "\r\nSUMMARY:Work " + std::to_string(i) +
           " task\r\nDTSTART:" + due + "\r\nEND:VEVENT\r\n";
  }
  return out + "END:VCALENDAR\r\n";
}

// Each test gets a data folder and a settable clock wired into the context. A fake feed always
// serves the ten-event calendar. A fake chat server replies with a reading summary, or with a 500
// error for any request naming a title in failing_.
class SchedulerTest : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    // Points the context at clock_, so set() and advance() move the time every tick sees.
    context_clock_ = &clock_;
    // Called at both set-up and tear-down, so no override outlives the test that made it.
    study::reset_overrides();
    db_ = &context().db;
    feed_.always("GET", "/cal.ics", FakeReply::text(calendar(10), 200, "text/calendar"));
    // The handler runs on the fake server's thread, so it reads failing_ only under mu_; tests
    // take the same lock to fill it.
    ai_.on("POST", "/v1/chat/completions", [this](const testing::LoggedRequest& r) {
      const std::string u = user_text(r);
      std::lock_guard lock(mu_);
      // A title matching anywhere in the user message turns the reply into a 500. Otherwise the
      // reply carries kind "reading", which get_assignment(...)->kind later checks.
      for (const auto& title : failing_)
        if (u.find(title) != std::string::npos)
          return FakeReply::json({{"error", {{"message", "the model fell over"}}}}, 500);
      return FakeReply::json(FakeAiServer::completion(R"({"tldr": "Short.", "kind": "reading"})"));
    });
    // Every test starts from the defaults, with the Bio ICS source and the fake model, and no
    // automation keys set.
    save(Json::object());
  }
  void TearDown() override {
    study::reset_overrides();
    DataFolderTest::TearDown();
  }

  // Starts from DEFAULT_SETTINGS and fills in the sources, the model and the cloud, all pointing
  // at the fakes. It returns what save_settings returns, so a test can edit the result and save it
  // again.
  Json save(const Json& automation, Json sources = nullptr) {
    Json s = settings::DEFAULT_SETTINGS();
    s["sources"] = sources.is_null()
                       ? Json::array({Json{{"type", "ics"}, {"name", "Bio"}, {"url", feed_.root() + "/cal.ics"}}})
                       : sources;
    s["llm"] = {{"preset", "custom"}, {"base_url", ai_.base_url()}, {"api_key", "k"}, {"model", "m"}};
    s["cloud"] = {{"url", ai_.root()}};
    // Keys are merged one at a time into s["auto"], so any automation key a test leaves out keeps
    // its default value.
    for (auto it = automation.begin(); it != automation.end(); ++it) s["auto"][it.key()] = it.value();
    return testing::save_settings(s);
  }
  // Options whose sync is the real one, counted.
  SchedulerOptions counted() {
    SchedulerOptions o;
    // Wraps the real sync_sources and bumps syncs_ before running it, so a sync that throws is
    // still counted.
    o.sync = [this](const Json& settings, const sync::Context& ctx) {
      ++syncs_;
      return sync::sync_sources(settings, ctx, nullptr);
    };
    return o;
  }
  size_t syncs() const { return syncs_; }
  // The last background sync's stamp; nullopt when none was written.
  std::optional<std::string> stamp() {
    // An empty stored value counts as no stamp, so tests that reset the key to "" read as never
    // synced.
    auto text = db_->get_meta(sync::LAST_SYNC_KEY);
    return text && !text->empty() ? text : std::nullopt;
  }
  // IDs of the assignments returned by assignments_due(7) that have a non-null summary.
  std::set<std::string> summarised() {
    std::set<std::string> out;
    for (const auto& a : db_->assignments_due(7))
      if (!a.summary.is_null()) out.insert(a.id);
    return out;
  }
  // A half-open range: ids(0, 8) is ics:w0 through ics:w7, the IDs the calendar's UIDs become once
  // synced.
  static std::set<std::string> ids(int from, int to) {
    std::set<std::string> out;
    for (int i = from; i < to; ++i) out.insert("ics:w" + std::to_string(i));
    return out;
  }
  void advance(std::chrono::minutes by) { clock_.advance(by); }

  // The context's clock: nothing the scheduler does may read any other.
  testing::TestClock clock_{NOW};
  DB* db_ = nullptr;
  // Guards failing_ between the test thread and the fake server's handler thread.
  std::mutex mu_;
  std::set<std::string> failing_;
  size_t syncs_ = 0;
  // Last: they stop serving before what their handlers use goes away.
  testing::FakeService feed_;
  FakeAiServer ai_;
};

TEST_F(SchedulerTest, TheIntervalComesFromTheSettingsAtEveryTick) {
  struct Case {
    const char* name;
    std::optional<Json> sync_minutes;  // nullopt: the key is left out
    std::vector<std::pair<int, bool>> ticks;  // minutes after the start, whether that tick syncs
  } cases[] = {
      {"absent means every 30 minutes", std::nullopt, {{0, true}, {1, false}, {29, false}, {30, true}, {31, false}}},
      {"0 never syncs", Json(0), {{0, false}, {60, false}, {6000, false}}},
      {"null never syncs", Json(nullptr), {{0, false}, {60, false}}},
      {"5 minutes", Json(5), {{0, true}, {4, false}, {5, true}}},
  };
  // Each case builds a fresh Scheduler after saving its settings, so no case inherits another's
  // timing.
  for (const auto& c : cases) {
    db_->set_meta(sync::LAST_SYNC_KEY, "");  // each case starts as if never synced
    // With decoding off, the model is never called, so only syncs are being measured.
    Json automation{{"decode_new", false}};
    if (c.sync_minutes) automation["sync_minutes"] = *c.sync_minutes;
    save(automation);
    Scheduler scheduler(context(), counted());
    for (const auto& [minute, syncs] : c.ticks) {
      // The clock is set rather than advanced, so each minute is counted from NOW. In the absent
      // case, minute 29 is too soon and minute 30 syncs again.
      clock_.set(NOW + std::chrono::minutes(minute));
      const size_t before = this->syncs();
      scheduler.tick();
      EXPECT_EQ(this->syncs() - before, syncs ? 1u : 0u) << c.name << " at minute " << minute;
    }
    // A stamp exists exactly when the first tick synced; cases that never sync leave it empty.
    EXPECT_EQ(stamp().has_value(), c.ticks.front().second) << c.name;
  }
}

// The scheduler is built before the settings change. At minute 5 the old 30-minute interval has
// not passed, but once 5 is saved, the same minute is enough. This shows the interval is read on
// every tick.
TEST_F(SchedulerTest, ANewIntervalTakesEffectWithoutARestart) {
  Scheduler scheduler(context(), counted());
  save(Json{{"decode_new", false}});
  scheduler.tick();
  EXPECT_EQ(syncs(), 1u);
  advance(5min);
  scheduler.tick();
  EXPECT_EQ(syncs(), 1u) << "30 minutes have not passed";
  save(Json{{"decode_new", false}, {"sync_minutes", 5}});
  scheduler.tick();
  EXPECT_EQ(syncs(), 2u);
}

// A demo-only source: the tick writes no "last_sync" meta, stores no assignments and sends no
// chat.
TEST_F(SchedulerTest, TheSampleClassesAreNeverSyncedInTheBackground) {
  save(Json::object(), Json::array({Json{{"type", "demo"}}}));
  Scheduler scheduler(context());
  scheduler.tick();
  EXPECT_FALSE(db_->get_meta("last_sync").has_value());
  EXPECT_TRUE(db_->assignments_due(7).empty());
  EXPECT_TRUE(ai_.chats().empty());
}

// All ten assignments are stored and PLAN_UNSCHEDULED_KEY is written, yet no request reaches the
// model.
TEST_F(SchedulerTest, WithoutDecodingItSyncsAndPlansButAsksTheModelNothing) {
  save(Json{{"decode_new", false}});
  Scheduler scheduler(context(), counted());
  scheduler.tick();
  EXPECT_EQ(syncs(), 1u);
  EXPECT_EQ(db_->assignments_due(7).size(), 10u);
  EXPECT_TRUE(db_->get_meta(sync::PLAN_UNSCHEDULED_KEY).has_value()) << "the plan was rebuilt";
  EXPECT_TRUE(ai_.chats().empty());
  EXPECT_TRUE(summarised().empty());
}

// Default options: the first tick summarises only the eight soonest by due time. Thirty minutes
// later the next sync reads the other two, and the total of ten chats shows the first eight are
// not asked again.
TEST_F(SchedulerTest, TenNewAssignmentsAreReadEightNowAndTwoAtTheNextSync) {
  Scheduler scheduler(context());
  scheduler.tick();
  EXPECT_EQ(summarised(), ids(0, 8)) << "the eight soonest";
  EXPECT_EQ(ai_.chats().size(), 8u);
  EXPECT_EQ(db_->get_assignment("ics:w0")->kind, "reading");
  advance(30min);
  scheduler.tick();
  EXPECT_EQ(summarised(), ids(0, 10));
  EXPECT_EQ(ai_.chats().size(), 10u);
}

TEST_F(SchedulerTest, WorkThatKeepsFailingDoesNotHoldUpTheRest) {
  // The eight soonest always fail; the two after them must still be read.
  {
    std::lock_guard lock(mu_);  // the fake engine's handler reads it under the same lock
    for (int i = 0; i < 8; ++i) failing_.insert("Work " + std::to_string(i) + " task");
  }
  Scheduler scheduler(context());
  scheduler.tick();
  // Nothing is summarised at the first tick, so w8 and w9 were not tried then either: the eight
  // failed attempts used up the first tick's eight.
  EXPECT_TRUE(summarised().empty());
  advance(30min);
  scheduler.tick();
  EXPECT_EQ(summarised(), ids(8, 10)) << "tried first at the next sync";
}

// The preset is changed in the returned document and saved again. The sync is replaced by a lambda
// that stores eight classroom rows due ahead of the two ICS rows.
TEST_F(SchedulerTest, WorkThePolicyForbidsDoesNotUseUpTheEight) {
  // A provider that trains on what it is sent, and classroom work due first.
  Json doc = save(Json::object());
  doc["llm"]["preset"] = "gemini";
  testing::save_settings(doc);
  std::vector<Assignment> classroom;
  for (int i = 0; i < 8; ++i) {
    Assignment a;
    a.id = "google_classroom:c" + std::to_string(i);
    a.source = "google_classroom";
    a.title = "Classroom " + std::to_string(i);
    // Single-digit i gives hours 00 to 07, all earlier than the ICS rows' due time, so by due
    // order the classroom rows would come first.
    a.due_at = "2026-09-08T0" + std::to_string(i) + ":00:00Z";
    classroom.push_back(a);
  }
  SchedulerOptions options;
  options.sync = [&](const Json&, const sync::Context& ctx) {
    DB& db = ctx.db;
    auto rows = classroom;
    db.upsert_assignments(rows, "google_classroom");
    std::vector<Assignment> mine;
    for (int i = 0; i < 2; ++i) {
      Assignment a;
      a.id = "ics:w" + std::to_string(i);
      a.source = "ics";
      a.title = "Work " + std::to_string(i) + " task";
      a.due_at = "2026-09-09T10:00:00Z";
      mine.push_back(a);
    }
    db.upsert_assignments(mine, "ics");
    return Json::object();
  };
  Scheduler scheduler(context(), options);
  scheduler.tick();
  // Only the two ICS rows get summaries, and only two chats are sent: the eight forbidden rows
  // neither reached the model nor took places among the eight.
  EXPECT_EQ(summarised(), ids(0, 2));
  EXPECT_EQ(ai_.chats().size(), 2u) << "no classroom material was sent";
}

// The sync always throws. Each tick passes the exception on and leaves the stamp where it was.
TEST_F(SchedulerTest, AFailedSyncLeavesTheStampAndTheNextTickTriesAgain) {
  int calls = 0;
  SchedulerOptions options;
  options.sync = [&](const Json&, const sync::Context&) -> Json {
    ++calls;
    throw std::runtime_error("the disk is full");
  };
  // Stamps are seconds since the epoch, as started_at shows, so "1000" is long past and the
  // interval has elapsed at both ticks.
  db_->set_meta(sync::LAST_SYNC_KEY, "1000");
  Scheduler scheduler(context(), options);
  EXPECT_THROW(scheduler.tick(), std::runtime_error);
  EXPECT_EQ(stamp(), "1000");
  advance(1min);
  EXPECT_THROW(scheduler.tick(), std::runtime_error);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(stamp(), "1000");
  // After a thrown sync the start key is empty again, so it is not mistaken for a sync the process
  // died in.
  EXPECT_EQ(db_->get_meta(sync::SYNC_STARTED_KEY), "") << "a failure the process lived through is not a start left behind";
}

TEST_F(SchedulerTest, ASyncThatTookTheProcessDownIsNotRunAgainAtTheNextStart) {
  // NOW in whole seconds since the epoch, the form the scheduler writes to SYNC_STARTED_KEY.
  const std::string started_at = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(NOW.time_since_epoch()).count());
  std::optional<std::string> stored_during_sync;
  SchedulerOptions options = counted();
  auto real = options.sync;
  // Records the start key as it stands while the sync runs, before delegating to the counted real
  // sync.
  options.sync = [&](const Json& settings, const sync::Context& ctx) {
    stored_during_sync = db_->get_meta(sync::SYNC_STARTED_KEY);
    return real(settings, ctx);
  };
  save(Json{{"decode_new", false}});
  {
    // Scoped so that this scheduler is gone before the restarted one is built.
    Scheduler scheduler(context(), options);
    scheduler.tick();
  }
  ASSERT_EQ(syncs(), 1u);
  EXPECT_EQ(stored_during_sync, started_at) << "the start is on disk before the sync does anything";
  EXPECT_EQ(db_->get_meta(sync::SYNC_STARTED_KEY), "") << "a finished sync clears it";

  // What a process that died during its sync leaves: an old finished sync and a start.
  db_->set_meta(sync::LAST_SYNC_KEY, "1000");
  db_->set_meta(sync::SYNC_STARTED_KEY, started_at);
  advance(1min);
  // At NOW + 1 minute the stored start is one minute old, so no sync runs even though
  // LAST_SYNC_KEY is old. At NOW + 30 minutes the interval has passed since the start, and it
  // syncs.
  Scheduler after_restart(context(), counted());
  after_restart.tick();
  EXPECT_EQ(syncs(), 1u) << "the sync that died is not run again at once";
  advance(29min);
  after_restart.tick();
  EXPECT_EQ(syncs(), 2u) << "it is run again once the interval has passed since it started";
  EXPECT_EQ(db_->get_meta(sync::SYNC_STARTED_KEY), "");
}

TEST_F(SchedulerTest, AStopDuringABackgroundSyncEndsItAtTheNextAssignment) {
  SchedulerOptions options;
  // The thread ticks at once, and the 24-hour interval keeps it to a single tick within the test.
  options.first_tick = 0ms;
  options.interval = 24h;
  Scheduler scheduler(context(), options);
  std::thread stopper;
  std::atomic<bool> started{false}, handed{false};
  // The first summary request asks the scheduler to stop and answers only
  // once it is stopping.
  ai_.on("POST", "/v1/chat/completions", [&](const testing::LoggedRequest&) {
    if (!started.exchange(true)) {
      // Stop is called on its own thread so this handler can go on to return its reply; the test
      // joins that thread later.
      stopper = std::thread([&] { scheduler.stop(); });
      handed = true;
    }
    // Holds the reply until running() reports false, for at most about two seconds, so the tick is
    // mid-assignment when the stop lands.
    for (int i = 0; i < 2000 && scheduler.running(); ++i) std::this_thread::sleep_for(1ms);
    return FakeReply::json(FakeAiServer::completion(R"({"tldr": "Short."})"));
  });
  scheduler.start();
  // Polls for about ten seconds at most for the handler to have launched the stopper.
  for (int i = 0; i < 2000 && !handed; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(handed);
  stopper.join();
  EXPECT_EQ(ai_.chats().size(), 1u) << "no new summary after the stop";
  EXPECT_EQ(summarised().size(), 1u);
}

TEST_F(SchedulerTest, TheThreadTicksAndStopsAtOnce) {
  SchedulerOptions options;
  options.first_tick = 0ms;
  options.interval = 24h;  // stop() must not wait this out
  std::atomic<int> calls{0};
  options.sync = [&](const Json&, const sync::Context&) -> Json {
    // Only the first call throws; later calls succeed with an empty result.
    if (calls++ == 0) throw std::runtime_error("a failed tick does not end the loop");
    return Json::object();
  };
  Scheduler scheduler(context(), options);
  scheduler.start();
  scheduler.start();  // a second start while it runs does nothing
  EXPECT_TRUE(scheduler.running());
  // ticks() counts the failed tick too. The loop polls for about five seconds at most.
  for (int i = 0; i < 1000 && scheduler.ticks() < 1; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(scheduler.ticks(), 1);
  scheduler.stop();
  EXPECT_FALSE(scheduler.running());
  EXPECT_EQ(calls, 1);

  // Started again, the next tick syncs: the failed one stored nothing.
  scheduler.start();
  // ticks() keeps counting across a stop and start, so the second run is awaited at 2.
  for (int i = 0; i < 1000 && scheduler.ticks() < 2; ++i) std::this_thread::sleep_for(5ms);
  scheduler.stop();
  EXPECT_EQ(calls, 2);
  // The stamp appears only now, because the failed first tick wrote none.
  EXPECT_TRUE(stamp().has_value());

  // Stopped during its first wait, the thread ends before ticking.
  options.first_tick = 24h;
  // With a 24-hour first wait, start then stop ends the thread during its wait, before it ticks.
  Scheduler idle(context(), options);
  idle.start();
  idle.stop();
  EXPECT_EQ(idle.ticks(), 0);
}

}  // namespace
}  // namespace quillmere
