#pragma once
// The endpoint handlers, one group per file of server/api/. routes.cpp maps
// them to methods and paths.
#include "quillmere/server/http.h"

namespace quillmere::server::api {

// health.cpp
Response ui_page(const Request&);
Response health(const Request&);

// settings.cpp
Response get_settings(const Request&);
Response put_settings(const Request&);

// week.cpp
Response week(const Request&);
Response courses(const Request&);
Response hidden(const Request&);
Response assignment(const Request&);
Response set_status(const Request&);
Response hide_assignment(const Request&);
Response hide_course(const Request&);
Response rename(const Request&);
Response start_sync(const Request&);
Response job_status(const Request&);
Response add_demo(const Request&);
Response remove_demo(const Request&);
Response open_link(const Request&);
Response lan(const Request&);

// grades.cpp
Response grades_tab(const Request&);
Response refresh(const Request&);
Response cumulative(const Request&);
Response paste(const Request&);
Response list_manual(const Request&);
Response save_manual(const Request&);
Response delete_manual(const Request&);
Response grade_card(const Request&);
Response analytics_tab(const Request&);
Response insights_tab(const Request&);
Response print_page(const Request&);
Response grade_report(const Request&);
Response capture_guard(const Request&);

// sources.cpp
Response calendar_import(const Request&);
Response test_source(const Request&);
Response delete_source(const Request&);
Response connect_log(const Request&);

// assignment_ai.cpp
Response start_enrich(const Request&);
Response start_summarize(const Request&);
Response start_study(const Request&);
Response ask_question(const Request&);
Response clear_chat(const Request&);

// practice.cpp
Response start_practice(const Request&);
Response practice_for(const Request&);
Response start_mark(const Request&);
Response practice_stats(const Request&);

// process.cpp
Response start_process(const Request&);

// plan.cpp
Response rebuild_plan(const Request&);
Response stored_plan(const Request&);
Response plan_calendar(const Request&);
// engine.cpp
Response engine_status(const Request&);
Response engine_start(const Request&);
Response engine_quick(const Request&);
Response llm_test(const Request&);
Response usage(const Request&);
// Points the AI client's usage sink at the database; done once, when the routes load.
void wire_usage_sink();
// The spend meter from the database's usage sums: each model's estimated cost and the totals.
base::Json _spend(const base::Json& usage, int days);

// cloud.cpp
Response cloud_status(const Request&);

}  // namespace quillmere::server::api
