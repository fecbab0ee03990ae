// The Canvas adapter's files, pages, class materials and grades.
#include <algorithm>
#include <cctype>
#include <set>

#include "quillmere/content/content.h"
#include "quillmere/sources/canvas/canvas.h"
#include "quillmere/sources/canvas/canvas_json.h"
#include "quillmere/base/stop.h"
#include "quillmere/base/text.h"

namespace quillmere::sources::canvas {
using quillmere::base::AdapterError;
using quillmere::base::ascii_lower;
using quillmere::base::trim;
using quillmere::model::clean_course_name;

namespace {

// Canvas addresses and file names come from outside, so they are read by
// hand: a regular expression here recursed once per character and a long
// link overflowed the stack.

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
// Compares against ASCII '0' to '9' only, so digits in the locale's other scripts never start or
// extend an id.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A slug may hold letters, digits, "-", "_", ".", "~" and percent escapes, so it ends at "/", "?",
// "#" or any other character.
bool is_slug_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '%' || c == '.' || c == '~';
}

// The class id and page slug of the first Canvas page path in an address
// ("/courses/12/pages/week-1").
struct PagePath {
  std::string course;
  std::string slug;
};
std::optional<PagePath> page_path(std::string_view url) {
  constexpr std::string_view COURSES = "/courses/", PAGES = "/pages/";
  // Searching again from at + 1 moves past the current match, so the loop always advances and ends
  // at npos.
  for (size_t at = url.find(COURSES); at != std::string_view::npos; at = url.find(COURSES, at + 1)) {
    size_t digits = at + COURSES.size(), digits_end = digits;
    while (digits_end < url.size() && is_digit(url[digits_end])) ++digits_end;
    // The course part needs at least one digit and must be followed directly by "/pages/";
    // "/courses/12/files/3" and "/courses/abc/pages/x" are passed over.
    if (digits_end == digits || url.substr(digits_end, PAGES.size()) != PAGES) continue;
    size_t slug = digits_end + PAGES.size(), slug_end = slug;
    while (slug_end < url.size() && is_slug_char(url[slug_end])) ++slug_end;
    // "/courses/12/pages/" or "/courses/12/pages/?a" has an empty slug and names no page.
    if (slug_end == slug) continue;
    return PagePath{std::string(url.substr(digits, digits_end - digits)), std::string(url.substr(slug, slug_end - slug))};
  }
  return std::nullopt;
}

// The id of the first "/files/{digits}" in an address.
std::optional<std::string> file_id(std::string_view url) {
  constexpr std::string_view FILES = "/files/";
  // A "/files/" with no digits after it, as in "/files/folder", is skipped and the search goes on;
  // "/courses/5/files/77/download" gives "77".
  for (size_t at = url.find(FILES); at != std::string_view::npos; at = url.find(FILES, at + 1)) {
    size_t digits = at + FILES.size(), end = digits;
    while (end < url.size() && is_digit(url[end])) ++end;
    if (end > digits) return std::string(url.substr(digits, end - digits));
  }
  return std::nullopt;
}

// The chapter number of a name ("Ch. 5", "week 03"), without leading zeros:
// a unit word at the start of a word, blanks, then a number of one or two
// digits after any leading zeros that ends the word.
std::optional<int> chapter_number(std::string_view text) {
  static constexpr std::string_view WORDS[] = {"chapter", "lecture", "lesson", "module", "unit",
                                               "week",    "lec",     "ch.",    "ch"};
  // Lowercasing first lets "Week", "WEEK" and "week" all match the lowercase words.
  const std::string t = ascii_lower(text);
  for (size_t i = 0; i < t.size(); ++i) {
    // Only positions that start a word are tried, so "launch 4" does not match "ch" inside it.
    if (i > 0 && is_word_char(t[i - 1])) continue;
    for (std::string_view word : WORDS) {
      // A word that fails at this position, at any later check, lets the next word be tried, so
      // the order of WORDS does not change the result.
      if (t.compare(i, word.size(), word) != 0) continue;
      size_t j = i + word.size();
      while (j < t.size() && std::isspace(static_cast<unsigned char>(t[j]))) ++j;
      size_t end = j;
      while (end < t.size() && is_digit(t[end])) ++end;
      // The number needs one digit at least and must end the word: "week" alone and "week 3a" give
      // nothing, while "week03" matches because blanks are optional.
      if (end == j || (end < t.size() && is_word_char(t[end]))) continue;
      size_t significant = j;
      while (significant < end && t[significant] == '0') ++significant;
      // At most two digits may remain after the leading zeros: "week 003" gives 3, while "chapter
      // 2024" is rejected and scanning goes on.
      if (end - significant > 2) continue;
      // A number of zeros only, as in "week 00", leaves significant at end and gives 0.
      return significant == end ? 0 : std::stoi(t.substr(significant, end - significant));
    }
  }
  return std::nullopt;
}

struct Candidate {
  // 4 is _rank's value for no shared word; every Candidate built below sets its rank explicitly.
  int rank = 4;
  // Bytes as listed by the files listing; module items carry 0, so among equal ranks listed files
  // sort first, larger ones earlier.
  long long size = 0;
  Attachment attachment;
};

}  // namespace

// The name falls back from display_name to filename to `fallback`, and a missing size becomes 0.
Attachment file_to_attachment(const Json& file, const std::string& fallback) {
  Attachment a;
  a.name = text_of(file, "display_name");
  if (a.name.empty()) a.name = text_of(file, "filename");
  if (a.name.empty()) a.name = fallback;
  a.url = text_of(file, "url");
  a.content_type = text_of(file, "content-type");
  a.size = whole_of(file, "size").value_or(0);
  a.native_id = id_text(file, "id");
  return a;
}

// A rubric that is not an array gives an empty list; each object criterion becomes one entry, with
// null points where Canvas gives none.
Json rubric_entries(const Json& rubric) {
  Json out = Json::array();
  if (!rubric.is_array()) return out;
  for (const auto& c : rubric) {
    if (!c.is_object()) continue;
    Json ratings = Json::array();
    if (c.contains("ratings") && c["ratings"].is_array())
      for (const auto& r : c["ratings"]) {
        // The cap is checked before non-objects are skipped, so only ratings actually kept count
        // toward MAX_RATINGS.
        if (ratings.size() >= MAX_RATINGS) break;
        if (!r.is_object()) continue;
        ratings.push_back(Json{{"label", trim(text_of(r, "description"))}, {"points", r.value("points", Json())}});
      }
    out.push_back(Json{{"criterion", trim(text_of(c, "description"))},
                       {"points", c.value("points", Json())},
                       {"description", trim(text_of(c, "long_description"))},
                       {"ratings", ratings}});
  }
  return out;
}

// When both texts carry a chapter number, only the numbers decide: hint "Ch. 5 essay" ranks
// "Chapter 5 notes" 0 and "Chapter 6 essay" 5, despite the shared word. Otherwise two or more hint
// words found in the name give 2, one gives 3, none gives 4.
int _rank(std::string_view name, std::string_view hint) {
  auto a = chapter_number(hint), b = chapter_number(name);
  if (a && b) return *a == *b ? 0 : 5;
  auto ht = base::words(hint), nt = base::words(name);
  int shared = 0;
  for (const auto& t : ht) shared += nt.count(t) ? 1 : 0;
  return shared >= 2 ? 2 : shared == 1 ? 3 : 4;
}

std::optional<Attachment> CanvasAdapter::file_attachment(const std::string& fid) {
  try {
    Json f = _json(_get("/files/" + fid));
    if (!f.is_object()) return std::nullopt;
    Attachment a = file_to_attachment(f, "file " + fid);
    // The id asked for replaces whatever id the answer carried, so callers find the attachment
    // under the id they looked up.
    a.native_id = fid;
    return a;
  } catch (const std::exception&) {  // a file the student may not open adds nothing
    return std::nullopt;
  }
}

// File links on the school become attachments, Canvas page links and other school links are kept
// as absolute addresses, other http links are kept as they stand, and fragments, mailto and other
// schemes are dropped.
void CanvasAdapter::_extract_links(const std::string& html, std::vector<Attachment>& attachments,
                                   std::vector<std::string>& links,
                                   std::map<std::string, std::optional<Attachment>>& files) {
  for (std::string& value : content::html_links(html)) {
    if (value[0] == '#' || ascii_lower(value.substr(0, 7)) == "mailto:") continue;
    // "/x" is a path on the school; "//host/x" names another host and is not local.
    bool local = value[0] == '/' && (value.size() < 2 || value[1] != '/');
    bool school = local || on_school(value);
    // A file id counts only on the school's own origin, so an outside address of the same shape is
    // handled as an ordinary link.
    if (auto fid = school ? file_id(value) : std::nullopt) {
      // Misses are stored as nullopt too, so a file that could not be read is not asked for again.
      if (files.count(*fid)) continue;  // met before: one lookup, one attachment
      // Past the cap, each further new file id adds the note and is not looked up.
      if (files.size() >= sources::MAX_FILES_PER_SOURCE) {
        note("Descriptions link more than " + std::to_string(sources::MAX_FILES_PER_SOURCE) +
             " Canvas files; only the first " + std::to_string(sources::MAX_FILES_PER_SOURCE) + " were read.");
        continue;
      }
      auto a = file_attachment(*fid);
      files[*fid] = a;
      if (a) attachments.push_back(*a);
      continue;
    }
    if (page_path(value) || school) {
      // A relative value gets base_ in front, with "/" added when it does not start with one:
      // "/courses/3/pages/intro" becomes base_ + "/courses/3/pages/intro".
      links.push_back(value.rfind("http", 0) == 0 ? value : base_ + (local ? "" : "/") + value);
    } else if (value.rfind("http", 0) == 0) {
      links.push_back(std::move(value));
    }
  }
}

std::optional<std::string> CanvasAdapter::fetch_page(const std::string& url) {
  // Only school addresses naming a course page go through the API; anything else returns nullopt
  // at once.
  auto page = on_school(url) ? page_path(url) : std::nullopt;
  if (!page) return std::nullopt;
  try {
    Json body = _json(_get("/courses/" + page->course + "/pages/" + page->slug));
    return text_of(body, "body");
  } catch (const std::exception&) {  // not a page this account can read: the caller tries it as a web page
    return std::nullopt;
  }
}

std::vector<Json> CanvasAdapter::module_items(const Json& module) {
  // Items inlined in the module answer are taken whole here; course_materials caps how many it
  // reads.
  if (module.contains("items") && module["items"].is_array()) return module["items"].get<std::vector<Json>>();
  // Canvas leaves the items out of a large module; they are listed on their own.
  std::string items_url = text_of(module, "items_url");
  // An items_url on another origin is not fetched, so the school's credentials stay on the school.
  if (items_url.empty() || !on_school(items_url)) return {};
  return _get_all(items_url, {}, MAX_MODULE_ITEMS);
}

// Candidates come from the course's files, newest first, and from module File and Page items; each
// is ranked against the hint and sorted by rank, then size, and up to MAX_MATERIALS distinct ones
// are kept.
std::vector<Attachment> CanvasAdapter::course_materials(const std::string& course_id, const std::string& hint) {
  // Only the part after the last ":" is Canvas's id, so "x:123" gives "123" and "123" stays "123".
  std::string cid = course_id.substr(course_id.rfind(':') == std::string::npos ? 0 : course_id.rfind(':') + 1);
  std::vector<Candidate> candidates;
  try {
    // Results are appended only once the listing finishes, so a listing that throws partway adds
    // nothing, while the modules part still runs.
    std::vector<Candidate> found;
    for (const auto& f : _get_all("/courses/" + cid + "/files", {{"sort", "created_at"}, {"order", "desc"}}, MAX_FILES)) {
      Attachment a = file_to_attachment(f, "");
      // Nameless, hidden and locked files are left out.
      if (a.name.empty() || truthy_at(f, "hidden") || truthy_at(f, "locked_for_user")) continue;
      found.push_back({_rank(a.name, hint), a.size, a});
    }
    candidates.insert(candidates.end(), found.begin(), found.end());
  } catch (const std::exception&) {  // no files part: modules may still have something
  }
  try {
    std::vector<Candidate> found;
    for (const auto& mod : _get_all("/courses/" + cid + "/modules", {{"include[]", "items"}}, MAX_MODULES)) {
      int module_rank = _rank(text_of(mod, "name"), hint);
      auto items = module_items(mod);
      for (size_t i = 0; i < items.size() && i < MAX_MODULE_ITEMS; ++i) {
        const Json& item = items[i];
        std::string type = text_of(item, "type"), title = text_of(item, "title");
        // An item ranks as the better of its module's name and its own title, so every item in a
        // module "Week 5" ranks 0 for the hint "Week 5 essay".
        int rank = std::min(module_rank, _rank(title, hint));
        // A File item carries only its content id; fetch_attachment turns it into an address
        // through /files/{id}.
        if (type == "File" && !id_text(item, "content_id").empty()) {
          Attachment a;
          a.name = title.empty() ? "file" : title;
          a.native_id = id_text(item, "content_id");
          found.push_back({rank, 0, a});
        } else if (type == "Page" && !text_of(item, "page_url").empty()) {
          Attachment a;
          a.name = title.empty() ? "page" : title;
          // Page items get a course page address that fetch_page recognizes and reads through the
          // API.
          a.url = base_ + "/courses/" + cid + "/pages/" + text_of(item, "page_url");
          a.content_type = "text/html";
          found.push_back({rank, 0, a});
        }
      }
    }
    candidates.insert(candidates.end(), found.begin(), found.end());
  } catch (const std::exception&) {  // no module part
  }
  // A stable sort keeps listing order among ties, so files come before module items of the same
  // rank and size.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.size > b.size;
  });
  std::vector<Attachment> out;
  std::set<std::string> chosen;
  for (const auto& c : candidates) {
    // A rank of 4 or 5 is taken only when nothing better was: ranks [2, 4] give just the rank-2
    // item, ranks [4, 5] give just the first rank-4 item.
    if (c.rank >= 4 && !out.empty()) break;
    const Attachment& a = c.attachment;
    // The key prefers the file id, so a file met both in the files listing and in a module is kept
    // once.
    std::string key = !a.native_id.empty() ? a.native_id : !a.url.empty() ? a.url : a.name;
    if (!chosen.insert(key).second) continue;
    out.push_back(a);
    if (out.size() >= MAX_MATERIALS) break;
  }
  return out;
}

sources::FetchedFile CanvasAdapter::fetch_attachment(const Attachment& attachment) {
  std::string url = attachment.url;
  // An attachment with only an id gets its address from Canvas's file record first.
  if (url.empty() && !attachment.native_id.empty()) url = text_of(_json(_get("/files/" + attachment.native_id)), "url");
  if (url.empty()) throw AdapterError("Canvas gave no address for " + attachment.name + ".");
  check_usable();
  platform::HttpRequest req = request_for(url);
  req.timeout = std::chrono::seconds(90);
  auto result = platform::http_send(req);
  if (!result) throw std::runtime_error(result.failure().message);
  const auto& res = result.response();
  // Only the school's own answers speak for the sign-in; the file store's do not.
  if (on_school(res.url) &&
      classify_answer(res, canvas_answer_rules(), {uses_session(), false}) == AnswerKind::SignInOver)
    throw AdapterError(rejected_message());
  if (res.status >= 400)
    throw StatusError(res.status, "Canvas answered HTTP " + std::to_string(res.status) + " for " + attachment.name + ".");
  // cap_hit means the body was cut at the client's size limit; a partial file is refused rather
  // than returned.
  if (res.cap_hit) throw AdapterError(attachment.name + " is too large to read.");
  std::string type = res.content_type();
  // The answer's content type wins; the attachment's recorded type is used only when the answer
  // names none.
  return sources::FetchedFile{res.body, type.empty() ? attachment.content_type : type, res.url};
}

// Only classes where the account holds a student enrollment are reported; for each, the assignment
// groups with their assignments and this student's submission are read into one record.
std::optional<Json> CanvasAdapter::grades() {
  Json out = Json::array();
  std::vector<std::string> refused;
  for (const auto& c : course_list(true)) {
    const Json* mine = nullptr;
    if (c.contains("enrollments") && c["enrollments"].is_array())
      for (const auto& e : c["enrollments"]) {
        std::string type = ascii_lower(text_of(e, "type"));
        // Both spellings Canvas uses for a student enrollment are accepted, compared in lowercase.
        if (type == "student" || type == "studentenrollment") {
          mine = &e;
          break;
        }
      }
    if (!mine) continue;
    std::string cid = id_text(c, "id");
    Json groups = Json::array();
    try {
      // Descriptions and rubrics are left out of the answer; the limit counts groups, not
      // assignments.
      auto list = _get_all("/courses/" + cid + "/assignment_groups",
                           {{"include[]", "assignments"},
                            {"include[]", "submission"},
                            {"exclude_response_fields[]", "description"},
                            {"exclude_response_fields[]", "rubric"}},
                           sources::MAX_ASSIGNMENTS_PER_CLASS);
      for (const auto& g : list) {
        if (!g.is_object()) continue;
        const Json rules = g.contains("rules") && g["rules"].is_object() ? g["rules"] : Json::object();
        Json items = Json::array();
        if (g.contains("assignments") && g["assignments"].is_array())
          for (const auto& a : g["assignments"]) {
            if (!a.is_object()) continue;
            // Only an explicit published false drops an assignment; a missing or non-boolean field
            // keeps it.
            if (a.contains("published") && a["published"].is_boolean() && !a["published"].get<bool>()) continue;
            const Json sub = a.contains("submission") && a["submission"].is_object() ? a["submission"] : Json::object();
            std::string title = text_of(a, "name");
            items.push_back(Json{{"id", id_text(a, "id")},
                                 {"title", title.empty() ? "Untitled" : title},
                                 {"points_possible", number_or_null(a, "points_possible")},
                                 {"score", number_or_null(sub, "score")},
                                 {"excused", truthy_at(sub, "excused")},
                                 {"omit", truthy_at(a, "omit_from_final_grade")},
                                 {"missing", truthy_at(sub, "missing")},
                                 {"late", truthy_at(sub, "late")},
                                 {"due_at", a.value("due_at", Json())},
                                 {"url", text_of(a, "html_url")}});
          }
        // never_drop ids are read as text through read_id; any id it cannot read is left out.
        Json never = Json::array();
        if (rules.contains("never_drop") && rules["never_drop"].is_array())
          for (const auto& id : rules["never_drop"])
            if (auto text = read_id(id)) never.push_back(*text);
        std::string name = text_of(g, "name");
        groups.push_back(Json{{"id", id_text(g, "id")},
                              {"name", name.empty() ? "Assignments" : name},
                              {"weight", number_of(g, "group_weight").value_or(0.0)},
                              {"drop_lowest", whole_of(rules, "drop_lowest").value_or(0)},
                              {"drop_highest", whole_of(rules, "drop_highest").value_or(0)},
                              {"never_drop", never},
                              {"items", items}});
      }
    } catch (const sources::ListingError&) {  // an unreadable answer must not replace the stored grade
      throw;
    } catch (const AnswerFailed& e) {
      // No answer this time: the class keeps its stored grade and the report says why.
      if (base::stop_requested()) throw;
      out.push_back(Json{{"course_id", qualify(cid)},
                         {"source", "canvas"},
                         {"course_name", clean_course_name(text_of(c, "name"), text_of(c, "course_code"))},
                         {"skipped", e.what()}});
      continue;
    } catch (const StatusError&) {  // refused: the class is still reported, with no groups
      refused.push_back(clean_course_name(text_of(c, "name"), text_of(c, "course_code")));
      // A refused class is reported with an empty group list.
      groups = Json::array();
    }
    std::string code = text_of(c, "course_code");
    out.push_back(Json{{"course_id", qualify(cid)},
                       {"source", "canvas"},
                       {"course_name", clean_course_name(text_of(c, "name"), code)},
                       {"course_code", code},
                       {"url", base_ + "/courses/" + cid + "/grades"},
                       {"weighted", truthy_at(c, "apply_assignment_group_weights")},
                       {"official",
                        Json{{"current_score", mine->value("computed_current_score", Json())},
                             {"current_grade", mine->value("computed_current_grade", Json())},
                             {"hidden", truthy_at(c, "hide_final_grades")}}},
                       {"groups", groups}});
  }
  // One note names every class whose grade groups were refused.
  if (!refused.empty()) note(sources::refusal_note("Canvas", "grade groups", refused));
  return out;
}

}  // namespace quillmere::sources::canvas
