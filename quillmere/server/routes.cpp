// Every route of the server in one table: method, path, handler and the
// declared body fields. The handlers live in server/api/, one file per group.
#include "quillmere/server/api/handlers.h"
#include "quillmere/server/frame.h"

namespace quillmere::server {

namespace {
constexpr auto S = FieldType::String;
constexpr auto I = FieldType::Integer;
constexpr auto N = FieldType::Number;
constexpr auto B = FieldType::Boolean;
constexpr auto A = FieldType::Array;
constexpr auto O = FieldType::Object;
constexpr auto ANY = FieldType::Any;
}  // namespace

const std::vector<Route>& routes() {
  using namespace api;
  static const std::vector<Route> table = [] {
    // Loading the server wires the AI client's token accounting to the database.
    wire_usage_sink();
    const std::vector<Field> hidden_field{optional("hidden", B, true)};
    return std::vector<Route>{
        // the page and the server
        {"GET", "/", ui_page},
        {"GET", "/api/health", health},

        // settings
        {"GET", "/api/settings", get_settings},
        {"PUT", "/api/settings", put_settings, {}, true},

        // the week, classes, assignments, syncs and jobs
        {"GET", "/api/week", week},
        {"GET", "/api/courses", courses},
        {"GET", "/api/hidden", hidden},
        {"PUT", "/api/assignments/{aid:path}/status", set_status,
         {optional("status", ANY, nullptr, true), optional("minutes_done", I, nullptr, true)}},
        {"POST", "/api/assignments/{aid:path}/hide", hide_assignment, hidden_field},
        // practice sets (before the plain assignment route, which would take their paths)
        {"POST", "/api/assignments/{aid:path}/practice", start_practice,
         {optional("count", I, 5), optional("difficulty", S, "match", true), optional("focus", S, "", true)}},
        {"GET", "/api/assignments/{aid:path}/practice", practice_for},
        {"POST", "/api/assignments/{aid:path}/practice/attempt", start_mark,
         {required("set_id", S), optional("responses", O, Json::object())}},
        {"GET", "/api/practice/stats", practice_stats},
        {"GET", "/api/assignments/{aid:path}", assignment},
        {"POST", "/api/courses/{cid:path}/hide", hide_course, hidden_field},
        {"POST", "/api/courses/{course_id:path}/rename", rename, {required("name", S)}},
        {"POST", "/api/sync", start_sync},
        {"GET", "/api/jobs/{job_id}", job_status},
        {"POST", "/api/demo", add_demo},
        {"DELETE", "/api/demo", remove_demo},
        {"POST", "/api/open", open_link, {required("url", S)}},
        {"GET", "/api/lan", lan},

        // grades, analytics, insights, printable pages
        {"GET", "/api/grades", grades_tab},
        {"POST", "/api/grades/refresh", refresh},
        {"GET", "/api/grades/cumulative", cumulative},
        {"POST", "/api/grades/paste", paste,
         {required("text", S), optional("name", S, nullptr, true), optional("course_id", S, nullptr, true),
          optional("save", B, false)}},
        {"GET", "/api/grades/manual", list_manual},
        {"POST", "/api/grades/manual", save_manual,
         {optional("id", S, nullptr, true), required("name", S), optional("weighted", B, false),
          optional("groups", A, Json::array()), optional("official_score", N, nullptr, true)}},
        {"DELETE", "/api/grades/manual/{course_id:path}", delete_manual},
        {"POST", "/api/grades/report.png", grade_card, {required("png", S)}},
        {"GET", "/api/analytics", analytics_tab},
        {"GET", "/api/insights", insights_tab},
        {"GET", "/print/{aid:path}", print_page},
        {"GET", "/grades/report", grade_report},
        {"POST", "/api/window/capture-guard", capture_guard, {required("on", B)}},

        // sources
        {"POST", "/api/sources/calendar-import", calendar_import,
         {required("data", S), optional("save", B, false), optional("keep", A, nullptr, true)}},
        {"POST", "/api/sources/test", test_source, {optional("id", S, nullptr, true), optional("index", I, nullptr, true)}},
        {"DELETE", "/api/sources/{id}", delete_source},
        {"GET", "/api/connect/log", connect_log},

        // assignment AI
        {"POST", "/api/process", start_process, {optional("force", B, false)}},
        {"POST", "/api/assignments/{aid:path}/enrich", start_enrich},
        {"POST", "/api/assignments/{aid:path}/summarize", start_summarize},
        {"POST", "/api/assignments/{aid:path}/study", start_study},
        {"POST", "/api/assignments/{aid:path}/ask", ask_question, {required("question", S)}, true},
        {"DELETE", "/api/assignments/{aid:path}/chat", clear_chat},

        // the study plan
        {"POST", "/api/plan", rebuild_plan},
        {"GET", "/api/plan", stored_plan},
        {"GET", "/api/plan.ics", plan_calendar},
        // the AI engine and the cloud
        {"GET", "/api/engine", engine_status},
        {"POST", "/api/engine/start", engine_start},
        {"POST", "/api/engine/quick", engine_quick,
         {optional("preset", S, "groq"), optional("api_key", S, ""), optional("model", S, nullptr, true)}, true},
        {"POST", "/api/llm/test", llm_test,
         {optional("base_url", S, ""), optional("api_key", S, ""), optional("model", S, "")}, true},
        {"GET", "/api/usage", usage},
        {"GET", "/api/cloud/status", cloud_status},
    };
  }();
  return table;
}

}  // namespace quillmere::server
