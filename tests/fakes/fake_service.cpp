#include "tests/fakes/fake_service.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/local_http_server.h"
#include "tests/support/test_support.h"

namespace quillmere::testing {

namespace {

// Each byte goes through unsigned char so `tolower` never gets a negative value; header names are
// stored and compared in this lowered form.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

FakeReply FakeReply::json(const Json& body, int status) {
  FakeReply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

FakeReply FakeReply::text(std::string body, int status, std::string content_type) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

// Reads the whole file as bytes; a missing file throws, and malformed JSON throws from
// `Json::parse`. The content type starts empty and is set only from the fixture's own Content-Type
// header.
FakeReply FakeReply::from_fixture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  Json doc = Json::parse(ss.str());
  FakeReply r;
  r.status = doc.value("status", 200);
  r.content_type.clear();
  if (doc.contains("headers") && doc["headers"].is_object()) {
    for (const auto& [name, value] : doc["headers"].items()) {
      if (!value.is_string()) continue;
      // Header names are compared lower-cased, but a kept header goes out under its name as
      // recorded.
      std::string n = lower(name);
      // The fake computes its own framing.
      if (n == "content-length" || n == "transfer-encoding" || n == "content-encoding" || n == "connection") continue;
      if (n == "content-type") {
        r.content_type = value.get<std::string>();
        continue;
      }
      r.headers.emplace_back(name, value.get<std::string>());
    }
  }
  // A string body is sent unchanged. Any other body is dumped as JSON, and an absent key reads as
  // null, so it is sent as the text null.
  const Json& body = doc["body"];
  r.body = body.is_string() ? body.get<std::string>() : body.dump();
  return r;
}

FakeReply FakeReply::silent() {
  FakeReply r;
  r.never_answers = true;
  return r;
}

// The name must already be lower-case, since `handle` stores header names lowered; a missing
// header gives "".
std::string LoggedRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? "" : it->second;
}

// Everything is keyed by "METHOD path". `closing` and `closing_cv` let the destructor release
// handlers that hold a never-answered request.
struct FakeService::Impl {
  mutable std::mutex mu;
  std::map<std::string, std::deque<FakeReply>> replies;  // "METHOD path"
  std::map<std::string, Responder> responders;
  std::vector<LoggedRequest> log;
  std::condition_variable closing_cv;
  bool closing = false;
  // Last, so it stops serving before what its handlers use goes away.
  LocalHttpServer http;

  void handle(const httplib::Request& req, httplib::Response& res) {
    LoggedRequest entry;
    entry.method = req.method;
    entry.path = req.path;
    for (const auto& [name, value] : req.params) entry.query.emplace_back(name, value);
    for (const auto& [name, value] : req.headers) entry.headers[lower(name)] = value;
    entry.raw_body = req.body;
    // Parsed without exceptions, so a body that is not JSON, or is empty, is logged as null
    // instead of failing the request.
    entry.body = Json::parse(req.body, nullptr, false);
    if (entry.body.is_discarded()) entry.body = nullptr;
    // Used when neither a queued reply nor a responder matches.
    FakeReply reply = FakeReply::json({{"detail", "Not Found"}}, 404);
    Responder responder;
    {
      std::lock_guard lock(mu);
      log.push_back(entry);
      std::string key = req.method + " " + req.path;
      auto it = replies.find(key);
      // The front reply is popped only while others wait behind it, so the last one keeps
      // answering. If A then B are scripted, the requests get A, B, B, B and so on.
      if (it != replies.end() && !it->second.empty()) {
        reply = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
      } else if (auto r = responders.find(key); r != responders.end()) {
        responder = r->second;
      }
    }
    // Outside the lock: a responder may read the log.
    if (responder) reply = responder(entry);
    // The sleep runs outside the lock, so other requests and the test's own calls are not blocked
    // by a delayed reply.
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    if (reply.never_answers) {
      std::unique_lock lock(mu);
      // Waits without sending a byte until the destructor sets `closing`; the handler then
      // finishes with the reply as built.
      closing_cv.wait(lock, [this] { return closing; });
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    res.set_content(reply.body, reply.content_type);
  }
};

FakeService::FakeService() : impl_(std::make_unique<Impl>()) {
  auto& s = impl_->http.server();
  // Captures `this`, so the handler depends on `impl_` living as long as the server serves.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Delete(".*", handler);
  s.Patch(".*", handler);
  impl_->http.start();
}

FakeService::~FakeService() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->closing = true;
  }
  impl_->closing_cv.notify_all();
}

std::string FakeService::root() const { return impl_->http.base(); }
int FakeService::port() const { return impl_->http.port(); }

FakeService& FakeService::script(const std::string& method, const std::string& path, FakeReply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->replies[method + " " + path].push_back(std::move(reply));
  return *this;
}

// Clearing first leaves exactly one reply, which then answers every request.
FakeService& FakeService::always(const std::string& method, const std::string& path, FakeReply reply) {
  std::lock_guard lock(impl_->mu);
  auto& q = impl_->replies[method + " " + path];
  q.clear();
  q.push_back(std::move(reply));
  return *this;
}

FakeService& FakeService::on(const std::string& method, const std::string& path, Responder responder) {
  std::lock_guard lock(impl_->mu);
  // Replaces any earlier responder for the same method and path.
  impl_->responders[method + " " + path] = std::move(responder);
  return *this;
}

// Returns a copy, so the caller can read it while requests keep arriving.
std::vector<LoggedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::vector<LoggedRequest> FakeService::requests(const std::string& method, const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<LoggedRequest> out;
  for (const auto& r : impl_->log)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

void FakeService::clear_log() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

std::string llm_fixture(const std::string& name) {
  return shared_fixtures() + "/llm/" + name + ".json";
}

}  // namespace quillmere::testing
