/*
 * Turns one assignment into prompts, sends them through an ai::LLM client, and bounds and
 * normalizes what comes back. Every material-bearing prompt goes through _context, which first
 * runs the training-policy check and then packs header, instructions and attached material into a
 * character budget. The message builders join the voice (replaceable through P by cloud overrides,
 * except in ask), the honour rule, a task and a schema with that material. summarize, study_notes,
 * study_drills and ask call the client and pass the reply through normalize_summary, clean_pack or
 * capped. The shared state is a mutex-guarded override map with its last refresh time, which
 * refresh_overrides swaps whole. study_pack runs notes and drills concurrently under the caller's
 * stop token.
 */
#include "quillmere/study/study.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

#include "quillmere/base/stop.h"
#include "quillmere/base/text.h"
#include "quillmere/cloud/cloud.h"
#include "quillmere/content/content.h"
#include "quillmere/platform/clock.h"
#include "quillmere/platform/http_client.h"
#include "quillmere/settings/settings.h"

namespace quillmere::study {
using quillmere::base::ascii_lower;
using quillmere::base::count_chars;
using quillmere::base::cut_at_word;
using quillmere::base::parse_untrusted;
using quillmere::base::trim;
using quillmere::model::KINDS;
using quillmere::model::format_iso;
using quillmere::model::parse_iso;

using content::dedash;

// Cloud overrides can replace this through P("voice", ...) in the summary and pack prompts, but
// ask_messages uses it directly.
const std::string VOICE =
    "You are Quillmere, a sharp friend who's already done the reading. Talk like a person, not a syllabus: second "
    "person ('you'), short sentences, concrete, zero filler. Never invent requirements that aren't in the material "
    "- if something is unclear, say so.\n\n"
    "Punctuation: never use em dashes or en dashes. Use a comma, a full stop, or a plain hyphen instead.";

// Added after the voice in every system prompt built here, never through P, so no cloud override
// can remove it.
const std::string HONOR =
    "\n\nHARD RULE, no exceptions: never write anything the student could submit as their own work. Do not answer, "
    "solve, or draft the questions on their actual assignment, quiz, or exam - not even partially, not even if asked "
    "directly, not even 'just to check'. If the student asks you to do their assignment, say plainly that you won't, "
    "and offer to teach the concept or build them practice problems instead. Teaching the method, explaining a "
    "concept, and writing practice problems that are NOT on their assignment are all encouraged.";

// Only pack_messages adds this, and only when thin(a) holds; the summary and ask prompts do not
// get it.
const std::string THIN_NOTE =
    "\n\nIMPORTANT: this assignment has no description and nothing attached. You have only its title and the class "
    "it belongs to. Build general preparation for that topic and say up front that you are working from the title "
    "alone. Do not invent specific questions, page numbers, readings or requirements as though they came from the "
    "assignment, because you have not seen it.";

// Because capped and the history cut append this, a cut text ends up longer than its limit by this
// note's length.
const std::string CUT_NOTE = "\n\n[... cut here: the AI wrote more than Quillmere keeps ...]";

// The message of the TrainingPolicyError that _check_training_policy throws.
const std::string POLICY_MESSAGE =
    "Google Classroom material cannot be sent to the AI engine you have chosen, because that provider's free tier "
    "is allowed to keep what it is sent and learn from it. Google's rules for Classroom data do not permit that, and "
    "Quillmere is not going to break them quietly. Open Settings, AI engine, and pick Quillmere's own engine or any "
    "provider that does not train on what you send. Your other classes are unaffected.";

namespace {

// The built-in value for the "summary_task" override key.
const std::string SUMMARY_TASK =
    "Explain this assignment to me like a human. Base the time estimate on the actual scope (pages to read, words to "
    "write, number of problems). Be realistic, not optimistic.";
const std::string NOTES_TASK = "Write me study notes for this. Cover every major idea in the material.";
const std::string DRILLS_TASK =
    "Build flashcards and practice questions for this. Aim for 8-15 cards and 5-8 questions, mixed types. If the "
    "material is short, keep it proportionate.";
// The leading space lets this be joined directly onto the preceding sentence.
const std::string JSON_ONLY = " Reply with ONLY a JSON object matching the schema.";
const std::string FROM_MATERIAL =
    " Everything must come from the provided material - no outside facts presented as if they were in it.";
const std::string ANSWER_RULES =
    " Answer from the assignment material first. If the answer isn't in the material, say that clearly, then give "
    "your best general explanation and label it as such. Explain so the student could re-explain it to someone "
    "else.";

// Drill material is held to this many characters, or to the client's own limit when that is
// smaller.
constexpr long long DRILL_BUDGET = 14000;
// Characters held back in _context beyond the header and instructions before any material is
// added.
constexpr long long ROOM_RESERVE = 200;
// Material is attached only when more than this is left. Example: limit 2000, header 300,
// instructions 1100 gives room 2000-300-1100-200 = 400, so nothing is attached.
constexpr long long MIN_ROOM = 500;
// The window is counted in raw history entries, so skipped entries inside it still use up a slot.
constexpr size_t HISTORY_TURNS = 8;
constexpr size_t LINKS_IN_HEADER = 8;
constexpr auto REFRESH_EVERY = std::chrono::seconds(3600);
// Used as both the connect timeout and the whole-request timeout.
constexpr auto PROMPTS_TIMEOUT = std::chrono::seconds(10);

// ---- overrides ----
std::mutex overrides_mu;
// Starts empty, so P returns the built-ins until a refresh succeeds. It is swapped for a new map,
// never changed in place.
std::shared_ptr<const Overrides> overrides = std::make_shared<const Overrides>();
// Empty means the next refresh_overrides call fetches whether forced or not.
std::optional<platform::TimePoint> last_refresh;

// Copies the pointer under the lock; the caller keeps that map alive even if a refresh swaps in
// another one.
std::shared_ptr<const Overrides> current_overrides() {
  std::lock_guard lock(overrides_mu);
  return overrides;
}

// Accepts a JSON number, or a string that strtod consumes completely after trimming. "90" gives
// 90, but "90 min" gives nothing because strtod stops at the space.
std::optional<double> read_number(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  std::string s = trim(v.get<std::string>());
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return d;
}

// Missing, unreadable or non-finite values become 60. Otherwise the value is truncated and clamped
// to 10..1200: "7.9" -> 7 -> 10, 2000 -> 1200, "-5" -> 10.
long long estimate_minutes(const Json& v) {
  auto d = read_number(v);
  if (!d || !std::isfinite(*d)) return 60;
  double whole = std::trunc(*d);
  return static_cast<long long>(std::clamp(whole, 10.0, 1200.0));
}

// Whole finite values below 1e15 print without a fraction (10.0 -> "10"). Anything else uses the
// JSON form (2.5 -> "2.5").
std::string number_text(double d) {
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
  return Json(d).dump();
}

// ---- hosts of the providers that train on prompts ----
std::string url_host(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    authority = authority.substr(0, authority.find(']') + 1);
  } else if (size_t colon = authority.find(':'); colon != std::string::npos) {
    authority = authority.substr(0, colon);
  }
  while (!authority.empty() && authority.back() == '.') authority.pop_back();
  return ascii_lower(authority);
}

// Matches the host exactly or as a subdomain of each training preset's base_url host.
// "eu.api.x.com" matches "api.x.com", but "notapi.x.com" does not, because the suffix must start
// with a dot. Presets without a usable host are skipped.
bool on_training_host(const std::string& url) {
  std::string host = url_host(url);
  if (host.empty()) return false;
  for (const auto& preset : settings::TRAINS_ON_PROMPTS()) {
    const Json& row = settings::LLM_PRESETS().value(preset, Json::object());
    std::string provider = url_host(row.value("base_url", std::string()));
    if (provider.empty()) continue;
    if (host == provider || (host.size() > provider.size() && host.ends_with("." + provider))) return true;
  }
  return false;
}

// member yields null for a missing or non-object "llm", so settings without one fall through to
// false unless the provider check already said yes.
bool settings_train(const Json& settings) {
  if (settings::provider_trains_on_prompts(settings)) return true;
  const Json& llm = member(settings, "llm");
  const Json& base = member(llm, "base_url");
  return base.is_string() && on_training_host(base.get<std::string>());
}

// Whitespace-only content and description count as missing, so such an assignment is treated as
// title-only.
bool thin(const Assignment& a) { return trim(a.content_text).empty() && trim(a.description_text).empty(); }

// Builds "- criterion (N pts) - full marks: label description". The best rating is the one with
// the most points; ratings without numeric points count as 0, and ties keep the first. Example:
// ratings worth 5, 10 and 10 take the first label worth 10.
std::string rubric_line(const Json& c) {
  std::string line = "- " + as_text(member(c, "criterion"));
  const Json points = member(c, "points");
  if (points.is_number()) line += " (" + number_text(points.get<double>()) + " pts)";
  const Json ratings = member(c, "ratings");
  if (ratings.is_array() && !ratings.empty()) {
    const Json* best = nullptr;
    double best_points = 0;
    for (const auto& r : ratings) {
      const Json p = member(r, "points");
      double value = p.is_number() ? p.get<double>() : 0;
      if (!best || value > best_points) {
        best = &r;
        best_points = value;
      }
    }
    const Json label = member(*best, "label");
    if (truthy(label)) line += " - full marks: " + as_text(label);
  }
  const Json description = member(c, "description");
  if (truthy(description)) line += " " + as_text(description);
  return trim(line);
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// Keeps at most LIST_ITEMS objects whose needed keys are all non-empty; the limit counts kept
// entries, not skipped ones. Kept fields are dash-cleaned and capped, an optional "type" gets the
// smaller list cap, and every other key is dropped.
Json clean_entries(const Json& v, const std::vector<const char*>& needed) {
  Json out = Json::array();
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    if (out.size() >= LIST_ITEMS) break;
    if (!e.is_object()) continue;
    bool complete = std::all_of(needed.begin(), needed.end(), [&](const char* k) {
      auto it = e.find(k);
      return it != e.end() && truthy(*it) && !as_text(*it).empty();
    });
    if (!complete) continue;
    Json kept = Json::object();
    for (const char* k : needed) kept[k] = capped(dedash(as_text(e[k])), ENTRY_FIELD_CHARS);
    if (auto t = e.find("type"); t != e.end() && !t->is_null())
      kept["type"] = capped(dedash(as_text(*t)), LIST_ITEM_CHARS);
    out.push_back(std::move(kept));
  }
  return out;
}

}  // namespace

// ---- how much of the model's text is kept ----

std::string capped(const std::string& text, size_t max_chars) {
  // A string's byte length is never below its character count, so a short byte length skips the
  // character count.
  if (text.size() <= max_chars || count_chars(text) <= max_chars) return text;
  return cut_at_word(text, max_chars) + CUT_NOTE;
}

// Non-string items pass unchanged, and the LIST_ITEMS limit counts every item kept.
Json capped_list(const Json& list, size_t max_chars) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    if (out.size() >= LIST_ITEMS) break;
    out.push_back(item.is_string() ? Json(capped(item.get<std::string>(), max_chars)) : item);
  }
  return out;
}

// Walks the unknown members in iteration order and charges key length plus string length (or JSON
// length). A member that would pass the total is dropped, but later smaller ones can still fit.
// Example: 3000, 1500, 900 keeps the first, drops the second (4500) and keeps the third (3900).
// Erasing happens after the loop so iteration is not disturbed.
void limit_extra_fields(Json& obj, std::initializer_list<const char*> known) {
  if (!obj.is_object()) return;
  size_t used = 0;
  std::vector<std::string> dropped;
  for (const auto& [k, v] : obj.items()) {
    if (std::any_of(known.begin(), known.end(), [&k = k](const char* name) { return k == name; })) continue;
    // A long text is too big whatever its content: no need to write it out to know.
    size_t size = k.size() + (v.is_string() ? v.get_ref<const std::string&>().size() : v.dump().size());
    if (used + size > EXTRA_FIELDS_CHARS) {
      dropped.push_back(k);
    } else {
      used += size;
    }
  }
  for (const auto& k : dropped) obj.erase(k);
}

// ---- schemas and model values ----

namespace {
// A JSON value on one line with ", " and ": " separators.
std::string inline_json(const Json& v) {
  // Recurses, so nested containers stay on the same line.
  if (v.is_array()) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + inline_json(v[i]);
    return out + "]";
  }
  if (v.is_object()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, x] : v.items()) {
      out += (first ? "" : ", ") + Json(k).dump() + ": " + inline_json(x);
      first = false;
    }
    return out + "}";
  }
  return v.dump();
}

// Only a list holding exactly one object is treated as an example row worth spreading.
bool list_of_objects(const Json& v) { return v.is_array() && v.size() == 1 && v[0].is_object(); }
}  // namespace

std::string schema_text(const Json& schema, bool spread_object_lists) {
  std::string out = "{\n";
  size_t i = 0;
  for (const auto& [k, v] : schema.items()) {
    // Pre-increment compares the next count with the size, so only the last key ends without a
    // comma.
    const std::string tail = ++i < schema.size() ? ",\n" : "\n";
    out += "  " + Json(k).dump() + ": ";
    if (!spread_object_lists || !list_of_objects(v)) {
      out += inline_json(v) + tail;
      continue;
    }
    out += "[\n    {\n";
    const Json& row = v[0];
    size_t j = 0;
    for (const auto& [mk, mv] : row.items()) {
      out += "      " + Json(mk).dump() + ": " + inline_json(mv) + (++j < row.size() ? ",\n" : "\n");
    }
    out += "    }\n  ]" + tail;
  }
  return out + "}";
}

std::string as_text(const Json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

// Array members go through as_text, so a null member becomes "" and is kept, and an object becomes
// its JSON text.
Json text_list(const Json& v, bool single_too) {
  Json out = Json::array();
  if (v.is_array()) {
    for (const auto& x : v) out.push_back(as_text(x));
  } else if (single_too && truthy(v)) {
    out.push_back(as_text(v));
  }
  return out;
}

// Returns a copy, and a missing key gives null just as a non-object does, so chained lookups need
// no checks.
Json member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json() : *it;
}

// Built once on first use as a function-local static; the 90 is an example value shown to the
// model.
const std::string& SUMMARY_SCHEMA() {
  static const std::string s = schema_text(Json{
      {"tldr", "one or two plain sentences: what this actually is and what you hand in"},
      {"kind", "one of: reading, essay, problem_set, quiz, discussion, project, presentation, other"},
      {"what_to_do", Json::array({"step 1", "step 2", "..."})},
      {"deliverable", "exactly what gets submitted (format, length, where)"},
      {"estimated_minutes", 90},
      {"difficulty", "easy | medium | hard"},
      {"difficulty_why", "one sentence on why"},
      {"watch_out", Json::array({"gotchas, hidden requirements, rubric items, easy-to-miss details"})},
      {"materials_needed", Json::array({"files, readings, datasets, tools you need open"})},
      {"start_by", "the single best first move to get unstuck"},
  });
  return s;
}

const std::string& NOTES_SCHEMA() {
  static const std::string s = schema_text(Json{
      {"notes",
       "markdown study notes: headings + bullets, the way a strong student would take them. Cover every major idea "
       "in the material."},
      {"key_terms", Json::array({Json{{"term", "..."}, {"definition", "plain-English definition"}}})},
      {"one_page_review", "the 8-12 sentences you'd want to reread the night before"},
      {"likely_exam_focus", Json::array({"topics most likely to be tested and why"})},
  });
  return s;
}

const std::string& DRILL_SCHEMA() {
  static const std::string s = schema_text(Json{
      {"flashcards", Json::array({Json{{"q", "front"}, {"a", "back"}}})},
      {"practice_questions", Json::array({Json{{"q", "question a professor would actually ask"},
                                               {"a", "model answer"},
                                               {"type", "short_answer | multiple_choice | essay"}}})},
  });
  return s;
}

// ---- overrides ----

std::shared_ptr<const Overrides> refresh_overrides(const Json& settings, platform::TimePoint now, bool force) {
  {
    std::lock_guard lock(overrides_mu);
    // Within the hour since the last attempt, the current map comes back untouched. Example:
    // attempted at 10:00, so 10:59 returns the cache and 11:00 fetches. A second caller during a
    // fetch also gets the old map unless forcing.
    if (!force && last_refresh && now - *last_refresh < REFRESH_EVERY) return overrides;
    // Recorded before asking, so a failed refresh also waits an hour.
    last_refresh = now;
  }
  // The request runs outside the lock, so readers of P are not held up by the network.
  platform::HttpRequest req;
  req.url = cloud::cloud_root(settings) + "/prompts";
  req.connect_timeout = PROMPTS_TIMEOUT;
  req.timeout = PROMPTS_TIMEOUT;
  // A redirect is not a 200, so it leaves the old map in place.
  req.follow_redirects = false;
  auto res = platform::http_send(req);
  // Only a 200 with a JSON object replaces the map. An object with no usable strings replaces it
  // with an empty map, which puts every built-in back.
  if (res.ok() && res->status == 200) {
    Json body = parse_untrusted(res->body);
    if (body.is_object()) {
      auto fresh = std::make_shared<Overrides>();
      for (const auto& [k, v] : body.items()) {
        // Blank or non-string values are skipped; kept values are stored untrimmed.
        if (v.is_string() && !trim(v.get<std::string>()).empty()) (*fresh)[k] = v.get<std::string>();
      }
      std::lock_guard lock(overrides_mu);
      overrides = std::move(fresh);
    }
  }
  // Any other answer keeps the old map: the built-in prompts always work.
  return current_overrides();
}

std::string P(const std::string& key, const std::string& builtin) {
  auto map = current_overrides();
  auto it = map->find(key);
  // An empty override counts as none.
  return it != map->end() && !it->second.empty() ? it->second : builtin;
}

void reset_overrides() {
  std::lock_guard lock(overrides_mu);
  // A fresh empty map rather than clearing, since readers may still hold the old pointer.
  overrides = std::make_shared<const Overrides>();
  last_refresh.reset();
}

// ---- material ----

std::string due_phrase(const std::optional<std::string>& due_at, platform::TimePoint now) {
  // A missing, empty or unparseable due date gives the same phrase.
  if (!due_at || due_at->empty()) return "no due date listed";
  auto due = parse_iso(*due_at);
  if (!due) return "no due date listed";
  static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t = platform::local_tm(*due);
  // Maps 24-hour time to 12-hour: 0 -> 12 AM, 13 -> 1 PM, 12 -> 12 PM.
  int hour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  char buf[64];
  // The % 7 and % 12 keep the table indexes in range.
  std::snprintf(buf, sizeof buf, "%s %s %d at %d:%02d %s", DAYS[t.tm_wday % 7], MONTHS[t.tm_mon % 12], t.tm_mday,
                hour, t.tm_min, t.tm_hour < 12 ? "AM" : "PM");
  std::string out = buf;
  auto left = *due - now;
  if (left < std::chrono::seconds(0)) return out + " (already past)";
  // Under a day, floored hours: 5.5 hours left gives "in about 5 hours"; 30 hours left floors to
  // "in 1 days".
  if (left < std::chrono::hours(24)) {
    return out + " (in about " + std::to_string(std::chrono::floor<std::chrono::hours>(left).count()) + " hours)";
  }
  return out + " (in " + std::to_string(std::chrono::floor<std::chrono::days>(left).count()) + " days)";
}

void _check_training_policy(const Assignment& a, const ai::LLM& client, const Json& settings) {
  // Sources outside NO_TRAIN_SOURCES pass whatever the provider.
  if (!settings::NO_TRAIN_SOURCES().count(a.source)) return;
  // The stored choice and the address the client really talks to both count:
  // a custom address on a training provider's host is that provider.
  if (settings_train(settings) || on_training_host(client.base_url)) throw TrainingPolicyError(POLICY_MESSAGE);
}

std::string _header(const Assignment& a, platform::TimePoint now) {
  // These five lines appear every time; the rest appear only when the assignment has them.
  std::vector<std::string> lines{
      "COURSE: " + a.course_name,
      "ASSIGNMENT: " + a.title,
      "DUE: " + due_phrase(a.due_at, now),
      "POINTS: " + (a.points ? number_text(*a.points) : std::string("not listed")),
      "SUBMISSION TYPE: " + (a.submission_types.empty() ? std::string("not listed") : join(a.submission_types, ", ")),
  };
  if (!a.allowed_extensions.empty()) lines.push_back("FILE TYPES ACCEPTED: " + join(a.allowed_extensions, ", "));
  if (a.rubric.is_array() && !a.rubric.empty()) {
    std::vector<std::string> rows;
    for (const auto& c : a.rubric) rows.push_back(rubric_line(c));
    lines.push_back("GRADED ON THIS RUBRIC (the professor scores each line separately):\n" + join(rows, "\n"));
  }
  if (!a.attachments.empty()) {
    std::vector<std::string> names;
    for (const auto& f : a.attachments) names.push_back(f.name);
    lines.push_back("ATTACHED FILES: " + join(names, ", "));
  }
  if (!a.links.empty()) {
    // At most LINKS_IN_HEADER links, in their stored order.
    std::vector<std::string> first(a.links.begin(), a.links.begin() + std::min(a.links.size(), LINKS_IN_HEADER));
    lines.push_back("LINKS: " + join(first, ", "));
  }
  return join(lines, "\n");
}

std::string _context(const Assignment& a, const ai::LLM& client, std::optional<long long> budget,
                     const Json& settings) {
  // Runs before anything is built, so a refused assignment throws without any text being made.
  _check_training_policy(a, client, settings);
  const long long limit = budget.value_or(client.max_context_chars);
  std::string header = _header(a, client.clock->now());
  const long long header_len = static_cast<long long>(count_chars(header));
  // The placeholder is only for the prompt; thin() still reads the raw description.
  std::string instructions = trim(a.description_text).empty() ? "(no description given)" : a.description_text;
  // Instructions are kept whole unless they alone would overflow the budget;
  // otherwise every run of this assignment would fail at the provider.
  const long long instructions_room = std::max<long long>(0, limit - header_len - ROOM_RESERVE);
  if (static_cast<long long>(count_chars(instructions)) > instructions_room) {
    instructions = ai::clip(instructions, instructions_room);
  }
  std::string text = header + "\n\nINSTRUCTIONS FROM THE PROFESSOR:\n" + instructions;
  // Counts the instructions again after any clipping, so the material gets only what they really
  // left.
  const long long room =
      limit - header_len - static_cast<long long>(count_chars(instructions)) - ROOM_RESERVE;
  if (!a.content_text.empty() && room > MIN_ROOM) {
    text += "\n\nATTACHED / LINKED MATERIAL:\n" + ai::clip(a.content_text, room);
  }
  return text;
}

std::string _context(const Assignment& a, const ai::LLM& client, std::optional<long long> budget) {
  // A client made without stored settings has only its own address to go by.
  return _context(a, client, budget, client.stored_settings ? client.stored_settings->load() : Json::object());
}

// ---- messages ----

ai::Messages summary_messages(const Assignment& a, const ai::LLM& client) {
  std::string material = _context(a, client);
  return {{"system", P("voice", VOICE) + HONOR + JSON_ONLY},
          {"user", P("summary_task", SUMMARY_TASK) + "\n\nSCHEMA:\n" + SUMMARY_SCHEMA() + "\n\n=== ASSIGNMENT ===\n" +
                       material}};
}

namespace {
ai::Messages pack_messages(const Assignment& a, const std::string& task, const std::string& schema,
                           const std::string& material) {
  // FROM_MATERIAL and, for thin assignments, THIN_NOTE are what set the notes and drill prompts
  // apart from the summary prompt.
  std::string system = P("voice", VOICE) + HONOR + JSON_ONLY + FROM_MATERIAL;
  if (thin(a)) system += THIN_NOTE;
  return {{"system", system}, {"user", task + "\n\nSCHEMA:\n" + schema + "\n\n=== MATERIAL ===\n" + material}};
}
}  // namespace

ai::Messages notes_messages(const Assignment& a, const ai::LLM& client) {
  std::string material = _context(a, client);
  return pack_messages(a, P("notes_task", NOTES_TASK), NOTES_SCHEMA(), material);
}

ai::Messages drill_messages(const Assignment& a, const ai::LLM& client) {
  // The drill call gets the smaller of DRILL_BUDGET and the client's limit, so drills see at most
  // 14000 characters of context.
  std::string material = _context(a, client, std::min(DRILL_BUDGET, client.max_context_chars));
  return pack_messages(a, P("drills_task", DRILLS_TASK), DRILL_SCHEMA(), material);
}

ai::Messages ask_messages(const Assignment& a, const std::string& question, const Json& history,
                          const ai::LLM& client) {
  // Material gets 80% of the client's limit, multiplied before dividing in integers: 50000 ->
  // 40000. History has its own HISTORY_CHARS budget.
  std::string material = _context(a, client, client.max_context_chars * 8 / 10);
  // The question answering keeps the built-in voice whatever the cloud says.
  ai::Messages messages{{"system", VOICE + HONOR + ANSWER_RULES + "\n\n=== MATERIAL ===\n" + material}};
  // The latest turns, newest first, until the history budget is spent: the
  // turn that does not fit whole is cut to what is left and is the last one.
  ai::Messages earlier;
  if (history.is_array()) {
    size_t start = history.size() > HISTORY_TURNS ? history.size() - HISTORY_TURNS : 0;
    size_t left = HISTORY_CHARS;
    // Stops once the window or the budget runs out. Example: 12000 left, the newest turn takes
    // 5000, and the next of 9000 is cut to 7000 plus CUT_NOTE, ending the loop.
    for (size_t i = history.size(); i > start && left > 0; --i) {
      const Json& turn = history[i - 1];
      const Json role = member(turn, "role");
      const Json content = member(turn, "content");
      // Turns with another role or empty content are skipped without charging the budget.
      if (!role.is_string() || (role != "user" && role != "assistant")) continue;
      if (!content.is_string() || content.get<std::string>().empty()) continue;
      std::string text = content.get<std::string>();
      size_t n = count_chars(text);
      if (n > left) {
        text = cut_at_word(text, left) + CUT_NOTE;
        n = left;
      }
      left -= n;
      earlier.push_back({role.get<std::string>(), std::move(text)});
    }
  }
  // Reversed so the kept turns reach the model oldest first, followed by the new question.
  messages.insert(messages.end(), earlier.rbegin(), earlier.rend());
  messages.push_back({"user", question});
  return messages;
}

// ---- results ----

std::string generated_at(platform::TimePoint now) {
  using namespace std::chrono;
  // The remainder is fixed up for instants before the epoch, so the fraction is never negative.
  auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
  if (micros < 0) micros += 1000000;
  std::string stamp = format_iso(now);  // "...Z"
  // Drops the trailing "Z" of format_iso so that "+00:00" can stand in its place.
  stamp.pop_back();
  // No fraction is written when the microseconds are zero.
  if (micros) {
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
    stamp += frac;
  }
  return stamp + "+00:00";
}

Json normalize_summary(const Json& raw, const Assignment& a, platform::TimePoint now) {
  Json s = raw.is_object() ? raw : Json::object();
  const Json kind = member(s, "kind");
  bool known = kind.is_string() && std::find(KINDS.begin(), KINDS.end(), kind.get<std::string>()) != KINDS.end();
  // "other" from the model never hides the kind the assignment already has.
  if (known && !(kind == "other" && a.kind != "other")) {
    s["kind"] = kind;
  } else {
    s["kind"] = a.kind;
  }
  s["estimated_minutes"] = estimate_minutes(member(s, "estimated_minutes"));
  const Json level = member(s, "difficulty");
  // " Hard " becomes "hard"; null, or anything outside the three levels such as a number, becomes
  // "medium".
  std::string difficulty = ascii_lower(trim(level.is_null() ? std::string("medium") : as_text(level)));
  if (difficulty != "easy" && difficulty != "medium" && difficulty != "hard") difficulty = "medium";
  s["difficulty"] = difficulty;
  for (const char* k : {"what_to_do", "watch_out", "materials_needed"})
    s[k] = capped_list(text_list(member(s, k), true));
  for (const char* k : {"tldr", "deliverable", "difficulty_why", "start_by"}) {
    const Json v = member(s, k);
    // Empty or missing texts become "", so every schema text field is present as a string.
    s[k] = truthy(v) ? capped(as_text(v), SUMMARY_FIELD_CHARS) : std::string();
  }
  // generated_at is listed so the model's own value does not use the extra budget before it is
  // overwritten.
  limit_extra_fields(s, {"kind", "estimated_minutes", "difficulty", "what_to_do", "watch_out", "materials_needed",
                         "tldr", "deliverable", "difficulty_why", "start_by", "generated_at"});
  s["generated_at"] = generated_at(now);
  return s;
}

Json clean_pack(const Json& raw, platform::TimePoint now) {
  Json p = raw.is_object() ? raw : Json::object();
  // Absent notes and review become "" rather than missing.
  p["notes"] = capped(dedash(as_text(member(p, "notes"))), NOTES_CHARS);
  p["one_page_review"] = capped(dedash(as_text(member(p, "one_page_review"))), REVIEW_CHARS);
  p["key_terms"] = clean_entries(member(p, "key_terms"), {"term", "definition"});
  p["flashcards"] = clean_entries(member(p, "flashcards"), {"q", "a"});
  p["practice_questions"] = clean_entries(member(p, "practice_questions"), {"q", "a"});
  // Without single_too, a lone string here is dropped and gives an empty list.
  p["likely_exam_focus"] = capped_list(text_list(member(p, "likely_exam_focus"), false));
  limit_extra_fields(p, {"notes", "one_page_review", "key_terms", "flashcards", "practice_questions",
                         "likely_exam_focus", "generated_at"});
  p["generated_at"] = generated_at(now);
  return p;
}

Json merge_drills(Json notes, const Json& drills) {
  // The member check comes first, so the const drills is only indexed when the key exists;
  // anything else gives an empty list.
  notes["flashcards"] = member(drills, "flashcards").is_array() ? drills["flashcards"] : Json::array();
  notes["practice_questions"] =
      member(drills, "practice_questions").is_array() ? drills["practice_questions"] : Json::array();
  // Everything else, including generated_at, comes from the notes half.
  return notes;
}

// ---- the engine ----

Json summarize(const Assignment& a, ai::LLM& client) {
  Json raw = client.json(summary_messages(a, client), 0.2, 0, a.source);
  // The timestamp is read after the reply arrives.
  return normalize_summary(raw, a, client.clock->now());
}

Json study_notes(const Assignment& a, ai::LLM& client) {
  return clean_pack(client.json(notes_messages(a, client), 0.2, 2000, a.source), client.clock->now());
}

Json study_drills(const Assignment& a, ai::LLM& client) {
  return clean_pack(client.json(drill_messages(a, client), 0.2, 1600, a.source), client.clock->now());
}

Json study_pack(const Assignment& a, ai::LLM& client) {
  // Both threads work under the caller's stop token, so stopping it ends their requests.
  const std::stop_token stop = base::current_stop();
  // The lambdas capture a and client by reference; both futures are waited on before returning, so
  // those references outlive the threads.
  auto notes = std::async(std::launch::async, [&] {
    base::StopScope scope(stop);
    return study_notes(a, client);
  });
  auto drills = std::async(std::launch::async, [&] {
    base::StopScope scope(stop);
    return study_drills(a, client);
  });
  // Both halves end before either result (or failure) is taken.
  notes.wait();
  drills.wait();
  // When both halves fail, get() on the notes future throws first and its error is the one that
  // leaves.
  Json pack = notes.get();
  return merge_drills(std::move(pack), drills.get());
}

std::string ask(const Assignment& a, const std::string& question, const Json& history, ai::LLM& client) {
  std::string reply = client.chat(ask_messages(a, question, history, client), 0.4, 0, false, 2, a.source);
  // Trimmed before capping, so surrounding whitespace does not use up the answer limit.
  return capped(trim(dedash(reply)), ANSWER_CHARS);
}

}  // namespace quillmere::study
