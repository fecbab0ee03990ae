// Every route of the server in one table: method, path, handler and the
// declared body fields. The handlers live in server/api/, one file per group.
#include "quillmere/server/api/handlers.h"
#include "quillmere/server/frame.h"

namespace quillmere::server {

namespace {
// Short aliases for FieldType, so that each field list in the table below fits on a line. Each
// alias is just an enum constant: N is Number, O is Object and ANY is Any.
constexpr auto S = FieldType::String;
constexpr auto I = FieldType::Integer;
constexpr auto N = FieldType::Number;
constexpr auto B = FieldType::Boolean;
constexpr auto A = FieldType::Array;
constexpr auto O = FieldType::Object;
constexpr auto ANY = FieldType::Any;
}  // namespace

// Builds the whole route table for one sync::Context. Every handler it returns refers to ctx by
// reference, never by copy. So ctx must outlive the returned vector and any server that keeps the
// routes. Every api handler then receives that same context along with each request.
std::vector<Route> routes(const sync::Context& ctx) {
  using namespace api;
  // Each handler gets the context the routes were made for.
  auto h = [&ctx](Response (*handler)(const sync::Context&, const Request&)) -> Handler {
    // The closure copies the plain function pointer but holds only a reference to ctx. This turns
    // a two-argument api handler into the one-argument Handler that Route stores.
    return [&ctx, handler](const Request& req) { return handler(ctx, req); };
  };
  // Both hide routes share this list. Because the default is true, a POST with an empty object
  // hides the item. Only an explicit false makes it visible again.
  const std::vector<Field> hidden_field{optional("hidden", B, true)};
  // A fifth value of true marks a route whose body must be a JSON object even when it declares no
  // fields, as PUT /api/settings does. Declared defaults are filled in before the handler runs.
  // For example, a POST to the practice route with body {} reaches start_practice with count 5,
  // difficulty "match" and focus "". Fields with a nullptr default and nullable true arrive as
  // null. A missing required field, such as url for /api/open, is answered by check_body with a
  // 422 detail naming the field.
  return std::vector<Route>{
      // the page and the server
      {"GET", "/", h(ui_page)},
      {"GET", "/api/health", h(health)},

      // settings
      {"GET", "/api/settings", h(get_settings)},
      {"PUT", "/api/settings", h(put_settings), {}, true},

      // the week, classes, assignments, syncs and jobs
      {"GET", "/api/week", h(week)},
      {"GET", "/api/courses", h(courses)},
      {"GET", "/api/hidden", h(hidden)},
      {"PUT", "/api/assignments/{aid:path}/status", h(set_status),
       {optional("status", ANY, nullptr, true), optional("minutes_done", I, nullptr, true)}},
      {"PUT", "/api/assignments/{aid:path}/steps", h(set_checked_steps), {required("checked", A)}},
      {"POST", "/api/assignments/{aid:path}/hide", h(hide_assignment), hidden_field},
      // practice sets (before the plain assignment route, which would take their paths)
      {"POST", "/api/assignments/{aid:path}/practice", h(start_practice),
       {optional("count", I, 5), optional("difficulty", S, "match", true), optional("focus", S, "", true)}},
      {"GET", "/api/assignments/{aid:path}/practice", h(practice_for)},
      {"POST", "/api/assignments/{aid:path}/practice/attempt", h(start_mark),
       {required("set_id", S), optional("responses", O, Json::object())}},
      {"GET", "/api/practice/stats", h(practice_stats)},
      {"GET", "/api/assignments/{aid:path}", h(assignment)},
      {"POST", "/api/courses/{cid:path}/hide", h(hide_course), hidden_field},
      {"POST", "/api/courses/{course_id:path}/rename", h(rename), {required("name", S)}},
      {"POST", "/api/sync", h(start_sync)},
      {"GET", "/api/jobs", h(list_jobs)},
      {"GET", "/api/jobs/{job_id}", h(job_status)},
      {"POST", "/api/jobs/{job_id}/cancel", h(cancel_job)},
      {"POST", "/api/demo", h(add_demo)},
      {"DELETE", "/api/demo", h(remove_demo)},
      {"POST", "/api/open", h(open_link), {required("url", S)}},
      {"GET", "/api/lan", h(lan)},

      // grades, analytics, insights, printable pages
      {"GET", "/api/grades", h(grades_tab)},
      {"POST", "/api/grades/refresh", h(refresh)},
      {"GET", "/api/grades/cumulative", h(cumulative)},
      {"POST", "/api/grades/paste", h(paste),
       {required("text", S), optional("name", S, nullptr, true), optional("course_id", S, nullptr, true),
        optional("save", B, false), optional("current", B, false)}},
      {"GET", "/api/grades/manual", h(list_manual)},
      {"POST", "/api/grades/manual", h(save_manual),
       {optional("id", S, nullptr, true), required("name", S), optional("weighted", B, false),
        optional("groups", A, Json::array()), optional("official_score", N, nullptr, true),
        optional("current", B, false)}},
      {"DELETE", "/api/grades/manual/{course_id:path}", h(delete_manual)},
      {"POST", "/api/grades/report.png", h(grade_card), {required("png", S)}},
      {"GET", "/api/analytics", h(analytics_tab)},
      {"GET", "/api/insights", h(insights_tab)},
      {"GET", "/print/{aid:path}", h(print_page)},
      {"GET", "/grades/report", h(grade_report)},
      {"POST", "/api/window/capture-guard", h(capture_guard), {required("on", B)}},

      // sources
      {"POST", "/api/sources/calendar-import", h(calendar_import),
       {required("data", S), optional("save", B, false), optional("keep", A, nullptr, true)}},
      {"POST", "/api/sources/test", h(test_source),
       {optional("id", S, nullptr, true), optional("index", I, nullptr, true)}},
      {"DELETE", "/api/sources/{id}", h(delete_source)},
      {"GET", "/api/connect/log", h(connect_log)},

      // assignment AI
      {"POST", "/api/process", h(start_process), {optional("force", B, false)}},
      {"POST", "/api/assignments/{aid:path}/enrich", h(start_enrich)},
      {"POST", "/api/assignments/{aid:path}/summarize", h(start_summarize)},
      {"POST", "/api/assignments/{aid:path}/study", h(start_study)},
      {"POST", "/api/assignments/{aid:path}/ask", h(ask_question), {required("question", S)}, true},
      {"DELETE", "/api/assignments/{aid:path}/chat", h(clear_chat)},

      // the study plan
      {"POST", "/api/plan", h(rebuild_plan)},
      {"GET", "/api/plan", h(stored_plan)},
      {"GET", "/api/plan.ics", h(plan_calendar)},
      {"POST", "/api/plan/blocks/{block_id}/done", h(mark_block_done), {required("done", B)}},
      {"POST", "/api/plan/blocks/{block_id}/move", h(move_block), {required("start", S)}},
      {"GET", "/api/plan/blocks/{block_id}/slots", h(block_free_slots)},
      // the AI engine and the cloud
      {"GET", "/api/engine", h(engine_status)},
      {"POST", "/api/engine/start", h(engine_start)},
      {"POST", "/api/engine/quick", h(engine_quick),
       {optional("preset", S, "groq"), optional("api_key", S, ""), optional("model", S, nullptr, true)}, true},
      {"POST", "/api/llm/test", h(llm_test),
       {optional("base_url", S, ""), optional("api_key", S, ""), optional("model", S, "")}, true},
      {"GET", "/api/usage", h(usage)},
      {"GET", "/api/cloud/status", h(cloud_status)},
  };
}

}  // namespace quillmere::server
