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

// A study window the planner cannot read (its message names the window), or
// a change to the plan it refuses (422, saying why).
class PlanError : public base::Error {
 public:
  explicit PlanError(const std::string& message, int status = 400) : base::Error(message, status) {}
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
//
// What the student did with the last plan is kept. A session marked done
// stays where it was done, from the start of today on (its minutes already
// count in its assignment's minutes done). A moved session stays where the
// student put it while that time is still ahead, inside the study hours and
// not taken by a done session, and its assignment still has work left (cut to
// that work); otherwise its work is planned again like any other. New
// sessions go only into the time the kept ones leave free.
Json build_plan(const Json& settings, store::DB& db, platform::TimePoint now,
                std::optional<int> horizon_days = std::nullopt);

// The times a stored study block could move to: each start of a slot from
// which the block's minutes fit inside the study hours, taken by no other
// study block and ending by its assignment's due time, within the plan's
// horizon, other than where it is now. Throws PlanError (404) when no study block has that id.
std::vector<Slot> free_slots(const Json& settings, store::DB& db, platform::TimePoint now, const std::string& block_id);

// Moves a stored study block to start at `start` (ISO text) and remembers that
// the student put it there. Refuses with PlanError 422 and a sentence when the
// time is past, outside the study hours, taken, after the due time, or the
// block is done; 404 when no study block has that id.
void move_block(const Json& settings, store::DB& db, platform::TimePoint now, const std::string& block_id,
                const std::string& start);

// "2026-11-02T18:00:00-05:00": local time with its UTC offset.
std::string local_iso(platform::TimePoint when);

}  // namespace quillmere::plan
