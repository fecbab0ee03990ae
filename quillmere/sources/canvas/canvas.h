#pragma once
// Canvas: a student's own account through the Canvas REST API, with a
// personal access token or a captured browser session. The token and the
// session cookies go only to the school's own address.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/sources/adapter.h"
#include "quillmere/sources/answers.h"
#include "quillmere/sources/listing.h"
#include "quillmere/platform/http_client.h"

namespace quillmere::sources::canvas {
using quillmere::base::Json;
using quillmere::model::Assignment;
using quillmere::model::Attachment;
using quillmere::model::Course;


inline constexpr int MAX_PAGES = 100;     // pages read of one listing
inline constexpr size_t MAX_FILES = 200;  // course files considered for materials
inline constexpr size_t MAX_MODULES = 40;
inline constexpr size_t MAX_MODULE_ITEMS = 60;
inline constexpr size_t MAX_MATERIALS = 4;
inline constexpr size_t MAX_RATINGS = 6;

using sources::StatusError;

// The school's address as entered, cleaned: trimmed, trailing "/" removed,
// "https://" put in front of a bare host.
std::string _clean_base_url(std::string_view entered);
// The body without Canvas's "while(1);" guard (blanks allowed before it).
std::string_view _strip_guard(std::string_view body);
// The address of the part of a Link header marked rel="next", or "".
std::string _next_link(std::string_view link_header);
// Whether a 401 answer means the token or session is bad, rather than one
// resource the student may not open.
bool _credentials_rejected(const platform::HttpResponse& response);
// Which of Canvas's answers end the sign-in and which refuse one resource.
const sources::AnswerRules& canvas_answer_rules();
// How well a file or module name matches an assignment title; lower is better.
int _rank(std::string_view name, std::string_view hint);

class CanvasAdapter final : public sources::Adapter {
 public:
  explicit CanvasAdapter(const Json& cfg);

  std::pair<bool, std::string> test() override;
  std::vector<Course> courses() override;
  std::vector<Assignment> assignments(platform::TimePoint since, platform::TimePoint until) override;
  sources::FetchedFile fetch_attachment(const Attachment& attachment) override;
  std::optional<std::string> fetch_page(const std::string& url) override;
  std::vector<Attachment> course_materials(const std::string& course_id, const std::string& hint) override;
  std::map<std::string, std::string> auth_headers() override;
  platform::HttpHeaders credentials_for(const std::string& method, const std::string& url) override;
  std::optional<Json> grades() override;
  std::optional<platform::UrlOrigin> school_origin() const override { return origin_; }

  const std::string& base_url() const { return base_; }

  // One GET below /api/v1 (or of an absolute address on the school's own
  // origin); throws AdapterError for a rejected token or an expired session
  // and StatusError for any other error status.
  platform::HttpResponse _get(const std::string& path, const std::vector<std::pair<std::string, std::string>>& query = {});
  Json _json(const platform::HttpResponse& response) const;
  // Every element of a paged listing, at most `limit` of them, and whether
  // the cap cut it; throws ListingError for an answer that is not a list or
  // that came from another origin.
  sources::Listing _list(const std::string& path, std::vector<std::pair<std::string, std::string>> query = {},
                         size_t limit = SIZE_MAX);
  // The elements of _list.
  std::vector<Json> _get_all(const std::string& path, std::vector<std::pair<std::string, std::string>> query = {},
                             size_t limit = SIZE_MAX);
  // Attachments and links of a description. `files` remembers the file ids
  // already looked up during one listing.
  void _extract_links(const std::string& html, std::vector<Attachment>& attachments, std::vector<std::string>& links,
                      std::map<std::string, std::optional<Attachment>>& files);

 private:
  bool uses_session() const { return token_.empty() && !cookies_.empty(); }
  // Authorization or Cookie, for the school's own origin only.
  std::map<std::string, std::string> credential_headers() const;
  // The sentence for a rejected token or an ended session.
  std::string rejected_message() const;
  // Whether `url` is on the school's own scheme, host and port.
  bool on_school(std::string_view url) const;
  void check_usable() const;
  platform::HttpRequest request_for(const std::string& url);
  std::vector<Json> course_list(bool with_scores);
  std::optional<Attachment> file_attachment(const std::string& fid);
  std::vector<Json> module_items(const Json& module);

  std::string base_;
  std::optional<platform::UrlOrigin> origin_;
  std::string token_;
  std::vector<std::pair<std::string, std::string>> cookies_;
  std::string refusal_;  // why the address cannot be used, or ""
  // The zone each class's wall times are in, as its course names it; "" for the machine's.
  std::map<std::string, std::string> zones_;
};

sources::RegistryEntry canvas_registry_entry();

}  // namespace quillmere::sources::canvas
