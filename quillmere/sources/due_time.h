#pragma once
// Due times as every adapter stores them: UTC text "YYYY-MM-DDTHH:MM:SSZ".
// A time written with a zone or an offset is converted as written; a local
// wall time is read in the zone the school system names for the account, else
// by this machine's zone rules for that date (never today's offset, which is
// an hour wrong across a clock change).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/base/json.h"
#include "quillmere/platform/clock.h"

namespace quillmere::sources {
using quillmere::base::Json;

// The instant of a wall-clock reading in `zone` (an IANA name such as
// "America/Chicago"); `wall` is the reading taken as if it were UTC. An empty
// or unknown zone means this machine's zone. A reading that a clock change
// skips or repeats takes the offset in force before the change.
platform::TimePoint wall_to_utc(std::chrono::sys_seconds wall, std::string_view zone = {});

// The instant of a due text: "YYYY-MM-DD", then optionally "T" or a blank and
// "HH:MM" or "HH:MM:SS" with any fraction, then optionally "Z" or an offset
// ("+02:00", "-0500", "+05"). A date alone is due at 23:59 of that day.
// Fractions are dropped. nullopt for anything else.
std::optional<platform::TimePoint> parse_due(std::string_view text, std::string_view school_zone = {});

// parse_due written in the stored form; nullopt (undated) when unreadable
// or not text.
std::optional<std::string> to_utc_due(std::string_view text, std::string_view school_zone = {});
std::optional<std::string> to_utc_due(const Json& value, std::string_view school_zone = {});

}  // namespace quillmere::sources
