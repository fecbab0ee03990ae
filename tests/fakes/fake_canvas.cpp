/*
 * Runs two local HTTP servers, one for the Canvas API and one for its file store, whose handlers
 * both send every GET to serve. serve records the request and answers with the newest route whose
 * path and query pairs match, using one route list and one log that share a mutex. Tests add
 * routes with on, api, api_pages and store_file, then read the log with seen and count. Static
 * helpers build 401 answers in several forms, some read from recorded fixture files.
 */
#include "tests/fakes/fake_canvas.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/test_support.h"

namespace quillmere::testing {
namespace {

// A wanted pair matches when any value given under that key equals it, so repeated keys are
// allowed.
bool query_has(const httplib::Request& req, const std::pair<std::string, std::string>& want) {
  auto range = req.params.equal_range(want.first);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == want.second) return true;
  return false;
}

std::string message_body(const std::string& message) {
  return Json{{"errors", Json::array({Json{{"message", message}}})}}.dump();
}

}  // namespace

FakeCanvas::FakeCanvas() {
  // Both servers read the same routes_, so a route's path can be answered by either one; the
  // server name appears only in the log.
  canvas_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve("canvas", req, res); });
  files_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve("files", req, res); });
  // Both servers start only after their handlers are set.
  canvas_.start();
  files_.start();
}

void FakeCanvas::on(const std::string& path, FakeAnswer answer, std::vector<std::pair<std::string, std::string>> query) {
  std::lock_guard lock(mu_);
  routes_.push_back({path, std::move(query), std::move(answer)});
}

void FakeCanvas::api(const std::string& path, const Json& body, std::vector<std::pair<std::string, std::string>> query) {
  on("/api/v1" + path, FakeAnswer::json(body), std::move(query));
}

void FakeCanvas::api_pages(const std::string& path, const std::vector<Json>& pages,
                           std::vector<std::pair<std::string, std::string>> query) {
  auto page_url = [&](size_t n) { return base() + "/api/v1" + path + "?page=" + std::to_string(n) + "&per_page=100"; };
  for (size_t i = 0; i < pages.size(); ++i) {
    // Canvas lists current, next, prev, first and last, with no blank after the comma.
    std::string link = "<" + page_url(i + 1) + ">; rel=\"current\"";
    // With three pages, page 2 links current=2, next=3, prev=1, first=1 and last=3; the last page
    // has no next and the first has no prev.
    if (i + 1 < pages.size()) link += ",<" + page_url(i + 2) + ">; rel=\"next\"";
    if (i > 0) link += ",<" + page_url(i) + ">; rel=\"prev\"";
    link += ",<" + page_url(1) + ">; rel=\"first\",<" + page_url(pages.size()) + ">; rel=\"last\"";
    FakeAnswer a = FakeAnswer::json(pages[i]);
    a.headers.emplace_back("Link", link);
    auto q = query;
    // The first page answers the adapter's own query; later ones the page number.
    if (i > 0) q = {{"page", std::to_string(i + 1)}};
    on("/api/v1" + path, a, q);
  }
}

std::string FakeCanvas::store_file(const std::string& name, const std::string& bytes, const std::string& content_type) {
  std::string store_path = "/store/" + name;
  // Status 200 with these bytes, no extra headers and the given content type.
  FakeAnswer file{200, bytes, {}, content_type};
  on(store_path, file);
  std::string download = "/files/" + name + "/download";
  // The download path redirects to the file server with a query added; the stored file's route
  // sits in the same shared list, so the file server answers it.
  on(download, FakeAnswer::redirect(files_base() + store_path + "?verifier=abc"));
  return base() + download;
}

void FakeCanvas::serve(const std::string& server, const httplib::Request& req, httplib::Response& res) {
  // With no matching route the answer is a 404 in Canvas's error shape.
  FakeAnswer answer{404, message_body("The specified resource does not exist."), {}};
  {
    std::lock_guard lock(mu_);
    std::string query;
    // The logged query is rebuilt from the parsed parameters, joined as "k=v&k2=v2".
    for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
    seen_.push_back({server, req.path, query, req.get_header_value("Authorization"), req.get_header_value("Cookie")});
    // Walking backwards makes the route added last win when several match.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (it->path != req.path) continue;
      bool all = true;
      for (const auto& q : it->query) all = all && query_has(req, q);
      if (!all) continue;
      answer = it->answer;
      break;
    }
  }
  // The delay runs after the lock is released, so a slow answer does not hold up other requests or
  // the log.
  if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
  res.status = answer.status;
  for (const auto& [k, v] : answer.headers) res.set_header(k, v);
  res.set_content(answer.body, answer.content_type);
}

std::vector<SeenRequest> FakeCanvas::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

size_t FakeCanvas::count(const std::string& path) const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  // Counts by path alone, ignoring the query and which server answered.
  for (const auto& s : seen_) n += s.path == path ? 1 : 0;
  return n;
}

FakeAnswer FakeCanvas::invalid_token() { return {401, message_body("Invalid access token."), {}}; }

FakeAnswer FakeCanvas::invalid_token_guarded() {
  // The error JSON comes after a "while(1);" prefix, so the body does not parse as plain JSON.
  return {401, "while(1);" + message_body("Invalid access token."), {}};
}

FakeAnswer FakeCanvas::authorization_required() {
  return {401, Json{{"status", "unauthenticated"}, {"errors", Json::array({Json{{"message", "user authorization required"}}})}}.dump(), {}};
}

FakeAnswer FakeCanvas::insufficient_scopes() { return {401, message_body("Insufficient scopes on access token."), {}}; }

FakeAnswer FakeCanvas::www_authenticate() {
  Json recorded_answer = recorded("canvasapi/requests.json")["401_invalid_token"];
  FakeAnswer a{recorded_answer["status_code"].get<int>(), recorded_answer["data"].dump(), {}};
  // Each recorded header value is read as a string.
  for (const auto& [k, v] : recorded_answer["headers"].items()) a.headers.emplace_back(k, v.get<std::string>());
  return a;
}

FakeAnswer FakeCanvas::not_authorized_resource(int status) {
  // As live Canvas servers sent it (quoted in a public issue thread).
  const Json bodies = recorded("issue-threads/error-bodies.json");
  // Uses the first recorded answer with status 401 whose body contains the phrase, and sends it
  // with the caller's status.
  for (const auto& e : bodies["answers"])
    if (e.contains("body") && e.value("status", Json()) == 401 &&
        e["body"].get<std::string>().find("not authorised to perform") != std::string::npos)
      return {status, e["body"].get<std::string>(), {}};
  // Throws when no recorded answer matches.
  throw std::runtime_error("recorded body missing");
}

Json FakeCanvas::recorded(const std::string& name) {
  std::ifstream in(shared_fixtures() + "/canvas/recorded/" + name);
  // A missing file throws, naming the file and the folder it expected.
  if (!in) throw std::runtime_error("missing recorded answer " + name + " (is ../shared/fixtures there?)");
  std::stringstream ss;
  ss << in.rdbuf();
  return Json::parse(ss.str());
}

Json FakeCanvas::recorded_body(const std::string& name) {
  // The recording holds the body as a string, so it is parsed a second time.
  return Json::parse(recorded(name)["response_body"].get<std::string>());
}

}  // namespace quillmere::testing
