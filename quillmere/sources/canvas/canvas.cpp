/*
 * Reaches Canvas's REST API with a bearer token or with a browser session's cookies, and turns its
 * classes and assignments into the program's records. Every read goes through _get: it first
 * checks that the entry is usable, then sends with credentials bound to the school's origin, and
 * maps the answer through canvas_answer_rules to an ended sign-in (AdapterError), a refused
 * resource (StatusError) or a failure (AnswerFailed). _list pages through Link headers with
 * read_listing, and _json strips Canvas's JSON guard before parsing. courses() fills zones_ with
 * each class's time zone, and assignments() calls courses() first and then reads those zones for
 * due times.
 */
#include "quillmere/sources/canvas/canvas.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "quillmere/content/content.h"
#include "quillmere/model/records.h"
#include "quillmere/sources/canvas/canvas_json.h"
#include "quillmere/sources/school_address.h"
#include "quillmere/sources/due_time.h"
#include "quillmere/sources/terms.h"
#include "quillmere/base/text.h"

namespace quillmere::sources::canvas {
using quillmere::base::AdapterError;
using quillmere::base::ascii_lower;
using quillmere::base::filled;
using quillmere::base::trim;
using quillmere::model::clean_course_name;
using quillmere::model::format_iso;
using quillmere::model::guess_kind;

namespace {

const char* const NOT_CONNECTED = "Not connected yet - click 'Sign in to Canvas' (or paste a token).";
const char* const SESSION_EXPIRED = "Your Canvas session expired. Click 'Reconnect' in Settings to sign in again.";
const char* const TOKEN_REJECTED = "Canvas rejected the token (401). Reconnect in Settings.";
const char* const NOT_JSON = "Canvas sent an answer that is not JSON";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// Pairs keep their order, so a repeated key such as include[] is sent twice. Each encoded "%5B%5D"
// is put back as "[]", so include[]=term is sent as written.
std::string query_string(const std::vector<std::pair<std::string, std::string>>& query) {
  std::string out;
  for (const auto& [k, v] : query) {
    // Canvas's array parameters keep their brackets readable.
    std::string key = platform::url_encode(k);
    for (size_t at; (at = key.find("%5B%5D")) != std::string::npos;) key.replace(at, 6, "[]");
    out += (out.empty() ? "" : "&") + key + "=" + platform::url_encode(v);
  }
  return out;
}

}  // namespace

std::string _clean_base_url(std::string_view entered) { return sources::clean_base_address(entered); }

// Example: "  while(1);[1]" gives "[1]"; a body without the guard is returned unchanged, leading
// blanks included.
std::string_view _strip_guard(std::string_view body) {
  size_t b = 0;
  while (b < body.size() && std::isspace(static_cast<unsigned char>(body[b]))) ++b;
  if (body.substr(b, 9) == "while(1);") return body.substr(b + 9);
  return body;
}

std::string _next_link(std::string_view header) {
  size_t pos = 0;
  while (true) {
    size_t open = header.find('<', pos);
    if (open == std::string_view::npos) return "";
    size_t close = header.find('>', open);
    if (close == std::string_view::npos) return "";
    size_t next = header.find('<', close);
    std::string_view params = header.substr(close + 1, next == std::string_view::npos ? std::string_view::npos
                                                                                       : next - close - 1);
    if (contains(ascii_lower(params), "rel=\"next\"")) return std::string(header.substr(open + 1, close - open - 1));
    if (next == std::string_view::npos) return "";
    pos = next;
  }
}

const sources::AnswerRules& canvas_answer_rules() {
  // Built once, on first use, and shared by every request.
  static const sources::AnswerRules rules = [] {
    sources::AnswerRules r;
    r.sign_in_over = {401};
    // Beyond the defaults, 400, 409 and 422 also skip the one class that drew them, instead of
    // failing the whole sync.
    r.refused = {400, 403, 404, 409, 410, 422};
    r.sign_in_paths = {"/login"};
    // Canvas answers 401 both for a bad token and for a class the student may not open.
    r.refusal_in_disguise = [](const platform::HttpResponse& res) { return !_credentials_rejected(res); };
    r.failure_in_disguise = [](const platform::HttpResponse& res) {
      // A throttled 403 becomes a failure, so the class is not reported as refused; only the first
      // 512 bytes of the body are searched, lower-cased.
      return res.status == 403 && contains(ascii_lower(res.body.substr(0, 512)), "rate limit exceeded");
    };
    return r;
  }();
  return rules;
}

bool _credentials_rejected(const platform::HttpResponse& response) {
  // A WWW-Authenticate header always means the credentials were refused.
  if (response.headers.has("WWW-Authenticate")) return true;
  std::string body = ascii_lower(_strip_guard(response.body));
  // A resource the student may not open: Canvas says so with a 401 too.
  if (contains(body, "not authorized to perform that action") || contains(body, "not authorised to perform that action"))
    return contains(body, "invalid access token") || contains(body, "user authorization required") ||
           contains(body, "insufficient scopes");
  return true;
}

CanvasAdapter::CanvasAdapter(const Json& cfg)
    : Adapter(canvas_registry_entry().info, cfg), token_(trim(field("token"))) {
  // The address's refusal text is kept here and thrown by check_usable on the first request, so
  // building the adapter never throws for a bad address.
  auto address = sources::school_address(field("base_url"), "Canvas");
  base_ = std::move(address.base);
  origin_ = std::move(address.origin);
  refusal_ = std::move(address.refusal);
  // Only string values of an object "cookies" entry are kept; any other value is dropped.
  if (cfg.is_object() && cfg.contains("cookies") && cfg["cookies"].is_object())
    for (const auto& [name, value] : cfg["cookies"].items())
      if (value.is_string()) cookies_.emplace_back(name, value.get<std::string>());
}

std::map<std::string, std::string> CanvasAdapter::credential_headers() const {
  std::map<std::string, std::string> out;
  // A token wins over cookies when both are set. Cookies are joined as "a=1; b=2", and the map is
  // empty when neither is set.
  if (!token_.empty()) {
    out["Authorization"] = "Bearer " + token_;
  } else if (!cookies_.empty()) {
    std::string line;
    for (const auto& [k, v] : cookies_) line += (line.empty() ? "" : "; ") + k + "=" + v;
    out["Cookie"] = line;
  }
  return out;
}

// Method and URL are ignored: Canvas credentials are the same for every request.
platform::HttpHeaders CanvasAdapter::credentials_for(const std::string&, const std::string&) {
  platform::HttpHeaders out;
  for (const auto& [k, v] : credential_headers()) out.set(k, v);
  return out;
}

std::map<std::string, std::string> CanvasAdapter::auth_headers() {
  auto out = credential_headers();
  out["Accept"] = "application/json";
  return out;
}

std::string CanvasAdapter::rejected_message() const { return uses_session() ? SESSION_EXPIRED : TOKEN_REJECTED; }

bool CanvasAdapter::on_school(std::string_view url) const { return sources::same_school(origin_, url); }

// Runs before every request, so a missing address or missing credentials fail with the connect
// message before anything is sent.
void CanvasAdapter::check_usable() const {
  if (base_.empty() || (token_.empty() && cookies_.empty())) throw AdapterError(NOT_CONNECTED);
  if (!refusal_.empty()) throw AdapterError(refusal_);
}

platform::HttpRequest CanvasAdapter::request_for(const std::string& url) {
  // Credentials only for the school's own scheme, host and port; the client
  // keeps them from any other origin a redirect leads to.
  platform::HttpRequest req = school_request(url);
  req.headers.set("Accept", "application/json");
  req.follow_redirects = true;
  req.connect_timeout = std::chrono::seconds(45);
  req.timeout = std::chrono::seconds(45);
  // The body is capped; _get refuses a capped answer instead of parsing part of it.
  req.max_body_bytes = content::MAX_DOWNLOAD_BYTES;
  return req;
}

platform::HttpResponse CanvasAdapter::_get(const std::string& path,
                                           const std::vector<std::pair<std::string, std::string>>& query) {
  check_usable();
  // Absolute "http" addresses, such as the next-page links, are used as given; anything else is a
  // path under /api/v1.
  std::string url = starts_with(path, "http") ? path : base_ + "/api/v1" + path;
  // Appended with "&" when the address already has a query, as the next-page links do.
  if (!query.empty()) url += (contains(url, "?") ? "&" : "?") + query_string(query);
  auto result = platform::http_send(request_for(url));
  if (!result) throw AnswerFailed(result.failure().message);
  platform::HttpResponse res = std::move(result.response());
  // Example: a 401 that _credentials_rejected clears becomes Refused and the first StatusError
  // below; a 401 with WWW-Authenticate becomes SignInOver, and the student is told to reconnect.
  switch (classify_answer(res, canvas_answer_rules(), {uses_session(), true})) {
    case AnswerKind::SignInOver:
      throw AdapterError(rejected_message());
    case AnswerKind::Refused:
      if (res.status == 401) throw StatusError(401, "Canvas does not let this account open " + path + " (HTTP 401).");
      throw StatusError(res.status, "Canvas answered HTTP " + std::to_string(res.status) + " for " + path + ".");
    case AnswerKind::Failed:
      // A 2xx can be a failure only when a token session got HTML where JSON was expected.
      if (res.status >= 200 && res.status < 300) throw AnswerFailed(NOT_JSON);
      throw AnswerFailed("Canvas answered HTTP " + std::to_string(res.status) + " for " + path + ".");
    case AnswerKind::Usable:
      break;
  }
  if (res.cap_hit) throw AnswerFailed("Canvas's answer for " + path + " is too large");
  return res;
}

Json CanvasAdapter::_json(const platform::HttpResponse& response) const {
  std::string_view text = _strip_guard(response.body);
  // An unparseable body comes back as a discarded value instead of throwing.
  Json parsed = base::parse_untrusted(text);
  if (parsed.is_discarded()) {
    // Signed in by cookies, a single-sign-on page instead of JSON means the session ended.
    if (uses_session()) throw AdapterError(rejected_message());
    throw AnswerFailed(NOT_JSON);
  }
  return parsed;
}

sources::Listing CanvasAdapter::_list(const std::string& path, std::vector<std::pair<std::string, std::string>> query,
                                      size_t limit) {
  check_usable();
  // A page size the caller gives is kept; otherwise 100 rows a page are asked for.
  if (std::none_of(query.begin(), query.end(), [](const auto& q) { return q.first == "per_page"; }))
    query.emplace_back("per_page", "100");
  sources::ListingRules rules{"Canvas", path, *origin_, limit, MAX_PAGES};
  return sources::read_listing(path, rules, [&](const std::string& address, bool first) {
    // The query goes only with the first page; every later page is fetched at the next link
    // exactly as Canvas gave it.
    auto res = _get(address, first ? query : std::vector<std::pair<std::string, std::string>>{});
    sources::ListingPage page;
    page.body = _json(res);
    page.answered_by = res.url;
    std::string link;
    // Several Link headers are joined with commas, so _next_link sees them as one list.
    for (const auto& h : res.headers.get_all("Link")) link += (link.empty() ? "" : ",") + h;
    page.next = _next_link(link);
    return page;
  });
}

std::vector<Json> CanvasAdapter::_get_all(const std::string& path, std::vector<std::pair<std::string, std::string>> query,
                                          size_t limit) {
  // Drops the listing's cut flag, so callers that use this get no note about a cap.
  return _list(path, std::move(query), limit).items;
}

std::pair<bool, std::string> CanvasAdapter::test() {
  // Checked before any request, so an unconfigured entry answers without network traffic.
  if (base_.empty() || (token_.empty() && cookies_.empty())) return {false, NOT_CONNECTED};
  try {
    Json me = _json(_get("/users/self"));
    std::string name = text_of(me, "name");
    if (name.empty()) name = text_of(me, "short_name");
    return {true, "Connected as " + (name.empty() ? std::string("student") : name) + "."};
  } catch (const AnswerFailed& e) {
    return {false, std::string("Could not reach Canvas: ") + e.what()};
  } catch (const AdapterError& e) {
    return {false, e.what()};
  } catch (const std::exception& e) {
    return {false, std::string("Could not reach Canvas: ") + e.what()};
  }
}

std::vector<Json> CanvasAdapter::course_list(bool with_scores) {
  std::vector<std::pair<std::string, std::string>> q{{"enrollment_state", "active"}};
  // The include[] key repeats; query_string keeps both pairs.
  if (with_scores) q.emplace_back("include[]", "total_scores");
  q.emplace_back("include[]", "term");
  auto listing = _list("/courses", q, sources::MAX_CLASSES_PER_SOURCE);
  if (listing.cut)
    note("Canvas listed more than " + std::to_string(sources::MAX_CLASSES_PER_SOURCE) + " classes; only the first " +
         std::to_string(sources::MAX_CLASSES_PER_SOURCE) + " were read.");
  std::vector<Json> out;
  for (auto& c : listing.items) {
    // Classes closed by date, nameless rows and rows without an id are dropped before anything
    // reads them.
    if (!c.is_object() || truthy_at(c, "access_restricted_by_date") || text_of(c, "name").empty()) continue;
    if (id_text(c, "id").empty()) continue;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<Course> CanvasAdapter::courses() {
  std::vector<Course> out;
  std::vector<Enrollment> rows;
  for (const auto& c : course_list(false)) {
    std::string id = id_text(c, "id");
    Course course;
    course.id = qualify(id);
    course.source = "canvas";
    course.code = text_of(c, "course_code");
    course.name = clean_course_name(text_of(c, "name"), course.code);
    course.url = base_ + "/courses/" + id;
    out.push_back(course);
    // A side effect that assignments() depends on: each class's zone, "" when Canvas gives none.
    zones_[id] = text_of(c, "time_zone");

    std::string code = !course.code.empty() ? course.code : text_of(c, "sis_course_id");
    Json t = c.contains("term") && c["term"].is_object() ? c["term"] : Json::object();
    // The term's own value wins when present and non-null; otherwise the course's field is used,
    // and null when that is absent too.
    auto pick = [&](const char* term_key, const char* course_key) -> Json {
      if (t.contains(term_key) && !t[term_key].is_null()) return t[term_key];
      return c.contains(course_key) ? c[course_key] : Json(nullptr);
    };
    rows.push_back(Enrollment::make(id, code, pick("id", "enrollment_term_id"), pick("start_at", "start_at"),
                                    pick("end_at", "end_at"), c.contains("created_at") ? c["created_at"] : Json()));
  }
  auto current = current_keys(rows, now());
  // The text after the first ':' of the qualified id is matched against the keys, which were built
  // from the bare Canvas ids.
  for (auto& course : out) course.current = current.count(course.id.substr(course.id.find(':') + 1)) > 0;
  return out;
}

std::vector<Assignment> CanvasAdapter::assignments(platform::TimePoint since, platform::TimePoint until) {
  std::vector<Assignment> out;
  // Shared by every assignment of this call and handed to _extract_links.
  std::map<std::string, std::optional<Attachment>> files;
  std::vector<std::string> refused;
  for (const auto& course : courses()) {
    if (!course.current) continue;
    std::string cid = course.id.substr(course.id.find(':') + 1);
    const std::string zone = zones_.count(cid) ? zones_[cid] : std::string();
    std::vector<Json> list;
    try {
      auto listing = _list("/courses/" + cid + "/assignments", {{"include[]", "submission"}, {"order_by", "due_at"}},
                           sources::MAX_ASSIGNMENTS_PER_CLASS);
      if (listing.cut)
        note(course.name + " has more than " + std::to_string(sources::MAX_ASSIGNMENTS_PER_CLASS) +
             " assignments; only the first " + std::to_string(sources::MAX_ASSIGNMENTS_PER_CLASS) + " were read.");
      list = std::move(listing.items);
    } catch (const StatusError&) {  // a class that hides its assignment list, or that this student may not open
      refused.push_back(course.name);
      continue;
    }
    // A row of the wrong shape is skipped with a note; the others still count.
    auto read_one = [&](const Json& a) {
      // Only an explicit false hides a row; a row without "published" is kept.
      if (a.contains("published") && a["published"].is_boolean() && !a["published"].get<bool>()) return;
      std::vector<std::string> types;
      for (const auto& t : list_at(a, "submission_types"))
        if (t.is_string()) types.push_back(t.get<std::string>());
      // Canvas may write a fraction or an offset; the store compares one form as text.
      std::optional<platform::TimePoint> due = parse_due(text_of(a, "due_at"), zone);
      if (due) {
        // The window is inclusive at both ends.
        if (*due < since || *due > until) return;
      } else if (types == std::vector<std::string>{"none"} || types == std::vector<std::string>{"not_graded"}) {
        return;
      }

      Assignment x;
      x.id = qualify(required_id(a, "id"));
      x.source = "canvas";
      x.course_id = course.id;
      x.course_name = course.name;
      x.title = text_of(a, "name");
      if (x.title.empty()) x.title = "Untitled";
      if (due) x.due_at = format_iso(*due);
      x.url = text_of(a, "html_url");
      x.quiz_id = id_text(a, "quiz_id");
      const Json topic = a.contains("discussion_topic") && a["discussion_topic"].is_object() ? a["discussion_topic"]
                                                                                             : Json::object();
      x.description_html = text_of(a, "description");
      // Falls back to the discussion topic's text.
      if (x.description_html.empty()) x.description_html = text_of(topic, "message");
      x.description_text = content::html_to_text(x.description_html);
      x.points = number_of(a, "points_possible");
      x.submission_types = types;
      x.kind = guess_kind(x.title, types, x.description_text);
      const Json sub = a.contains("submission") && a["submission"].is_object() ? a["submission"] : Json::object();
      std::string state = text_of(sub, "workflow_state");
      // Any one of these marks the work submitted: a filled submitted_at, or the state "submitted"
      // or "graded".
      x.submitted = filled(sub.value("submitted_at", Json())) || state == "submitted" || state == "graded";
      _extract_links(x.description_html, x.attachments, x.links, files);
      for (const auto& f : list_at(topic, "attachments")) {
        if (!f.is_object()) continue;
        x.attachments.push_back(file_to_attachment(f, "file"));
      }
      x.rubric = rubric_entries(a.contains("rubric") ? a["rubric"] : Json());
      for (const auto& e : list_at(a, "allowed_extensions"))
        x.allowed_extensions.push_back(e.is_string() ? e.get<std::string>() : e.dump());
      out.push_back(std::move(x));
    };
    read_rows(list, "Canvas assignments of " + course.name, [this](const std::string& line) { note(line); }, read_one);
  }
  // One line for all refused classes, however many.
  if (!refused.empty()) note(sources::refusal_note("Canvas", "assignments", refused));
  return out;
}

sources::RegistryEntry canvas_registry_entry() {
  static const sources::AdapterInfo info{
      "canvas",
      "Canvas",
      {{"base_url", "Canvas URL", false, "https://yourschool.instructure.com"},
       {"token", "Access token (optional if you used Sign in)", true, "Account \u2192 Settings \u2192 New Access Token"}},
      "One-click: search your school, sign in like normal, done. Works for any student, no school approval. Pulls "
      "assignments, quizzes, graded discussions, descriptions, attached files, and linked Canvas pages.",
      true};
  // The info is built once; each call of make builds a new adapter from its own entry.
  return sources::RegistryEntry{info, [](const Json& entry) { return std::make_unique<CanvasAdapter>(entry); }};
}

}  // namespace quillmere::sources::canvas
