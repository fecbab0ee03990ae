// The week, classes, one assignment, the student's bookkeeping, hiding,
// nicknames, the sample classes, syncs and job polling, links and the phone
// address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "quillmere/config.h"
#include "quillmere/jobs.h"
#include "quillmere/numbers.h"
#include "quillmere/platform/clock.h"
#include "quillmere/platform/desktop.h"
#include "quillmere/server/common.h"
#include "quillmere/server/guard.h"
#include "quillmere/server/routes.h"
#include "quillmere/sync.h"
#include "quillmere/text.h"

namespace quillmere::server {
namespace {

// Limit on a class nickname, applied with cut_chars after trimming.
constexpr size_t NICKNAME_MAX = 80;

// 'Tue 9:05PM' in local time.
std::string local_when(const std::optional<std::string>& due_at) {
  // A missing due date and one parse_iso cannot read both give "no date".
  if (!due_at) return "no date";
  auto when = parse_iso(*due_at);
  if (!when) return "no date";
  const std::tm local = platform::local_tm(*when);
  static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // Converts to a 12-hour clock: hour 0 shows 12 AM, hour 12 shows 12 PM, and a Tuesday at 21:05
  // gives "Tue 9:05PM".
  int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %d:%02d%s", DAYS[local.tm_wday], hour, local.tm_min,
                local.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

// String values are returned as they are, and other non-null values as dumped JSON, so a
// difficulty of 3 gives "3". A summary that is not an object, or a key that is absent or null,
// gives "".
std::string summary_text(const Assignment& a, const char* key) {
  if (!a.summary.is_object()) return "";
  auto it = a.summary.find(key);
  if (it == a.summary.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

// Counts and lists only assignments not marked done. An assignment with no estimate adds 0 to the
// total but shows "?" for its minutes.
std::string week_digest(const std::vector<Assignment>& work) {
  long long total = 0;
  size_t open = 0;
  std::string lines;
  for (const auto& a : work) {
    if (a.status == "done") continue;
    ++open;
    auto minutes = a.estimated_minutes();
    total += minutes.value_or(0);
    std::string difficulty = summary_text(a, "difficulty");
    std::string text = summary_text(a, "tldr");
    // Without a tldr, the start of the description stands in, cut to 120.
    if (text.empty()) text = cut_text(a.description_text, 120);
    if (!lines.empty()) lines += "\n";
    // Each open assignment takes two lines: when, title and class, then an indented line with
    // difficulty, minutes and the short text.
    lines += "\u2022 " + local_when(a.due_at) + " - " + a.title + " (" + a.course_name + ")\n";
    lines += "   " + (difficulty.empty() ? std::string("?") : difficulty) + " \u00b7 ~" +
             (minutes ? std::to_string(*minutes) : std::string("?")) + " min \u00b7 " + text;
  }
  // Returned for an empty list, and also when every item is done.
  if (open == 0) return "Nothing due this week. Nice.\n\n";
  char hours[64];
  // The total minutes are shown as hours to one decimal: 150 minutes gives "2.5" and 100 gives
  // "1.7".
  std::snprintf(hours, sizeof hours, "%.1f", round_half_even(static_cast<double>(total) / 60.0, 1));
  return "This week: " + std::to_string(open) + " things due, ~" + hours + " hours of work.\n\n" + lines;
}

namespace {

Response week(const Request& req) {
  Json settings = _settings();
  // When _days_query gives 0, the week length comes from the settings.
  int days = _days_query(req);
  if (days == 0) days = week_days(settings);
  DB& db = shared_db();
  auto work = db.assignments_due(days);
  const auto now = platform::now();
  Json attention = Json::array();
  Json list = _light_list(work, db);
  for (const auto& a : work) {
    // Only work that is open, unsubmitted and dated can need attention.
    if (a.status == "done" || a.submitted || !a.due_at) continue;
    auto due = parse_iso(*a.due_at);
    if (!due) continue;
    // A due time before now is past due. Anything from now up to, but not including, 24 hours
    // ahead is due soon, and a due time equal to now counts as due soon.
    const char* why = *due < now                             ? "past due, not submitted"
                      : *due - now < std::chrono::hours(24) ? "due in under 24h, not submitted"
                                                             : nullptr;
    if (why)
      attention.push_back(
          Json{{"id", a.id}, {"title", a.title}, {"course_name", a.course_name}, {"due_at", *a.due_at}, {"why", why}});
  }
  Json report = nullptr;
  if (auto text = db.get_meta("last_sync_report")) {
    // The stored report is parsed without exceptions. Text that will not parse becomes null
    // instead of a discarded value.
    report = Json::parse(*text, nullptr, false);
    if (report.is_discarded()) report = nullptr;
  }
  return Response::json(Json{{"days", days},
                             {"attention", attention},
                             {"auto", settings.contains("auto") ? settings["auto"] : Json(nullptr)},
                             {"assignments", list},
                             {"digest", week_digest(work)},
                             {"last_sync", or_null(db.get_meta("last_sync"))},
                             {"last_sync_report", report},
                             {"courses", db.courses()},
                             {"notice", or_null(db.take_notice())}});
}

Response courses(const Request&) {
  DB& db = shared_db();
  return Response::json(Json{{"courses", db.courses()}, {"assignments", _light_list(db.all_assignments(), db)}});
}

Response assignment(const Request& req) {
  Assignment a = _get_or_404(req.param("aid"));
  Json out = a.to_dict();
  // Chats are fetched with a limit of 20.
  out["chats"] = shared_db().chats(a.id, 20);
  return Response::json(out);
}

Response set_status(const Request& req) {
  Assignment a = _get_or_404(req.param("aid"));
  Json fields = Json::object();
  const Json& status = req.body["status"];
  // Only the three known statuses are stored. Any other status is ignored, yet the reply is still
  // ok.
  if (status.is_string() &&
      (status == "todo" || status == "in_progress" || status == "done"))
    fields["status"] = status;
  // Integer minutes below zero are stored as 0, so -5 becomes 0. A non-integer such as 2.5 is
  // ignored.
  if (req.body["minutes_done"].is_number_integer())
    fields["minutes_done"] = std::max<long long>(0, req.body["minutes_done"].get<long long>());
  // The database is written only when at least one field passed.
  if (!fields.empty()) shared_db().update_fields(a.id, fields);
  return Response::json(Json{{"ok", true}});
}

Response hide_assignment(const Request& req) {
  Assignment a = _get_or_404(req.param("aid"));
  bool hidden = req.body["hidden"].get<bool>();
  shared_db().set_hidden("assignment", a.id, hidden);
  return Response::json(Json{{"ok", true}, {"hidden", hidden}});
}

Response hide_course(const Request& req) {
  bool hidden = req.body["hidden"].get<bool>();
  // A course is checked through set_hidden's result. An assignment was already looked up by
  // _get_or_404 before its set_hidden call.
  if (!shared_db().set_hidden("course", req.param("cid"), hidden)) throw HttpError(404, "Class not found");
  return Response::json(Json{{"ok", true}, {"hidden", hidden}});
}

Response hidden(const Request&) { return Response::json(shared_db().hidden_items()); }

Response rename(const Request& req) {
  // A name that is only blanks trims to empty and gets the 400.
  std::string name(cut_chars(trim(req.body["name"].get<std::string>()), NICKNAME_MAX));
  if (name.empty()) throw HttpError(400, "Give the class a name.");
  const std::string& id = req.param("course_id");
  Json settings = _settings();
  if (!settings["course_names"].is_object()) settings["course_names"] = Json::object();
  // The nickname goes both into the settings, keyed by course id, and into the database through
  // rename_course.
  settings["course_names"][id] = name;
  config::save_settings(settings);
  shared_db().rename_course(id, name);
  return Response::json(Json{{"ok", true}, {"name", name}});
}

Response start_sync(const Request&) {
  Json settings = _settings();
  // The job's lambda holds its own copy of the settings as read here. Settings saved later do not
  // reach it.
  auto job = run_job("sync", [settings](Job& j) { return sync_sources(settings, shared_db(), &j); });
  return Response::json(job->to_dict());
}

Response job_status(const Request& req) {
  auto job = find_job(req.param("job_id"));
  // An unknown job id gives 404.
  if (!job) throw HttpError(404, "No such job");
  return Response::json(job->to_dict());
}

bool is_demo(const Json& entry) { return text_at(entry, "type") == "demo"; }

Response add_demo(const Request&) {
  Json settings = _settings();
  bool present = false;
  // The demo source is added and saved only once. The job then gets the saved settings, which
  // include that source.
  for (const auto& e : settings["sources"]) present = present || is_demo(e);
  if (!present) {
    settings["sources"].push_back(Json{{"id", "demo"}, {"type", "demo"}, {"label", "Sample classes"}, {"enabled", true}});
    settings = config::save_settings(settings);
  }
  auto job = run_job("demo", [settings](Job& j) {
    j.step("Loading sample classes\u2026");
    Json report = sync_sources(settings, shared_db(), &j);
    try {
      // A failed grade refresh is only logged to stderr. The job still returns the sync report.
      sync_grades(settings, shared_db(), nullptr);
    } catch (const std::exception& e) {  // the sync already stored the demo's grades
      std::fprintf(stderr, "[demo] grade refresh failed: %s\n", e.what());
    }
    return report;
  });
  return Response::json(job->to_dict());
}

Response remove_demo(const Request&) {
  Json settings = _settings();
  Json kept = Json::array();
  // Every demo entry is removed. The id "demo" is then passed to the database's delete_source.
  for (const auto& e : settings["sources"])
    if (!is_demo(e)) kept.push_back(e);
  settings["sources"] = kept;
  Json saved = config::save_settings(settings);
  shared_db().delete_source("demo");
  return Response::json(Json{{"ok", true}, {"settings", _public_settings(saved)}});
}

Response open_link(const Request& req) {
  const std::string& url = req.body["url"].get_ref<const std::string&>();
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) throw HttpError(400, "Only http(s) links.");
  return Response::json(Json{{"opened", platform::open_in_browser(url)}});
}

// The address a phone on the same network reaches: the local end of a
// datagram socket aimed at a public address (connecting one sends nothing).
std::string lan_address() {
  // Any failure along the way leaves 127.0.0.1. Once the socket exists, it is closed on every
  // path.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "127.0.0.1";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  inet_pton(AF_INET, "1.1.1.1", &to.sin_addr);
  std::string out = "127.0.0.1";
  sockaddr_in local{};
  socklen_t len = sizeof local;
  char buf[INET_ADDRSTRLEN] = {};
  // getsockname reads the local address the system chose for the connected socket. That address is
  // what inet_ntop turns into text.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
      inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf))
    out = buf;
  ::close(fd);
  return out;
}

Response lan(const Request& req) {
  Json settings = _settings();
  Json server = settings.contains("server") && settings["server"].is_object() ? settings["server"] : Json::object();
  int port = server.contains("port") && server["port"].is_number_integer() ? server["port"].get<int>() : 8765;
  std::string host = server.contains("host") && server["host"].is_string() ? server["host"].get<std::string>()
                                                                              : "127.0.0.1";
  std::string url = "http://" + lan_address() + ":" + std::to_string(port);
  // Only the student's own machine learns the pairing token; the phone gets
  // it by opening this link.
  if (req.from_loopback()) url += std::string("/?") + PAIRING_QUERY + "=" + pairing_token();
  return Response::json(Json{{"url", url}, {"host", host}, {"lan_enabled", host == "0.0.0.0"}});
}

}  // namespace

// Here the status route accepts any status value and nullable minutes, and set_status itself
// filters them.
std::vector<Route> week_routes() {
  auto hidden_field = std::vector<Field>{optional("hidden", FieldType::Boolean, true)};
  return {
      {"GET", "/api/week", week},
      {"GET", "/api/courses", courses},
      {"GET", "/api/hidden", hidden},
      {"PUT", "/api/assignments/{aid:path}/status", set_status,
       {optional("status", FieldType::Any, nullptr, true), optional("minutes_done", FieldType::Integer, nullptr, true)}},
      {"POST", "/api/assignments/{aid:path}/hide", hide_assignment, hidden_field},
      {"GET", "/api/assignments/{aid:path}", assignment},
      {"POST", "/api/courses/{cid:path}/hide", hide_course, hidden_field},
      {"POST", "/api/courses/{course_id:path}/rename", rename, {required("name", FieldType::String)}},
      {"POST", "/api/sync", start_sync},
      {"GET", "/api/jobs/{job_id}", job_status},
      {"POST", "/api/demo", add_demo},
      {"DELETE", "/api/demo", remove_demo},
      {"POST", "/api/open", open_link, {required("url", FieldType::String)}},
      {"GET", "/api/lan", lan},
  };
}

}  // namespace quillmere::server
