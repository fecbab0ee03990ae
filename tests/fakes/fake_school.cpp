/*
 * Fakes a school's web service on the school_ server. Answers are kept in one list, and each
 * distinct method and path gets one handler that picks the newest matching answer when the request
 * arrives. load_index fills the list from a JSON index in either of two layouts; json, redirect,
 * error and link_pages add common shapes through answer, while bookmark_pages installs its own
 * handler. credentials_seen_abroad scans the requests logged by foreign_ for headers whose names
 * look like credentials. shared_fixture finds a file under a "shared/fixtures" folder next to the
 * source folder.
 */
#include "tests/fakes/fake_school.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillmere::testing {
namespace {

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file throws, naming the path.
  if (!in) throw std::runtime_error("missing answer file " + path.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::pair<std::string, std::string>> query_pairs(const Json& query) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!query.is_string()) return out;  // null: the recording did not say, so any query matches
  std::string text = query.get<std::string>();
  size_t at = 0;
  // "a=1&b&&c=" gives (a,1), (b,""), (c,""): an empty segment is skipped, and a key with no "="
  // gets an empty value.
  while (at < text.size()) {
    size_t amp = text.find('&', at);
    std::string pair = text.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    size_t eq = pair.find('=');
    if (!pair.empty()) out.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return out;
}

// entry[key] when it is text; the shared indexes write null where a recording did not say.
std::string text_or(const Json& entry, const char* key, const std::string& fallback) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool has_pairs(const LoggedRequest& request, const std::vector<std::pair<std::string, std::string>>& wanted) {
  // Every wanted pair must appear exactly in the request's query, so an empty list matches any
  // request.
  return std::all_of(wanted.begin(), wanted.end(), [&](const auto& w) {
    return std::find(request.query.begin(), request.query.end(), w) != request.query.end();
  });
}

// Returns the first value for the name, or "" when the name is absent, which is the same as a
// present empty value.
std::string query_value(const LoggedRequest& request, const std::string& name) {
  for (const auto& [k, v] : request.query)
    if (k == name) return v;
  return "";
}

// Matches by substring, so a name such as "x-csrf-token" or "x-api-key" counts.
bool credential_header(const std::string& lower) {
  static const char* const PARTS[] = {"authorization", "cookie", "csrf", "xsrf", "token", "secret",
                                      "signature", "key", "session", "auth"};
  for (const char* part : PARTS)
    if (lower.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace

FakeSchool::FakeSchool() = default;

void FakeSchool::route(const std::string& method, const std::string& path) {
  std::string key = method + " " + path;
  {
    std::lock_guard lock(mu_);
    // Registers one handler per method and path; later answers for the same pair reuse it, because
    // reply_for reads answers_ when each request arrives.
    if (std::find(routed_.begin(), routed_.end(), key) != routed_.end()) return;
    routed_.push_back(key);
  }
  school_.on(method, path, [this](const LoggedRequest& request) { return reply_for(request); });
}

FakeReply FakeSchool::reply_for(const LoggedRequest& request) {
  std::lock_guard lock(mu_);
  // Searching from the back makes the answer added last win.
  for (auto it = answers_.rbegin(); it != answers_.rend(); ++it) {
    if (it->method != request.method || it->path != request.path || !has_pairs(request, it->query)) continue;
    FakeReply r;
    r.status = it->status;
    r.body = it->body;
    r.content_type = it->content_type;
    r.headers = it->headers;
    r.delay = it->delay;
    r.never_answers = it->never_answers;
    return r;
  }
  // With no matching answer the reply is a 404 in the same error shape as the Canvas fake.
  return FakeReply::json({{"errors", Json::array({{{"message", "The specified resource does not exist."}}})}}, 404);
}

void FakeSchool::answer(SchoolAnswer answer) {
  // Method and path are copied before the answer is moved into the list, since route needs them
  // afterwards.
  std::string method = answer.method, path = answer.path;
  {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(answer));
  }
  route(method, path);
}

void FakeSchool::answer_all(const std::vector<SchoolAnswer>& answers) {
  for (const auto& a : answers) answer(a);
}

size_t FakeSchool::load_index(const std::filesystem::path& index_file) {
  Json index = Json::parse(read_bytes(index_file));
  const auto folder = index_file.parent_path();
  size_t loaded = 0;
  // An index with "answers" uses "body_file" for bodies; otherwise entries come from "files" and
  // use "file".
  const bool ours = index.contains("answers");
  for (const auto& entry : ours ? index["answers"] : index["files"]) {
    SchoolAnswer a;
    a.method = text_or(entry, "method", "GET");
    a.path = text_or(entry, "path", "");
    a.query = query_pairs(entry.value("query", Json()));
    // A status that is missing or not an integer becomes 200.
    a.status = entry.contains("status") && entry["status"].is_number_integer() ? entry["status"].get<int>() : 200;
    if (entry.contains("headers") && entry["headers"].is_object())
      for (const auto& [name, value] : entry["headers"].items()) {
        if (!value.is_string()) continue;
        // Content-Type, in either of these two spellings, sets the content type; other string
        // headers are copied, and values that are not strings are dropped.
        if (name == "Content-Type" || name == "content-type")
          a.content_type = value.get<std::string>();
        else
          a.headers.emplace_back(name, value.get<std::string>());
      }
    std::string file = text_or(entry, ours ? "body_file" : "file", "");
    if (!file.empty()) {
      a.body = read_bytes(folder / file);
      // A recorded exchange carries its answer's body as text inside it.
      Json doc = Json::parse(a.body, nullptr, false);
      if (doc.is_object() && doc.contains("response_code") && doc.contains("response_body") &&
          doc["response_body"].is_string())
        a.body = doc["response_body"].get<std::string>();
    } else if (entry.contains("body")) {
      // An inline body that is not a string is sent as its JSON text.
      a.body = entry["body"].is_string() ? entry["body"].get<std::string>() : entry["body"].dump();
    }
    // An entry with no path is skipped and not counted, even after its body was read.
    if (a.path.empty()) continue;
    answer(std::move(a));
    ++loaded;
  }
  return loaded;
}

void FakeSchool::json(const std::string& path, const Json& body, std::vector<std::pair<std::string, std::string>> query) {
  SchoolAnswer a;
  a.path = path;
  a.query = std::move(query);
  a.body = body.dump();
  answer(std::move(a));
}

void FakeSchool::redirect(const std::string& path, const std::string& location, int status) {
  SchoolAnswer a;
  a.path = path;
  a.status = status;
  a.headers = {{"Location", location}};
  a.content_type = "text/html";
  answer(std::move(a));
}

void FakeSchool::error(const std::string& path, SchoolError form) {
  SchoolAnswer a;
  a.path = path;
  switch (form) {
    case SchoolError::unauthorized:
      a.status = 401;
      a.headers = {{"WWW-Authenticate", "Bearer realm=\"school\""}};
      a.body = R"({"errors":[{"message":"Invalid access token."}]})";
      break;
    case SchoolError::forbidden:
      a.status = 403;
      a.body = R"({"errors":[{"message":"user not authorized to perform that action"}]})";
      break;
    case SchoolError::not_found:
      a.status = 404;
      a.body = R"({"errors":[{"message":"The specified resource does not exist."}]})";
      break;
    case SchoolError::rate_limited:
      a.status = 429;
      a.headers = {{"Retry-After", "30"}};
      a.body = R"({"message":"Rate Limit Exceeded"})";
      break;
    case SchoolError::server_error:
      a.status = 500;
      a.body = R"({"message":"Internal Server Error"})";
      break;
    case SchoolError::unavailable:
      a.status = 503;
      a.content_type = "text/html";
      a.body = "<html><body><h1>Down for maintenance</h1></body></html>";
      break;
    // The status is not set here, and the sign-in form comes as an HTML body.
    case SchoolError::sign_in_page:
      a.content_type = "text/html";
      a.body = "<html><body><form action=\"/login\"><input type=\"password\" name=\"password\"></form></body></html>";
      break;
    case SchoolError::sign_in_redirect:
      a.status = 302;
      a.content_type = "text/html";
      // The Location points at the fake's own /login.
      a.headers = {{"Location", root() + "/login"}};
      break;
    case SchoolError::not_json:
      // A truncated JSON body, with the status not set here.
      a.body = "{\"courses\": [";
      break;
    case SchoolError::silent:
      a.never_answers = true;
      break;
  }
  answer(std::move(a));
}

void FakeSchool::link_pages(const std::string& path, const std::vector<Json>& pages) {
  for (size_t i = 0; i < pages.size(); ++i) {
    SchoolAnswer a;
    a.path = path;
    // The first page answers with or without page=1.
    if (i > 0) a.query = {{"page", std::to_string(i + 1)}};
    a.body = pages[i].dump();
    if (i + 1 < pages.size())
      a.headers = {{"Link", "<" + root() + path + "?page=" + std::to_string(i + 2) + ">; rel=\"next\""}};
    answer(std::move(a));
  }
}

void FakeSchool::bookmark_pages(const std::string& path, const std::vector<Json>& pages, const std::string& param,
                                std::function<Json(const Json& items, const std::string& next)> wrap) {
  std::string key = "GET " + path;
  {
    std::lock_guard lock(mu_);
    // The key is added without the duplicate check in route, and the handler below is registered
    // directly, so these pages never enter answers_.
    routed_.push_back(key);
  }
  school_.on("GET", path, [pages, param, wrap](const LoggedRequest& request) {
    std::string mark = query_value(request, param);
    size_t n = 0;
    if (!mark.empty()) {
      // A mark "bN" picks page N counted from 0; a mark not starting with "b" maps to pages.size()
      // and so gets the 400.
      n = mark.rfind("b", 0) == 0 ? std::stoul(mark.substr(1)) : pages.size();
      if (n >= pages.size()) return FakeReply::json({{"message", "unknown bookmark"}}, 400);
    }
    // With three pages: no mark gives page 0 with next "b1", "b1" gives page 1 with "b2", "b2"
    // gives page 2 with "", and "b3" gets 400.
    std::string next = n + 1 < pages.size() ? "b" + std::to_string(n + 1) : "";
    return FakeReply::json(wrap(pages[n], next));
  });
}

std::vector<std::string> FakeSchool::credentials_seen_abroad() const {
  std::vector<std::string> out;
  for (const auto& r : foreign_.requests())
    for (const auto& [name, value] : r.headers)
      if (credential_header(name)) out.push_back(r.path + ": " + name + ": " + value);
  return out;
}

std::filesystem::path shared_fixture(const std::string& name) {
  auto path = std::filesystem::path(QUILLMERE_SOURCE_DIR).parent_path() / "shared" / "fixtures" / name;
  std::error_code ec;
  // Returns an empty path when the file is missing or the existence check fails.
  return std::filesystem::exists(path, ec) ? path : std::filesystem::path();
}

}  // namespace quillmere::testing
