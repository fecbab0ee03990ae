#pragma once
// The grade engine: one class's raw grade data (what an adapter's grades() or
// a hand-entered class hands over) in, one grade snapshot out. Pure
// arithmetic: no network, no storage, only the clock for the time stamp.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/grades/values.h"
#include "quillmere/base/json.h"
#include "quillmere/platform/clock.h"

namespace quillmere::grades {
using quillmere::base::Json;

struct ScaleRow {
  double cutoff;
  const char* letter;
};

// Letter cut-offs, highest first. There is no "A+".
inline constexpr std::array<ScaleRow, 12> DEFAULT_SCALE{{
    {94, "A"}, {90, "A-"}, {87, "B+"}, {84, "B"}, {80, "B-"}, {77, "C+"},
    {74, "C"}, {70, "C-"}, {67, "D+"}, {64, "D"}, {61, "D-"}, {0, "F"},
}};

struct LetterPoints {
  const char* letter;
  double points;
};

inline constexpr std::array<LetterPoints, 13> GPA_POINTS{{
    {"A+", 4.0}, {"A", 4.0}, {"A-", 3.67}, {"B+", 3.33}, {"B", 3.0}, {"B-", 2.67}, {"C+", 2.33},
    {"C", 2.0}, {"C-", 1.67}, {"D+", 1.33}, {"D", 1.0}, {"D-", 0.67}, {"F", 0.0},
}};

// The letters the "what do I need" numbers are given for, in display order.
inline constexpr std::array<ScaleRow, 6> TARGETS{{
    {94, "A"}, {90, "A-"}, {87, "B+"}, {84, "B"}, {80, "B-"}, {74, "C"},
}};

// The grade snapshot of one class. Throws GradeDataError for malformed data.
Json compute(const Json& raw, platform::TimePoint now);

// The letter on DEFAULT_SCALE (1e-9 below a cut-off still reaches it).
std::optional<std::string> letter_for(std::optional<double> score);

// GPA_POINTS of a letter, blanks trimmed and upper-cased; nullopt when unknown.
std::optional<double> gpa_points_for(std::string_view letter);

// What average on the remaining work reaches `target` given final = a + b*x.
// One of the statuses "unknown", "final", "locked", "out_of_reach", "need".
Json need_for(std::optional<double> a, double b, double target);

// Numbers across a list of snapshots: classes, gpa_estimate, gpa_classes,
// missing, late, lowest.
Json overview(const Json& snapshots);

// How many snapshots carry a numeric score, and their mean rounded to one
// decimal (none when no class has a score).
struct MeanScore {
  int scored = 0;
  std::optional<double> mean;
};
MeanScore mean_score(const Json& snapshots);

}  // namespace quillmere::grades
