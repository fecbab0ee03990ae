#pragma once
// A fake school system for adapter tests: a real HTTP server on 127.0.0.1
// that serves recorded answers from an index (method, path, query, status,
// headers, body), answers each error form a school sends, redirects, delays,
// pages by Link headers or by bookmarks, and a second "foreign" listener on
// another port that records every header it receives, so a test can assert
// that no credential of the student's ever left the school's origin.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quillmere/base/json.h"
#include "tests/fakes/fake_service.h"

namespace quillmere::testing {
using quillmere::base::Json;

// One recorded answer and the request it answers. An empty query matches
// any; otherwise every pair must be in the request. Later entries win.
struct SchoolAnswer {
  std::string method = "GET";
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent byte for byte
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  bool never_answers = false;
};

// The ways a school says no, or says nothing useful.
enum class SchoolError {
  unauthorized,    // 401 with WWW-Authenticate
  forbidden,       // 403
  not_found,       // 404
  rate_limited,    // 429 with Retry-After
  server_error,    // 500
  unavailable,     // 503
  sign_in_page,    // 200 with an HTML sign-in page where JSON was asked for
  sign_in_redirect,  // 302 to the school's /login
  not_json,        // 200 with a body that is not JSON
  silent,          // the request is held without an answer
};

class FakeSchool {
 public:
  FakeSchool();

  // "http://127.0.0.1:<port>" of the school and of the foreign listener.
  std::string root() const { return school_.root(); }
  std::string foreign_root() const { return foreign_.root(); }
  FakeService& foreign() { return foreign_; }

  void answer(SchoolAnswer answer);
  // The index as a table.
  void answer_all(const std::vector<SchoolAnswer>& answers);
  // An index file: either {"answers": [{method, path, query, status, headers,
  // body_file | body}]} or a shared fixtures index {"files": [{file, method,
  // path, query, status}]}; body files are relative to the index's folder. A
  // recorded exchange ({"response_code", "response_body"}) serves its body.
  // Returns the number of answers loaded.
  size_t load_index(const std::filesystem::path& index_file);

  void json(const std::string& path, const Json& body, std::vector<std::pair<std::string, std::string>> query = {});
  void redirect(const std::string& path, const std::string& location, int status = 302);
  void error(const std::string& path, SchoolError form);
  // A listing over pages: page n (from 1) answers `path?page=n`, each but the
  // last with a Link header naming the next page (absolute).
  void link_pages(const std::string& path, const std::vector<Json>& pages);
  // A listing over pages by bookmark: the request carries the bookmark in
  // `param`; `wrap(items, next bookmark or "")` makes each page's body.
  void bookmark_pages(const std::string& path, const std::vector<Json>& pages, const std::string& param,
                      std::function<Json(const Json& items, const std::string& next)> wrap);

  std::vector<LoggedRequest> requests() const { return school_.requests(); }
  std::vector<LoggedRequest> foreign_requests() const { return foreign_.requests(); }
  // "path: header" for every credential-like header (Authorization, Cookie,
  // CSRF/XSRF, signatures, anything naming a token, key or secret) that
  // reached the foreign listener; empty when none did.
  std::vector<std::string> credentials_seen_abroad() const;

 private:
  FakeReply reply_for(const LoggedRequest& request);
  void route(const std::string& method, const std::string& path);

  mutable std::mutex mu_;
  std::vector<SchoolAnswer> answers_;
  std::vector<std::string> routed_;  // "METHOD path" already handed to the server
  FakeService school_;
  FakeService foreign_;
};

// ../shared/fixtures/<name> next to the repository, or "" when absent.
std::filesystem::path shared_fixture(const std::string& name);

}  // namespace quillmere::testing
