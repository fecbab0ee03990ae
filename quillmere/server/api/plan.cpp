// The study plan: rebuilt on request, read back, and downloaded as a calendar file.
#include "quillmere/cloud/telemetry.h"
#include "quillmere/plan/calendar.h"
#include "quillmere/plan/planner.h"
#include "quillmere/server/api/handlers.h"
#include "quillmere/server/common.h"
#include "quillmere/store/db.h"

namespace quillmere::server::api {
namespace {
constexpr const char* UNSCHEDULED_KEY = "plan_unscheduled";
}  // namespace

Response rebuild_plan(const Context& ctx, const Request&) {
  DB& db = ctx.db;
  Json settings = ctx.settings.load();
  Json built = plan::build_plan(settings, db, ctx.clock.now());
  db.set_meta(UNSCHEDULED_KEY, built["unscheduled"].dump());
  cloud::send(settings, "planned", Json{{"blocks", built["blocks"].size()}});
  return Response::json(built);
}

Response stored_plan(const Context& ctx, const Request&) {
  DB& db = ctx.db;
  Json unscheduled = Json::array();
  if (auto text = db.get_meta(UNSCHEDULED_KEY)) {
    Json parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_array()) unscheduled = std::move(parsed);
  }
  return Response::json(Json{{"blocks", db.blocks()}, {"unscheduled", std::move(unscheduled)}});
}

Response plan_calendar(const Context& ctx, const Request&) {
  cloud::send(ctx.settings.load(), "ics_export");
  Response r = Response::bytes(plan::to_ics(ctx.db.blocks(), ctx.clock.now()), "text/calendar; charset=utf-8");
  r.headers.emplace_back("Content-Disposition", std::string("attachment; filename=\"") + plan::ICS_FILE_NAME + "\"");
  return r;
}

}  // namespace quillmere::server::api
