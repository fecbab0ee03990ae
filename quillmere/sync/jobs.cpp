#include "quillmere/sync/jobs.h"

#include <cstdio>
#include <map>
#include <thread>

#include "quillmere/base/crypto.h"
#include "quillmere/model/records.h"

namespace quillmere::sync {
using quillmere::base::Json;
using quillmere::base::random_hex;
using quillmere::model::utc_now_iso;
namespace {

std::mutex jobs_mu;
std::map<std::string, std::shared_ptr<Job>> JOBS;

}  // namespace

Job::Job(std::string kind) : id_(random_hex(5)), kind_(std::move(kind)), started_(utc_now_iso()) {}

void Job::step_locked(const std::string& message) {
  message_ = message;
  log_.push_back(message);
  while (log_.size() > LOG_KEEP) log_.pop_front();
}

void Job::step(const std::string& message, std::optional<int> done, std::optional<int> total) {
  std::lock_guard lock(mu_);
  if (done) done_ = *done;
  if (total) total_ = *total;
  step_locked(message);
}

void Job::finish(Json result) {
  std::lock_guard lock(mu_);
  result_ = std::move(result);
  status_ = "done";
  // The UI always ends on a line that begins with "Done".
  step_locked(message_.rfind("Done", 0) == 0 ? message_ : "Done.");
}

void Job::fail(const std::string& message) {
  std::lock_guard lock(mu_);
  status_ = "error";
  error_ = message;
  step_locked("Failed: " + message);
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
  return Json{{"id", id_},         {"kind", kind_},     {"status", status_}, {"message", message_},
              {"done", done_},     {"total", total_},   {"log", log},        {"result", result_},
              {"error", error_},   {"started", started_}};
}

std::shared_ptr<Job> run_job(const std::string& kind, JobWork work) {
  auto job = std::make_shared<Job>(kind);
  {
    std::lock_guard lock(jobs_mu);
    JOBS[job->id()] = job;
  }
  std::thread([job, work = std::move(work)] {
    try {
      job->finish(work(*job));
    } catch (const std::exception& e) {
      job->fail(e.what());
      std::fprintf(stderr, "[job] %s %s failed: %s\n", job->kind().c_str(), job->id().c_str(), e.what());
    }
  }).detach();
  return job;
}

std::shared_ptr<Job> find_job(const std::string& id) {
  std::lock_guard lock(jobs_mu);
  auto it = JOBS.find(id);
  return it == JOBS.end() ? nullptr : it->second;
}

}  // namespace quillmere::sync
