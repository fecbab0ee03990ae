// Adding calendars from an uploaded export, testing and removing source
// entries, and reading the connect log.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <tuple>

#include "quillmere/sources/adapter.h"
#include "quillmere/sources/ics/calendar_export.h"
#include "quillmere/settings/settings.h"
#include "quillmere/base/crypto.h"
#include "quillmere/server/common.h"
#include "quillmere/server/api/handlers.h"
#include "quillmere/sync/sync.h"
#include "quillmere/base/text.h"

namespace quillmere::server {
using quillmere::base::HttpError;
using quillmere::base::Json;
using quillmere::base::ascii_lower;
using quillmere::base::base64_decode;
using quillmere::base::cut_text;
using quillmere::base::text_at;
using quillmere::base::trim;
using quillmere::base::valid_utf8;
using detail::_public_settings;
namespace api {

// Decodes an uploaded calendar export and lists the calendars found in it. When `save` is false it
// stops there and reports saved 0. Otherwise it appends one enabled ics source for each chosen
// calendar whose name no ics entry already uses. The reply names the added and skipped calendars.
Response calendar_import(const Context& ctx, const Request& req) {
  std::string data = trim(req.body["data"].get<std::string>());
  size_t comma = data.find(',');
  // Strips a data-URL prefix, but only when the text starts with "data:" (any case) and the first
  // comma falls within 120 characters. For example, "data:application/zip;base64,AAAA" leaves
  // "AAAA". A plain base64 body passes through unchanged.
  if (comma != std::string::npos && comma < 120 && ascii_lower(data.substr(0, 5)) == "data:") data = data.substr(comma + 1);
  std::string clean;
  clean.reserve(data.size());
  // Keeps only base64 alphabet characters, so line breaks and spaces inside the pasted text do not
  // break decoding.
  for (char c : data)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') clean += c;
  auto bytes = base64_decode(clean);
  // An empty optional means the cleaned text was not valid base64.
  if (!bytes) throw HttpError(400, "That file could not be read.");
  if (bytes->empty()) throw HttpError(400, "That file is empty.");
  if (bytes->size() > sources::ics::MAX_UPLOAD)
    throw HttpError(400, "That file is larger than Quillmere expects a calendar export to be. Export again from "
                         "Google Calendar.");
  // An oversized or empty file never reaches the parser, because both are refused above.
  auto calendars = sources::ics::find_calendars(*bytes);
  if (calendars.empty())
    throw HttpError(400, "No calendars in that file. In Google Calendar open Settings, then Import & export, then "
                         "Export, and send Quillmere the zip it downloads.");
  Json listed = Json::array();
  for (const auto& c : calendars)
    listed.push_back(Json{{"name", c.name}, {"events", c.events}, {"suggested", c.suggested}});
  if (!req.body["save"].get<bool>()) return Response::json(Json{{"calendars", listed}, {"saved", 0}});

  std::vector<std::string> wanted;
  // An explicit `keep` list decides, even when it is empty, in which case nothing is saved.
  // Non-string items are ignored. Without `keep`, only the calendars marked suggested are saved.
  if (req.body["keep"].is_array()) {
    for (const auto& k : req.body["keep"])
      if (k.is_string()) wanted.push_back(k.get<std::string>());
  } else {
    for (const auto& c : calendars)
      if (c.suggested) wanted.push_back(c.name);
  }
  Json added = Json::array(), skipped = Json::array();
  // `added` and `skipped` are filled inside the update, so they describe what the stored document
  // actually received.
  ctx.settings.update([&](Json& settings) {
    // A missing or malformed `sources` value is replaced by an empty list before anything is
    // appended.
    if (!settings["sources"].is_array()) settings["sources"] = Json::array();
    for (const auto& c : calendars) {
      // A name in `keep` that matches no calendar in the file is ignored without notice.
      if (std::find(wanted.begin(), wanted.end(), c.name) == wanted.end()) continue;
      bool present = false;
      // Only ics entries count as duplicates. An entry matches by `course_name`, or by `name` when
      // `course_name` is missing or empty. The list is rescanned after every append, so a second
      // calendar with the same name in one upload lands in `skipped`.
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
      // The save moves the text into a file of its own.
      settings["sources"].push_back(Json{{"type", "ics"},
                                         {"name", c.name},
                                         {"course_name", c.name},
                                         {"ics_text", c.ics_text},
                                         {"enabled", true},
                                         {"imported_from", "google-calendar"}});
      added.push_back(c.name);
    }
  });
  // `saved` is the count of added names, for example 2 when three were wanted and one was already
  // present.
  return Response::json(
      Json{{"calendars", listed}, {"saved", added.size()}, {"added", added}, {"skipped", skipped}});
}

namespace {

// The entry with that id, or at that position (negative counting from the
// end) for callers that still name sources by place; 404 when there is none.
size_t source_at(const Json& sources, const Json& key) {
  // A non-array `sources` counts as zero entries, so every key answers 404.
  const long long n = sources.is_array() ? static_cast<long long>(sources.size()) : 0;
  // A string key is matched only against entry ids, and the first match wins. A string never falls
  // back to a position.
  if (key.is_string()) {
    for (long long i = 0; i < n; ++i)
      if (text_at(sources[static_cast<size_t>(i)], "id") == key.get<std::string>()) return static_cast<size_t>(i);
    throw HttpError(404, "No such source");
  }
  // Keys that are neither string nor integer (null, float, bool) become `n`, which fails the range
  // check with 404.
  long long index = key.is_number_integer() ? key.get<long long>() : n;
  // Negative positions count from the end. With 3 entries, -1 becomes 2 and -4 becomes -1, which
  // gives 404.
  if (index < 0) index += n;
  if (index < 0 || index >= n) throw HttpError(404, "No such source");
  return static_cast<size_t>(index);
}

// A path segment names an entry by id, or by position when it is a number no id takes.
Json source_key(const Json& sources, const std::string& raw) {
  // An id match wins over a numeric reading, so a path segment "2" names the entry whose id is "2"
  // even when it sits at another position.
  if (sources.is_array())
    for (const auto& e : sources)
      if (text_at(e, "id") == raw) return raw;
  try {
    size_t used = 0;
    // `used` must reach the end, so "3x" stays text and later 404s as an unknown id. "-1" becomes
    // the last entry.
    long long index = std::stoll(raw, &used);
    if (used == raw.size()) return index;
  } catch (const std::logic_error&) {  // not a number: an id that is not there
  }
  return raw;
}

}  // namespace

Response test_source(const Context& ctx, const Request& req) {
  Json settings = ctx.settings.load();
  // A string `id` is preferred. Otherwise `index` is used, and when that is absent as well the
  // request gets a 422.
  const Json& key = req.body["id"].is_string() ? req.body["id"] : req.body["index"];
  if (key.is_null()) throw HttpError(422, "Field 'id' is required.");
  const Json& entry = settings["sources"][source_at(settings["sources"], key)];
  bool ok = false;
  std::string message;
  try {
    // The adapter's test returns an (ok, message) pair, which is unpacked into the locals here.
    std::tie(ok, message) = sync::make_adapter(entry, ctx)->test();
  } catch (const std::exception& e) {  // a test that throws is a failed test, not a failed request
    ok = false;
    message = e.what();
  }
  // Every outcome is recorded, including an exception turned into a failure, keyed by the entry's
  // key and stamped with the server clock.
  sync::record_source_check(ctx.db, sync::entry_key(entry), ok, message, ctx.clock.now());
  return Response::json(Json{{"ok", ok}, {"message", message}});
}

Response delete_source(const Context& ctx, const Request& req) {
  std::string type;
  // The lookup and the erase both run inside the update, on the same document, so the position
  // found is the one erased.
  Json settings = ctx.settings.update([&](Json& s) {
    size_t at = source_at(s["sources"], source_key(s["sources"], req.param("id")));
    // The type is taken before the erase, because the entry is gone afterwards.
    type = text_at(s["sources"][at], "type");
    s["sources"].erase(at);
  });
  // The cleanup of stored entries runs only when the removed entry had a type. It receives the
  // document the update returned.
  if (!type.empty()) sync::forget_removed_entries(settings, ctx.db);
  return Response::json(Json{{"settings", _public_settings(settings)}, {"revision", settings::revision(settings)}});
}

Response connect_log(const Context& ctx, const Request& req) {
  long long lines = 60;
  try {
    lines = std::stoll(req.query_or("lines", "60"));
  } catch (const std::logic_error&) {  // a malformed count takes the default
    lines = 60;
  }
  // Clamped to 5..400. For example, 1000 becomes 400, 0 becomes 5 and -3 becomes 5.
  lines = std::max(5LL, std::min(lines, 400LL));
  auto path = ctx.data_dir / "logs" / "connect.log";
  std::error_code ec;
  // A missing log, or an error while checking for it, answers an empty path and empty text rather
  // than an error.
  if (!std::filesystem::exists(path, ec)) return Response::json(Json{{"path", ""}, {"text", ""}});
  std::ifstream in(path, std::ios::binary);
  if (!in) return Response::json(Json{{"path", path.string()}, {"text", "(couldn't read the log: cannot open file)"}});
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) {
    all.push_back(std::move(line));
    // Bounds memory on long logs. Once 1601 lines are held, the oldest 1200 are dropped, leaving
    // 401. That is still at least the 400 that can ever be returned, so the tail stays complete.
    if (all.size() > 400 * 4) all.erase(all.begin(), all.begin() + 400 * 3);
  }
  std::string text;
  // Starts `lines` from the end, or at the first line when the file is shorter. For example, 401
  // kept lines with lines=60 start at index 341.
  size_t from = all.size() > static_cast<size_t>(lines) ? all.size() - static_cast<size_t>(lines) : 0;
  // Lines are joined with "\n" and each is passed through `valid_utf8`, so stray bytes in the log
  // cannot spoil the JSON text.
  for (size_t i = from; i < all.size(); ++i) text += (i > from ? "\n" : "") + valid_utf8(all[i]);
  return Response::json(Json{{"path", path.string()}, {"text", text}});
}

}  // namespace api

}  // namespace quillmere::server
