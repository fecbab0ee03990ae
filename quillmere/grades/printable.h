#pragma once
// Two self-contained HTML pages to print or save as PDF: one assignment's
// study material, and the grade report of this term's classes. Every text
// from the student's data is HTML-escaped.
#include <string>
#include <string_view>

#include "quillmere/base/json.h"
#include "quillmere/model/records.h"

namespace quillmere::grades::printable {
using quillmere::base::Json;
using quillmere::model::Assignment;

// &, <, >, " and ' as character references.
namespace detail {
std::string _escape(std::string_view text);
}  // namespace detail

// The notes' Markdown subset: headings, bullet and numbered lists, pipe
// tables, paragraphs, **bold** and `code`.
namespace detail {
std::string _md(std::string_view text);
}  // namespace detail

// The grade trend as an inline SVG polyline; empty with fewer than two scores.
namespace detail {
std::string _sparkline(const Json& history);
}  // namespace detail

// `what`: "all", "summary", "notes", "study" or "practice". `practice_set` may be null.
std::string render_print(const Assignment& a, const std::string& what, const Json& practice_set);

// From the Grades tab payload: its overview, this term's classes and targets.
std::string render_grade_report(const Json& payload, platform::TimePoint now);

}  // namespace quillmere::grades::printable
