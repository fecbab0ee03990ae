#pragma once
// The Analytics tab: how each class has moved since tracking began, where
// the points are going, and one headline number with a name. Reads stored
// grade snapshots only; no network, no AI.
#include <array>
#include <cstdint>
#include <string_view>

#include "quillmere/base/json.h"
#include "quillmere/platform/clock.h"

namespace quillmere::store {
class DB;
}

namespace quillmere::grades::analytics {
using quillmere::base::Json;
using quillmere::store::DB;

struct Standing {
  double cutoff;
  const char* label;
  const char* blurb;
};

// Headline names, highest first. Not the letter scale: 93 here, 94 for an "A".
inline constexpr std::array<Standing, 8> STANDING{{
    {93, "Dean's List", "Top of the class. Don't get comfortable in week 12."},
    {90, "Locked in", "An A average. Protect it on the big-weight stuff."},
    {87, "Strong", "Solidly in B+ land - one push gets you to an A-."},
    {83, "Steady", "A real B. The gap to an A- is usually one assignment type."},
    {80, "Holding", "B- average. This is the range where small fixes move letters."},
    {73, "Slipping", "C range. Find the one class dragging this down."},
    {65, "At risk", "D territory. Talk to a professor this week, not next month."},
    {0, "Critical", "Below passing on average. This needs a plan today."},
}};

// The colour of a class: the same string hash the UI uses for course chips.
namespace detail {
int _hue(std::string_view course_name);
}  // namespace detail

// The tab from a list of snapshots, each with its `history`.
Json build_from(const Json& snapshots, platform::TimePoint now);
// The tab from the database's snapshots.
Json build(DB& db, platform::TimePoint now);

}  // namespace quillmere::grades::analytics
