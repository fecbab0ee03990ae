// The study plan: rebuilt on request, read back, its sessions marked done or
// moved by the student, and downloaded as a calendar file.
#include "quillmere/cloud/telemetry.h"
#include "quillmere/plan/calendar.h"
#include "quillmere/plan/planner.h"
#include "quillmere/server/api/handlers.h"
#include "quillmere/server/common.h"
#include "quillmere/store/db.h"

namespace quillmere::server::api {
namespace {
// Meta key where rebuild_plan keeps the last build's unscheduled list as JSON text; blocks are
// read back from the database.
constexpr const char* UNSCHEDULED_KEY = "plan_unscheduled";
}  // namespace

Response rebuild_plan(const Context& ctx, const Request&) {
  DB& db = ctx.db;
  Json settings = ctx.settings.load();
  Json built = plan::build_plan(settings, db, ctx.clock.now());
  // Only the leftovers are saved here, so a later GET shows the same unscheduled list until the
  // next rebuild.
  db.set_meta(UNSCHEDULED_KEY, built["unscheduled"].dump());
  cloud::send(settings, "planned", Json{{"blocks", built["blocks"].size()}});
  return Response::json(built);
}

namespace {
Json stored(DB& db) {
  Json unscheduled = Json::array();
  if (auto text = db.get_meta(UNSCHEDULED_KEY)) {
    // Parsed without exceptions: damaged text or a non-array keeps the empty list, so a bad meta
    // value never fails the read.
    Json parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_array()) unscheduled = std::move(parsed);
  }
  return Json{{"blocks", db.blocks()}, {"unscheduled", std::move(unscheduled)}};
}
}  // namespace

Response stored_plan(const Context& ctx, const Request&) { return Response::json(stored(ctx.db)); }

// Marking done and moving answer with the stored plan, as GET /api/plan does.
Response mark_block_done(const Context& ctx, const Request& req) {
  // A false return means no such block and becomes a 404; a missing or non-boolean done makes
  // get<bool> throw instead.
  if (!ctx.db.mark_block_done(req.param("block_id"), req.body["done"].get<bool>()))
    throw plan::PlanError("That study session is no longer in your plan. Rebuild the plan and try again.", 404);
  return Response::json(stored(ctx.db));
}

Response move_block(const Context& ctx, const Request& req) {
  plan::move_block(ctx.settings.load(), ctx.db, ctx.clock.now(), req.param("block_id"),
                   req.body["start"].get<std::string>());
  return Response::json(stored(ctx.db));
}

Response block_free_slots(const Context& ctx, const Request& req) {
  Json slots = Json::array();
  // Each free slot is sent as local ISO start and end text.
  for (const auto& s : plan::free_slots(ctx.settings.load(), ctx.db, ctx.clock.now(), req.param("block_id")))
    slots.push_back(Json{{"start", plan::local_iso(s.start)}, {"end", plan::local_iso(s.end)}});
  return Response::json(Json{{"slots", std::move(slots)}});
}

Response plan_calendar(const Context& ctx, const Request&) {
  cloud::send(ctx.settings.load(), "ics_export");
  // Built from the stored blocks, not a fresh build, so the file matches what the plan view shows.
  Response r = Response::bytes(plan::to_ics(ctx.db.blocks(), ctx.clock.now()), "text/calendar; charset=utf-8");
  r.headers.emplace_back("Content-Disposition", std::string("attachment; filename=\"") + plan::ICS_FILE_NAME + "\"");
  return r;
}

}  // namespace quillmere::server::api
