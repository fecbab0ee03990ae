#include "quillmere/cloud/telemetry.h"

#include <array>
#include <mutex>
#include <thread>

#include "quillmere/cloud/cloud.h"
#include "quillmere/platform/http_client.h"
#include "quillmere/base/version.h"

namespace quillmere::cloud {
using quillmere::base::text_at;
using quillmere::base::VERSION;
using quillmere::base::whole_at;
namespace {

// The only event names that can be sent; any other name makes event_body return nullopt.
constexpr std::array<const char*, 11> ALLOWED = {"ask",        "draft",       "launch",  "planned",
                                                 "printed",    "connected",   "processed", "ics_export",
                                                 "study_pack", "grade_report", "grades_viewed"};
// The only fields copied from `fields` into meta, and only when whole_at reads them as whole
// numbers.
constexpr std::array<const char*, 4> NUMERIC_KEYS = {"count", "blocks", "summarized", "assignments"};
constexpr std::array<const char*, 7> LMS_TYPES = {"canvas", "schoology", "google_classroom", "brightspace",
                                                  "blackboard", "ics", "demo"};

template <size_t N>
bool among(const std::array<const char*, N>& list, const std::string& value) {
  for (const char* item : list)
    if (value == item) return true;
  return false;
}

// Guards the runner slot below; both send and set_task_runner touch it only under this lock.
std::mutex runner_mu;
TaskRunner& runner() {
  static TaskRunner r;
  return r;
}

}  // namespace

bool enabled(const Json& settings) {
  // A missing or non-object `telemetry` block means enabled, and so does a non-boolean `enabled`:
  // {"telemetry":{"enabled":"no"}} gives true.
  if (!settings.is_object() || !settings.contains("telemetry") || !settings["telemetry"].is_object()) return true;
  const Json& t = settings["telemetry"];
  auto it = t.find("enabled");
  return it == t.end() || !it->is_boolean() || it->get<bool>();
}

std::optional<Json> event_body(const Json& settings, const std::string& event, const Json& fields) {
  if (!among(ALLOWED, event) || !enabled(settings)) return std::nullopt;
  // Without a cloud key the event is dropped, not sent unauthenticated; send needs the same key
  // for its Authorization header.
  if (!settings.is_object() || !settings.contains("cloud") || text_at(settings["cloud"], "api_key").empty())
    return std::nullopt;
  Json meta = Json::object();
  if (fields.is_object()) {
    for (const char* key : NUMERIC_KEYS)
      if (auto n = whole_at(fields, key)) meta[key] = *n;
    std::string lms = text_at(fields, "lms");
    // An unlisted LMS name is left out: "lms":"moodle" gives a meta without `lms`.
    if (among(LMS_TYPES, lms)) meta["lms"] = lms;
  }
  return Json{{"event", event}, {"meta", meta}, {"version", VERSION}};
}

void send(const Json& settings, const std::string& event, const Json& fields) {
  auto body = event_body(settings, event, fields);
  if (!body) return;
  platform::HttpRequest req;
  req.method = "POST";
  req.url = cloud_root(settings) + "/event";
  req.headers.set("Authorization", "Bearer " + text_at(settings["cloud"], "api_key"));
  req.json(*body);
  req.follow_redirects = false;
  req.timeout = std::chrono::seconds(8);
  req.connect_timeout = std::chrono::seconds(8);
  req.max_body_bytes = 64 * 1024;
  // Counters are best-effort: the answer and every failure are ignored.
  auto task = [req = std::move(req)] { (void)platform::http_send(req); };
  TaskRunner run;
  {
    std::lock_guard lock(runner_mu);
    // A copy is taken under the lock and called after it is released, so a runner that blocks or
    // calls set_task_runner cannot deadlock here.
    run = runner();
  }
  if (run) {
    run(task);
    return;
  }
  try {
    std::thread(task).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the event is dropped, as a failed send would be.
  }
}

void set_task_runner(TaskRunner runner_fn) {
  std::lock_guard lock(runner_mu);
  runner() = std::move(runner_fn);
}

}  // namespace quillmere::cloud
