/*
 * Writes a study plan as an iCalendar file. to_ics turns each block object into an event with UTC
 * start and end times. Every property line goes through add, which folds long lines and ends them
 * with CRLF. Free text goes through ics_text first, which escapes the characters iCalendar
 * reserves and drops control characters. Due markers also get a display alarm three hours before
 * their start.
 */
#include "quillmere/plan/calendar.h"

#include <ctime>

#include "quillmere/base/text.h"
#include "quillmere/model/records.h"
#include "quillmere/platform/clock.h"

namespace quillmere::plan {
using base::text_at;
using base::valid_utf8;
using model::parse_iso;
namespace {

constexpr size_t FOLD_AT = 75;

// Basic-format UTC stamps such as 20260915T153000Z, as DTSTAMP, DTSTART and DTEND take them;
// sub-second parts are dropped.
std::string utc_stamp(platform::TimePoint when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc);
  return buf;
}

void add(std::string& out, std::string_view line) {
  out += ics_fold(line);
  out += "\r\n";
}

}  // namespace

std::string ics_text(std::string_view raw) {
  const std::string text = valid_utf8(raw);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A CR LF pair becomes a single "\n" escape, and a lone CR becomes one too, so Windows and old
    // Mac line ends look the same.
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\\n";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\' || c == ';' || c == ',') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      // other control characters carry nothing a calendar shows
    } else if (c == 0xe2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      out += "\\n";  // U+2028 line and U+2029 paragraph separators
      i += 2;
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      ++i;  // C1 control characters, U+0080 to U+009F
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string ics_fold(std::string_view line) {
  if (line.size() <= FOLD_AT) return std::string(line);
  std::string out;
  size_t limit = FOLD_AT;  // the leading space of a continuation counts toward its 75
  while (line.size() > limit) {
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    if (cut == 0) cut = limit;  // not UTF-8 at all: cut anywhere rather than never
    out.append(line.substr(0, cut));
    out += "\r\n ";
    line.remove_prefix(cut);
    // A line of 200 ASCII bytes folds into 75, 74 and 51 bytes; each continuation starts with a
    // space that counts toward the 75.
    limit = FOLD_AT - 1;
  }
  out.append(line);
  return out;
}

std::string to_ics(const Json& blocks, platform::TimePoint now, std::string_view calendar_name) {
  std::string out;
  add(out, "BEGIN:VCALENDAR");
  add(out, "VERSION:2.0");
  add(out, "PRODID:-//Quillmere//Study Plan//EN");
  add(out, "CALSCALE:GREGORIAN");
  add(out, "X-WR-CALNAME:" + ics_text(calendar_name));
  const std::string stamp = utc_stamp(now);
  // Anything but an array yields a valid, empty calendar.
  if (blocks.is_array()) {
    for (const auto& b : blocks) {
      auto start = parse_iso(text_at(b, "start"));
      auto end = parse_iso(text_at(b, "end"));
      if (!start || !end) continue;  // an event without its times would break the whole file for some readers
      // Only the exact kind "due" is treated as a due marker; every other kind, or none, is
      // written as a study session.
      const bool due = text_at(b, "kind") == "due";
      const std::string title = text_at(b, "title");
      const std::string summary = (due ? "DUE: " : "Study: ") + title;
      std::string description = text_at(b, "course_name");
      const std::string note = text_at(b, "note");
      // The newline becomes a "\n" escape in ics_text, so calendars show the note on its own line.
      if (!due && !note.empty()) description += "\nStart by: " + note;
      add(out, "BEGIN:VEVENT");
      add(out, "UID:" + ics_text(text_at(b, "id")) + "@quillmere");
      add(out, "DTSTAMP:" + stamp);
      add(out, "DTSTART:" + utc_stamp(*start));
      add(out, "DTEND:" + utc_stamp(*end));
      add(out, "SUMMARY:" + ics_text(summary));
      add(out, "DESCRIPTION:" + ics_text(description));
      if (due) {
        add(out, "BEGIN:VALARM");
        // The alarm fires three hours before the due marker's start.
        add(out, "TRIGGER:-PT3H");
        add(out, "ACTION:DISPLAY");
        add(out, "DESCRIPTION:" + ics_text(summary));
        add(out, "END:VALARM");
      }
      add(out, "END:VEVENT");
    }
  }
  add(out, "END:VCALENDAR");
  return out;
}

}  // namespace quillmere::plan
