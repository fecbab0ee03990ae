/*
 * Tests server::dispatch, which finds a route by method and path template and checks the JSON body
 * against the route's declared fields, filling in defaults. It also turns thrown errors into a
 * status with a JSON "detail", and logs crashes. page_policy builds the page's
 * Content-Security-Policy. test_routes is the routing table; call builds a Request holding only
 * method, path and raw body and dispatches it. echo returns the parsed body and path parameters,
 * so each test sees exactly what a handler would receive.
 */
#include "quillmere/server/frame.h"

#include <gtest/gtest.h>

#include "quillmere/base/errors.h"

namespace quillmere::server {
using quillmere::base::AdapterError;
using quillmere::base::HttpError;
using quillmere::base::Json;
namespace {

// Returns the checked body and the captured path parameters unchanged, so tests can inspect them.
Response echo(const Request& r) { return Response::json(Json{{"body", r.body}, {"params", r.params}}); }

// The table is rebuilt for each call. The three last routes throw a plain std exception, an
// HttpError and an AdapterError, to exercise each error mapping.
std::vector<Route> test_routes() {
  return {
      {"POST", "/api/things", echo,
       {required("title", FieldType::String), optional("count", FieldType::Integer, 3),
        optional("ratio", FieldType::Number, 0.5), optional("on", FieldType::Boolean, false),
        optional("tags", FieldType::Array, Json::array()), optional("note", FieldType::String, nullptr, true)}},
      {"GET", "/api/things/{id}", echo},
      {"POST", "/api/courses/{cid:path}/rename", echo, {required("name", FieldType::String)}},
      {"GET", "/api/boom", [](const Request&) -> Response { throw std::out_of_range("index 7"); }},
      {"GET", "/api/expected", [](const Request&) -> Response { throw HttpError(404, "Assignment not found"); }},
      {"GET", "/api/adapter", [](const Request&) -> Response { throw AdapterError("Canvas said no."); }},
  };
}

Response call(const std::string& method, const std::string& path, const std::string& body = "") {
  Request r;
  r.method = method;
  r.path = path;
  r.raw_body = body;
  return dispatch(test_routes(), r);
}

// Each bad body is refused with 422 and a detail naming the field in quotes. 200000 unbalanced '['
// must be stopped as too deeply nested before parsing exhausts the stack. 256 arrays inside the
// outer object make 257 levels, one too many, while the 255 of the next test make 256 and pass.
TEST(FrameTest, MalformedBodiesAreRefusedNamingTheField) {
  struct Case {
    const char* name;
    std::string body;
    const char* names;  // text the detail must contain
  } cases[] = {
      {"not json", "{title:", "not valid JSON"},
      {"not an object", "[1,2]", "JSON object"},
      {"missing required", R"({"count":1})", "'title'"},
      {"string for integer", R"({"title":"a","count":"3"})", "'count'"},
      {"fraction for integer", R"({"title":"a","count":2.5})", "'count'"},
      {"number for string", R"({"title":5})", "'title'"},
      {"string for boolean", R"({"title":"a","on":"yes"})", "'on'"},
      {"object for list", R"({"title":"a","tags":{}})", "'tags'"},
      {"null for required", R"({"title":null})", "'title'"},
      {"nested deep enough to exhaust the stack", R"({"title":"a","tags":)" + std::string(200000, '[') + "]}",
       "nested too deeply"},
      {"nested one level too deep", R"({"title":"a","tags":)" + std::string(256, '[') + std::string(256, ']') + "}",
       "nested too deeply"},
  };
  for (const auto& c : cases) {
    Response r = call("POST", "/api/things", c.body);
    EXPECT_EQ(r.status, 422) << c.name;
    std::string detail = Json::parse(r.body)["detail"].get<std::string>();
    EXPECT_NE(detail.find(c.names), std::string::npos) << c.name << ": " << detail;
  }
}

TEST(FrameTest, NestingUpToTheLimitIsAccepted) {
  Response r = call("POST", "/api/things", R"({"title":"a","tags":)" + std::string(255, '[') + std::string(255, ']') + "}");
  EXPECT_EQ(r.status, 200) << r.body;
}

// One hash per inline script: the tag is matched regardless of case and its attributes are
// ignored, so alert(1) and x() give exactly two.
TEST(FrameTest, PagePolicyForbidsFramingAndForeignScripts) {
  std::string policy = page_policy("<html><script type=\"module\">alert(1)</script><SCRIPT>x()</SCRIPT></html>");
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
  // Keeps only the script-src directive, up to its ';', so an "unsafe" keyword in another
  // directive would not fail the test.
  std::string scripts = policy.substr(policy.find("script-src"));
  scripts = scripts.substr(0, scripts.find(';'));
  EXPECT_EQ(scripts.find("unsafe"), std::string::npos) << policy;
  // sha256 of "alert(1)", base64.
  EXPECT_NE(policy.find("'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='"), std::string::npos) << policy;
  size_t hashes = 0;
  // Steps one past each match so that the search moves on.
  for (size_t at = policy.find("'sha256-"); at != std::string::npos; at = policy.find("'sha256-", at + 1)) ++hashes;
  EXPECT_EQ(hashes, 2u) << policy;
}

// 4.0 is stored as the integer 4. Omitted ratio and on take their defaults, a null note is
// accepted and stays null, and the unknown key "extra" does not cause a refusal.
TEST(FrameTest, DefaultsFillTheBodyAndWholeFloatsCountAsIntegers) {
  Json body = Json::parse(call("POST", "/api/things", R"({"title":"a","count":4.0,"note":null,"extra":1})").body)["body"];
  EXPECT_EQ(body["count"], 4);
  EXPECT_TRUE(body["count"].is_number_integer());
  EXPECT_EQ(body["ratio"], 0.5);
  EXPECT_EQ(body["on"], false);
  EXPECT_TRUE(body["note"].is_null());
}

TEST(FrameTest, PathParametersTakeSlashesOnlyWhenDeclared) {
  Json p = Json::parse(call("POST", "/api/courses/ics:https://x.edu/a/b/rename", R"({"name":"Bio"})").body)["params"];
  EXPECT_EQ(p["cid"], "ics:https://x.edu/a/b");
  EXPECT_EQ(call("GET", "/api/things/a/b").status, 404);
  EXPECT_EQ(Json::parse(call("GET", "/api/things/42").body)["params"]["id"], "42");
}

// HttpError keeps its own status and message, and AdapterError becomes 400 with its message. An
// unknown path gives 404, a known path with the wrong method 405.
TEST(FrameTest, ErrorsMapToTheirAnswers) {
  struct Case {
    const char* path;
    const char* method;
    int status;
    const char* detail;
  } cases[] = {
      {"/api/expected", "GET", 404, "Assignment not found"},
      {"/api/adapter", "GET", 400, "Canvas said no."},
      {"/api/nowhere", "GET", 404, "Not Found"},
      {"/api/things", "GET", 405, "Method Not Allowed"},
  };
  for (const auto& c : cases) {
    Response r = call(c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(Json::parse(r.body)["detail"], c.detail) << c.path;
  }
}

TEST(FrameTest, UnexpectedFailureIsLoggedAndAnswered500) {
  ::testing::internal::CaptureStderr();
  Response r = call("GET", "/api/boom");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Json::parse(r.body)["detail"], "Internal Server Error");
  // rfind with position 0 checks that the log starts with "[crash] GET /api/boom".
  EXPECT_EQ(err.rfind("[crash] GET /api/boom\n", 0), 0u) << err;
  EXPECT_NE(err.find("std::out_of_range: index 7"), std::string::npos) << err;
  // The trace names the functions it passed through, not bare addresses;
  // which of ours stay out of line depends on the optimiser, so any will do.
  const auto trace = err.find("Traceback");
  // ASSERT stops here, since the next search would start from npos.
  ASSERT_NE(trace, std::string::npos) << err;
  EXPECT_NE(err.find("(quillmere::", trace), std::string::npos) << err;
}

}  // namespace
}  // namespace quillmere::server
