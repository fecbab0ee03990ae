// The study plan: rebuilt on request, read back, and downloaded as a calendar file.
#include "quillmere/db.h"
#include "quillmere/plan/calendar.h"
#include "quillmere/plan/planner.h"
#include "quillmere/server/common.h"
#include "quillmere/server/routes.h"

namespace quillmere::server {
namespace {

// Key in the database's meta table where rebuild keeps the unscheduled list as JSON text, so the
// GET handler can return it without building the plan again.
constexpr const char* UNSCHEDULED_KEY = "plan_unscheduled";

Response rebuild(const Request&) {
  DB& db = shared_db();
  Json plan = plan::build_plan(_settings(), db);
  // Only the unscheduled list goes into meta. The GET handler takes its blocks from db.blocks()
  // instead.
  db.set_meta(UNSCHEDULED_KEY, plan["unscheduled"].dump());
  return Response::json(plan);
}

Response stored(const Request&) {
  DB& db = shared_db();
  Json unscheduled = Json::array();
  if (auto text = db.get_meta(UNSCHEDULED_KEY)) {
    // The third argument turns off exceptions, so bad text yields a discarded value. Anything that
    // is not an array, that value included, leaves the empty array.
    Json parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_array()) unscheduled = std::move(parsed);
  }
  return Response::json(Json{{"blocks", db.blocks()}, {"unscheduled", std::move(unscheduled)}});
}

Response calendar(const Request&) {
  Response r = Response::bytes(plan::to_ics(shared_db().blocks()), "text/calendar; charset=utf-8");
  // An attachment disposition makes a browser save the feed under plan::ICS_FILE_NAME instead of
  // showing it.
  r.headers.emplace_back("Content-Disposition", std::string("attachment; filename=\"") + plan::ICS_FILE_NAME + "\"");
  return r;
}

}  // namespace

std::vector<Route> plan_routes() {
  return {
      {"POST", "/api/plan", rebuild},
      {"GET", "/api/plan", stored},
      {"GET", "/api/plan.ics", calendar},
  };
}

}  // namespace quillmere::server
