#pragma once
// A fake Canvas: a real HTTP server on 127.0.0.1 answering the REST paths
// the adapter calls, in Canvas's shapes, from recorded answers. A second
// server stands in for Canvas's separate file store. Routes match on the
// path and on the query pairs they name; listings send Link headers in
// Canvas's own form.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quillmere/base/json.h"
#include "tests/support/local_http_server.h"

namespace quillmere::testing {
using quillmere::base::Json;

struct FakeAnswer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "application/json; charset=utf-8";
  std::chrono::milliseconds delay{0};  // a slow answer

  static FakeAnswer json(const Json& body, int status = 200) { return {status, body.dump(), {}}; }
  // A 302 to `location`.
  static FakeAnswer redirect(const std::string& location) {
    return {302, "", {{"Location", location}}, "text/html"};
  }
};

// One request as the fake saw it.
struct SeenRequest {
  std::string server;  // "canvas" or "files"
  std::string path;
  std::string query;  // the raw query text
  std::string authorization;
  std::string cookie;
};

class FakeCanvas {
 public:
  FakeCanvas();

  std::string base() const { return canvas_.base(); }
  std::string files_base() const { return files_.base(); }

  // Answers GET `path` (a full path, e.g. "/api/v1/courses") when the
  // request's query has every pair of `query`. Later routes win.
  void on(const std::string& path, FakeAnswer answer, std::vector<std::pair<std::string, std::string>> query = {});
  // Shorthand for a path below /api/v1.
  void api(const std::string& path, const Json& body, std::vector<std::pair<std::string, std::string>> query = {});
  // A listing below /api/v1 spread over pages linked by Link headers
  // (Canvas's form: "<url>; rel=\"current\",<url>; rel=\"next\",...").
  void api_pages(const std::string& path, const std::vector<Json>& pages,
                 std::vector<std::pair<std::string, std::string>> query = {});
  // A file on the file store, and Canvas's download address that redirects to it.
  std::string store_file(const std::string& name, const std::string& bytes, const std::string& content_type);

  std::vector<SeenRequest> seen() const;
  size_t count(const std::string& path) const;

  // 401 answers in each of Canvas's forms.
  static FakeAnswer invalid_token();           // {"errors":[{"message":"Invalid access token."}]}
  static FakeAnswer invalid_token_guarded();   // the same behind while(1);
  static FakeAnswer authorization_required();  // "user authorization required"
  static FakeAnswer insufficient_scopes();
  // Recorded (see recorded()):
  static FakeAnswer www_authenticate();        // empty body, WWW-Authenticate: Bearer realm="canvas-lms"
  static FakeAnswer not_authorized_resource(int status = 401);  // one resource the student may not open

  // A recorded file, by its path under ../shared/fixtures/canvas/recorded/.
  // Tests calling it (or the answers above) start with QUILLMERE_NEEDS_SHARED_FIXTURES().
  static Json recorded(const std::string& name);
  // The body of a live recording (its response_body, parsed).
  static Json recorded_body(const std::string& name);

 private:
  struct Route {
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    FakeAnswer answer;
  };
  void serve(const std::string& server, const httplib::Request& req, httplib::Response& res);

  mutable std::mutex mu_;
  std::vector<Route> routes_;
  std::vector<SeenRequest> seen_;
  LocalHttpServer canvas_;
  LocalHttpServer files_;
};

}  // namespace quillmere::testing
