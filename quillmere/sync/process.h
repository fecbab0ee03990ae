#pragma once
// Processing the whole week in one job: a full sync, then every open
// assignment read and summarised, notes for the few due soonest, and a new
// study plan, with a report of what was done and what was skipped.
#include <exception>

#include "quillmere/base/json.h"
#include "quillmere/model/records.h"
#include "quillmere/store/db.h"
#include "quillmere/sync/context.h"
#include "quillmere/sync/jobs.h"

namespace quillmere::sync {
using quillmere::base::Json;
using quillmere::store::DB;

inline constexpr size_t SUMMARY_THREADS = 4;
inline constexpr size_t NOTES_THREADS = 3;
inline constexpr int DEFAULT_NOTES_LIMIT = 3;
// AI calls in a row that got no answer at all before a run stops asking.
inline constexpr int UNANSWERED_LIMIT = 3;
inline constexpr const char* AI_NOT_ANSWERING = "The AI service isn't answering. Try again later.";

// The sync report with `summarized`, `noted`, `errors`, the plan's
// `plan_blocks` and `unscheduled` when planning worked, and `ai_off` when the
// provider refused for quota. `job` may be null. `force` redoes enrichment,
// summaries and notes that already exist, and reads failed downloads again.
// Fails (before any sync) when no chat client can be built from `settings`.
Json process_week(const Context& ctx, Json settings, Job* job, bool force = false);

// Stores a new summary, with the assignment's kind taken from it when it names one.
void store_summary(DB& db, const model::Assignment& a, const Json& summary);

// The settings' `auto` section, or an empty object when it is missing or not one.
const Json& auto_block(const Json& settings);

// Builds the study plan and stores what it left unscheduled (meta
// PLAN_UNSCHEDULED_KEY) beside its blocks, so the stored plan stays whole.
inline constexpr const char* PLAN_UNSCHEDULED_KEY = "plan_unscheduled";
Json rebuild_plan(const Json& settings, DB& db, platform::TimePoint now);

namespace detail {
// Whether a failure is the provider saying the student's quota is used up.
bool _quota(const std::exception& error);
}  // namespace detail

}  // namespace quillmere::sync
