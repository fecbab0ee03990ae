/*
 * Builds the fake engine's canned answers and the fake cloud's routes. completion makes a
 * chat-completion body; reply wraps it as a JSON answer and passes it to chat, which hands it to
 * script for the chat path. models hands its list to always. FakeCloud's constructor sets up
 * /register and /me around one shared counter.
 */
#include "tests/fakes/fake_ai.h"

#include <atomic>
#include <memory>

namespace quillmere::testing {

Json FakeAiServer::completion(const std::string& content, long long prompt_tokens, long long completion_tokens) {
  // usage.total_tokens is the sum of the two counts, so the defaults 10 and 5 report 15.
  return Json{{"id", "chatcmpl-fake"},
              {"object", "chat.completion"},
              {"created", 1700000000},
              {"model", "fake-model"},
              {"choices", Json::array({Json{{"index", 0},
                                            {"message", Json{{"role", "assistant"}, {"content", content}}},
                                            {"finish_reason", "stop"}}})},
              {"usage", Json{{"prompt_tokens", prompt_tokens},
                             {"completion_tokens", completion_tokens},
                             {"total_tokens", prompt_tokens + completion_tokens}}}};
}

FakeAiServer& FakeAiServer::models(const std::vector<std::string>& ids) {
  Json data = Json::array();
  for (const auto& id : ids) data.push_back(Json{{"id", id}, {"object", "model"}, {"owned_by", "fake"}});
  always("GET", "/v1/models", FakeReply::json(Json{{"object", "list"}, {"data", data}}));
  return *this;
}

FakeAiServer& FakeAiServer::reply(const std::string& content, long long prompt_tokens, long long completion_tokens) {
  return chat(FakeReply::json(completion(content, prompt_tokens, completion_tokens)));
}

FakeAiServer& FakeAiServer::chat(FakeReply reply) {
  script("POST", "/v1/chat/completions", std::move(reply));
  return *this;
}

FakeCloud::FakeCloud() {
  // The counter is held by a shared_ptr that both handlers capture, so it outlives the constructor
  // and both see the same value.
  auto issued = std::make_shared<std::atomic<int>>(0);
  on("POST", "/register", [issued](const LoggedRequest&) {
    // The first registration gets "device-key-1", the second "device-key-2".
    int n = ++*issued;
    return FakeReply::json(Json{{"api_key", "device-key-" + std::to_string(n)}, {"plan", "free"}});
  });
  on("GET", "/me", [issued](const LoggedRequest& req) {
    // Only the latest key passes: after two registrations "device-key-1" gets 401, and before any
    // registration only "device-key-0" would pass.
    if (req.header("authorization") != "Bearer device-key-" + std::to_string(issued->load()))
      return FakeReply::json(Json{{"detail", "Unknown key"}}, 401);
    return FakeReply::json(Json{{"plan", "free"}, {"credits_left", 100}});
  });
  on("POST", "/event", [](const LoggedRequest&) { return FakeReply::json(Json::object()); });
}

std::vector<std::string> FakeCloud::registered_devices() const {
  std::vector<std::string> out;
  // A body that is not an object, or has no device_id, records "", so each entry stays at the
  // position of its request.
  for (const auto& r : requests("POST", "/register")) out.push_back(r.body.is_object() ? r.body.value("device_id", "") : "");
  return out;
}

}  // namespace quillmere::testing
