/*
 * Reads iCalendar text into events and serves them as the "ics" adapter source. parse_ics rejoins
 * folded lines and splits each line into a property with _split_property. It fills one IcsEvent
 * per VEVENT or VTODO and converts date values with _parse_dt. infer_courses guesses a class and
 * title for each event: _course_index votes across all summaries on which bracket, colon or dash
 * part is the class and which written shape is most common, and class_and_title then weighs the
 * label, CATEGORIES and that index. ICSAdapter fetches the feed, or the stored imported text, anew
 * on each test, courses and assignments call.
 */
#include "quillmere/sources/ics/ics_feed.h"

#include <date/tz.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "quillmere/content/content.h"
#include "quillmere/platform/http_client.h"
#include "quillmere/sources/due_time.h"
#include "quillmere/base/text.h"

namespace quillmere::sources::ics {
using quillmere::base::AdapterError;
using quillmere::base::Json;
using quillmere::base::ascii_lower;
using quillmere::base::count_chars;
using quillmere::base::trim;
using quillmere::base::valid_utf8;
using quillmere::model::Assignment;
using quillmere::model::Course;
using quillmere::model::format_iso;
using quillmere::model::guess_kind;
using quillmere::sources::ics::detail::_slug;
namespace {

using std::chrono::seconds;

// Compares after ASCII lower-casing. A string shorter than the prefix gives false instead of
// reading out of range.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_lower(s.substr(0, prefix.size())) == ascii_lower(prefix);
}

// --- reading the calendar ---

std::vector<std::string> _unfold(std::string_view text) {
  // A line that begins with a space or tab is a continuation: it is appended to the previous line
  // without that first character. For example, "DESCRIPTION:Read ch" followed by " apter 3" gives
  // "DESCRIPTION:Read chapter 3". CR, LF and CRLF each end a line, and blank lines stay as empty
  // entries.
  std::vector<std::string> lines;
  std::string line;
  bool have_line = false;
  auto finish = [&] {
    // A continuation with no line before it is kept as a line of its own.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
      lines.back().append(line, 1);
    } else {
      lines.push_back(line);
    }
    line.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      // CRLF is consumed as a single break, so it does not create an extra empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      finish();
      have_line = false;
    } else {
      line += c;
      have_line = true;
    }
  }
  // Keeps a final line that has no trailing break; text ending in a break adds no empty line.
  if (have_line) finish();
  return lines;
}

// One pass, so that an escaped backslash is never read as the start of the
// next escape. An unknown escape keeps its backslash.
std::string _unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The '\0' sentinel makes a lone trailing backslash fall through to the copy branch.
    char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (s[i] == '\\' && (next == 'n' || next == 'N')) {
      out += '\n';
      ++i;
    } else if (s[i] == '\\' && (next == ',' || next == ';' || next == '\\')) {
      out += next;
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Fixed-width digits at s[pos, pos+n).
std::optional<int> digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    // Accepts digits only, with no sign or blanks: "2026" gives 2026, while "20a6" gives nothing.
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// A calendar day and a time of day that are not yet tied to any zone.
struct Wall {
  date::local_days day;
  seconds time;
};

// "YYYYMMDD" and, with `with_time`, "THHMMSS" after it.
std::optional<Wall> read_wall(std::string_view s, bool with_time) {
  auto y = digits(s, 0, 4), m = digits(s, 4, 2), d = digits(s, 6, 2);
  if (!y || !m || !d) return std::nullopt;
  date::year_month_day ymd{date::year{*y}, date::month{static_cast<unsigned>(*m)}, date::day{static_cast<unsigned>(*d)}};
  // Rejects impossible dates such as "20260230".
  if (!ymd.ok()) return std::nullopt;
  Wall w{date::local_days{ymd}, seconds{0}};
  if (!with_time) return w;
  // Needs at least 15 characters with 'T' at index 8; anything after the seconds is not examined
  // here.
  if (s.size() < 15 || s[8] != 'T') return std::nullopt;
  auto hh = digits(s, 9, 2), mm = digits(s, 11, 2), ss = digits(s, 13, 2);
  // A seconds value of 60 is accepted so that a leap-second form still parses.
  if (!hh || !mm || !ss || *hh > 23 || *mm > 59 || *ss > 60) return std::nullopt;
  w.time = std::chrono::hours{*hh} + std::chrono::minutes{*mm} + seconds{*ss};
  return w;
}

// The wall time read in `zone` (the machine's own when empty or unknown), by
// that zone's rules for the date, with the offset it was written in.
IcsTime in_zone(const Wall& w, std::string_view zone) {
  // The wall time is held as if it were UTC only so it can be passed to wall_to_utc and used in
  // the arithmetic below.
  std::chrono::sys_seconds wall{w.day.time_since_epoch() + w.time};
  platform::TimePoint when = wall_to_utc(wall, zone);
  // The offset is how far the wall clock runs ahead of the instant. A wall time of 23:59 that
  // resolves to 21:59Z gives 7200.
  auto offset = std::chrono::duration_cast<seconds>(wall - std::chrono::floor<seconds>(when));
  return IcsTime{when, static_cast<int>(offset.count())};
}

// `floating` is the zone of times written without one: the calendar's own
// X-WR-TIMEZONE, else "" for the machine's.
std::optional<IcsTime> _parse_dt(std::string_view raw, const std::map<std::string, std::string>& params,
                                 const std::string& floating) {
  std::string v = trim(raw);
  auto value_param = params.find("VALUE");
  bool eight_digits = v.size() == 8 && digits(v, 0, 8).has_value();
  // A value counts as date-only when VALUE=DATE is given or the value is exactly eight digits.
  if ((value_param != params.end() && value_param->second == "DATE") || eight_digits) {
    auto w = read_wall(v, false);
    if (!w) return std::nullopt;
    // A date-only due date is read as 23:59 that day in the floating zone, so an all-day deadline
    // lasts through the day.
    w->time = std::chrono::hours{23} + std::chrono::minutes{59};
    return in_zone(*w, floating);
  }
  if (!v.empty() && v.back() == 'Z') {
    // Must be exactly "YYYYMMDDTHHMMSSZ", 16 characters; the offset is 0, so iso() prints
    // "+00:00".
    if (v.size() != 16) return std::nullopt;
    auto w = read_wall(v, true);
    if (!w) return std::nullopt;
    return IcsTime{std::chrono::sys_seconds{w->day.time_since_epoch() + w->time}, 0};
  }
  auto w = read_wall(v, true);
  if (!w) return std::nullopt;
  // A zone this machine does not know is read as the machine's own.
  auto tzid = params.find("TZID");
  // An explicit TZID parameter takes precedence over the calendar-wide floating zone.
  return in_zone(*w, tzid != params.end() ? tzid->second : floating);
}

}  // namespace

std::string IcsTime::iso() const {
  // Worked example: an instant of 21:59:00Z with an offset of 7200 gives a local time of 23:59:00
  // and "…T23:59:00+02:00". Any sub-second part of when is dropped by the floor.
  auto local = std::chrono::floor<seconds>(when) + seconds{offset_seconds};
  auto day = std::chrono::floor<std::chrono::days>(local);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{local - day};
  // Uses the magnitude so that hours and minutes print without a sign; the sign is written
  // separately. For example, -18000 prints as "-05:00".
  int off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), offset_seconds < 0 ? '-' : '+', off / 3600, off % 3600 / 60);
  return buf;
}

// Example: DTSTART;TZID="America/New_York":20260918T235900 gives the name DTSTART, the params
// {TZID: America/New_York} and the value "20260918T235900". The value is kept unescaped and
// untrimmed.
std::optional<IcsProperty> _split_property(std::string_view line) {
  // Parameter values may be quoted, and a quoted value may hold ':' and ';'.
  IcsProperty out;
  auto upper = [](std::string_view s) {
    std::string u(s);
    for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  };
  size_t i = 0;
  while (i < line.size() && line[i] != ';' && line[i] != ':') ++i;
  // A line with neither ';' nor ':' is not a property.
  if (i == line.size()) return std::nullopt;
  out.name = upper(line.substr(0, i));
  // Each pass reads one parameter. i always points at a ';' or ':' here, so the loop stops at the
  // ':' before the value.
  while (line[i] == ';') {
    size_t start = ++i;
    while (i < line.size() && line[i] != '=' && line[i] != ';' && line[i] != ':') ++i;
    // Parameter names are upper-cased; parameter values keep their case.
    std::string pname = upper(line.substr(start, i - start));
    std::string pvalue;
    // A parameter written without '=' is stored with an empty value.
    if (i < line.size() && line[i] == '=') {
      ++i;
      // A list of values, each plain or quoted; quotes are not part of the value.
      while (i < line.size() && line[i] != ';' && line[i] != ':') {
        if (line[i] == '"') {
          size_t close = line.find('"', i + 1);
          // An unclosed quote rejects the whole line.
          if (close == std::string_view::npos) return std::nullopt;
          // Quoted pieces lose their quotes but keep any ':' or ';' inside them: a,"b;c" gives
          // a,b;c.
          pvalue.append(line.substr(i + 1, close - i - 1));
          i = close + 1;
        } else {
          pvalue += line[i++];
        }
      }
    }
    // If a parameter name repeats, the last value wins.
    out.params[pname] = pvalue;
    // A line that ends while still inside the parameters has no value and is rejected.
    if (i == line.size()) return std::nullopt;
  }
  // The value is everything after this ':', including any further colons.
  out.value = std::string(line.substr(i + 1));
  return out;
}

std::vector<IcsEvent> parse_ics(std::string_view text) {
  std::vector<IcsEvent> events;
  std::optional<IcsEvent> open;
  // Updated only outside events, so it affects only events that come after it in the file.
  std::string floating;
  for (const auto& line : _unfold(text)) {
    // The markers are compared exactly, so they match only in upper case and with no trailing
    // blanks.
    if (line == "BEGIN:VEVENT" || line == "BEGIN:VTODO") {
      // A BEGIN while an event is still open starts over and drops the unfinished event.
      open.emplace();
      continue;
    }
    if (line == "END:VEVENT" || line == "END:VTODO") {
      // An END with no open event is ignored. An event still open when the text ends is never
      // added.
      if (open) {
        open->due = open->due ? open->due : open->dtstart ? open->dtstart : open->dtend;
        events.push_back(std::move(*open));
        open.reset();
      }
      continue;
    }
    auto property = _split_property(line);
    if (!property) continue;
    if (!open) {
      // Outside events, only X-WR-TIMEZONE is used; every other property there is ignored.
      if (property->name == "X-WR-TIMEZONE") floating = trim(property->value);
      continue;
    }
    const auto& [name, params, value] = *property;
    IcsEvent& ev = *open;
    // A date that fails to parse sets the field to nullopt, replacing any earlier value of the
    // same property.
    if (name == "DTSTART") ev.dtstart = _parse_dt(value, params, floating);
    else if (name == "DTEND") ev.dtend = _parse_dt(value, params, floating);
    else if (name == "DUE") ev.due = _parse_dt(value, params, floating);
    else if (name == "SUMMARY") ev.summary = _unescape(value);
    else if (name == "DESCRIPTION") ev.description = _unescape(value);
    else if (name == "URL") ev.url = _unescape(value);
    else if (name == "UID") ev.uid = _unescape(value);
    else if (name == "LOCATION") ev.location = _unescape(value);
    else if (name == "CATEGORIES") ev.categories = _unescape(value);
    else if (name == "X-ALT-DESC" && !ev.description) ev.description = _unescape(value);
  }
  return events;
}

// Example: "CS 101: Intro!" gives "cs-101-intro". Bytes outside ASCII letters and digits count as
// gaps. A hyphen is added only before the next kept character, so gaps at either edge add none.
std::string detail::_slug(std::string_view name) {
  std::string out;
  bool gap = false;
  for (char ch : name) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (gap && !out.empty()) out += '-';
      gap = false;
      out += c;
    } else {
      gap = true;
    }
  }
  // The 60-character cut is applied after the hyphens are joined in.
  return out.substr(0, 60);
}

}  // namespace quillmere::sources::ics

namespace quillmere::sources::ics {
namespace {

using Pair = std::pair<std::string, std::string>;

// The trimmed text inside a closing "[...]" and the text before it.
std::optional<Pair> bracket_tail(std::string_view summary) {
  // Example: "Essay 1 [HIST 200]" gives ("HIST 200", "Essay 1").
  std::string s = trim(summary);
  if (s.empty() || s.back() != ']') return std::nullopt;
  size_t open = s.rfind('[');
  // After the last '[' the only ']' must be the final character. "Lab [A] x]" fails because the
  // first ']' after '[' is not the last character.
  if (open == std::string::npos || s.find(']', open) != s.size() - 1) return std::nullopt;
  std::string inner = trim(std::string_view(s).substr(open + 1, s.size() - open - 2));
  // Empty brackets, as in "Essay []", give nothing.
  if (inner.empty()) return std::nullopt;
  return Pair{inner, trim(std::string_view(s).substr(0, open))};
}

std::optional<Pair> colon_split(std::string_view s) {
  // Splits at the first colon: "Math 101: Quiz 3" gives ("Math 101", "Quiz 3"). A head outside 2
  // to 40 characters by count_chars, such as "Q", or an empty tail, gives nothing.
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string head = trim(s.substr(0, colon)), tail = trim(s.substr(colon + 1));
  size_t chars = count_chars(head);
  if (chars < 2 || chars > 40 || tail.empty()) return std::nullopt;
  return Pair{head, tail};
}

// Returns candidate (class, rest) pairs in the order bracket, colon, dash; _course_index breaks
// ties by this order. A " - " yields both readings because either side may be the class: "Quiz 3 -
// BIO 110" gives ("Quiz 3", "BIO 110") and ("BIO 110", "Quiz 3").
std::vector<Pair> _summary_parts(std::string_view summary) {
  std::vector<Pair> parts;
  if (auto b = bracket_tail(summary)) parts.push_back(*b);
  if (auto c = colon_split(summary)) parts.push_back(*c);
  size_t dash = summary.find(" - ");
  if (dash != std::string_view::npos) {
    std::string head = trim(summary.substr(0, dash)), tail = trim(summary.substr(dash + 3));
    if (!head.empty() && !tail.empty()) {
      parts.emplace_back(head, tail);
      parts.emplace_back(tail, head);
    }
  }
  return parts;
}

// Names the written form the chosen class came from, so summaries can vote on the feed's usual
// shape. "prefix" needs the colon directly after the fragment.
std::string _shape(const std::string& fragment, std::string_view summary) {
  auto b = bracket_tail(summary);
  if (b && b->first == fragment) return "bracket";
  if (summary.starts_with(fragment + ":")) return "prefix";
  if (summary.starts_with(fragment + " - ")) return "left";
  if (summary.ends_with(" - " + fragment)) return "right";
  return "";
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Drops a trailing "is due", "is overdue", "opens", "closes" or "due".
std::string _moodle_tail(std::string_view title) {
  size_t end = title.size();
  while (end > 0 && is_blank(title[end - 1])) --end;
  std::string low = ascii_lower(title.substr(0, end));
  // Longer phrases are tried first, so "Essay is due" loses "is due" rather than just "due".
  for (std::string_view word : {"is overdue", "is due", "opens", "closes", "due"}) {
    if (!low.ends_with(word)) continue;
    size_t cut = end - word.size();
    // The phrase must follow a blank, so "Essay overdue" is not cut at "due".
    if (cut == 0 || !is_blank(title[cut - 1])) continue;
    while (cut > 0 && is_blank(title[cut - 1])) --cut;
    std::string rest = trim(title.substr(0, cut));
    // If cutting would leave nothing, the whole title is kept instead of becoming empty.
    if (rest.empty()) break;
    // Leading blanks are not removed here; callers trim.
    return std::string(title.substr(0, cut));
  }
  return std::string(title);
}

std::optional<Pair> _apply_shape(const std::string& shape, std::string_view s) {
  // "prefix" reuses colon_split, including its length limits on the class.
  if (shape == "prefix") return colon_split(s);
  std::optional<Pair> out;
  if (shape == "left") {
    size_t dash = s.find(" - ");
    // "left" takes the class before the first " - ", and "right" takes it after the last one.
    // "bracket" and any other shape give nothing.
    if (dash != std::string_view::npos) out = Pair{trim(s.substr(0, dash)), trim(s.substr(dash + 3))};
  } else if (shape == "right") {
    size_t dash = s.rfind(" - ");
    if (dash != std::string_view::npos) out = Pair{trim(s.substr(dash + 3)), trim(s.substr(0, dash))};
  }
  if (out && out->first.empty()) return std::nullopt;  // no class to put it in
  return out;
}

using CourseIndex = std::unordered_map<std::string, Pair>;

// Maps each trimmed summary to its chosen (class, title), with the title's due and open wording
// already stripped.
CourseIndex _course_index(const std::vector<IcsEvent>& events) {
  std::vector<std::string> summaries;
  summaries.reserve(events.size());
  for (const auto& ev : events) summaries.push_back(trim(ev.summary.value_or("")));
  std::unordered_map<std::string, int> counts;
  std::vector<std::vector<Pair>> parts(summaries.size());
  for (size_t i = 0; i < summaries.size(); ++i) {
    parts[i] = _summary_parts(summaries[i]);
    // Each candidate class is counted once per pair it appears in, and a repeated summary counts
    // again.
    for (const auto& p : parts[i]) ++counts[p.first];
  }
  CourseIndex index;
  std::vector<std::pair<std::string, int>> tally;  // in the order first tallied
  for (size_t i = 0; i < summaries.size(); ++i) {
    auto bracket = bracket_tail(summaries[i]);
    const Pair* best = nullptr;
    // The score starts at 1, so a class found in only one pair is never chosen; "Reminder: bring
    // calculator" alone does not make "Reminder" a class. A bracketed class scores 99 and is
    // always chosen.
    int best_score = 1;
    for (const auto& p : parts[i]) {
      int score = bracket && bracket->first == p.first ? 99 : counts[p.first];
      // Only a strictly higher score replaces the current best, so ties go to the earlier
      // candidate.
      if (score > best_score) best = &p, best_score = score;
    }
    if (!best) continue;
    index[summaries[i]] = Pair{best->first, _moodle_tail(best->second)};
    std::string shape = _shape(best->first, summaries[i]);
    if (shape.empty()) continue;
    // The tally keeps the order in which shapes were first seen, so a tied vote goes to the shape
    // seen first.
    auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return t.first == shape; });
    if (it == tally.end()) tally.emplace_back(shape, 1);
    else ++it->second;
  }
  if (tally.empty()) return index;
  std::string winner = tally.front().first;
  int most = tally.front().second;
  for (const auto& [shape, n] : tally)
    if (n > most) winner = shape, most = n;
  // The second pass fills only summaries with no entry yet, applying the winning shape even to
  // one-off classes: with "left" winning, "PHYS 7 - Lab" gives ("PHYS 7", "Lab").
  for (const auto& s : summaries) {
    if (index.count(s)) continue;
    if (auto split = _apply_shape(winner, s)) index[s] = Pair{split->first, _moodle_tail(split->second)};
  }
  return index;
}

// Treats the label as a known class prefix, matched case-insensitively. With label "Bio 110", "BIO
// 110: Lab 2" gives ("Bio 110", "Lab 2"), keeping the label's spelling. The summary must be longer
// than the prefix.
std::optional<Pair> _split_known(const std::string& label, const std::string& summary) {
  std::string name = trim(label);
  if (summary.empty() || name.empty()) return std::nullopt;
  for (std::string_view sep : {": ", " - ", ":"}) {
    std::string prefix = name + std::string(sep);
    if (summary.size() > prefix.size() && starts_with_ci(summary, prefix))
      return Pair{name, trim(std::string_view(summary).substr(prefix.size()))};
  }
  return std::nullopt;
}

std::string _course_of(const IcsEvent& ev, const std::string& summary, const CourseIndex& index,
                       const std::string& label) {
  // Precedence is: a bracket, then the first CATEGORIES entry, then the index, then the label.
  if (auto b = bracket_tail(summary)) return b->first;
  if (ev.categories && !ev.categories->empty()) {
    // Takes the text before the first comma, or all of it when there is no comma: "CS
    // 101,Homework" gives "CS 101".
    std::string first = trim(std::string_view(*ev.categories).substr(0, ev.categories->find(',')));
    if (!first.empty()) return first;
  }
  if (auto it = index.find(summary); it != index.end()) return it->second.first;
  return label;
}

Pair class_and_title(const IcsEvent& ev, const CourseIndex& index, const std::string& label) {
  std::string summary = trim(ev.summary.value_or(""));
  std::string course, title;
  if (auto known = _split_known(label, summary)) {
    course = known->first;
    title = known->second;
  } else {
    course = _course_of(ev, summary, index, label);
    auto it = index.find(summary);
    // The index title is used when it is non-empty; otherwise the text before a bracket, otherwise
    // the whole summary.
    if (it != index.end() && !it->second.second.empty()) title = it->second.second;
    else if (auto b = bracket_tail(summary)) title = b->second;
    else title = summary;
  }
  // The due and open wording is stripped again because the bracket and whole-summary paths have
  // not had it removed.
  title = trim(_moodle_tail(title));
  if (title.empty()) title = "Untitled";
  return {course, title};
}

// Plain-text links run to a blank, a quote or an angle bracket.
void plain_links(std::string_view text, size_t limit, std::vector<std::string>& links) {
  size_t pos = 0;
  while (links.size() < limit) {
    size_t a = text.find("http://", pos), b = text.find("https://", pos);
    // Picks whichever scheme occurs first. When neither is found both are npos and the loop stops.
    size_t start = std::min(a, b);
    if (start == std::string_view::npos) break;
    size_t end = start;
    while (end < text.size() && !is_blank(text[end]) && std::string_view("\"'<>").find(text[end]) == std::string_view::npos)
      ++end;
    std::string link(text.substr(start, end - start));
    // A duplicate is skipped, but the search still moves past it.
    if (std::find(links.begin(), links.end(), link) == links.end()) links.push_back(std::move(link));
    pos = end;
  }
}

// The web addresses among the markup's href values.
void href_links(std::string_view html, size_t limit, std::vector<std::string>& links) {
  for (std::string& link : content::html_links(html)) {
    if (links.size() >= limit) break;
    // Only http and https hrefs are kept, matched case-insensitively; relative and other links are
    // dropped.
    if (!starts_with_ci(link, "http://") && !starts_with_ci(link, "https://")) continue;
    if (std::find(links.begin(), links.end(), link) == links.end()) links.push_back(std::move(link));
  }
}

}  // namespace

std::vector<std::string> description_links(std::string_view description, size_t limit) {
  std::vector<std::string> links;
  // Any '<' marks the text as HTML. Hrefs come first, then links in the rendered text. Both fill
  // one vector, so duplicates are skipped across both and limit caps the total.
  if (description.find('<') != std::string_view::npos) {
    href_links(description, limit, links);
    plain_links(content::html_to_text(description), limit, links);
  } else {
    plain_links(description, limit, links);
  }
  return links;
}

namespace {

// How far back a feed's events are kept.
constexpr std::chrono::days KEEP_PAST{30};

const AdapterInfo& ics_info() {
  // Built once on first use and shared by every adapter and by the registry entry. The url field
  // is required and course_name is optional.
  static const AdapterInfo info{
      "ics",
      "Calendar feed (.ics) - works with any LMS",
      {{"url", "Calendar feed URL", true, "https://\u2026/feeds/calendars/user_xxx.ics"},
       {"course_name", "Label (optional)", false, "e.g. Blackboard - Fall 2026"}},
      "Due dates + titles + whatever description the LMS puts in the feed. No attachments. Use this for Blackboard "
      "and Brightspace (their APIs need school approval), or as a backup for anything.",
      false};
  return info;
}

class ICSAdapter final : public Adapter {
 public:
  explicit ICSAdapter(const Json& cfg) : Adapter(ics_info(), cfg) {
    url_ = trim(field("url"));
    if (url_.starts_with("webcal://")) url_ = "https://" + url_.substr(9);
    label_ = field("course_name");
    // With no label given, the adapter's name() is the fallback class.
    if (label_.empty()) label_ = name();
  }

  std::pair<bool, std::string> test() override {
    if (url_.empty() && stored_text().empty()) return {false, "Paste the calendar feed URL."};
    size_t n = 0;
    try {
      // Only the event count matters here; dates that fail to parse do not make the test fail.
      n = parse_ics(_fetch()).size();
    } catch (const std::exception& e) {  // the message is what the student sees
      return {false, std::string("Could not read feed: ") + e.what()};
    }
    if (url_.empty())
      return {true, std::to_string(n) +
                        " events, from the file you imported. This one is a snapshot and will not pick up new "
                        "assignments on its own. Paste this class's calendar link to make it live."};
    return {true, "Feed OK - " + std::to_string(n) + " events found."};
  }

  std::vector<Course> courses() override {
    auto events = parse_ics(_fetch());
    auto names = infer_courses(events, label_);
    std::vector<Course> out;
    std::vector<std::string> seen;
    for (const auto& [course, title] : names) {
      // Keeps one Course per distinct class name, in the order the classes first appear among the
      // events.
      if (std::find(seen.begin(), seen.end(), course) != seen.end()) continue;
      seen.push_back(course);
      Course c;
      c.id = qualify(_slug(course));
      c.source = "ics";
      c.name = course;
      c.current = true;
      out.push_back(std::move(c));
    }
    return out;
  }

  // The feed comes whole in one download: later work stays findable and
  // plannable, and the last month stays for what is late.
  std::pair<platform::TimePoint, platform::TimePoint> sync_window(platform::TimePoint since,
                                                                  platform::TimePoint /*until*/) const override {
    // Starts at the earlier of since and 30 days before now, and runs with no upper bound; until
    // is ignored.
    return {std::min(since, now() - KEEP_PAST), platform::TimePoint::max()};
  }

  std::vector<Assignment> assignments(platform::TimePoint since, platform::TimePoint until) override {
    auto events = parse_ics(_fetch());
    auto names = infer_courses(events, label_);
    std::vector<Assignment> out;
    for (size_t i = 0; i < events.size(); ++i) {
      const auto& ev = events[i];
      // Events without a due time, or due outside [since, until], are skipped.
      if (!ev.due || ev.due->when < since || ev.due->when > until) continue;
      // names lines up with events by index because infer_courses returns one pair per event.
      const auto& [course, title] = names[i];
      Assignment a;
      // Uses the UID when present. Otherwise the id is the title's slug plus the due time in iso
      // form, so changing either makes a new id.
      a.id = ev.uid && !ev.uid->empty() ? qualify(*ev.uid) : qualify(_slug(title) + ev.due->iso());
      a.source = "ics";
      a.course_id = qualify(_slug(course));
      a.course_name = course;
      a.title = title;
      a.due_at = format_iso(ev.due->when);
      a.url = ev.url.value_or("");
      std::string raw = ev.description.value_or("");
      // Any '<' marks HTML: the markup is kept and rendered to text. Otherwise the text is
      // normalized.
      if (raw.find('<') != std::string::npos) {
        a.description_text = content::html_to_text(raw);
        a.description_html = raw;
      } else {
        a.description_text = content::normalize(raw);
      }
      a.kind = guess_kind(a.title, {}, a.description_text);
      a.links = description_links(raw, 10);
      out.push_back(std::move(a));
    }
    return out;
  }

 private:
  // The imported calendar's text, which the sync layer reads from its file.
  std::string stored_text() const { return field("ics_text"); }

  std::string _fetch() const {
    if (url_.empty()) {
      std::string stored = stored_text();
      // A source with neither a URL nor imported text cannot produce a calendar.
      if (stored.empty()) throw AdapterError("This calendar source has no feed address.");
      return stored;
    }
    platform::HttpRequest req;
    req.url = url_;
    req.timeout = std::chrono::seconds(45);
    req.headers.set("User-Agent", "Quillmere/0.1");
    req.max_body_bytes = content::MAX_DOWNLOAD_BYTES;
    auto res = platform::http_send(req);
    if (!res) throw AdapterError("Could not reach the calendar feed: " + res.failure().message);
    // Status codes of 400 and above are errors; a body cut at the size cap is rejected after that
    // check.
    if (res->status >= 400)
      throw AdapterError("The calendar feed answered HTTP " + std::to_string(res->status) + ".");
    if (res->cap_hit) throw AdapterError("The calendar feed is too large to read.");
    // The body is passed through valid_utf8 before parsing.
    return valid_utf8(res->body);
  }

  std::string url_;
  std::string label_;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> infer_courses(const std::vector<IcsEvent>& events,
                                                              const std::string& label) {
  // Returns one pair per event in the same order, so callers can index it by event position.
  auto index = _course_index(events);
  std::vector<Pair> out;
  out.reserve(events.size());
  for (const auto& ev : events) out.push_back(class_and_title(ev, index, label));
  return out;
}

RegistryEntry ics_registry_entry() {
  // Pairs the shared info with a factory that builds a new ICSAdapter from each config.
  return RegistryEntry{ics_info(), [](const Json& cfg) { return std::make_unique<ICSAdapter>(cfg); }};
}

}  // namespace quillmere::sources::ics
