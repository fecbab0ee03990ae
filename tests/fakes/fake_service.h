#pragma once
// A scriptable stand-in for a remote HTTP service: a real server on 127.0.0.1
// that answers each method and path from a per-test script (status, headers,
// exact body bytes, delay) and logs every request it receives.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quillmere/base/json.h"

namespace quillmere::testing {
using quillmere::base::Json;

struct FakeReply {
  int status = 200;
  std::string body;  // sent byte for byte
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  // Never answered: the request is held, without a byte, until the service ends.
  bool never_answers = false;

  static FakeReply json(const Json& body, int status = 200);
  static FakeReply text(std::string body, int status = 200, std::string content_type = "text/plain");
  // One recorded answer from a fixture file ({"status", "headers", "body"}):
  // a text body is served byte for byte, an object body as JSON.
  static FakeReply from_fixture(const std::string& path);
  // A provider or school that accepts the request and then goes silent.
  static FakeReply silent();
};

struct LoggedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in the order sent
  std::map<std::string, std::string> headers;  // lower-case names
  std::string raw_body;
  Json body;  // the parsed body, null when it is not JSON
  std::string header(const std::string& lower_name) const;
};

class FakeService {
 public:
  FakeService();
  virtual ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // The address of the server, "http://127.0.0.1:<port>".
  std::string root() const;
  int port() const;

  // Adds a reply for method and path to their queue. Replies are served in
  // order; the last one keeps answering. Unscripted paths answer 404.
  FakeService& script(const std::string& method, const std::string& path, FakeReply reply);
  // Drops the queue of method and path and scripts this one reply.
  FakeService& always(const std::string& method, const std::string& path, FakeReply reply);

  // Answers method and path with a function of the request, for paths whose
  // answer depends on what was sent. A scripted reply for the path wins.
  using Responder = std::function<FakeReply(const LoggedRequest&)>;
  FakeService& on(const std::string& method, const std::string& path, Responder responder);

  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests(const std::string& method, const std::string& path) const;
  void clear_log();

 protected:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "openai/chat_ok" -> its recorded answer under ../shared/fixtures/llm; tests that
// use it start with QUILLMERE_NEEDS_SHARED_FIXTURES().
std::string llm_fixture(const std::string& name);

}  // namespace quillmere::testing
