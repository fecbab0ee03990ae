// The shape of the settings document: what a writer may store under each
// known key. A wrong type stored once breaks every reader later (the sync, the
// planner), so it is refused at the door instead.
#include <cmath>
#include <utility>
#include <vector>

#include "quillmere/settings/settings.h"

namespace quillmere::settings {
namespace {

// The first fault found, as a sentence; checks stop at the first one.
class ShapeCheck {
 public:
  // The first fault's sentence, or empty while the document fits; later faults never replace it.
  std::optional<std::string> error;

  // Always returns false, so a check can end in `|| fail(...)` and still yield false, while only
  // the first message is kept.
  bool fail(const std::string& path, const std::string& what) {
    if (!error) error = "Field '" + path + "' must be " + what + ".";
    return false;
  }

  // Each check passes when the key is absent: a left-out key takes its default.
  const Json* at(const Json& obj, const char* key) {
    // The pointer points into `obj` and stays valid only while `obj` is unchanged.
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  }
  bool text(const Json& obj, const char* key, const std::string& path) {
    const Json* v = at(obj, key);
    return !v || v->is_string() || fail(path, "text");
  }
  bool flag(const Json& obj, const char* key, const std::string& path) {
    const Json* v = at(obj, key);
    return !v || v->is_boolean() || fail(path, "true or false");
  }
  bool whole(const Json& obj, const char* key, const std::string& path, long long lo, long long hi) {
    const Json* v = at(obj, key);
    if (!v) return true;
    // Booleans are refused on their own, and the value is read as a double, so 30.0 passes as 30
    // while 7.5 fails the floor test and infinities fail isfinite.
    bool ok = v->is_number() && !v->is_boolean() && std::isfinite(v->get<double>()) &&
              v->get<double>() == std::floor(v->get<double>()) && v->get<double>() >= static_cast<double>(lo) &&
              v->get<double>() <= static_cast<double>(hi);
    // For example, 700 for study.block_minutes gives "Field 'study.block_minutes' must be a whole
    // number from 5 to 600."
    return ok || fail(path, "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
  }
  bool time(const Json& obj, const char* key, const std::string& path) {
    const Json* v = at(obj, key);
    if (!v) return true;
    // Reads s[i] and s[i + 1] unchecked; it is only reached after the size test has proved the
    // string is five characters long.
    auto digits = [](const std::string& s, size_t i) {
      return std::isdigit(static_cast<unsigned char>(s[i])) && std::isdigit(static_cast<unsigned char>(s[i + 1]));
    };
    bool ok = false;
    if (v->is_string()) {
      const std::string& s = v->get_ref<const std::string&>();
      // "09:30" passes, while "9:30" fails on size and "24:00" fails the hour test; stoi runs only
      // after both pairs are known to be digits.
      ok = s.size() == 5 && s[2] == ':' && digits(s, 0) && digits(s, 3) && std::stoi(s.substr(0, 2)) < 24 &&
           std::stoi(s.substr(3, 2)) < 60;
    }
    return ok || fail(path, "a time \"HH:MM\"");
  }
  // The object (or list) at `key`, or null when absent; a fault when it is something else.
  const Json* object(const Json& obj, const char* key, const std::string& path) { return nested(obj, key, path, false); }
  const Json* list(const Json& obj, const char* key, const std::string& path) { return nested(obj, key, path, true); }

 private:
  // Returns null both when the key is absent and when it has the wrong type, so callers skip the
  // nested checks either way; only the second case records a fault.
  const Json* nested(const Json& obj, const char* key, const std::string& path, bool want_list) {
    const Json* v = at(obj, key);
    if (v && (want_list ? !v->is_array() : !v->is_object())) {
      fail(path, want_list ? "a list" : "an object");
      return nullptr;
    }
    return v;
  }
};

// For example, ("sources", 2) gives "sources[2]".
std::string item(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

// "Monday's", "Monday and Friday's", "Monday, Tuesday and Thursday's": the
// window as the student chose it.
std::string days_owner(const Json& w) {
  // The order of this table, not the order in the document, sets the order of the names, so
  // ["fri","mon"] reads "Monday and Friday's".
  static const std::pair<const char*, const char*> NAMES[] = {{"mon", "Monday"},   {"tue", "Tuesday"}, {"wed", "Wednesday"},
                                                              {"thu", "Thursday"}, {"fri", "Friday"},  {"sat", "Saturday"},
                                                              {"sun", "Sunday"}};
  std::vector<std::string> chosen;
  // Each name is added at most once because of the break, so a day listed twice gives one name.
  if (auto d = w.find("days"); d != w.end() && d->is_array())
    for (const auto& [key, name] : NAMES)
      for (const auto& day : *d)
        if (day == key) {
          chosen.push_back(name);
          break;
        }
  // With no known days the message reads "A study window ...".
  if (chosen.empty()) return "A";
  std::string out = chosen[0];
  // For Monday, Tuesday, Thursday: i=1 adds ", Tuesday" and i=2 is the last, adding " and
  // Thursday".
  for (size_t i = 1; i < chosen.size(); ++i) out += (i + 1 == chosen.size() ? " and " : ", ") + chosen[i];
  return out + "'s";
}

// A window must start before it ends; a missing time takes its default, as the planner reads it.
void check_window_order(ShapeCheck& c, const Json& w) {
  // An absent or non-text time falls back to the default the planner uses.
  auto time_at = [&](const char* key, const char* fallback) {
    auto it = w.find(key);
    return it != w.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
  };
  const std::string start = time_at("start", "18:00");
  const std::string end = time_at("end", "21:00");
  // Fixed-width, zero-padded text sorts like the time, so "09:00" < "17:30"; equal times count as
  // a fault too.
  if (start < end) return;  // both are "HH:MM" here, which orders like the times
  // Only the first fault is kept, as in ShapeCheck::fail.
  if (!c.error)
    c.error = days_owner(w) + " study window " + start + "-" + end +
              (start == end ? " has no time in it" : " ends before it starts") +
              ". Choose an end time later than the start time.";
}

void check_sources(ShapeCheck& c, const Json& sources, const std::set<std::string>& types) {
  // Stops at the first fault; with an entry that is not an object or has an unknown type, later
  // fields of that entry are not checked.
  for (size_t i = 0; i < sources.size() && !c.error; ++i) {
    const std::string p = item("sources", i);
    const Json& e = sources[i];
    if (!e.is_object()) {
      c.fail(p, "an object");
      return;
    }
    const Json* type = c.at(e, "type");
    // The type must be text and one of `types`, the set the caller passes in.
    if (!type || !type->is_string() || !types.count(type->get<std::string>())) {
      c.fail(p + ".type", "one of the source types");
      return;
    }
    for (const char* key : {"id", "name", "base_url", "course_name", "ics_file", "ics_text"})
      c.text(e, key, p + "." + key);
    c.flag(e, "enabled", p + ".enabled");
    // Every secret field except cookies must be text.
    for (const auto& key : SECRET_SOURCE_FIELDS())
      if (key != "cookies") c.text(e, key.c_str(), p + "." + key);  // cookies may be a captured list
  }
}

void check_study(ShapeCheck& c, const Json& study) {
  static const std::set<std::string> days{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  if (const Json* windows = c.list(study, "windows", "study.windows")) {
    for (size_t i = 0; i < windows->size() && !c.error; ++i) {
      const std::string p = item("study.windows", i);
      const Json& w = (*windows)[i];
      if (!w.is_object()) {
        c.fail(p, "an object");
        return;
      }
      // Every day is checked even after a bad one, but only the first message survives.
      if (const Json* d = c.list(w, "days", p + ".days"))
        for (size_t j = 0; j < d->size(); ++j)
          if (!(*d)[j].is_string() || !days.count((*d)[j].get<std::string>()))
            c.fail(item(p + ".days", j), "a day from mon to sun");
      // The order check runs only when both times are absent or well formed, so the text
      // comparison holds; the end is not checked once the start fails.
      if (c.time(w, "start", p + ".start") && c.time(w, "end", p + ".end")) check_window_order(c, w);
    }
  }
  // Set once the student has chosen their study hours, so the plan stops suggesting them.
  c.flag(study, "hours_set", "study.hours_set");
  c.whole(study, "block_minutes", "study.block_minutes", 5, 600);
  c.whole(study, "default_minutes", "study.default_minutes", 5, 1440);
  c.whole(study, "buffer_hours_before_due", "study.buffer_hours_before_due", 0, 720);
}

}  // namespace

// Returns nothing when the document fits, or the first fault in the order the checks run here; a
// document that is not an object is refused before any field is looked at.
std::optional<std::string> shape_error(const Json& doc, const std::set<std::string>& source_types) {
  ShapeCheck c;
  if (!doc.is_object()) return "The settings must be a JSON object.";
  c.text(doc, "app_name", "app_name");
  c.whole(doc, "week_days", "week_days", 1, 60);
  c.text(doc, "timezone", "timezone");
  if (const Json* llm = c.object(doc, "llm", "llm")) {
    for (const char* key : {"preset", "base_url", "api_key", "model"}) c.text(*llm, key, std::string("llm.") + key);
    c.whole(*llm, "max_context_chars", "llm.max_context_chars", 1000, 2000000);
  }
  if (const Json* cloud = c.object(doc, "cloud", "cloud"))
    for (const char* key : {"url", "device_id", "api_key", "email", "pending_email"})
      c.text(*cloud, key, std::string("cloud.") + key);
  // Every value must be text; the key goes into the path, as in "course_names.<key>".
  if (const Json* names = c.object(doc, "course_names", "course_names"))
    for (auto it = names->begin(); it != names->end(); ++it)
      if (!it->is_string()) c.fail("course_names." + it.key(), "text");
  // Manual courses are only required to be objects; their fields are not checked.
  if (const Json* manual = c.list(doc, "manual_courses", "manual_courses"))
    for (size_t i = 0; i < manual->size(); ++i)
      if (!(*manual)[i].is_object()) c.fail(item("manual_courses", i), "an object");
  if (const Json* a = c.object(doc, "auto", "auto")) {
    c.whole(*a, "sync_minutes", "auto.sync_minutes", 0, 10080);
    for (const char* key : {"decode_new", "auto_draft", "auto_notes"}) c.flag(*a, key, std::string("auto.") + key);
    c.time(*a, "reminder_time", "auto.reminder_time");
    c.whole(*a, "draft_limit", "auto.draft_limit", 0, 1000);
    c.whole(*a, "notes_limit", "auto.notes_limit", 0, 100);
  }
  if (const Json* t = c.object(doc, "telemetry", "telemetry")) c.flag(*t, "enabled", "telemetry.enabled");
  if (const Json* sources = c.list(doc, "sources", "sources")) check_sources(c, *sources, source_types);
  if (const Json* study = c.object(doc, "study", "study")) check_study(c, *study);
  if (const Json* server = c.object(doc, "server", "server")) {
    c.text(*server, "host", "server.host");
    c.whole(*server, "port", "server.port", 0, 65535);
  }
  // The upper bound comes from MAX_CACHE_MB rather than a literal.
  if (const Json* cache = c.object(doc, "cache", "cache")) c.whole(*cache, "max_mb", "cache.max_mb", 1, MAX_CACHE_MB);
  return c.error;
}

}  // namespace quillmere::settings
