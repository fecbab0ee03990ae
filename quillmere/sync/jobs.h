#pragma once
// Long work runs as a Job on a thread of its own; the UI polls its record.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quillmere/base/json.h"

namespace quillmere::sync {
using quillmere::base::Json;

class Job {
 public:
  explicit Job(std::string kind);

  const std::string& id() const { return id_; }
  const std::string& kind() const { return kind_; }

  // Sets the progress line (and counters when given) and logs it.
  void step(const std::string& message, std::optional<int> done = std::nullopt,
            std::optional<int> total = std::nullopt);
  void finish(Json result);
  void fail(const std::string& message);

  std::string status() const;
  std::string message() const;
  // The record the UI sees: the log cut to its 30 newest lines.
  Json to_dict() const;

  static constexpr size_t LOG_KEEP = 200;
  static constexpr size_t LOG_SHOWN = 30;

 private:
  void step_locked(const std::string& message);

  const std::string id_;
  const std::string kind_;
  const std::string started_;
  mutable std::mutex mu_;
  std::string status_ = "running";
  std::string message_ = "Starting\u2026";
  int done_ = 0;
  int total_ = 0;
  std::deque<std::string> log_;
  Json result_ = nullptr;
  Json error_ = nullptr;
};

using JobWork = std::function<Json(Job&)>;

// Creates a job, records it in JOBS and starts `work` on a detached thread.
std::shared_ptr<Job> run_job(const std::string& kind, JobWork work);

// The process-wide job table; jobs stay until the process ends.
std::shared_ptr<Job> find_job(const std::string& id);

}  // namespace quillmere::sync
