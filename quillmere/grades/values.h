#pragma once
// Reading the loosely typed values of raw grade data and manual course
// documents. The LMS payloads and hand-entered classes send numbers as
// numbers or text, flags as anything, and sometimes nothing at all.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quillmere/base/json.h"

namespace quillmere::grades {
using quillmere::base::Json;
using quillmere::base::whole_number;

// Raised for grade data whose shape is wrong (a group or item that is not an
// object, a drop count that is not a whole number...). Callers skip that class.
class GradeDataError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Without the ASCII white space at either end.
std::string_view trim_blanks(std::string_view s);

// Text that reads as a decimal number, blanks around it allowed ("12", " -3.5 ",
// "1e2"). Too large is no number, too small is zero.
std::optional<double> parse_decimal(std::string_view text);

// A JSON number as it is, or text that parse_decimal reads; anything else,
// and any non-finite value, is no number. Never throws.
std::optional<double> lenient_number(const Json& value);

// A number that must read when present: absent, null or blank text is none,
// and anything else that does not read throws GradeDataError.
std::optional<double> strict_number(const Json& value, const char* what);

// A drop count: absent, null or blank text is 0, a number is truncated toward
// zero, text must be a whole number. Throws GradeDataError for anything else.
long long whole_number(const Json& value, const char* what);

// The value under `key`, or null when `obj` is not an object or lacks it.
const Json& field(const Json& obj, const char* key);

// A flag set by anything non-empty and non-zero.
bool truthy(const Json& value);

// A value passed through unchanged must be a single value (not a list or an
// object): nested data has no meaning there. Throws GradeDataError.
Json scalar(const Json& value, const char* what);

// Text of a single value: null is "", text itself, a number or flag as JSON.
std::string text_of(const Json& value, const char* what);
// The same, with `fallback` in place of "".
std::string text_or(const Json& value, const char* fallback, const char* what);

// A list field: absent or null is the empty list; anything but a list throws.
const Json& list_of(const Json& value, const char* what);

}  // namespace quillmere::grades
