#pragma once
// Study sessions scheduled earliest deadline first into the hours the student
// keeps for studying, a marker at every due time, and what did not fit.
#include <optional>
#include <string>
#include <vector>

#include "quillmere/base/errors.h"
#include "quillmere/base/json.h"
#include "quillmere/platform/clock.h"
#include "quillmere/store/db.h"

namespace quillmere::plan {
using quillmere::base::Json;

// A study window the planner cannot read (its message names the window).
class PlanError : public base::Error {
 public:
  explicit PlanError(const std::string& message) : base::Error(message, 400) {}
};

inline constexpr long long DEFAULT_BLOCK_MINUTES = 45;
inline constexpr long long DEFAULT_WORK_MINUTES = 90;
inline constexpr int MAX_HORIZON_DAYS = 60;

struct Slot {
  platform::TimePoint start;
  platform::TimePoint end;
};

// The study slots of the `study` settings section from `from` through the
// local day of `until`, sorted by start then end. Each day's slots sit on
// that day's own local clock, so a window keeps its hours across a daylight
// saving change. Throws PlanError for a window time that is not a time of day.
std::vector<Slot> available_slots(const Json& study, platform::TimePoint from, platform::TimePoint until);

// Builds the plan from the open work due within the horizon (the given days,
// else the settings' week_days; at most MAX_HORIZON_DAYS), stores it in place
// of every stored block and returns {blocks, unscheduled, total_minutes}.
// Nothing is stored when a window is unreadable.
Json build_plan(const Json& settings, store::DB& db, platform::TimePoint now,
                std::optional<int> horizon_days = std::nullopt);

// "2026-11-02T18:00:00-05:00": local time with its UTC offset.
std::string local_iso(platform::TimePoint when);

}  // namespace quillmere::plan
