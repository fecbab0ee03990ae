#include "quillmere/sync/jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillmere {
using quillmere::base::Json;
using quillmere::sync::Job;
using quillmere::sync::find_job;
using quillmere::sync::run_job;
namespace {

std::shared_ptr<Job> finished(std::shared_ptr<Job> job) {
  for (int i = 0; i < 500 && job->status() == "running"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return job;
}

TEST(JobTest, LogKeepsTwoHundredAndShowsThirty) {
  Job job("sync");
  for (int i = 0; i < 250; ++i) job.step("line " + std::to_string(i), i, 250);
  Json d = job.to_dict();
  ASSERT_EQ(d["log"].size(), 30u);
  EXPECT_EQ(d["log"].front(), "line 220");
  EXPECT_EQ(d["log"].back(), "line 249");
  EXPECT_EQ(d["done"], 249);
  EXPECT_EQ(d["id"].get<std::string>().size(), 10u);
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "status", "message", "done", "total", "log", "result",
                                            "error", "started"}));
}

TEST(JobTest, EndsOnALineThatBeginsWithDone) {
  struct Case {
    const char* last_step;
    const char* final_line;
  } cases[] = {{"Done: 6 assignments", "Done: 6 assignments"}, {"Synced 6 assignments.", "Done."}};
  for (const auto& c : cases) {
    auto job = finished(run_job("sync", [&](Job& j) {
      j.step(c.last_step);
      return Json{{"n", 6}};
    }));
    Json d = job->to_dict();
    EXPECT_EQ(d["status"], "done");
    EXPECT_EQ(d["result"]["n"], 6);
    EXPECT_EQ(d["log"].back(), c.final_line) << c.last_step;
    EXPECT_EQ(find_job(job->id()), job);
  }
}

TEST(JobTest, FailureIsRecorded) {
  ::testing::internal::CaptureStderr();
  auto job = finished(run_job("sync", [](Job&) -> Json { throw std::runtime_error("Canvas is down."); }));
  ::testing::internal::GetCapturedStderr();
  Json d = job->to_dict();
  EXPECT_EQ(d["status"], "error");
  EXPECT_EQ(d["error"], "Canvas is down.");
  EXPECT_EQ(d["log"].back(), "Failed: Canvas is down.");
  EXPECT_EQ(find_job("0000000000"), nullptr);
}

}  // namespace
}  // namespace quillmere
