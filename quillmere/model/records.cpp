/*
 * Turns the plain records to and from JSON, and converts times between instants and ISO 8601 text.
 * Each record's from_dict builds a Fields reader over the JSON object and pulls every field
 * through it. The reader treats missing and null alike, falls back to defaults, and throws
 * std::invalid_argument naming the record and field on a wrong type. Assignments build their dict
 * in one template, so the full, brief and moving forms share a single key order. parse_iso walks
 * the text with a shared position through digits, clock_time, fraction and utc_offset, and fails
 * at the first step that does not match.
 */
#include "quillmere/model/records.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace quillmere::model {
using quillmere::base::Json;
using quillmere::base::or_null;
using quillmere::base::whole_at;
using quillmere::base::whole_number;
namespace {

// Reads one record's fields out of a JSON object with the shared rules:
// missing or null takes the default, a wrong type is refused by name.
class Fields {
 public:
  // Holds a reference to the JSON, so a Fields must not outlive the object it reads; each
  // from_dict keeps it local.
  Fields(const Json& d, const char* record) : d_(d), record_(record) {
    if (!d.is_object()) throw std::invalid_argument(std::string(record) + " must be an object");
  }

  // Null counts as missing here, so {"id": null} fails with "needs 'id'" rather than the
  // wrong-type message.
  std::string required(const char* key) const {
    const Json* v = get(key);
    if (!v) throw std::invalid_argument(std::string(record_) + " needs '" + key + "'");
    if (!v->is_string()) wrong(key, "text");
    return v->get<std::string>();
  }

  std::string text(const char* key, std::string def = {}) const {
    const Json* v = get(key);
    if (!v) return def;
    if (!v->is_string()) wrong(key, "text");
    return v->get<std::string>();
  }

  // Keeps an absent field apart from an empty string: missing or null gives nullopt, and "" gives
  // an engaged empty string.
  std::optional<std::string> optional_text(const char* key) const {
    if (!get(key)) return std::nullopt;
    return text(key);
  }

  // Flags come back from the database as integers 0 and 1.
  bool flag(const char* key, bool def) const {
    const Json* v = get(key);
    if (!v) return def;
    if (v->is_boolean()) return v->get<bool>();
    // Any nonzero number is true, so 0.5 reads as true and 0 or 0.0 as false.
    if (v->is_number()) return v->get<double>() != 0;
    wrong(key, "true/false");
  }

  long long whole(const char* key, long long def = 0) const {
    const Json* v = get(key);
    if (!v) return def;
    if (auto n = whole_number(*v)) return *n;
    wrong(key, "a whole number");
  }

  // A JSON integer is accepted too and comes back as a double, so 10 becomes 10.0.
  std::optional<double> number(const char* key) const {
    const Json* v = get(key);
    if (!v) return std::nullopt;
    if (!v->is_number()) wrong(key, "a number");
    return v->get<double>();
  }

  std::vector<std::string> texts(const char* key) const {
    std::vector<std::string> out;
    const Json* v = get(key);
    if (!v) return out;
    // One non-text item rejects the whole list; nothing is kept from a partly good list.
    if (!v->is_array()) wrong(key, "a list of text");
    for (const auto& item : *v) {
      if (!item.is_string()) wrong(key, "a list of text");
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  // Returns a copy of the array, so the record owns its own rubric or attachment list.
  Json list(const char* key) const {
    const Json* v = get(key);
    if (!v) return Json::array();
    if (!v->is_array()) wrong(key, "a list");
    return *v;
  }

  Json value(const char* key) const {
    const Json* v = get(key);
    return v ? *v : Json(nullptr);
  }

 private:
  const Json* get(const char* key) const {
    auto it = d_.find(key);
    // Folding null into "not there" is what lets every reader give a null field its default.
    if (it == d_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  [[noreturn]] void wrong(const char* key, const char* want) const {
    throw std::invalid_argument(std::string(record_) + " field '" + key + "' must be " + want);
  }

  const Json& d_;
  const char* record_;
};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `n` digits at `pos` into `out`.
bool digits(std::string_view s, size_t& pos, size_t n, int& out) {
  // On failure neither pos nor out changes, so a caller can try another form at the same place;
  // for "2026-09", reading 4 digits sets out to 2026 and moves pos to 4.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!is_ascii_digit(s[pos + i])) return false;
    v = v * 10 + (s[pos + i] - '0');
  }
  pos += n;
  out = v;
  return true;
}

// A fraction of a second after "." or ",": nanoseconds, extra digits dropped.
bool fraction(std::string_view s, size_t& pos, long long& nanos) {
  // No separator is not an error: the fraction is optional, so pos stays put and nanos keeps its
  // value.
  if (pos >= s.size() || (s[pos] != '.' && s[pos] != ',')) return true;
  size_t start = ++pos;
  long long scale = 100000000;
  nanos = 0;
  while (pos < s.size() && is_ascii_digit(s[pos])) {
    // Each digit is worth a tenth of the one before: ".25" gives 2*100000000 + 5*10000000 =
    // 250000000 ns. After nine digits scale reaches 0, so further digits add nothing.
    nanos += (s[pos] - '0') * scale;
    scale /= 10;
    ++pos;
  }
  // A separator with no digit after it, as in "10:00:00.", fails.
  return pos > start;
}

// HH, HH:MM, HH:MM:SS or HHMM, HHMMSS, each with an optional fraction on its last part.
bool clock_time(std::string_view s, size_t& pos, int& h, int& m, int& sec, long long& nanos) {
  m = sec = 0;
  nanos = 0;
  if (!digits(s, pos, 2, h)) return false;
  // The first separator fixes the form. With colons, each later part must come after a colon;
  // without them, parts follow directly, as in "1030".
  bool colons = pos < s.size() && s[pos] == ':';
  int parts = 1;
  for (int* part : {&m, &sec}) {
    size_t at = pos;
    if (colons) {
      if (at >= s.size() || s[at] != ':') break;
      ++at;
    }
    if (!digits(s, at, 2, *part)) {
      if (colons) return false;  // "10:" with nothing after it
      break;
    }
    pos = at;
    ++parts;
  }
  // A fraction is read only once seconds are present. In "10:30.5" the ".5" is left for the
  // caller, which then fails on it.
  if (parts == 3 && !fraction(s, pos, nanos)) return false;
  // Ranges are checked only after parsing, so "24:00" and "10:60" parse fully but are refused
  // here.
  return h <= 23 && m <= 59 && sec <= 59;
}

// "Z", or a sign and HH, HH:MM, HHMM (seconds allowed as ISO does); seconds east of UTC.
bool utc_offset(std::string_view s, size_t& pos, long long& seconds) {
  seconds = 0;
  if (pos >= s.size()) return true;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
    return true;
  }
  if (s[pos] != '+' && s[pos] != '-') return false;
  int sign = s[pos] == '-' ? -1 : 1;
  ++pos;
  int h = 0, m = 0, sec = 0;
  long long nanos = 0;
  // Offsets reuse the clock grammar, so "+05", "+0530" and "+05:30" all work, while a fractional
  // offset is refused.
  if (!clock_time(s, pos, h, m, sec, nanos) || nanos != 0) return false;
  // "-05:30" gives -(5*3600 + 30*60) = -19800 seconds.
  seconds = sign * (h * 3600LL + m * 60LL + sec);
  return true;
}

}  // namespace

// ---- records ----

Json Course::to_dict() const {
  return Json{{"id", id}, {"source", source}, {"name", name}, {"code", code}, {"url", url}, {"current", current}};
}

// Only id, source and name are required; current defaults to true when absent.
Course Course::from_dict(const Json& d) {
  Fields f(d, "Course");
  Course c;
  c.id = f.required("id");
  c.source = f.required("source");
  c.name = f.required("name");
  c.code = f.text("code");
  c.url = f.text("url");
  c.current = f.flag("current", true);
  return c;
}

Json Attachment::to_dict() const {
  return Json{{"name", name}, {"url", url}, {"content_type", content_type}, {"size", size}, {"native_id", native_id}};
}

Attachment Attachment::from_dict(const Json& d) {
  Fields f(d, "Attachment");
  Attachment a;
  a.name = f.required("name");
  a.url = f.required("url");
  a.content_type = f.text("content_type");
  a.size = f.whole("size");
  a.native_id = f.text("native_id");
  return a;
}

namespace {

// Keys go in as they come: a record's keys are distinct, so nothing is searched.
void put(Json::object_t& d, const char* key, Json value) { d.emplace_back(key, std::move(value)); }

// A field's value, moved out of a record that is being given up.
template <bool MOVE, typename T>
Json field(T& x) {
  // The moving branch leaves the record's member in a moved-from state, which is why it is used
  // only for a record being given up.
  if constexpr (MOVE) return Json(std::move(x));
  else return Json(std::as_const(x));
}

// The record as JSON; `Record` an rvalue moves its fields out.
template <typename Record>
Json assignment_dict(Record&& a, bool bulky) {
  // Record is deduced as a plain type for an rvalue and as an lvalue reference otherwise, so M is
  // true only when brief_dict is called on a temporary or moved record.
  constexpr bool M = !std::is_lvalue_reference_v<Record>;
  Json files = Json::array();
  // Attachments are always copied through their own to_dict, even when the record's other fields
  // are moved.
  for (const auto& f : a.attachments) files.push_back(f.to_dict());
  Json out = Json::object();
  // Entries are added straight into the underlying object storage through put, so keys keep the
  // order written below; reserve avoids regrowing while they go in.
  auto& d = out.get_ref<Json::object_t&>();
  d.reserve(31);
  put(d, "id", field<M>(a.id));
  put(d, "source", field<M>(a.source));
  put(d, "course_id", field<M>(a.course_id));
  put(d, "course_name", field<M>(a.course_name));
  put(d, "title", field<M>(a.title));
  put(d, "due_at", or_null(a.due_at));
  put(d, "url", field<M>(a.url));
  // The bulky fields are skipped, not nulled, when bulky is false, so brief dicts lack those keys
  // entirely.
  if (bulky) put(d, "description_html", field<M>(a.description_html));
  put(d, "description_text", field<M>(a.description_text));
  put(d, "points", or_null(a.points));
  put(d, "submission_types", field<M>(a.submission_types));
  put(d, "kind", field<M>(a.kind));
  put(d, "attachments", std::move(files));
  put(d, "links", field<M>(a.links));
  put(d, "submitted", a.submitted);
  put(d, "rubric", field<M>(a.rubric));
  put(d, "allowed_extensions", field<M>(a.allowed_extensions));
  put(d, "quiz_id", field<M>(a.quiz_id));
  put(d, "questions_text", field<M>(a.questions_text));
  put(d, "questions_source", field<M>(a.questions_source));
  if (bulky) put(d, "content_text", field<M>(a.content_text));
  put(d, "summary", field<M>(a.summary));
  if (bulky) put(d, "study_pack", field<M>(a.study_pack));
  put(d, "draft", field<M>(a.draft));
  put(d, "status", field<M>(a.status));
  put(d, "minutes_done", a.minutes_done);
  put(d, "updated_at", field<M>(a.updated_at));
  put(d, "done_at", field<M>(a.done_at));
  return out;
}

}  // namespace

Json Assignment::to_dict() const { return assignment_dict(*this, true); }

Json Assignment::brief_dict() const& { return assignment_dict(*this, false); }

// After this call the record's fields may be empty; only discard it or assign to it.
Json Assignment::brief_dict() && { return assignment_dict(std::move(*this), false); }

Assignment Assignment::from_dict(const Json& d) {
  Fields f(d, "Assignment");
  Assignment a;
  a.id = f.required("id");
  a.source = f.required("source");
  a.course_id = f.required("course_id");
  a.course_name = f.required("course_name");
  a.title = f.required("title");
  a.due_at = f.optional_text("due_at");
  a.url = f.text("url");
  a.description_html = f.text("description_html");
  a.description_text = f.text("description_text");
  a.points = f.number("points");
  a.submission_types = f.texts("submission_types");
  a.kind = f.text("kind", "other");
  // A bad attachment throws with "Attachment" in its message, and the whole assignment is
  // rejected.
  for (const auto& item : f.list("attachments")) a.attachments.push_back(Attachment::from_dict(item));
  a.links = f.texts("links");
  a.submitted = f.flag("submitted", false);
  a.rubric = f.list("rubric");
  a.allowed_extensions = f.texts("allowed_extensions");
  a.quiz_id = f.text("quiz_id");
  a.questions_text = f.text("questions_text");
  a.questions_source = f.text("questions_source");
  a.content_text = f.text("content_text");
  // These three are taken as any JSON value, with no type check; missing gives null.
  a.summary = f.value("summary");
  a.study_pack = f.value("study_pack");
  a.draft = f.value("draft");
  a.status = f.text("status", "todo");
  a.minutes_done = f.whole("minutes_done");
  a.updated_at = f.text("updated_at");
  // entry is not read here and stays empty, since it comes from the store and not from the dict.
  a.done_at = f.text("done_at");
  return a;
}

std::optional<long long> Assignment::estimated_minutes() const { return whole_at(summary, "estimated_minutes"); }

Json StudyBlock::to_dict() const {
  return Json{{"id", id},           {"assignment_id", assignment_id},
              {"title", title},     {"course_name", course_name},
              {"start", start},     {"end", end},
              {"minutes", minutes}, {"note", note},
              {"kind", kind},       {"done", done},
              {"moved", moved}};
}

StudyBlock StudyBlock::from_dict(const Json& d) {
  Fields f(d, "StudyBlock");
  StudyBlock b;
  b.id = f.required("id");
  b.assignment_id = f.required("assignment_id");
  b.title = f.required("title");
  b.course_name = f.required("course_name");
  b.start = f.required("start");
  b.end = f.required("end");
  // Checked first so that a missing or null minutes says "needs" instead of taking whole's default
  // of 0. whole then also refuses a non-whole number such as 30.5.
  if (!f.number("minutes")) throw std::invalid_argument("StudyBlock needs 'minutes'");
  b.minutes = f.whole("minutes");
  b.note = f.text("note");
  b.kind = f.text("kind", "study");
  b.done = f.flag("done", false);
  b.moved = f.flag("moved", false);
  return b;
}

// ---- times ----

std::string format_iso(platform::TimePoint when) {
  using namespace std::chrono;
  // Sub-second parts are dropped, and floor rather than a cast keeps times before 1970 on the
  // right day. For example, 1969-12-31T23:59:59.5Z prints as 23:59:59.
  auto secs = floor<seconds>(when);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<platform::TimePoint> parse_iso(std::string_view text) {
  using namespace std::chrono;
  constexpr std::string_view WS = " \t\n\r\f\v";
  // Only ASCII white space is trimmed; text made only of it gives nullopt.
  size_t b = text.find_first_not_of(WS);
  if (b == std::string_view::npos) return std::nullopt;
  std::string_view s = text.substr(b, text.find_last_not_of(WS) - b + 1);

  size_t pos = 0;
  int y = 0, mo = 0, d = 0;
  if (!digits(s, pos, 4, y)) return std::nullopt;
  // Both dashes or neither: "2026-09-15" and "20260915" parse, but "2026-0915" fails at the
  // missing second dash.
  bool dashes = pos < s.size() && s[pos] == '-';
  if (dashes) ++pos;
  if (!digits(s, pos, 2, mo)) return std::nullopt;
  if (dashes && (pos >= s.size() || s[pos++] != '-')) return std::nullopt;
  if (!digits(s, pos, 2, d)) return std::nullopt;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Rejects impossible dates such as 2026-02-30 or month 13.
  if (!ymd.ok()) return std::nullopt;

  int h = 0, mi = 0, sec = 0;
  long long nanos = 0, offset = 0;
  // A date with nothing after it stays at midnight UTC, since h, mi, sec and offset are all zero.
  if (pos < s.size()) {
    char sep = s[pos++];
    if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
    if (!clock_time(s, pos, h, mi, sec, nanos) || !utc_offset(s, pos, offset)) return std::nullopt;
    // Any text left over, such as "Z junk", fails the whole parse.
    if (pos != s.size()) return std::nullopt;
  }
  // The offset is subtracted to reach UTC: "2026-09-15T10:00:00-05:30" has offset -19800 and gives
  // 15:30:00Z.
  auto tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - seconds{offset};
  return time_point_cast<platform::TimePoint::duration>(tp + nanoseconds{nanos});
}

}  // namespace quillmere::model
