/*
 * Tests Job and JobRunner. Job records steps, notes, results and failures into a dictionary.
 * JobRunner runs work functions off the calling thread and hands back shared Job handles. It
 * reuses a running job for some kinds, lets two AI jobs of a kind run at once and queues the rest,
 * honours cancel and stop, and keeps a bounded set of finished jobs. Tests poll a job's status, or
 * wait on flags and condition variables, instead of joining threads. Each test builds its own
 * runner and stops or releases its work before the locals that work reads go away.
 */
#include "quillmere/sync/jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "quillmere/ai/llm.h"
#include "quillmere/base/errors.h"
#include "quillmere/platform/http_client.h"
#include "quillmere/sources/adapter.h"
#include "quillmere/store/sqlite.h"
#include "tests/fakes/fake_service.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using quillmere::sync::Job;
using quillmere::sync::JobRunner;
using quillmere::sync::JobWork;
namespace {

// Polls every 10 ms for at most 500 rounds, about five seconds, then returns the job whether or
// not it has left running. A hung job therefore shows up as a failed status check rather than a
// hung test.
std::shared_ptr<Job> finished(std::shared_ptr<Job> job) {
  for (int i = 0; i < 500 && job->status() == "running"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return job;
}

TEST(JobTest, LogKeepsTwoHundredAndShowsThirty) {
  Job job("sync");
  // Each step passes its index and a total of 250.
  for (int i = 0; i < 250; ++i) job.step("line " + std::to_string(i), i, 250);
  Json d = job.to_dict();
  // Only the last 30 of the 250 lines are shown, 220 through 249.
  ASSERT_EQ(d["log"].size(), 30u);
  EXPECT_EQ(d["log"].front(), "line 220");
  EXPECT_EQ(d["log"].back(), "line 249");
  // done holds the count from the last step, 249.
  EXPECT_EQ(d["done"], 249);
  EXPECT_EQ(d["id"].get<std::string>().size(), 10u);
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  // The key order of to_dict is fixed, and walking the object checks it.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "status", "message", "done", "total", "log", "result",
                                            "error", "started"}));
}

TEST(JobTest, EndsOnALineThatBeginsWithDone) {
  struct Case {
    const char* last_step;
    const char* final_line;
  } cases[] = {{"Done: 6 assignments", "Done: 6 assignments"}, {"Synced 6 assignments.", "Done."}};
  JobRunner runner;
  for (const auto& c : cases) {
    auto job = finished(runner.run("sync", [&](Job& j) {
      j.step(c.last_step);
      return Json{{"n", 6}};
    }));
    Json d = job->to_dict();
    EXPECT_EQ(d["status"], "done");
    EXPECT_EQ(d["result"]["n"], 6);
    EXPECT_EQ(d["log"].back(), c.final_line) << c.last_step;
    // find returns the same shared pointer that run handed out.
    EXPECT_EQ(runner.find(job->id()), job);
  }
}

TEST(JobTest, FailureIsRecorded) {
  JobRunner runner;
  ::testing::internal::CaptureStderr();
  auto job = finished(runner.run("sync", [](Job&) -> Json { throw std::runtime_error("Canvas is down."); }));
  ::testing::internal::GetCapturedStderr();
  Json d = job->to_dict();
  EXPECT_EQ(d["status"], "error");
  EXPECT_EQ(d["error"], "Canvas is down.");
  EXPECT_EQ(d["log"].back(), "Failed: Canvas is down.");
  // An id the runner never issued finds nothing.
  EXPECT_EQ(runner.find("0000000000"), nullptr);
}

TEST(JobTest, FailuresReadAsSentences) {
  const std::string unexpected =
      "Something unexpected went wrong; try again, and restart Quillmere if it keeps happening. (";
  // The JSON library's own text for this error is taken by causing the error here, so the expected
  // sentence does not depend on the library's wording.
  std::string json_text;
  try {
    (void)Json(nullptr).get<std::string>();
  } catch (const std::exception& e) {
    json_text = e.what();
  }
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string shown;
  } cases[] = {
      {"our own sentence", [] { throw base::AdapterError("Canvas is down."); }, "Canvas is down."},
      {"the AI client's sentence", [] { throw ai::LLMError("The AI provider rejected the key."); },
       "The AI provider rejected the key."},
      {"a school's answer", [] { throw sources::StatusError(403, "Canvas answered HTTP 403 for /x."); },
       "Canvas answered HTTP 403 for /x."},
      {"JSON library text", [] { (void)Json(nullptr).get<std::string>(); }, unexpected + json_text + ")"},
      {"SQLite text", [] { throw store::DBError("database is locked", 5); }, unexpected + "database is locked)"},
      {"standard library text", [] { throw std::out_of_range("map::at"); }, unexpected + "map::at)"},
  };
  // Adapter, AI-client and status errors are shown exactly as thrown. JSON-library,
  // standard-library and store::DBError texts are wrapped in the unexpected-error sentence, with
  // their own text in parentheses.
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    JobRunner runner;
    auto job = finished(runner.run("demo", [&](Job&) -> Json {
      c.raise();
      return nullptr;
    }));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(job->to_dict()["error"], c.shown) << c.name;
    EXPECT_EQ(job->message().find("Error)"), std::string::npos) << c.name;
  }
}

TEST(JobTest, ANoteIsShownWithoutEndingTheJob) {
  Job job("study");
  job.step("Writing your notes\u2026");
  // After a stop request, a note still goes through and replaces the message, while the next step
  // throws JobStopped.
  job.request_stop();
  EXPECT_NO_THROW(job.note("The AI service is busy; trying again in 6 s\u2026"));
  EXPECT_EQ(job.message(), "The AI service is busy; trying again in 6 s\u2026");
  EXPECT_THROW(job.step("Next"), sync::JobStopped);
  job.fail("The AI provider rejected the key.");
  // Once the job has failed, a note no longer replaces the failure line.
  job.note("The AI service is busy; trying again in 3 s\u2026");
  EXPECT_EQ(job.message(), "Failed: The AI provider rejected the key.") << "an ended job keeps its last line";
}

// A job that steps until it is stopped (or ten seconds pass), reading
// `owned` on every step; `started` turns true at its first step.
JobWork stepping(const int* owned, std::atomic<bool>& started) {
  // The lambda keeps the raw pointer, so the caller must keep *owned alive until the job has
  // ended.
  return [owned, &started](Job& j) -> Json {
    for (int i = 0; i < 10000; ++i) {
      j.step("tick " + std::to_string(*owned));
      started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
  };
}

// Waits at most 1000 rounds of 10 ms, about ten seconds, and returns even if the flag never turns
// true.
void wait_until(const std::atomic<bool>& flag) {
  for (int i = 0; i < 1000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(JobRunnerTest, OneJobAtATimeForTheKindsThatAskForIt) {
  struct Case {
    const char* kind;
    bool shared;
  } cases[] = {{"sync", true}, {"grades", true}, {"process", true}, {"demo", false}, {"enrich", false}};
  for (const auto& c : cases) {
    JobRunner runner;
    int owned = 1;
    std::atomic<bool> started{false};
    auto first = runner.run(c.kind, stepping(&owned, started));
    auto second = runner.run(c.kind, [](Job&) -> Json { return nullptr; });
    EXPECT_EQ(first->id() == second->id(), c.shared) << c.kind;
    // stop ends the stepping job before owned goes out of scope at the end of the iteration.
    runner.stop();
    EXPECT_NE(first->status(), "running") << c.kind;
  }
}

TEST(JobRunnerTest, FinishedJobsAreKeptUpToTheBoundOldestDroppedFirst) {
  ::testing::internal::CaptureStderr();
  // The runner keeps at most 3 finished jobs. After six finished demo runs, the next run prunes,
  // so done[0] and done[2] are gone while done[4] and last remain.
  JobRunner runner(3);
  int owned = 1;
  std::atomic<bool> started{false};
  auto running = runner.run("enrich", stepping(&owned, started));
  std::vector<std::shared_ptr<Job>> done;
  for (int i = 0; i < 5; ++i) done.push_back(finished(runner.run("demo", [](Job&) -> Json { return 1; })));
  auto last = finished(runner.run("demo", [](Job&) -> Json { return 1; }));
  runner.run("demo", [](Job&) -> Json { return 1; });  // drops what the bound no longer holds
  EXPECT_EQ(runner.find(done[0]->id()), nullptr);
  EXPECT_EQ(runner.find(done[2]->id()), nullptr);
  EXPECT_EQ(runner.find(done[4]->id()), done[4]);
  EXPECT_EQ(runner.find(last->id()), last);
  EXPECT_EQ(runner.find(running->id()), running) << "a running job is never dropped";
  // What can remain is the running enrich job, the kept finished ones and the newest demo run.
  EXPECT_LE(runner.size(), 5u);
  runner.stop();
  ::testing::internal::GetCapturedStderr();
}

TEST(JobRunnerTest, StopEndsRunningJobsAndWaitsForThem) {
  ::testing::internal::CaptureStderr();
  JobRunner runner;
  auto owned = std::make_unique<int>(7);
  std::atomic<bool> started{false};
  auto job = runner.run("sync", stepping(owned.get(), started));
  // Waiting for the first step makes stop meet a job that is really running, not one that has not
  // started yet.
  wait_until(started);
  // stop returns only after the job's thread has ended, and the reset on the next line relies on
  // that.
  runner.stop();
  owned.reset();  // a job still running would now read freed memory
  EXPECT_EQ(job->status(), "error");
  // A job ended by stop counts as an error and carries the stopping sentence.
  EXPECT_EQ(job->to_dict()["error"], "Quillmere is stopping.");
  // The runner takes work again after a stop.
  EXPECT_EQ(finished(runner.run("sync", [](Job&) -> Json { return 2; }))->status(), "done");
  ::testing::internal::GetCapturedStderr();
}

TEST(JobRunnerTest, AiJobsOfOneKindQueueBehindTwoRunning) {
  struct Case {
    const char* kind;
    const char* waiting;
  } cases[] = {{"summarize", "Waiting for another summary to finish\u2026"},
               {"study", "Waiting for another set of notes to finish\u2026"},
               {"practice", "Waiting for another practice set to finish\u2026"}};
  for (const auto& c : cases) {
    JobRunner runner;
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    int in_work = 0, most = 0;
    // Each call counts itself in, records the most calls seen at once, wakes the test and then
    // blocks until release. A third call running at the same time would raise most to 3.
    auto work = [&](Job&) -> Json {
      std::unique_lock lock(mu);
      most = std::max(most, ++in_work);
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      --in_work;
      return 1;
    };
    std::vector<std::shared_ptr<Job>> jobs;
    for (int i = 0; i < 5; ++i) jobs.push_back(runner.run(c.kind, work));
    {
      std::unique_lock lock(mu);
      // Waits up to ten seconds for two calls to be inside the work.
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return in_work == 2; });
    }
    // The three jobs beyond the first two report running but show only the waiting line.
    for (size_t i = 2; i < jobs.size(); ++i) {
      EXPECT_EQ(jobs[i]->status(), "running") << c.kind;
      EXPECT_EQ(jobs[i]->message(), c.waiting) << c.kind;
    }
    // Other kinds are not held up by the queue.
    EXPECT_EQ(finished(runner.run("enrich", [](Job&) -> Json { return 2; }))->status(), "done") << c.kind;
    {
      // release is set under the lock and notified after the lock is dropped, so no waiting call
      // misses it.
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    for (const auto& job : jobs) EXPECT_EQ(finished(job)->status(), "done") << c.kind;
    // The lock is taken before most is read because the job threads wrote it.
    std::lock_guard lock(mu);
    EXPECT_EQ(most, 2) << c.kind;
  }
}

TEST(JobRunnerTest, StopEndsQueuedJobsWithoutRunningThem) {
  ::testing::internal::CaptureStderr();
  JobRunner runner;
  int owned = 1;
  std::atomic<bool> started{false}, also_started{false}, ran{false};
  // Two summarize jobs take both slots, so the third one waits in the queue.
  runner.run("summarize", stepping(&owned, started));
  runner.run("summarize", stepping(&owned, also_started));
  auto queued = runner.run("summarize", [&](Job&) -> Json {
    ran = true;
    return 1;
  });
  // stop ends the queued job without ever running its work, so ran stays false.
  runner.stop();
  EXPECT_EQ(queued->status(), "error");
  EXPECT_EQ(queued->to_dict()["error"], "Quillmere is stopping.");
  EXPECT_FALSE(ran);
  ::testing::internal::GetCapturedStderr();
}

TEST(JobRunnerTest, StopEndsATransferTheJobIsWaitingOn) {
  ::testing::internal::CaptureStderr();
  testing::FakeService school;
  std::atomic<bool> asked{false};
  // The handler notes the request and never answers, which leaves the job sitting inside the
  // transfer.
  school.on("GET", "/slow", [&](const testing::LoggedRequest&) {
    asked = true;
    return testing::FakeReply::silent();
  });
  JobRunner runner;
  auto job = runner.run("sync", [&](Job&) -> Json {
    // The 120 s timeout is far beyond the 30 s the test allows, so only stop can end the transfer
    // in time.
    return platform::http_send({.url = school.root() + "/slow", .timeout = std::chrono::seconds(120)}).stopped();
  });
  // stop is called only after the server has seen the request.
  wait_until(asked);
  ASSERT_TRUE(asked);
  auto began = std::chrono::steady_clock::now();
  runner.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  EXPECT_EQ(job->to_dict()["error"], "Quillmere is stopping.");
  ::testing::internal::GetCapturedStderr();
}

// A job of `kind` that stores one piece of work, then holds its second step
// until released (the step under way), then would store another.
struct HeldWork {
  // mu guards every field below. holding tells the test that piece 1 is stored, and release lets
  // the held step go on.
  std::mutex mu;
  std::condition_variable cv;
  bool holding = false;
  bool release = false;
  std::vector<int> stored;

  JobWork work() {
    // The lambda captures this, so the HeldWork must outlive the job.
    return [this](Job& j) -> Json {
      j.step("First piece");
      {
        std::unique_lock lock(mu);
        stored.push_back(1);
        holding = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        stored.push_back(2);  // the step under way finishes
      }
      // After a cancel, the test expects the job to end at this step, which leaves 3 unstored.
      j.step("Third piece");
      std::lock_guard lock(mu);
      stored.push_back(3);
      return Json{{"pieces", 3}};
    };
  }
  void wait_holding() {
    std::unique_lock lock(mu);
    // The wait is bounded at ten seconds, so a job that never reaches the hold fails the test
    // rather than hanging it.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return holding; });
  }
  void let_go() {
    {
      std::lock_guard lock(mu);
      // release is set under the lock and notified after the lock is released.
      release = true;
    }
    cv.notify_all();
  }
};

TEST(JobRunnerTest, CancelEndsAfterTheStepUnderWayAndKeepsWhatItFinished) {
  for (const char* kind : {"sync", "process", "study", "practice", "summarize", "demo"}) {
    JobRunner runner;
    HeldWork held;
    auto job = runner.run(kind, held.work());
    held.wait_holding();
    // cancel returns the job it found.
    EXPECT_EQ(runner.cancel(job->id()), job) << kind;
    // The step under way is not cut off: the job still runs, and says it will stop.
    EXPECT_EQ(job->status(), "running") << kind;
    EXPECT_EQ(job->message(), "Cancelling after the step under way\u2026") << kind;
    held.let_go();
    Json d = finished(job)->to_dict();
    EXPECT_EQ(d["status"], "cancelled") << kind;
    EXPECT_EQ(d["error"], nullptr) << kind;
    EXPECT_EQ(d["log"].back(), "Cancelled. What finished before it stays.") << kind;
    std::lock_guard lock(held.mu);
    // The lock is taken because the job thread wrote stored.
    EXPECT_EQ(held.stored, (std::vector<int>{1, 2})) << kind << ": the later step ran";
  }
}

TEST(JobRunnerTest, CancelAnswersWhatTheJobIsNow) {
  struct Case {
    const char* name;
    const char* kind;
    const char* status_after;  // nullptr: the job is unknown
  } cases[] = {{"waiting its turn", "practice", "cancelled"},
               {"already done", "sync", "done"},
               {"already failed", "process", "error"},
               {"unknown", "sync", nullptr}};
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    JobRunner runner;
    int owned = 1;
    std::atomic<bool> a{false}, b{false}, ran{false};
    // A ten-character id that no case registers, kept as it is for the unknown case.
    std::string id = "0000000000";
    std::string name = c.name;
    if (name == "waiting its turn") {
      // Two stepping practice jobs fill both slots, so the third waits its turn and is the one
      // that gets cancelled.
      runner.run(c.kind, stepping(&owned, a));
      runner.run(c.kind, stepping(&owned, b));
      id = runner.run(c.kind, [&](Job&) -> Json {
        ran = true;
        return 1;
      })->id();
    } else if (name == "already done") {
      id = finished(runner.run(c.kind, [](Job&) -> Json { return 1; }))->id();
    } else if (name == "already failed") {
      id = finished(runner.run(c.kind, [](Job&) -> Json { throw std::runtime_error("Canvas is down."); }))->id();
    }
    // This snapshot, taken before the cancel, shows that an ended job is left exactly as it was.
    Json before = runner.find(id) ? runner.find(id)->to_dict() : Json();
    auto job = runner.cancel(id);
    if (!c.status_after) {
      EXPECT_EQ(job, nullptr) << c.name;
    } else {
      ASSERT_NE(job, nullptr) << c.name;
      EXPECT_EQ(job->status(), c.status_after) << c.name;
      if (job->status() != "cancelled") {
        EXPECT_EQ(job->to_dict(), before) << c.name << ": an ended job is unchanged";
      }
    }
    // stop ends the stepping jobs while owned and the flags they read still exist.
    runner.stop();
    EXPECT_FALSE(ran) << c.name << ": a cancelled job that waited its turn never runs";
    ::testing::internal::GetCapturedStderr();
  }
}

TEST(JobRunnerTest, RecentHoldsRunningJobsAndThoseEndedWithinTheHour) {
  // The test clock stays at a fixed point and moves only when advanced, so the one-hour edge can
  // be hit exactly.
  testing::TestClock clock(platform::TimePoint{} + std::chrono::hours(24 * 365 * 56));
  // The runner uses the default bound and reads end times from this clock.
  JobRunner runner(JobRunner::KEEP_FINISHED, clock);
  auto old_one = finished(runner.run("sync", [](Job&) -> Json { return 1; }));
  // 3600 - 59*60 is 60 s.
  clock.advance(std::chrono::seconds(3600 - 59 * 60));  // one minute after it ended
  auto recent_one = finished(runner.run("demo", [](Job&) -> Json { return 1; }));
  HeldWork held;
  auto running = runner.run("study", held.work());
  held.wait_holding();
  // old_one ended 60 + 3541 = 3601 s ago and recent_one 3541 s ago, one on each side of the hour.
  clock.advance(std::chrono::seconds(59 * 60 + 1));  // the first ended an hour and a second ago
  std::vector<std::string> ids;
  for (const auto& j : runner.recent()) ids.push_back(j->id());
  EXPECT_EQ(ids, (std::vector<std::string>{recent_one->id(), running->id()}));
  clock.advance(std::chrono::hours(5));
  ids.clear();
  for (const auto& j : runner.recent()) ids.push_back(j->id());
  EXPECT_EQ(ids, (std::vector<std::string>{running->id()})) << "a running job is listed however long it runs";
  // The job is released and waited for so it does not outlive held, whose mutex and vector it
  // uses.
  held.let_go();
  finished(running);
}

}  // namespace
}  // namespace quillmere
