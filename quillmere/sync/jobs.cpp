/*
 * Runs long work as jobs, each on its own thread, and keeps the records the UI polls. A Job guards
 * its status, progress line, bounded log and result with its own mutex. JobRunner keeps the table
 * of entries under a second mutex. run() either answers a job already running, queues one, or
 * starts one through start_locked(). The thread runs the work, then ends the job under the
 * runner's lock and calls next_locked() to start a waiting job of the same kind. Every run() first
 * reaps, joining finished threads and trimming the table.
 */
#include "quillmere/sync/jobs.h"

#include <cstdio>
#include <new>
#include <system_error>
#include <optional>
#include <thread>

#include "quillmere/base/crypto.h"
#include "quillmere/base/errors.h"
#include "quillmere/base/stop.h"
#include "quillmere/grades/values.h"
#include "quillmere/model/records.h"
#include "quillmere/sources/adapter.h"
#include "quillmere/store/sqlite.h"

namespace quillmere::sync {
using quillmere::base::Json;
using quillmere::base::random_hex;
using quillmere::model::format_iso;

// Our own types are checked before the library list, so an exception matching both groups keeps
// its bare text.
std::string failure_text(const std::exception& e) {
  // Our own errors (and a school's answers) carry a sentence already.
  if (dynamic_cast<const base::Error*>(&e) || dynamic_cast<const sources::StatusError*>(&e) ||
      dynamic_cast<const grades::GradeDataError*>(&e))
    return e.what();
  const bool library_text = dynamic_cast<const base::Json::exception*>(&e) || dynamic_cast<const store::DBError*>(&e) ||
                            dynamic_cast<const std::logic_error*>(&e) || dynamic_cast<const std::system_error*>(&e) ||
                            dynamic_cast<const std::bad_alloc*>(&e);
  // Anything not in either group keeps its own text; JobStopped, a plain runtime_error, reads just
  // "Quillmere is stopping.".
  if (!library_text) return e.what();
  return std::string("Something unexpected went wrong; try again, and restart Quillmere if it keeps happening. (") +
         e.what() + ")";
}

Job::Job(std::string kind, const platform::Clock& clock, std::string about)
    : clock_(clock),
      id_(random_hex(5)),
      kind_(std::move(kind)),
      about_(std::move(about)),
      started_(format_iso(clock.now())) {}

// The caller holds mu_ and adds the closing log line itself after this.
void Job::end_locked(const char* status) {
  status_ = status;
  ended_ = clock_.now();
}

// With LOG_KEEP at 200, the 201st line pushes the oldest one out.
void Job::step_locked(const std::string& message) {
  message_ = message;
  log_.push_back(message);
  while (log_.size() > LOG_KEEP) log_.pop_front();
}

void Job::step(const std::string& message, std::optional<int> done, std::optional<int> total) {
  // The stop check comes before anything changes, so a stopped job keeps its last line and counts.
  // Counts not given keep their previous values.
  if (stop_requested()) throw JobStopped();
  std::lock_guard lock(mu_);
  if (done) done_ = *done;
  if (total) total_ = *total;
  step_locked(message);
}

void Job::note(const std::string& message) {
  std::lock_guard lock(mu_);
  // After the job ends, a late wait line from the AI client's thread is dropped, so it cannot
  // replace the final line.
  if (status_ == "running") step_locked(message);
}

void Job::finish(Json result) {
  std::lock_guard lock(mu_);
  result_ = std::move(result);
  // A closing message such as "Done. 3 assignments ready" is kept; any other is followed by
  // "Done.".
  end_locked("done");
  // The UI always ends on a line that begins with "Done".
  step_locked(message_.rfind("Done", 0) == 0 ? message_ : "Done.");
}

void Job::fail(const std::string& message) {
  std::lock_guard lock(mu_);
  end_locked("error");
  error_ = message;
  step_locked("Failed: " + message);
}

bool Job::cancel() {
  {
    std::lock_guard lock(mu_);
    if (status_ != "running") return false;
    // The exchange logs the cancelling line only on the first of repeated cancels.
    if (!cancel_asked_.exchange(true)) step_locked("Cancelling after the step under way\u2026");
  }
  // request_stop runs any registered stop callbacks on this thread; it is called after the lock is
  // released, so none of them runs under mu_.
  request_stop();
  return true;
}

void Job::end_cancelled() {
  std::lock_guard lock(mu_);
  // Set here as well, so a queued job cancelled before it started still reports cancel_asked().
  cancel_asked_ = true;
  end_locked("cancelled");
  step_locked("Cancelled. What finished before it stays.");
}

std::optional<platform::TimePoint> Job::ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

std::string Job::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

std::string Job::message() const {
  std::lock_guard lock(mu_);
  return message_;
}

Json Job::to_dict() const {
  std::lock_guard lock(mu_);
  Json log = Json::array();
  size_t skip = log_.size() > LOG_SHOWN ? log_.size() - LOG_SHOWN : 0;
  for (size_t i = skip; i < log_.size(); ++i) log.push_back(log_[i]);
  Json record{{"id", id_},       {"kind", kind_},   {"status", status_}, {"message", message_},
              {"done", done_},   {"total", total_}, {"log", log},        {"result", result_},
              {"error", error_}, {"started", started_}};
  if (!about_.empty()) record["about"] = about_;
  return record;
}

JobRunner::JobRunner(size_t keep_finished, const platform::Clock& clock)
    : keep_finished_(keep_finished), clock_(clock) {}

JobRunner::~JobRunner() { stop(); }

std::shared_ptr<Job> JobRunner::run(const std::string& kind, JobWork work, const std::string& about) {
  std::lock_guard lock(mu_);
  reap_locked();
  // The new work is dropped and the caller gets the running job instead.
  if (ONE_AT_A_TIME.count(kind))
    for (const auto& e : entries_)
      if (e.job->kind() == kind && e.job->status() == "running") return e.job;
  auto job = std::make_shared<Job>(kind, clock_, about);
  // No thread is started while stopping, but the failed job is still recorded so the caller can
  // show it.
  if (stopping_) {
    job->fail(JobStopped().what());
    entries_.push_back(Entry{job, std::thread(), nullptr});
    return job;
  }
  // With two "summarize" jobs running, a third records its waiting line and keeps its work in the
  // entry, with no thread.
  if (auto queued = QUEUED_KINDS.find(kind);
      queued != QUEUED_KINDS.end() && running_locked(kind) >= MAX_RUNNING_PER_KIND) {
    job->step("Waiting for another " + queued->second + " to finish\u2026");
    entries_.push_back(Entry{job, std::thread(), std::move(work)});
    return job;
  }
  entries_.push_back(Entry{job, std::thread(), nullptr});
  start_locked(entries_.back(), std::move(work));
  return job;
}

void JobRunner::start_locked(Entry& entry, JobWork work) {
  // The lambda holds its own shared_ptr, so the job survives being erased from the table. It
  // captures this, so the runner must outlive the thread; the destructor's stop() joins it.
  entry.thread = std::thread([this, job = entry.job, work = std::move(work)] {
    Json result;
    std::optional<std::string> failure;
    {
      base::StopScope scope(job->stop_token());
      try {
        result = work(*job);
        // Work that caught the stop at a step of its own ended early.
        if (job->stop_requested()) throw JobStopped();
      } catch (const std::exception& e) {
        failure = failure_text(e);
        // The full library text goes to stderr, while the job keeps the student-facing sentence.
        std::fprintf(stderr, "[job] %s %s failed: %s\n", job->kind().c_str(), job->id().c_str(), e.what());
      }
    }
    // The job ends under the runner's lock, so a reap that sees it ended
    // never joins a thread still waiting for that lock.
    std::lock_guard lock(mu_);
    // A cancelled job ends so however its work ended: the stop it was given
    // may surface as any error of the step under way.
    if (job->cancel_asked()) {
      // A cancel wins over a failure or a result, because the stop may surface as any error.
      job->end_cancelled();
    } else if (failure) {
      job->fail(*failure);
    } else {
      job->finish(std::move(result));
    }
    // The ended job no longer reads "running", so running_locked counts one fewer and the oldest
    // waiting job of that kind can start.
    next_locked(job->kind());
  });
}

size_t JobRunner::running_locked(const std::string& kind) const {
  size_t n = 0;
  for (const auto& e : entries_)
    if (e.job->kind() == kind && e.thread.joinable() && e.job->status() == "running") ++n;
  return n;
}

void JobRunner::next_locked(const std::string& kind) {
  if (stopping_ || !QUEUED_KINDS.count(kind) || running_locked(kind) >= MAX_RUNNING_PER_KIND) return;
  for (auto& e : entries_) {
    // Entries are oldest first, so the first match is the oldest waiting job.
    if (e.job->kind() != kind || !e.waiting) continue;
    JobWork work = std::move(e.waiting);
    e.waiting = nullptr;
    start_locked(e, std::move(work));
    return;
  }
}

// Joins the threads of finished jobs (each is past its last step) and drops
// the oldest finished jobs beyond the bound.
void JobRunner::reap_locked() {
  size_t finished = 0;
  for (auto& e : entries_) {
    if (e.job->status() == "running") continue;
    if (e.thread.joinable()) e.thread.join();
    ++finished;
  }
  // With keep_finished_ 100 and 103 finished, the three oldest finished entries are erased and
  // running ones are skipped.
  for (auto it = entries_.begin(); finished > keep_finished_ && it != entries_.end();) {
    if (it->job->status() != "running") {
      it = entries_.erase(it);
      --finished;
    } else {
      ++it;
    }
  }
}

std::shared_ptr<Job> JobRunner::find(const std::string& id) const {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_)
    if (e.job->id() == id) return e.job;
  return nullptr;
}

std::vector<std::shared_ptr<Job>> JobRunner::recent(std::chrono::seconds window) const {
  const auto since = clock_.now() - window;
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<Job>> out;
  for (const auto& e : entries_) {
    auto ended = e.job->ended();
    // A job with no end time, running or waiting, is always listed.
    if (!ended || *ended >= since) out.push_back(e.job);
  }
  return out;
}

std::shared_ptr<Job> JobRunner::cancel(const std::string& id) {
  std::lock_guard lock(mu_);
  for (auto& e : entries_) {
    if (e.job->id() != id) continue;
    if (e.waiting) {
      // It never started: nothing to wait for.
      e.waiting = nullptr;
      e.job->end_cancelled();
    } else {
      // For a job that already ended this returns false and leaves it unchanged.
      e.job->cancel();
    }
    return e.job;
  }
  return nullptr;
}

void JobRunner::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // While this is set, neither run() nor next_locked() starts a thread, so none appears during
    // the join.
    stopping_ = true;
    for (auto& e : entries_) {
      e.job->request_stop();
      // Threads are moved out and joined after mu_ is released, because each thread takes mu_ to
      // end its job.
      if (e.thread.joinable()) threads.push_back(std::move(e.thread));
      if (e.waiting) {
        e.waiting = nullptr;
        e.job->fail(JobStopped().what());
      }
    }
  }
  for (auto& t : threads) t.join();
  std::lock_guard lock(mu_);
  stopping_ = false;
  // The moved-out threads are no longer joinable, so this reap only trims the table.
  reap_locked();
}

size_t JobRunner::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace quillmere::sync
