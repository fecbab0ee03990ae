// Adding calendars from an uploaded export, testing and removing source
// entries, and reading the connect log.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "quillmere/adapters/base.h"
#include "quillmere/adapters/ics_feed.h"
#include "quillmere/config.h"
#include "quillmere/crypto.h"
#include "quillmere/server/common.h"
#include "quillmere/server/routes.h"
#include "quillmere/sync.h"
#include "quillmere/text.h"
#include "quillmere/zip_reader.h"

namespace quillmere::server {
namespace {

// Limit on the decoded upload: calendar_import refuses anything larger. read_zip also passes it,
// together with MAX_ZIP_TOTAL, to ZipReader as its caps.
constexpr std::uint64_t _MAX_UPLOAD = 25165824;
// All calendars of one zip together; an export of many big calendars is still far below it.
constexpr std::uint64_t MAX_ZIP_TOTAL = 4 * _MAX_UPLOAD;

// One message for every zip that ZipReader refuses to open, replacing whatever reason the library
// gave.
const char* const ZIP_ERROR =
    "That zip could not be opened. Re-download the export from Google Calendar and try again.";

// Matches exactly the six ASCII blanks, so the result never depends on the current C locale the
// way std::isspace can.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Whitespace-separated words of `s`.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  // Each pass skips a run of blanks, then takes a run of non-blanks. The size check drops the
  // empty word left when s ends in blanks, so " a  b " gives ["a", "b"].
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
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
bool _not_a_class(std::string_view name) {
  // An empty name, or one starting with a blank, is kept as a possible class right away. Such a
  // name is never filtered.
  if (name.empty() || is_space(name.front())) return false;
  std::string low = ascii_lower(name);
  // Whole-name matches on the lower-cased copy: "Tasks" is filtered, but "My tasks" is not.
  for (const char* exact : {"birthday", "birthdays", "task", "tasks", "reminder", "reminders", "contact", "contacts",
                            "family"})
    if (low == exact) return true;
  for (std::string_view head : {"holidays", "holiday"}) {
    // "holiday" or "holidays" must be followed by at least one blank and then "in" as a whole
    // word. So "Holidays in Canada" and "holiday  in" are filtered, while "Holidaysin" and
    // "Holidays inside" are not.
    if (!low.starts_with(head) || low.size() == head.size() || !is_space(low[head.size()])) continue;
    size_t i = head.size();
    while (i < low.size() && is_space(low[i])) ++i;
    std::string_view rest = std::string_view(low).substr(i);
    if (rest.starts_with("in") && (rest.size() == 2 || !std::isalnum(static_cast<unsigned char>(rest[2])))) return true;
  }
  // The word tests run only when the name has no trailing blank. Inner runs of blanks are fine:
  // "Week   Numbers" is filtered. "week numbers " falls through to is_email, which rejects any
  // blank.
  if (!is_space(low.back())) {
    auto w = words(low);
    if (w.size() == 2 && w[0] == "week" && (w[1] == "number" || w[1] == "numbers")) return true;
    if (w == std::vector<std::string>{"phases", "of", "the", "moon"}) return true;
  }
  // The address test uses the original name rather than the lower-cased copy. A name shaped like
  // an address is treated as not a class.
  return is_email(name);
}

// The text of one calendar, plus the name to use when the calendar declares none. For a zip member
// that name is its file name without ".ics".
struct Found {
  std::string text;
  std::string fallback;
};

// The .ics members of a zip, each inflated with a hard cap whatever size it
// claims. A member that cannot be read within the caps is left out.
std::vector<Found> read_zip(const std::string& data) {
  std::optional<ZipReader> zip;
  try {
    zip.emplace(data, _MAX_UPLOAD, MAX_ZIP_TOTAL);
  } catch (const std::runtime_error&) {  // libzip's reason means nothing to the student
    throw HttpError(400, ZIP_ERROR);
  }
  std::vector<Found> out;
  const std::vector<std::string> names = zip->names();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // Skips directory entries and anything whose last four characters are not ".ics" in any case.
    // "Work.ICS" is read, while "notes.txt" is not. The length test comes before substr, so a name
    // shorter than four characters never reaches it.
    if (name.empty() || name.back() == '/' || name.size() < 4 || ascii_lower(name.substr(name.size() - 4)) != ".ics")
      continue;
    std::string bytes;
    try {
      // Members are read by their position in names(), so that list must keep the reader's own
      // member order.
      bytes = zip->read(static_cast<std::uint64_t>(i));
    } catch (const std::runtime_error&) {  // damaged or too large: the other calendars still count
      continue;
    }
    // Directories are dropped from the fallback: "exports/Biology.ics" gives "Biology".
    std::string base = std::filesystem::path(name).filename().string();
    out.push_back({valid_utf8(bytes), base.substr(0, base.size() - 4)});
  }
  return out;
}

// events counts only the parsed events that have a due time. suggested marks the calendars picked
// for import when the request sends no keep list.
struct Calendar {
  std::string name;
  long long events = 0;
  bool suggested = false;
  std::string ics_text;
};

// Scans the text line by line for the first line whose first twelve characters, in any case, read
// X-WR-CALNAME. Only that prefix is compared and the colon is searched for, so
// "X-WR-CALNAME;VALUE=TEXT:Math" gives "Math". An empty value lets the search go on to later
// lines. The result is cut to 80 by cut_text.
std::string calendar_name(const std::string& text, const std::string& fallback) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    if (ascii_lower(line.substr(0, std::min<size_t>(12, line.size()))) == "x-wr-calname") {
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string value = trim(line.substr(colon + 1));
        if (!value.empty()) return cut_text(value, 80);
      }
    }
    pos = end + 1;
  }
  return cut_text(fallback, 80);
}

std::vector<Calendar> find_calendars(const std::string& bytes) {
  std::vector<Found> texts;
  // Bytes starting with "PK", the zip signature, are opened as a zip. Anything else is taken as
  // one calendar text with the fallback name "Calendar".
  if (bytes.starts_with("PK")) texts = read_zip(bytes);
  else texts.push_back({valid_utf8(bytes), "Calendar"});
  std::vector<Calendar> out;
  for (auto& t : texts) {
    // Texts without BEGIN:VCALENDAR, in any case, are dropped, so stray members never appear as
    // empty calendars.
    if (ascii_lower(t.text).find("begin:vcalendar") == std::string::npos) continue;
    Calendar c;
    c.name = calendar_name(t.text, t.fallback);
    for (const auto& ev : adapters::parse_ics(t.text)) c.events += ev.due.has_value();
    // A calendar is suggested only if it has at least one dated event and a name that _not_a_class
    // lets through.
    c.suggested = c.events > 0 && !_not_a_class(c.name);
    c.ics_text = std::move(t.text);
    out.push_back(std::move(c));
  }
  // Sort order is suggested first, then more events, then name ignoring case. For example,
  // "Birthdays" with 40 events sorts after "Chem" with 3, because Birthdays is not suggested. The
  // stable sort keeps equal names in their found order.
  std::stable_sort(out.begin(), out.end(), [](const Calendar& a, const Calendar& b) {
    if (a.suggested != b.suggested) return a.suggested;
    if (a.events != b.events) return a.events > b.events;
    return ascii_lower(a.name) < ascii_lower(b.name);
  });
  return out;
}

Response calendar_import(const Request& req) {
  std::string data = trim(req.body["data"].get<std::string>());
  size_t comma = data.find(',');
  // Strips a data-URL prefix such as "data:text/calendar;base64,". This happens only when the text
  // starts with "data:" in any case and the first comma lies within 120 characters.
  if (comma != std::string::npos && comma < 120 && ascii_lower(data.substr(0, 5)) == "data:") data = data.substr(comma + 1);
  std::string clean;
  clean.reserve(data.size());
  // Keeps only base64 alphabet characters, so line breaks and blanks in wrapped base64 cannot
  // break the decode.
  for (char c : data)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') clean += c;
  auto bytes = base64_decode(clean);
  if (!bytes) throw HttpError(400, "That file could not be read.");
  if (bytes->empty()) throw HttpError(400, "That file is empty.");
  if (bytes->size() > _MAX_UPLOAD)
    throw HttpError(400, "That file is larger than Quillmere expects a calendar export to be. Export again from "
                         "Google Calendar.");
  auto calendars = find_calendars(*bytes);
  if (calendars.empty())
    throw HttpError(400, "No calendars in that file. In Google Calendar open Settings, then Import & export, then "
                         "Export, and send Quillmere the zip it downloads.");
  Json listed = Json::array();
  for (const auto& c : calendars)
    listed.push_back(Json{{"name", c.name}, {"events", c.events}, {"suggested", c.suggested}});
  // Without save, the calendars are only listed: nothing is written and saved is 0.
  if (!req.body["save"].get<bool>()) return Response::json(Json{{"calendars", listed}, {"saved", 0}});

  std::vector<std::string> wanted;
  // A keep array overrides the suggestions; its non-string items are ignored. A keep of null,
  // which is the declared default, falls back to the suggested calendars. An empty array picks
  // nothing, but the settings are still saved below.
  if (req.body["keep"].is_array()) {
    for (const auto& k : req.body["keep"])
      if (k.is_string()) wanted.push_back(k.get<std::string>());
  } else {
    for (const auto& c : calendars)
      if (c.suggested) wanted.push_back(c.name);
  }
  Json settings = _settings();
  if (!settings["sources"].is_array()) settings["sources"] = Json::array();
  Json added = Json::array(), skipped = Json::array();
  for (const auto& c : calendars) {
    // Calendars are picked by name. If two share a name, the first is added, and the second then
    // finds that new entry and lands in skipped.
    if (std::find(wanted.begin(), wanted.end(), c.name) == wanted.end()) continue;
    bool present = false;
    // An existing ics source counts as the same calendar when its course_name equals the
    // calendar's name. When course_name is empty, its name is compared instead.
    for (const auto& e : settings["sources"]) {
      if (!e.is_object() || e.value("type", "") != "ics") continue;
      std::string existing = e.value("course_name", "");
      if (existing.empty()) existing = e.value("name", "");
      present = present || existing == c.name;
    }
    if (present) {
      skipped.push_back(c.name);
      continue;
    }
    settings["sources"].push_back(Json{{"type", "ics"},
                                       {"name", c.name},
                                       {"course_name", c.name},
                                       {"ics_text", c.ics_text},
                                       {"enabled", true},
                                       {"imported_from", "google-calendar"}});
    added.push_back(c.name);
  }
  // Settings are written even when nothing was added, for example when every picked calendar was
  // skipped.
  config::save_settings(settings);
  return Response::json(
      Json{{"calendars", listed}, {"saved", added.size()}, {"added", added}, {"skipped", skipped}});
}

// The position in `sources`, negative counting from the end; 404 when there is none.
size_t source_index(const Json& sources, long long index) {
  // With three sources, -1 becomes 2. Both -4 and 3 give 404. A missing or non-array sources list
  // gives n = 0, so every index is 404.
  long long n = sources.is_array() ? static_cast<long long>(sources.size()) : 0;
  if (index < 0) index += n;
  if (index < 0 || index >= n) throw HttpError(404, "No such source");
  return static_cast<size_t>(index);
}

Response test_source(const Request& req) {
  Json settings = _settings();
  const Json& entry = settings["sources"][source_index(settings["sources"], req.body["index"].get<long long>())];
  try {
    // test() yields an ok flag and a message, both returned to the client as they are.
    auto [ok, message] = adapters::make_adapter(entry)->test();
    return Response::json(Json{{"ok", ok}, {"message", message}});
  } catch (const std::exception& e) {  // a test that throws is a failed test, not a failed request
    return Response::json(Json{{"ok", false}, {"message", e.what()}});
  }
}

Response delete_source(const Request& req) {
  long long index = 0;
  const std::string& raw = req.param("index");
  try {
    size_t used = 0;
    // std::stoll accepts leading blanks and a sign, so "-1" removes the last source. The used
    // check turns "2x" into 404. Values that are not numbers or are out of range throw
    // std::invalid_argument or std::out_of_range, both caught below.
    index = std::stoll(raw, &used);
    if (used != raw.size()) throw HttpError(404, "No such source");
  } catch (const std::logic_error&) {  // not a number: there is no such position
    throw HttpError(404, "No such source");
  }
  Json settings = _settings();
  size_t at = source_index(settings["sources"], index);
  // The type is read before erase because the entry is gone afterwards. forget_removed_entries
  // runs only when the removed entry was an object with a non-empty type.
  std::string type = settings["sources"][at].is_object() ? settings["sources"][at].value("type", "") : "";
  settings["sources"].erase(at);
  // The value that save_settings returns replaces the local copy. Both forget_removed_entries and
  // _public_settings therefore see the saved form.
  settings = config::save_settings(settings);
  if (!type.empty()) forget_removed_entries(settings, shared_db());
  return Response::json(Json{{"settings", _public_settings(settings)}});
}

Response connect_log(const Request& req) {
  long long lines = 60;
  try {
    lines = std::stoll(req.query_or("lines", "60"));
  } catch (const std::logic_error&) {  // a malformed count takes the default
    lines = 60;
  }
  // Clamped to between 5 and 400: a request for 3 gets 5, and 1000 gets 400.
  lines = std::max(5LL, std::min(lines, 400LL));
  auto path = config::data_dir() / "logs" / "connect.log";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return Response::json(Json{{"path", ""}, {"text", ""}});
  std::ifstream in(path, std::ios::binary);
  if (!in) return Response::json(Json{{"path", path.string()}, {"text", "(couldn't read the log: cannot open file)"}});
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) {
    all.push_back(std::move(line));
    // Once more than 1600 lines are held, the oldest 1200 are dropped. Memory stays bounded, yet
    // at least the last 400 lines, the most ever returned, are always kept.
    if (all.size() > 400 * 4) all.erase(all.begin(), all.begin() + 400 * 3);
  }
  std::string text;
  // Starts `lines` lines from the end. A shorter log is returned whole.
  size_t from = all.size() > static_cast<size_t>(lines) ? all.size() - static_cast<size_t>(lines) : 0;
  for (size_t i = from; i < all.size(); ++i) text += (i > from ? "\n" : "") + valid_utf8(all[i]);
  return Response::json(Json{{"path", path.string()}, {"text", text}});
}

}  // namespace

// Here test takes a required index, and delete takes its position from the {index} path parameter.
std::vector<Route> sources_routes() {
  return {
      {"POST", "/api/sources/calendar-import", calendar_import,
       {required("data", FieldType::String), optional("save", FieldType::Boolean, false),
        optional("keep", FieldType::Array, nullptr, true)}},
      {"POST", "/api/sources/test", test_source, {required("index", FieldType::Integer)}},
      {"DELETE", "/api/sources/{index}", delete_source},
      {"GET", "/api/connect/log", connect_log},
  };
}

}  // namespace quillmere::server
