#pragma once
// Grades without an LMS: a pasted grades page, or a class typed in by hand.
// Both become a manual course document (kept in the settings' manual_courses)
// that build_raw turns into raw grade data for grades::compute.
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/base/json.h"

namespace quillmere::grades::manual {
using quillmere::base::Json;

inline constexpr int MAX_PASTED_ITEMS = 300;

// Every score shaped like "18/20" or "18 out of 20" with the title above it,
// and every category weight line. {items: [{title, category, score,
// points_possible}], groups: [{name, weight}], skipped}. Never fails; stops
// once `max_items` items are collected.
Json parse_pasted(std::string_view text, int max_items = MAX_PASTED_ITEMS);

// The overall percentage the paste states next to a total, if any.
std::optional<double> parse_pasted_percent(std::string_view text);

// A manual course document from a parsed paste. `weights` is a list of
// {name, weight}; without it the parsed groups give the weights.
Json items_to_course(const std::string& name, const Json& parsed, const std::optional<Json>& weights = std::nullopt,
                     const std::string& course_id = "manual:paste", std::optional<double> official_score = std::nullopt);

// Raw grade data of a manual course document. Throws grades::GradeDataError
// when a number in it cannot be read.
Json build_raw(const Json& course);

}  // namespace quillmere::grades::manual
