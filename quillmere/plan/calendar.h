#pragma once
// The study plan as an iCalendar file any calendar program can import.
#include <string>
#include <string_view>

#include "quillmere/base/json.h"
#include "quillmere/platform/clock.h"

namespace quillmere::plan {
using quillmere::base::Json;

inline constexpr const char* ICS_FILE_NAME = "quillmere-study-plan.ics";

// One VEVENT per block (study block or due marker, given as objects), in the
// order given; times in UTC, lines ended by CR LF and folded at 75 octets.
std::string to_ics(const Json& blocks, platform::TimePoint now, std::string_view calendar_name = "Quillmere");

// A text value escaped for the calendar: "\", ";" and "," escaped, every
// line break form written as "\n", other control characters dropped, so a
// title can never add a line of its own.
std::string ics_text(std::string_view text);

// Lines longer than 75 octets split with CR LF and one space, never inside a
// UTF-8 character.
std::string ics_fold(std::string_view line);

}  // namespace quillmere::plan
