#pragma once
// A calendar export as the student uploads it: one .ics file, or a zip of
// them (Google Calendar's export), read into calendars to choose from.
#include <cstdint>
#include <string>
#include <vector>

#include "quillmere/platform/clock.h"

namespace quillmere::sources::ics {

// The largest upload, and the most read from each calendar inside a zip.
inline constexpr std::uint64_t MAX_UPLOAD = 25165824;

struct Calendar {
  std::string name;
  long long events = 0;
  bool suggested = false;
  std::string ics_text;
};

// The calendars in `bytes`, suggested ones first, then by events and name.
// A zip that cannot be opened is an HttpError 400 with the student's sentence.
std::vector<Calendar> find_calendars(const std::string& bytes);

}  // namespace quillmere::sources::ics
