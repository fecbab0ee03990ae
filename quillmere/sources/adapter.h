#pragma once
// The one contract every school system is reached through, and the registry
// that builds an adapter from a source entry of the settings.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmere/base/errors.h"
#include "quillmere/base/json.h"
#include "quillmere/model/records.h"
#include "quillmere/platform/clock.h"
#include "quillmere/platform/http_client.h"

namespace quillmere::sources {
using quillmere::base::Json;
using quillmere::model::Assignment;
using quillmere::model::Attachment;
using quillmere::model::Course;

// One input the student fills in for a source of this kind.
struct FieldDecl {
  std::string key;
  std::string label;
  bool secret = false;  // masked over the API; the key must be one of the secret keys
  std::string placeholder;
};

struct AdapterInfo {
  std::string type = "base";
  std::string label = "Base";
  std::vector<FieldDecl> fields;
  std::string note;
  bool pulls_content = true;
};

struct FetchedFile {
  std::string bytes;
  std::string content_type;
  std::string url;  // where the bytes came from after any redirects; "" when not known
};

// The school answered with an error status that concerns one resource (a
// locked class, a hidden file, a page the student may not open): the caller
// skips that resource.
class StatusError : public std::runtime_error {
 public:
  StatusError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const noexcept { return status_; }

 private:
  int status_;
};

class Adapter {
 public:
  Adapter(const AdapterInfo& info, Json cfg);
  virtual ~Adapter() = default;
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  const AdapterInfo& info() const { return info_; }
  const std::string& type() const { return info_.type; }
  // The source entry this adapter was built from.
  const Json& cfg() const { return cfg_; }
  // The entry's name, or the kind's label.
  const std::string& name() const { return name_; }

  // A quick check that the entry's credentials work: (ok, message for the student).
  virtual std::pair<bool, std::string> test() = 0;
  virtual std::vector<Course> courses();
  // Work due from `since` to `until`, inclusive.
  virtual std::vector<Assignment> assignments(platform::TimePoint since, platform::TimePoint until);
  // The window a sync reads this source's work over, given the week's. Most
  // kinds pay per request and keep to the week; one whose whole calendar
  // arrives in a single download widens it.
  virtual std::pair<platform::TimePoint, platform::TimePoint> sync_window(platform::TimePoint since,
                                                                          platform::TimePoint until) const {
    return {since, until};
  }
  // GET of the attachment's url, redirects followed, 60 s; the credentials go
  // only to the school's own origin (see school_request).
  virtual FetchedFile fetch_attachment(const Attachment& attachment);
  // The HTML of a link inside this LMS; nullopt when the link is not this LMS's.
  virtual std::optional<std::string> fetch_page(const std::string& url);
  // Files and pages of the class, best match for `hint` first; never filtered.
  virtual std::vector<Attachment> course_materials(const std::string& course_id, const std::string& hint);
  virtual std::map<std::string, std::string> auth_headers();
  // Raw course grade data per class; nullopt when this LMS exposes no grades.
  // A class whose grades could not be read this time is an object with its
  // `course_id`, `course_name` and `skipped` (why, for the sync report): its
  // stored grades stay as they are.
  virtual std::optional<Json> grades();
  // The scheme, host and port the school's own pages live at, where its
  // credentials go; nullopt when this kind has none.
  virtual std::optional<platform::UrlOrigin> school_origin() const;

  // The Authorization, Cookie, CSRF/XSRF or signature headers of one request
  // to `url` on the school's origin; auth_headers() unless the adapter signs.
  virtual platform::HttpHeaders credentials_for(const std::string& method, const std::string& url);
  // True when every request, and every redirect hop on the school's origin,
  // needs a signature of its own (an OAuth 1.0 nonce is good once).
  virtual bool signs_each_request() const { return false; }

  // A request to `url` whose credentials are bound to the school's origin:
  // none at all when `url` is elsewhere, and dropped by the client on a
  // redirect that leaves it. Every adapter sends its credentials this way,
  // never as plain headers.
  platform::HttpRequest school_request(const std::string& url, const std::string& method = "GET");

  std::string qualify(std::string_view id) const;

  // What the sync report should say about this source (a listing cut at its
  // cap), each line once; taking them empties the list.
  std::vector<std::string> take_notes();
  // The clock behind now(); make_adapter sets it before any call.
  void use_clock(const platform::Clock& clock) { clock_ = &clock; }

 protected:
  // What this adapter calls now (due times relative to today, the current term).
  platform::TimePoint now() const { return clock_->now(); }
  // cfg()[key] as text, "" when absent or not text.
  std::string field(const std::string& key) const;
  void note(const std::string& line);

 private:
  AdapterInfo info_;
  Json cfg_;
  std::string name_;
  std::mutex notes_mu_;
  std::vector<std::string> notes_;
  const platform::Clock* clock_ = &platform::system_clock();
};

struct RegistryEntry {
  AdapterInfo info;
  std::function<std::unique_ptr<Adapter>(const Json& entry)> make;
};

// Every source type, in display order.
const std::vector<RegistryEntry>& REGISTRY();

// Source types whose adapters also pull grades.
inline const std::set<std::string, std::less<>> GIVE_GRADES{"demo", "canvas", "blackboard", "brightspace",
                                                            "google_classroom"};

// Adds a type that make_adapter also knows, ahead of REGISTRY; for tests
// that need a school system with particular behaviour. Removed by type.
namespace detail {
void _add_extra_type(RegistryEntry entry);
void _remove_extra_type(const std::string& type);
}  // namespace detail

// Throws AdapterError "Unknown source type: {type}".
std::unique_ptr<Adapter> make_adapter(const Json& entry, const platform::Clock& clock = platform::system_clock());

// One object per registered type: type, label, fields, note, pulls_content.
Json describe_types();

// How well a file name matches an assignment title; lower is better (0 to 5).
namespace detail {
int _rank(std::string_view name, std::string_view hint);
}  // namespace detail

}  // namespace quillmere::sources
