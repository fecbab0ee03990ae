#pragma once
// Calendar feeds (.ics): the one source every school system offers. A feed has
// titles and dates but no class structure, so the class of each event is
// inferred from how the titles are written.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/sources/adapter.h"

namespace quillmere::sources::ics {

// A date-time as the feed gave it: the instant, and the UTC offset of the
// wall-clock form it was written in.
struct IcsTime {
  platform::TimePoint when;
  int offset_seconds = 0;

  // "2026-09-18T23:59:00+02:00", in its own offset.
  std::string iso() const;
};

// One VEVENT or VTODO. Each field is set only when the property appeared.
struct IcsEvent {
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::optional<std::string> url;
  std::optional<std::string> uid;
  std::optional<std::string> location;
  std::optional<std::string> categories;
  std::optional<IcsTime> dtstart;
  std::optional<IcsTime> dtend;
  // DUE if it parsed, else dtstart, else dtend.
  std::optional<IcsTime> due;
};

// One content line: upper-case name, parameters (quotes removed) and raw value.
struct IcsProperty {
  std::string name;
  std::map<std::string, std::string> params;
  std::string value;
};
// Nothing when the line is not a property (no ':' outside quotes).
std::optional<IcsProperty> _split_property(std::string_view line);

// Up to `limit` http(s) links of an event's description: the href values of
// HTML, then links written as plain text.
std::vector<std::string> description_links(std::string_view description, size_t limit);

// The events of an iCalendar text, in file order. Never throws: lines that
// cannot be used are skipped and unreadable dates are nullopt. A time
// without a zone is read in the calendar's X-WR-TIMEZONE, else by this
// machine's zone rules for its date.
std::vector<IcsEvent> parse_ics(std::string_view text);

// (class name, title) of each event, with `label` the feed's fallback class.
// Exposed for the benchmark and tests.
std::vector<std::pair<std::string, std::string>> infer_courses(const std::vector<IcsEvent>& events,
                                                              const std::string& label);

// Lower case, runs of anything but a-z0-9 to one hyphen, trimmed, 60 long.
namespace detail {
std::string _slug(std::string_view name);
}  // namespace detail

RegistryEntry ics_registry_entry();

}  // namespace quillmere::sources::ics
