/*
 * Supplies the default behaviour every source adapter inherits, the registry that turns a settings
 * source entry into an adapter, and a score for how well an assignment name matches a hint. Base
 * methods either throw an AdapterError naming the source (classes, assignments) or return empty
 * results, so a source type overrides only what it supports. school_request attaches credentials
 * only for URLs that same_school accepts for the adapter's school origin, and can sign every hop
 * again when the adapter asks for that. make_adapter looks in the types added at run time before
 * the fixed registry, then gives the adapter the clock.
 */
#include "quillmere/sources/adapter.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "quillmere/sources/demo/demo.h"
#include "quillmere/sources/school_address.h"
#include "quillmere/sources/ics/ics_feed.h"
#include "quillmere/sources/unavailable.h"
#include "quillmere/platform/http_client.h"
#include "quillmere/base/text.h"
#include "quillmere/sources/canvas/canvas.h"

namespace quillmere::sources {
using quillmere::base::AdapterError;
using quillmere::base::Json;
using quillmere::base::ascii_lower;
using quillmere::model::Assignment;
using quillmere::model::Attachment;
using quillmere::model::Course;
namespace {

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The first numbered unit ("Ch. 5", "week 03", "Quiz #2") in the text, as
// written after its leading zeros.
std::optional<std::string> unit_number(std::string_view text) {
  // Matching is on lowercased text; after a word come optional spaces, an optional '#', more
  // spaces, then the digits.
  static const char* const WORDS[] = {"chapter", "lecture", "assignment", "module", "lesson", "unit", "week",
                                      "quiz",    "exam",    "test",       "lec",    "hw",     "ch.",  "ch"};
  std::string t = ascii_lower(text);
  for (size_t i = 0; i < t.size(); ++i) {
    // A word inside another word ("the week" is fine, "biweek 3" is not) is skipped.
    if (i > 0 && is_word_char(t[i - 1])) continue;  // a unit word starts at a word boundary
    for (const char* w : WORDS) {
      std::string_view word(w);
      if (t.compare(i, word.size(), word) != 0) continue;
      size_t j = i + word.size();
      while (j < t.size() && std::isspace(static_cast<unsigned char>(t[j]))) ++j;
      if (j < t.size() && t[j] == '#') ++j;
      while (j < t.size() && std::isspace(static_cast<unsigned char>(t[j]))) ++j;
      size_t digits = j;
      while (digits < t.size() && std::isdigit(static_cast<unsigned char>(t[digits]))) ++digits;
      // No digits after this word: try the next word at the same position.
      if (digits == j) continue;
      // "week3a" is rejected because a letter follows the digits.
      if (digits < t.size() && is_word_char(t[digits])) continue;  // the number ends at a word boundary
      std::string number = t.substr(j, digits - j);
      size_t nz = number.find_first_not_of('0');
      // "03" becomes "3", and "00" becomes "0" since nothing is left after the zeros.
      std::string significant = nz == std::string::npos ? "0" : number.substr(nz);
      // "Chapter 120" is skipped and the scan goes on, so a later unit in the text can still be
      // returned.
      if (significant.size() > 2) continue;  // one or two digits only
      return significant;
    }
  }
  return std::nullopt;
}

std::set<std::string> rank_words(std::string_view text) {
  // These common words are left out of the shared-word count in _rank.
  static const std::set<std::string> STOP{"and",   "due",  "for",  "the",  "you",    "exam",     "from",
                                          "quiz",  "that", "this", "with", "your",   "final",    "submit",
                                          "homework", "assignment"};
  return base::words(text, STOP);
}

}  // namespace

Adapter::Adapter(const AdapterInfo& info, Json cfg) : info_(info), cfg_(std::move(cfg)) {
  std::string n = field("name");
  // The entry's own name wins; an entry without one shows the type's label.
  name_ = n.empty() ? info_.label : n;
}

std::string Adapter::field(const std::string& key) const {
  // Empty text for a config that is not an object, an absent key or a value that is not text.
  if (!cfg_.is_object()) return "";
  auto it = cfg_.find(key);
  return it != cfg_.end() && it->is_string() ? it->get<std::string>() : "";
}

std::vector<Course> Adapter::courses() { throw AdapterError(info_.label + " cannot list classes."); }

std::vector<Assignment> Adapter::assignments(platform::TimePoint, platform::TimePoint) {
  throw AdapterError(info_.label + " cannot list assignments.");
}

FetchedFile Adapter::fetch_attachment(const Attachment& attachment) {
  platform::HttpRequest req = school_request(attachment.url);
  req.timeout = std::chrono::seconds(60);
  auto res = platform::http_send(req);
  // A failed send and any status of 400 or above both throw, naming the attachment.
  if (!res) throw AdapterError("Could not download " + attachment.name + ": " + res.failure().message);
  if (res->status >= 400)
    throw AdapterError("Could not download " + attachment.name + " (HTTP " + std::to_string(res->status) + ").");
  std::string type = res->content_type();
  // The response's content type is preferred; the attachment's own type is used only when the
  // response gives none.
  return FetchedFile{res->body, type.empty() ? attachment.content_type : type, res->url};
}

std::optional<std::string> Adapter::fetch_page(const std::string&) { return std::nullopt; }

std::vector<Attachment> Adapter::course_materials(const std::string&, const std::string&) { return {}; }

std::map<std::string, std::string> Adapter::auth_headers() { return {}; }

std::optional<Json> Adapter::grades() { return std::nullopt; }

platform::HttpHeaders Adapter::credentials_for(const std::string&, const std::string&) {
  platform::HttpHeaders out;
  for (const auto& [k, v] : auth_headers()) out.set(k, v);
  return out;
}

platform::HttpRequest Adapter::school_request(const std::string& url, const std::string& method) {
  platform::HttpRequest req;
  req.method = method;
  req.url = url;
  if (!same_school(school_origin(), url)) return req;
  req.credentials = credentials_for(method, url);
  if (signs_each_request())
    req.resign = [this](const std::string& hop_method, const std::string& hop_url) {
      return credentials_for(hop_method, hop_url);
    };
  return req;
}

std::optional<platform::UrlOrigin> Adapter::school_origin() const { return std::nullopt; }

std::string Adapter::qualify(std::string_view id) const { return info_.type + ":" + std::string(id); }

std::vector<std::string> Adapter::take_notes() {
  std::lock_guard lock(notes_mu_);
  // Hands back the notes gathered so far and leaves the list empty.
  return std::exchange(notes_, {});
}

void Adapter::note(const std::string& line) {
  std::lock_guard lock(notes_mu_);
  // A line already noted is dropped, so notes keep the order in which each was first seen.
  if (std::find(notes_.begin(), notes_.end(), line) == notes_.end()) notes_.push_back(line);
}

const std::vector<RegistryEntry>& REGISTRY() {
  // Built once: Canvas first, then the unavailable adapters in order with the calendar feed type
  // right after google_classroom, then the demo last; without a google_classroom entry the feed
  // type is not listed.
  static const std::vector<RegistryEntry> registry = [] {
    std::vector<RegistryEntry> r;
    r.push_back(sources::canvas::canvas_registry_entry());
    for (auto& pending : unavailable_adapters()) {
      bool after_classroom = pending.info.type == "google_classroom";
      r.push_back(std::move(pending));
      if (after_classroom) r.push_back(ics::ics_registry_entry());
    }
    r.push_back(demo::demo_registry_entry());
    return r;
  }();
  return registry;
}

namespace {
std::mutex extra_mu;
std::vector<RegistryEntry> extra_types;
}  // namespace

void detail::_add_extra_type(RegistryEntry entry) {
  std::lock_guard lock(extra_mu);
  extra_types.push_back(std::move(entry));
}

void detail::_remove_extra_type(const std::string& type) {
  std::lock_guard lock(extra_mu);
  // Removes every added entry with that type, not just the first.
  std::erase_if(extra_types, [&](const RegistryEntry& e) { return e.info.type == type; });
}

namespace {
std::unique_ptr<Adapter> made_for(const Json& entry) {
  // A missing or non-text type becomes the empty text, which no registered type is expected to
  // match.
  std::string type = entry.is_object() && entry.contains("type") && entry["type"].is_string()
                         ? entry["type"].get<std::string>()
                         : "";
  {
    std::lock_guard lock(extra_mu);
    // Added types are searched first, so one added under a registry type's name takes its place
    // here.
    for (const auto& r : extra_types)
      if (r.info.type == type) return r.make(entry);
  }
  for (const auto& r : REGISTRY())
    if (r.info.type == type) return r.make(entry);
  throw AdapterError("Unknown source type: " + type);
}
}  // namespace

std::unique_ptr<Adapter> make_adapter(const Json& entry, const platform::Clock& clock) {
  auto adapter = made_for(entry);
  adapter->use_clock(clock);
  return adapter;
}

Json describe_types() {
  Json out = Json::array();
  // Only the fixed registry is described; types added at run time are not listed.
  for (const auto& r : REGISTRY()) {
    Json fields = Json::array();
    for (const auto& f : r.info.fields)
      fields.push_back(Json{{"key", f.key}, {"label", f.label}, {"secret", f.secret}, {"placeholder", f.placeholder}});
    out.push_back(Json{{"type", r.info.type},
                       {"label", r.info.label},
                       {"fields", fields},
                       {"note", r.info.note},
                       {"pulls_content", r.info.pulls_content}});
  }
  return out;
}

// Lower is a better match. When both texts carry a unit number, only the number counts: "Quiz 3"
// against "Week 03 review" gives 0, and against "Week 4" gives 5.
int detail::_rank(std::string_view name, std::string_view hint) {
  auto a = unit_number(hint), b = unit_number(name);
  if (a && b) return *a == *b ? 0 : 5;
  auto hw = rank_words(hint), nw = rank_words(name);
  int shared = 0;
  for (const auto& w : hw) shared += nw.count(w) ? 1 : 0;
  // Without two unit numbers, shared non-stop words decide: two or more give 2, one gives 3, none
  // gives 4.
  return shared >= 2 ? 2 : shared == 1 ? 3 : 4;
}

}  // namespace quillmere::sources
