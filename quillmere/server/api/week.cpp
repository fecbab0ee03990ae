// The week, classes, one assignment, the student's bookkeeping, hiding,
// nicknames, the sample classes, syncs and job polling, links and the phone
// address.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "quillmere/settings/settings.h"
#include "quillmere/sync/jobs.h"
#include "quillmere/base/numbers.h"
#include "quillmere/platform/clock.h"
#include "quillmere/platform/desktop.h"
#include "quillmere/platform/network.h"
#include "quillmere/server/common.h"
#include "quillmere/server/guard.h"
#include "quillmere/server/api/handlers.h"
#include "quillmere/sync/sync.h"
#include "quillmere/sync/week.h"
#include "quillmere/base/text.h"

namespace quillmere::server {
using quillmere::base::HttpError;
using quillmere::base::Json;
using quillmere::base::cut_chars;
using quillmere::base::cut_text;
using quillmere::base::or_null;
using quillmere::base::round_half_even;
using quillmere::base::text_at;
using quillmere::base::trim;
using quillmere::model::Assignment;
using quillmere::model::parse_iso;
using quillmere::store::DB;
using quillmere::sync::Job;
using quillmere::sync::sync_grades;
using quillmere::sync::sync_sources;
using quillmere::sync::week_days;
using quillmere::sync::week_digest;
using detail::_days_query;
using detail::_get_or_404;
using detail::_light_list;
using detail::_public_settings;
namespace api {

// The cap `cut_chars` applies to a trimmed class nickname in `rename`.
constexpr size_t NICKNAME_MAX = 80;

// Builds the week page: assignments due within `days`, the ones needing attention, the digest,
// sync state, courses and any pending notice.
Response week(const Context& ctx, const Request& req) {
  Json settings = ctx.settings.load();
  int days = _days_query(req);
  // A `days` query of 0 (absent) falls back to the number of days the settings give.
  if (days == 0) days = week_days(settings);
  DB& db = ctx.db;
  auto work = db.assignments_due(days);
  const auto now = ctx.clock.now();
  Json attention = Json::array();
  for (const auto& a : work) {
    // Done, submitted and undated work never needs attention. A due date that fails to parse is
    // skipped below in the same way.
    if (a.status == "done" || a.submitted || !a.due_at) continue;
    auto due = parse_iso(*a.due_at);
    if (!due) continue;
    // Anything before now is past due. Anything due within the next 24 hours, including exactly
    // now, is flagged as under 24h. Work due in 30 hours gets no reason and is left out.
    const char* why = *due < now                             ? "past due, not submitted"
                      : *due - now < std::chrono::hours(24) ? "due in under 24h, not submitted"
                                                             : nullptr;
    if (why)
      attention.push_back(
          Json{{"id", a.id}, {"title", a.title}, {"course_name", a.course_name}, {"due_at", *a.due_at}, {"why", why}});
  }
  Json report = nullptr;
  if (auto text = db.get_meta("last_sync_report")) {
    // Parsed with exceptions off. A stored report that is not valid JSON becomes null instead of
    // failing the page.
    report = Json::parse(*text, nullptr, false);
    if (report.is_discarded()) report = nullptr;
  }
  // Moved in key by key: an initializer list would copy the whole list.
  Json out = Json::object();
  auto& o = out.get_ref<Json::object_t&>();
  // Ten keys are placed below, and the reserve matches that count.
  o.reserve(10);
  o.emplace_back("days", days);
  o.emplace_back("attention", std::move(attention));
  // `auto` is moved out of the local copy of the settings, which is not read again.
  o.emplace_back("auto", settings.contains("auto") ? std::move(settings["auto"]) : Json(nullptr));
  // The digest must be computed before `work` is moved into `_light_list`.
  std::string digest = week_digest(work);
  o.emplace_back("assignments", _light_list(std::move(work), db));
  o.emplace_back("digest", std::move(digest));
  o.emplace_back("last_sync", or_null(db.get_meta("last_sync")));
  o.emplace_back("last_sync_report", std::move(report));
  auto failed = db.get_meta(sync::LAST_SYNC_FAILED_KEY);
  // A stored empty string counts as no failure and reports null.
  o.emplace_back("last_sync_failed", failed && !failed->empty() ? Json(*failed) : Json(nullptr));
  o.emplace_back("courses", db.courses());
  // Damaged settings are told each time until they are whole again; the database's notice once.
  std::string notice = ctx.settings.damage_notice().value_or("");
  // The settings notice and the database notice are joined with one space. When both are absent,
  // `notice` is null.
  if (auto db_notice = db.take_notice()) notice += (notice.empty() ? "" : " ") + *db_notice;
  o.emplace_back("notice", notice.empty() ? Json(nullptr) : Json(std::move(notice)));
  return Response::json(out);
}

Response courses(const Context& ctx, const Request&) {
  DB& db = ctx.db;
  return Response::json(Json{{"courses", db.courses()}, {"assignments", _light_list(db.all_assignments(), db)}});
}

namespace {

// Of `ticked`, the texts that are steps of the current explanation, in the
// steps' order and once each: a rewritten explanation drops the ticks of
// steps it no longer has.
Json current_steps(const Assignment& a, const Json& ticked) {
  Json out = Json::array();
  // Returns an empty list when there is no structured summary or when `ticked` is not a list.
  if (!a.summary.is_object() || !ticked.is_array()) return out;
  auto steps = a.summary.find("what_to_do");
  if (steps == a.summary.end() || !steps->is_array()) return out;
  for (const auto& step : *steps) {
    if (!step.is_string()) continue;
    // The comparison is whole-JSON equality, so a tick must match the step text exactly. Ticks for
    // steps that are not in the current list are dropped.
    bool wanted = std::find(ticked.begin(), ticked.end(), step) != ticked.end();
    if (wanted && std::find(out.begin(), out.end(), step) == out.end()) out.push_back(step);
  }
  return out;
}

}  // namespace

Response assignment(const Context& ctx, const Request& req) {
  Assignment a = _get_or_404(ctx, req.param("aid"));
  Json out = a.to_dict();
  out["chats"] = ctx.db.chats(a.id, 20);
  // Ticks are filtered against the current steps on reading too, so stale ticks in the database
  // never reach the page.
  out["checked_steps"] = current_steps(a, ctx.db.checked_steps(a.id));
  return Response::json(out);
}

Response set_checked_steps(const Context& ctx, const Request& req) {
  Assignment a = _get_or_404(ctx, req.param("aid"));
  const Json& checked = req.body["checked"];
  // The whole list is checked before anything is stored, so one non-string item leaves the stored
  // ticks unchanged.
  for (const auto& step : checked)
    if (!step.is_string()) throw HttpError(422, "Field 'checked' must be a list of the steps' texts.");
  // Only ticks for current steps are kept, each once and in step order. That filtered list is both
  // stored and returned.
  Json kept = current_steps(a, checked);
  ctx.db.set_checked_steps(a.id, kept);
  return Response::json(Json{{"checked_steps", std::move(kept)}});
}

Response set_status(const Context& ctx, const Request& req) {
  Assignment a = _get_or_404(ctx, req.param("aid"));
  Json fields = Json::object();
  const Json& status = req.body["status"];
  // A null status leaves it unchanged. A value other than the three allowed words is refused with
  // 422.
  if (!status.is_null()) {
    if (!status.is_string() || (status != "todo" && status != "in_progress" && status != "done"))
      throw HttpError(422, "Field 'status' must be one of todo, in_progress, done.");
    fields["status"] = status;
  }
  // Only an integer is taken, clamped at zero, so -5 is stored as 0. A float or a numeric string
  // is ignored without an error.
  if (req.body["minutes_done"].is_number_integer())
    fields["minutes_done"] = std::max<long long>(0, req.body["minutes_done"].get<long long>());
  // With neither field given nothing is written, yet the reply is still ok.
  if (!fields.empty()) ctx.db.update_fields(a.id, fields);
  return Response::json(Json{{"ok", true}});
}

Response hide_assignment(const Context& ctx, const Request& req) {
  Assignment a = _get_or_404(ctx, req.param("aid"));
  bool hidden = req.body["hidden"].get<bool>();
  ctx.db.set_hidden("assignment", a.id, hidden);
  return Response::json(Json{{"ok", true}, {"hidden", hidden}});
}

Response hide_course(const Context& ctx, const Request& req) {
  bool hidden = req.body["hidden"].get<bool>();
  // The class path relies on `set_hidden` returning false for an unknown class, since no lookup
  // runs first as it does for assignments.
  if (!ctx.db.set_hidden("course", req.param("cid"), hidden)) throw HttpError(404, "Class not found");
  return Response::json(Json{{"ok", true}, {"hidden", hidden}});
}

Response hidden(const Context& ctx, const Request&) { return Response::json(ctx.db.hidden_items()); }

Response rename(const Context& ctx, const Request& req) {
  // The name is trimmed, then cut to NICKNAME_MAX. A name made only of whitespace is empty here
  // and is refused.
  std::string name(cut_chars(trim(req.body["name"].get<std::string>()), NICKNAME_MAX));
  if (name.empty()) throw HttpError(400, "Give the class a name.");
  const std::string& id = req.param("course_id");
  // A nickname for a class nothing knows would only pile up in the settings.
  if (ctx.db.rename_course(id, name) == 0) throw HttpError(404, "Class not found");
  ctx.settings.update([&](Json& settings) {
    if (!settings["course_names"].is_object()) settings["course_names"] = Json::object();
    // Nicknames are kept in the settings keyed by course id, and a later rename of the same id
    // overwrites the earlier one.
    settings["course_names"][id] = name;
  });
  return Response::json(Json{{"ok", true}, {"name", name}});
}

Response start_sync(const Context& ctx, const Request&) {
  Json settings = ctx.settings.load();
  // The settings are copied into the job as loaded now, so edits made while it runs do not reach
  // this sync.
  auto job = ctx.jobs.run("sync", [&ctx, settings](Job& j) { return sync_sources(settings, ctx, &j); });
  return Response::json(job->to_dict());
}

Response job_status(const Context& ctx, const Request& req) {
  auto job = ctx.jobs.find(req.param("job_id"));
  if (!job) throw HttpError(404, "No such job");
  return Response::json(job->to_dict());
}

Response list_jobs(const Context& ctx, const Request&) {
  Json jobs = Json::array();
  for (const auto& job : ctx.jobs.recent()) jobs.push_back(job->to_dict());
  return Response::json(Json{{"jobs", jobs}});
}

// An ended job answers its record unchanged, so a page that asked late shows
// how it really ended.
Response cancel_job(const Context& ctx, const Request& req) {
  auto job = ctx.jobs.cancel(req.param("job_id"));
  if (!job) throw HttpError(404, "That job isn't known any more: it ended a while ago or Quillmere was restarted.");
  return Response::json(job->to_dict());
}

bool is_demo(const Json& entry) { return text_at(entry, "type") == "demo"; }

Response add_demo(const Context& ctx, const Request&) {
  Json settings = ctx.settings.update([](Json& s) {
    if (!s["sources"].is_array()) s["sources"] = Json::array();
    bool present = false;
    // Only one demo entry is ever added. A repeated call adds nothing but still starts another
    // job.
    for (const auto& e : s["sources"]) present = present || is_demo(e);
    if (!present)
      s["sources"].push_back(Json{{"id", "demo"}, {"type", "demo"}, {"label", "Sample classes"}, {"enabled", true}});
  });
  // The job runs on the document the update returned, so it includes the demo entry just added.
  auto job = ctx.jobs.run("demo", [&ctx, settings](Job& j) {
    j.step("Loading sample classes\u2026");
    Json report = sync_sources(settings, ctx, &j);
    try {
      // Grades are refreshed without a job to report into. A failure there is only logged and the
      // job still returns the sync report.
      sync_grades(settings, ctx, nullptr);
    } catch (const std::exception& e) {  // the sync already stored the demo's grades
      std::fprintf(stderr, "[demo] grade refresh failed: %s\n", e.what());
    }
    return report;
  });
  return Response::json(job->to_dict());
}

Response remove_demo(const Context& ctx, const Request&) {
  // Every demo-type entry is removed, whatever its id. Stored data is then deleted under the
  // source "demo".
  Json saved = ctx.settings.update([](Json& s) {
    Json kept = Json::array();
    if (s["sources"].is_array())
      for (const auto& e : s["sources"])
        if (!is_demo(e)) kept.push_back(e);
    s["sources"] = std::move(kept);
  });
  ctx.db.delete_source("demo");
  return Response::json(Json{{"ok", true}, {"settings", _public_settings(saved)}});
}

Response open_link(const Context&, const Request& req) {
  const std::string& url = req.body["url"].get_ref<const std::string&>();
  // A control character or space would reach the opener as a second line or
  // a cut-off argument.
  bool plain = std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
  if (!plain || (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0))
    throw HttpError(400, "Only http(s) links.");
  return Response::json(Json{{"opened", platform::open_in_browser(url)}});
}

// Describes the running server, whatever the settings say.
Response lan(const Context& ctx, const Request& req) {
  const int port = req.server_port;
  const std::string& host = req.server_host;
  // Combines the machine's LAN address with the port this request arrived on.
  std::string url = "http://" + platform::lan_address() + ":" + std::to_string(port);
  // Only the student's own machine learns the pairing token; the phone gets
  // it by opening this link.
  if (req.from_loopback()) url += std::string("/?") + PAIRING_QUERY + "=" + pairing_token(ctx.data_dir);
  // `lan_enabled` is true whenever the host the server answers on is not a loopback host.
  return Response::json(Json{{"url", url}, {"host", host}, {"lan_enabled", !loopback_host(host)}});
}

}  // namespace api

}  // namespace quillmere::server
