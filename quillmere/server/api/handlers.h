/*
 * Declares the endpoint handlers. Each one is a free function from the shared sync Context and one
 * Request to a Response, so the router can bind every one of them with the same signature.
 * Handlers that start long work, such as practice, marking and processing, pass it to the
 * context's job runner and answer with the new job's dictionary. The others read or write the
 * store and the settings, then answer directly.
 */
#pragma once
// The endpoint handlers, one group per file of server/api/. routes.cpp maps
// them to methods and paths.
#include "quillmere/server/http.h"
#include "quillmere/sync/context.h"

namespace quillmere::server::api {
using quillmere::sync::Context;

// health.cpp
Response ui_page(const Context&, const Request&);
// Tells anyone the app name, version and build stamp. The program folder and the engine's preset
// and model are added only for a paired request.
Response health(const Context&, const Request&);

// settings.cpp
Response get_settings(const Context&, const Request&);
// Takes the whole settings document. A revision that differs from the stored one gives 409, and a
// calendar feed without a fetchable address gives 422. Secrets sent back blank are refilled from
// the stored copy before it replaces the stored settings.
Response put_settings(const Context&, const Request&);

// week.cpp
Response week(const Context&, const Request&);
Response courses(const Context&, const Request&);
Response hidden(const Context&, const Request&);
Response assignment(const Context&, const Request&);
Response set_status(const Context&, const Request&);
Response set_checked_steps(const Context&, const Request&);
Response hide_assignment(const Context&, const Request&);
Response hide_course(const Context&, const Request&);
Response rename(const Context&, const Request&);
Response start_sync(const Context&, const Request&);
Response job_status(const Context&, const Request&);
Response list_jobs(const Context&, const Request&);
Response cancel_job(const Context&, const Request&);
Response add_demo(const Context&, const Request&);
Response remove_demo(const Context&, const Request&);
Response open_link(const Context&, const Request&);
Response lan(const Context&, const Request&);

// grades.cpp
Response grades_tab(const Context&, const Request&);
Response refresh(const Context&, const Request&);
Response cumulative(const Context&, const Request&);
Response paste(const Context&, const Request&);
Response list_manual(const Context&, const Request&);
Response save_manual(const Context&, const Request&);
Response delete_manual(const Context&, const Request&);
Response grade_card(const Context&, const Request&);
Response analytics_tab(const Context&, const Request&);
Response insights_tab(const Context&, const Request&);
Response print_page(const Context&, const Request&);
Response grade_report(const Context&, const Request&);
Response capture_guard(const Context&, const Request&);

// sources.cpp
Response calendar_import(const Context&, const Request&);
Response test_source(const Context&, const Request&);
Response delete_source(const Context&, const Request&);
Response connect_log(const Context&, const Request&);

// assignment_ai.cpp
Response start_enrich(const Context&, const Request&);
Response start_summarize(const Context&, const Request&);
Response start_study(const Context&, const Request&);
Response ask_question(const Context&, const Request&);
Response clear_chat(const Context&, const Request&);

// practice.cpp
Response start_practice(const Context&, const Request&);
// Answers recent attempts and weak spots, plus the newest set in its student view.
Response practice_for(const Context&, const Request&);
// Accepts answers only for a set of this assignment, and only when at least one answers its
// problems.
Response start_mark(const Context&, const Request&);
Response practice_stats(const Context&, const Request&);

// process.cpp
Response start_process(const Context&, const Request&);

// plan.cpp
Response rebuild_plan(const Context&, const Request&);
Response stored_plan(const Context&, const Request&);
Response plan_calendar(const Context&, const Request&);
Response mark_block_done(const Context&, const Request&);
Response move_block(const Context&, const Request&);
Response block_free_slots(const Context&, const Request&);
// engine.cpp
Response engine_status(const Context&, const Request&);
Response engine_start(const Context&, const Request&);
Response engine_quick(const Context&, const Request&);
Response llm_test(const Context&, const Request&);
Response usage(const Context&, const Request&);
// The spend meter from the database's usage sums: each model's estimated cost and the totals.
base::Json _spend(const base::Json& usage, int days);

// cloud.cpp
Response cloud_status(const Context&, const Request&);

}  // namespace quillmere::server::api
