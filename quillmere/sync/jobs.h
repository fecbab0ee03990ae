#pragma once
// Long work runs as a Job on a thread of its own; the UI polls its record.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <map>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "quillmere/base/json.h"
#include "quillmere/platform/clock.h"

namespace quillmere::sync {
using quillmere::base::Json;

class Job {
 public:
  // `clock` stamps when the job started and ended; `about` is the id of what
  // the job works on (an assignment), so a page can find its job again.
  explicit Job(std::string kind, const platform::Clock& clock = platform::system_clock(), std::string about = "");

  const std::string& id() const { return id_; }
  const std::string& kind() const { return kind_; }
  const std::string& about() const { return about_; }

  // Sets the progress line (and counters when given) and logs it. Throws
  // JobStopped once the runner is stopping, so work ends at its next step.
  void step(const std::string& message, std::optional<int> done = std::nullopt,
            std::optional<int> total = std::nullopt);
  // Sets the progress line without the stop check: the AI client says here
  // that it waits before trying again, from any thread of the job.
  void note(const std::string& message);
  void finish(Json result);
  void fail(const std::string& message);
  // The student asked to cancel: the work stops at its next step (the step
  // under way finishes first) and the job ends "cancelled". False when the
  // job had already ended.
  bool cancel();
  bool cancel_asked() const { return cancel_asked_.load(); }
  // Ends the job "cancelled"; what its work stored before stays.
  void end_cancelled();

  // True once the job was asked to stop (its runner is stopping). The job's
  // work runs under stop_token(), so its HTTP transfers end too.
  bool stop_requested() const { return stop_.stop_requested(); }
  void request_stop() { stop_.request_stop(); }
  std::stop_token stop_token() const { return stop_.get_token(); }

  std::string status() const;
  std::string message() const;
  // When the job ended, by the clock it was made with; nullopt while it runs.
  std::optional<platform::TimePoint> ended() const;
  // The record the UI sees: the log cut to its 30 newest lines; "about" only
  // for a job about one thing.
  Json to_dict() const;

  static constexpr size_t LOG_KEEP = 200;
  static constexpr size_t LOG_SHOWN = 30;

 private:
  void step_locked(const std::string& message);
  void end_locked(const char* status);

  const platform::Clock& clock_;
  const std::string id_;
  const std::string kind_;
  const std::string about_;
  const std::string started_;
  mutable std::mutex mu_;
  std::string status_ = "running";
  std::string message_ = "Starting\u2026";
  int done_ = 0;
  int total_ = 0;
  std::deque<std::string> log_;
  Json result_ = nullptr;
  Json error_ = nullptr;
  std::optional<platform::TimePoint> ended_;
  std::atomic<bool> cancel_asked_{false};
  std::stop_source stop_;
};

// Thrown by Job::step when the runner stops; the job ends as failed.
struct JobStopped : std::runtime_error {
  JobStopped() : std::runtime_error("Quillmere is stopping.") {}
};

// What a student reads for a failure: text a library wrote (JSON, SQLite,
// the standard library) comes after a sentence, so it never stands alone;
// any other error's text is its own sentence.
std::string failure_text(const std::exception& e);

using JobWork = std::function<Json(Job&)>;

// Kinds of which only one job runs at a time: asking for another while one
// runs answers the running one. Other kinds opt in by being listed here.
inline const std::set<std::string> ONE_AT_A_TIME{"sync", "grades", "process"};

// AI kinds that queue: at most MAX_RUNNING_PER_KIND of one kind run, the rest
// wait (their record says so) without a thread of their own.
inline const std::map<std::string, std::string> QUEUED_KINDS{
    {"summarize", "summary"}, {"study", "set of notes"}, {"practice", "practice set"}};
inline constexpr size_t MAX_RUNNING_PER_KIND = 2;

// Owns the job threads and the table of jobs. Finished jobs are kept up to
// a bound and then dropped oldest first; stop() waits for every thread, so
// no job outlives what it was given.
class JobRunner {
 public:
  explicit JobRunner(size_t keep_finished = KEEP_FINISHED, const platform::Clock& clock = platform::system_clock());
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Starts `work` on a thread of its own and returns its job at once; for a
  // kind in ONE_AT_A_TIME, the running job of that kind when there is one; for
  // a kind in QUEUED_KINDS with enough running, a job that waits its turn.
  // While the runner stops, the job comes back already failed.
  std::shared_ptr<Job> run(const std::string& kind, JobWork work, const std::string& about = "");
  std::shared_ptr<Job> find(const std::string& id) const;
  // Jobs still running or waiting, and those that ended within `window` of
  // the runner's clock, oldest first.
  std::vector<std::shared_ptr<Job>> recent(std::chrono::seconds window = RECENT_WINDOW) const;
  // Asks the job to stop and end "cancelled"; one still waiting its turn ends
  // at once. The job (unchanged when it had ended), or nullptr when unknown.
  std::shared_ptr<Job> cancel(const std::string& id);
  // Asks every running job to stop and waits for all threads; jobs still
  // waiting their turn end as stopped. The runner takes new jobs again afterwards.
  void stop();
  size_t size() const;

  static constexpr size_t KEEP_FINISHED = 100;
  static constexpr std::chrono::seconds RECENT_WINDOW{3600};

 private:
  struct Entry {
    std::shared_ptr<Job> job;
    std::thread thread;  // not joinable once joined, or while the job waits its turn
    JobWork waiting;     // the work of a job that waits its turn
  };
  void reap_locked();
  void start_locked(Entry& entry, JobWork work);
  // A job of `kind` ended: the oldest one waiting of that kind starts.
  void next_locked(const std::string& kind);
  size_t running_locked(const std::string& kind) const;

  const size_t keep_finished_;
  const platform::Clock& clock_;
  mutable std::mutex mu_;
  std::vector<Entry> entries_;  // oldest first
  bool stopping_ = false;
};

}  // namespace quillmere::sync
