#pragma once
// The dashboard built from what is already stored: this week's workload,
// how each class is going, and what to do next. No network, no AI.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/base/json.h"
#include "quillmere/model/records.h"

namespace quillmere::store {
class DB;
}

namespace quillmere::grades::insights {
using quillmere::base::Json;
using quillmere::store::DB;
using quillmere::model::Assignment;

// Work assumed for an assignment whose summary gives no estimate.
inline constexpr int DEFAULT_MINUTES = 45;

namespace detail {
// Title words ignored when matching an assignment to a graded item.
inline constexpr std::array<std::string_view, 14> STOP{
    "a", "an", "in", "my", "of", "on", "to", "and", "for", "the", "part", "week", "your", "assignment"};
}  // namespace detail

// Lower-cased runs of a-z and 0-9, without detail::STOP words.
namespace detail {
std::vector<std::string> _words(std::string_view title);
}  // namespace detail

// The dashboard from the week's assignments and the grade snapshots.
Json build_from(const std::vector<Assignment>& assignments, const Json& snapshots, platform::TimePoint now,
                int days = 7);
Json build(DB& db, platform::TimePoint now, int days = 7);

}  // namespace quillmere::grades::insights
