#pragma once
// A fake OpenAI-compatible engine: /v1/models and /v1/chat/completions on
// 127.0.0.1, scriptable per test through FakeService.
#include <string>
#include <vector>

#include "tests/fakes/fake_service.h"

namespace quillmere::testing {

class FakeAiServer : public FakeService {
 public:
  // The engine's base address, root() + "/v1".
  std::string base_url() const { return root() + "/v1"; }

  // Scripts /v1/models to list these ids (in the {"object":"list","data":[...]} shape).
  FakeAiServer& models(const std::vector<std::string>& ids);
  // Queues one chat reply whose message content is `content`, with usage.
  FakeAiServer& reply(const std::string& content, long long prompt_tokens = 10, long long completion_tokens = 5);
  // Queues any answer for the chat path.
  FakeAiServer& chat(FakeReply reply);

  // The logged chat requests, their parsed bodies in order.
  std::vector<LoggedRequest> chats() const { return requests("POST", "/v1/chat/completions"); }

  // A chat-completion body with this content and usage.
  static Json completion(const std::string& content, long long prompt_tokens = 10, long long completion_tokens = 5);
};

// A fake Quillmere Cloud: /register, /me, /event, /prompts and the hosted
// engine under /v1. By default /register hands out "device-key-1",
// "device-key-2", ... and /me answers 200 for the last key handed out.
class FakeCloud : public FakeAiServer {
 public:
  FakeCloud();
  // The device ids /register was called with, in order.
  std::vector<std::string> registered_devices() const;
};

}  // namespace quillmere::testing
