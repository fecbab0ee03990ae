/*
 * Turns an uploaded export into calendars the student can choose from. The export may be one .ics
 * text or a zip whose .ics members are calendars. find_calendars treats bytes starting with "PK"
 * as a zip and hands them to read_zip, which reads each .ics member under a per-member cap and a
 * total cap. Every text holding a VCALENDAR begin line then gets a name from calendar_name, a
 * count from parse_ics of events that have a due time, and a suggestion flag that is set when it
 * has events and not_a_class does not match its name.
 */
#include "quillmere/sources/ics/calendar_export.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "quillmere/base/errors.h"
#include "quillmere/base/text.h"
#include "quillmere/base/zip_reader.h"
#include "quillmere/sources/ics/ics_feed.h"

namespace quillmere::sources::ics {
using quillmere::base::HttpError;
using quillmere::base::ZipReader;
using quillmere::base::ascii_lower;
using quillmere::base::cut_text;
using quillmere::base::trim;
using quillmere::base::valid_utf8;
namespace {

// All calendars of one zip together; an export of many big calendars is still far below it.
constexpr std::uint64_t MAX_ZIP_TOTAL = 4 * MAX_UPLOAD;

// Shown for every failure to open the zip, whatever libzip reported.
const char* const ZIP_ERROR =
    "That zip could not be opened. Re-download the export from Google Calendar and try again.";

// Checks the six C-locale whitespace characters directly, so the result never depends on the
// locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Whitespace-separated words of `s`.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    // Empty pieces are skipped, so leading, trailing or repeated blanks never produce empty words.
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

// The whole name is one address: no blanks, one "@", a dot after it, letters at the end.
bool is_email(std::string_view s) {
  if (std::any_of(s.begin(), s.end(), is_space)) return false;
  size_t at = s.find('@');
  if (at == std::string_view::npos || at == 0 || s.find('@', at + 1) != std::string_view::npos) return false;
  std::string_view domain = s.substr(at + 1);
  size_t dot = domain.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view tld = domain.substr(dot + 1);
  return tld.size() >= 2 &&
         std::all_of(tld.begin(), tld.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// Calendars every account has that are not classes.
bool not_a_class(std::string_view name) {
  // A name that starts with a blank never matches, so it stays eligible for suggestion.
  if (name.empty() || is_space(name.front())) return false;
  std::string low = ascii_lower(name);
  // These are whole-name matches after ASCII lower-casing: "Birthdays" matches, but "My Birthdays"
  // does not.
  for (const char* exact : {"birthday", "birthdays", "task", "tasks", "reminder", "reminders", "contact", "contacts",
                            "family"})
    if (low == exact) return true;
  for (std::string_view head : {"holidays", "holiday"}) {
    // "Holidays in Canada" matches: the head is followed by a blank, and the rest starts with the
    // word "in". "Holidays inbox" fails because "in" runs on into a letter.
    if (!low.starts_with(head) || low.size() == head.size() || !is_space(low[head.size()])) continue;
    size_t i = head.size();
    while (i < low.size() && is_space(low[i])) ++i;
    std::string_view rest = std::string_view(low).substr(i);
    if (rest.starts_with("in") && (rest.size() == 2 || !std::isalnum(static_cast<unsigned char>(rest[2])))) return true;
  }
  // Because the text is split into words, "Week   Numbers" matches even with several blanks
  // inside. A name that ends in a blank never matches these two phrases.
  if (!is_space(low.back())) {
    auto w = words(low);
    if (w.size() == 2 && w[0] == "week" && (w[1] == "number" || w[1] == "numbers")) return true;
    if (w == std::vector<std::string>{"phases", "of", "the", "moon"}) return true;
  }
  // A calendar named by a bare address, such as an account's primary calendar, is not taken as a
  // class.
  return is_email(name);
}

// The decoded calendar text, and the name used when the text has no usable X-WR-CALNAME.
struct Found {
  std::string text;
  std::string fallback;
};

// The .ics members of a zip, each inflated with a hard cap whatever size it
// claims. A member that cannot be read within the caps is left out.
std::vector<Found> read_zip(const std::string& data) {
  // The reader is held in an optional so that only its construction sits in the try, and a failure
  // there becomes the student-facing 400.
  std::optional<ZipReader> zip;
  try {
    zip.emplace(data, MAX_UPLOAD, MAX_ZIP_TOTAL);
  } catch (const std::runtime_error&) {  // libzip's reason means nothing to the student
    throw HttpError(400, ZIP_ERROR);
  }
  std::vector<Found> out;
  const std::vector<std::string> names = zip->names();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // Directory entries (names ending in '/') and names without a case-insensitive ".ics" ending
    // are skipped, so "Work.ICS" is read.
    if (name.empty() || name.back() == '/' || name.size() < 4 || ascii_lower(name.substr(name.size() - 4)) != ".ics")
      continue;
    std::string bytes;
    try {
      // Members are read by their index in names(), so i must stay aligned with that list.
      bytes = zip->read(static_cast<std::uint64_t>(i));
    } catch (const std::runtime_error&) {  // damaged or too large: the other calendars still count
      continue;
    }
    // The fallback is the bare file name without its extension: "export/Math 101.ics" gives "Math
    // 101".
    std::string base = std::filesystem::path(name).filename().string();
    out.push_back({valid_utf8(bytes), base.substr(0, base.size() - 4)});
  }
  return out;
}

std::string calendar_name(const std::string& text, const std::string& fallback) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    // Taking at most 12 characters lets short lines be compared whole without reading past their
    // end.
    if (ascii_lower(line.substr(0, std::min<size_t>(12, line.size()))) == "x-wr-calname") {
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string value = trim(line.substr(colon + 1));
        // An empty value does not end the search, so a later line can still supply the name.
        if (!value.empty()) return cut_text(value, 80);
      }
    }
    pos = end + 1;
  }
  return cut_text(fallback, 80);
}

}  // namespace

std::vector<Calendar> find_calendars(const std::string& bytes) {
  std::vector<Found> texts;
  // A file that is not a zip is read as one calendar, named "Calendar" unless it names itself.
  if (bytes.starts_with("PK")) texts = read_zip(bytes);
  else texts.push_back({valid_utf8(bytes), "Calendar"});
  std::vector<Calendar> out;
  for (auto& t : texts) {
    // Texts without a VCALENDAR begin line (checked case-insensitively) are dropped, so a stray
    // non-calendar member adds nothing.
    if (ascii_lower(t.text).find("begin:vcalendar") == std::string::npos) continue;
    Calendar c;
    c.name = calendar_name(t.text, t.fallback);
    // Only events whose due resolved count; that is DUE, or failing it DTSTART, or failing that
    // DTEND.
    for (const auto& ev : parse_ics(t.text)) c.events += ev.due.has_value();
    c.suggested = c.events > 0 && !not_a_class(c.name);
    c.ics_text = std::move(t.text);
    out.push_back(std::move(c));
  }
  // The sort is stable, so calendars whose keys all tie keep their zip order. For example, a
  // suggested calendar with 3 events comes before an unsuggested one with 40.
  std::stable_sort(out.begin(), out.end(), [](const Calendar& a, const Calendar& b) {
    if (a.suggested != b.suggested) return a.suggested;
    if (a.events != b.events) return a.events > b.events;
    return ascii_lower(a.name) < ascii_lower(b.name);
  });
  return out;
}

}  // namespace quillmere::sources::ics
