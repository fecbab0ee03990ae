/*
 * Exercises the chat client LLM against a local fake AI server. It covers retries and their waits,
 * how each status and body shape becomes an answer or an LLMError sentence, JSON extraction with
 * its one follow-up ask, model repair, usage reporting, ping and model listing. It also covers the
 * free helpers extract_json, pick_model, price_for, cost_for and clip. Tests swap the client's
 * sleep for a recorder so retry waits can be checked without time passing, script replies on the
 * fake in order, then read back what the fake received. The last group builds clients from
 * settings and registers with a fake cloud.
 */
#include "quillmere/ai/llm.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stop_token>

#include "quillmere/base/stop.h"

#include "quillmere/settings/settings.h"
#include "tests/fakes/fake_ai.h"
#include "tests/support/test_support.h"

namespace quillmere::ai {
namespace {

using namespace std::chrono_literals;
using testing::FakeAiServer;
using testing::FakeReply;
using testing::llm_fixture;

// The chat path the fake serves, used where a test sets its own handler.
constexpr const char* CHAT = "/v1/chat/completions";

// A client of the fake engine whose waits are recorded instead of slept.
class LLMTest : public ::testing::Test {
 protected:
  // Each client records its sleeps into waits_, so a test can read the waits without sleeping.
  LLM client(const std::string& model = "model-a") {
    LLM c(ai_.base_url(), "sk-test", model);
    c.sleep = [this](std::chrono::milliseconds d) { waits_.push_back(d); };
    return c;
  }

  FakeAiServer ai_;
  std::vector<std::chrono::milliseconds> waits_;
};

Messages hello() { return {{"user", "Hello"}}; }

// Returns the LLMError text, or "(no error)" when the call returned normally. When quota is given,
// it receives the error's quota flag. Exceptions of other types pass through.
std::string error_of(const std::function<void()>& call, bool* quota = nullptr) {
  try {
    call();
  } catch (const LLMError& e) {
    if (quota) *quota = e.quota();
    return e.what();
  }
  return "(no error)";
}

// Serves body with the given status as application/json.
FakeReply status_reply(int status, const std::string& body) { return FakeReply::text(body, status, "application/json"); }

TEST_F(LLMTest, RetryRulesWaitAndFailAsTold) {
  QUILLMERE_NEEDS_SHARED_FIXTURES();
  struct Case {
    const char* name;
    std::vector<FakeReply> replies;
    bool json_mode;
    std::vector<std::chrono::milliseconds> waits;
    std::string outcome;  // the reply text, or the error sentence (prefix)
    size_t requests;
    bool quota = false;
  };
  auto ok = FakeReply::json(FakeAiServer::completion("fine"));
  std::string rate = "Rate limited by the AI provider (429). Waited and retried.";
  // One scripted reply answers every later attempt, so a single 429 yields three requests. 429s
  // wait 3, 6 and 9 s and non-JSON replies 1.5, 3 and 4.5 s, with one wait after each failed
  // attempt, the last included. 401, 403, 402, a 500 outside JSON mode and a redirect fail on the
  // first request. A 500 in JSON mode is sent once more without response_format. Quota bodies set
  // quota.
  std::vector<Case> cases = {
      {"three 429s wait 3, 6, 9 s", {status_reply(429, "{}")}, false, {3s, 6s, 9s}, "AI request failed: " + rate, 3},
      {"429 then success", {status_reply(429, "{}"), ok}, false, {3s}, "fine", 2},
      {"non-JSON replies back off 1.5, 3, 4.5 s",
       {FakeReply::text("<html>busy</html>", 200, "text/html")},
       false,
       {1500ms, 3000ms, 4500ms},
       "AI request failed: ",
       3},
      {"reply without choices, then success", {FakeReply::json({{"id", "x"}}), ok}, false, {1500ms}, "fine", 2},
      {"empty choices fail at once", {FakeReply::json({{"choices", Json::array()}})}, false, {}, "AI request failed:", 1},
      {"500 fails at once", {status_reply(500, "boom")}, false, {}, "AI provider error 500: boom", 1},
      {"500 in JSON mode drops response_format once", {status_reply(500, "no json mode"), ok}, true, {}, "fine", 2},
      {"500 twice in JSON mode", {status_reply(500, "boom")}, true, {}, "AI provider error 500: boom", 2},
      {"401 rejects the key", {status_reply(401, "{}")}, false, {}, "The AI provider rejected the key.", 1},
      {"403 rejects the key", {status_reply(403, "{}")}, true, {}, "The AI provider rejected the key.", 1},
      {"402 with the provider's message",
       {status_reply(402, R"({"error":{"message":"Insufficient credits.","code":402}})")},
       false, {}, "Insufficient credits.", 1, true},
      {"402 without a message", {status_reply(402, "")}, false, {}, "Your AI credits for this month are used up.", 1,
       true},
      {"429 insufficient_quota is a quota stop", {FakeReply::from_fixture(llm_fixture("openai/error_429_insufficient_quota"))},
       false, {}, "You exceeded your current quota", 1, true},
      {"429 RESOURCE_EXHAUSTED is a quota stop",
       {status_reply(429, R"([{"error":{"code":429,"message":"Quota exceeded.","status":"RESOURCE_EXHAUSTED"}}])")},
       false, {}, "Quota exceeded.", 1, true},
      {"redirects are not followed", {[] {
         auto r = FakeReply::text("", 307);
         r.headers = {{"Location", "http://127.0.0.1:1/steal"}};
         return r;
       }()},
       false, {}, "AI provider error 307", 1},
  };
  for (const auto& c : cases) {
    FakeAiServer ai;
    for (const auto& r : c.replies) ai.chat(r);
    LLM llm(ai.base_url(), "sk", "model-a");
    std::vector<std::chrono::milliseconds> waits;
    llm.sleep = [&](std::chrono::milliseconds d) { waits.push_back(d); };
    std::string got;
    bool quota = false;
    // The arguments are the messages, the temperature, max_tokens (0 sends none) and JSON mode.
    std::string err = error_of([&] { got = llm.chat(hello(), 0.3, 0, c.json_mode); }, &quota);
    std::string outcome = err == "(no error)" ? got : err;
    // The outcome only has to start with the expected text.
    EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << c.name << ": " << outcome;
    EXPECT_EQ(waits, c.waits) << c.name;
    EXPECT_EQ(ai.chats().size(), c.requests) << c.name;
    EXPECT_EQ(quota, c.quota) << c.name;
  }
}

TEST_F(LLMTest, AWaitBeforeAnotherAttemptIsToldWithItsSeconds) {
  // Builds a 429 reply, with a Retry-After header only when a value is given.
  auto busy = [](std::string retry_after) {
    auto r = status_reply(429, "{}");
    if (!retry_after.empty()) r.headers = {{"Retry-After", retry_after}};
    return r;
  };
  auto ok = FakeReply::json(FakeAiServer::completion("fine"));
  struct Case {
    const char* name;
    std::vector<FakeReply> replies;
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::string> told;
  };
  // Retry-After is honoured up to a cap of 30 s, and an unreadable value falls back to 3 s. The
  // 1500 ms wait after a non-JSON reply is announced as 2 s. After the third failed attempt the
  // client still waits but announces nothing, since no attempt follows.
  std::vector<Case> cases = {
      {"Retry-After is waited", {busy("6"), ok}, {6s}, {"The AI service is busy; trying again in 6 s\u2026"}},
      {"no Retry-After waits 3 s", {busy(""), ok}, {3s}, {"The AI service is busy; trying again in 3 s\u2026"}},
      {"a long Retry-After is held to 30 s", {busy("120"), ok}, {30s},
       {"The AI service is busy; trying again in 30 s\u2026"}},
      {"an unreadable Retry-After waits 3 s", {busy("soon"), ok}, {3s},
       {"The AI service is busy; trying again in 3 s\u2026"}},
      {"a reply that is not JSON", {FakeReply::text("<html>busy</html>", 200, "text/html"), ok}, {1500ms},
       {"The AI service didn't answer properly; trying again in 2 s\u2026"}},
      {"the wait after the last attempt promises nothing",
       {busy("4")},
       {4s, 4s, 4s},
       {"The AI service is busy; trying again in 4 s\u2026", "The AI service is busy; trying again in 4 s\u2026"}},
  };
  for (const auto& c : cases) {
    FakeAiServer ai;
    for (const auto& r : c.replies) ai.chat(r);
    LLM llm(ai.base_url(), "sk", "model-a");
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::string> told;
    llm.sleep = [&](std::chrono::milliseconds d) { waits.push_back(d); };
    // on_wait receives each line announced before a wait.
    llm.on_wait = [&](const std::string& line) { told.push_back(line); };
    // The error itself is ignored; only the waits and the lines are checked.
    error_of([&] { llm.chat(hello()); });
    EXPECT_EQ(waits, c.waits) << c.name;
    EXPECT_EQ(told, c.told) << c.name;
  }
}

TEST_F(LLMTest, AnEngineThatNeverAnswersIsGivenUpWithinTheCallsBounds) {
  struct Case {
    const char* name;
    CallLimits limits;
    size_t max_requests;
  } cases[] = {
      {"one deadline across the retries", {.deadline = 1500ms, .stall = 30s}, 2},
      {"a stall ends each attempt", {.deadline = 60s, .stall = 300ms}, 3},
  };
  // With a 1.5 s deadline over all attempts, at most two requests fit. With a 300 ms stall, each
  // attempt ends quickly and all three attempts can run.
  for (const auto& c : cases) {
    FakeAiServer ai;
    // The fake never answers any chat.
    ai.chat(FakeReply::silent());
    LLM llm(ai.base_url(), "sk", "model-a");
    llm.limits = c.limits;
    // Waits are skipped, so only the deadline and the stall limit the time.
    llm.sleep = [](std::chrono::milliseconds) {};
    auto began = std::chrono::steady_clock::now();
    bool transport = false;
    std::string err;
    try {
      llm.chat(hello());
    } catch (const LLMError& e) {
      err = e.what();
      transport = e.transport();
    }
    EXPECT_EQ(err.rfind("AI request failed: ", 0), 0u) << c.name << ": " << err;
    // Timeouts count as transport errors.
    EXPECT_TRUE(transport) << c.name;
    EXPECT_GE(ai.chats().size(), 1u) << c.name;
    EXPECT_LE(ai.chats().size(), c.max_requests) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 40s) << c.name;
  }
}

TEST_F(LLMTest, PermanentFailuresAreNotRetried) {
  struct Case {
    const char* name;
    std::string base_url;
    std::string key;
  } cases[] = {
      {"a key with a line break", "", "sk-one\r\nX-Other: 1"},
      {"an address that is not http", "ftp://127.0.0.1:1/v1", "sk"},
  };
  // A key with a line break cannot go into a header, and an ftp address is not http. Both fail
  // before any request, with no wait and without echoing the key.
  for (const auto& c : cases) {
    FakeAiServer ai;
    ai.reply("fine");
    // An empty base_url in a case means the fake's own address.
    LLM llm(c.base_url.empty() ? ai.base_url() : c.base_url, c.key, "model-a");
    std::vector<std::chrono::milliseconds> waits;
    llm.sleep = [&](std::chrono::milliseconds d) { waits.push_back(d); };
    bool transport = true;
    std::string err;
    try {
      llm.chat(hello());
    } catch (const LLMError& e) {
      err = e.what();
      transport = e.transport();
    }
    EXPECT_EQ(err.rfind("The AI engine's address or key can't be used", 0), 0u) << c.name << ": " << err;
    EXPECT_EQ(err.find("sk-one"), std::string::npos) << c.name;
    EXPECT_FALSE(transport) << c.name;
    EXPECT_TRUE(waits.empty()) << c.name;
    EXPECT_TRUE(ai.chats().empty()) << c.name;
  }
}

TEST_F(LLMTest, AStoppedJobEndsItsCallWithoutRetrying) {
  std::stop_source stop;
  // The handler requests the stop as the request arrives and never answers, so only the stop can
  // end the call.
  ai_.on("POST", CHAT, [&](const testing::LoggedRequest&) {
    stop.request_stop();
    return FakeReply::silent();
  });
  LLM llm = client();
  auto began = std::chrono::steady_clock::now();
  // StopScope ties the token to the chat made inside it.
  base::StopScope scope(stop.get_token());
  std::string err = error_of([&] { llm.chat(hello()); });
  EXPECT_EQ(err, "The AI request was stopped: Quillmere is stopping.");
  // One request and no waits, so a stopped call is not retried.
  EXPECT_EQ(ai_.chats().size(), 1u);
  EXPECT_TRUE(waits_.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
}

TEST_F(LLMTest, JsonModeDropLeavesOutResponseFormatAfterTheFirstAttempt) {
  // A 400 that names response_format makes the client try once more without it.
  ai_.chat(status_reply(400, R"({"error":{"message":"response_format is not supported"}})"));
  ai_.reply(R"({"a": 1})");
  EXPECT_EQ(client().chat(hello(), 0.3, 0, true), R"({"a": 1})");
  auto sent = ai_.chats();
  ASSERT_EQ(sent.size(), 2u);
  // The first request carried JSON mode as a json_object response_format.
  EXPECT_EQ(sent[0].body["response_format"], Json({{"type", "json_object"}}));
  EXPECT_FALSE(sent[1].body.contains("response_format"));
}

TEST_F(LLMTest, RetiredModelIsRepairedOnceUsingUpAnAttempt) {
  QUILLMERE_NEEDS_SHARED_FIXTURES();
  struct Case {
    const char* name;
    FakeReply retired;
    bool json_mode;
  };
  std::vector<Case> cases = {
      {"404 naming the model", FakeReply::from_fixture(llm_fixture("openai/error_404_model_not_found")), false},
      {"ollama's 404", FakeReply::from_fixture(llm_fixture("ollama/error_404_model_not_pulled")), false},
      {"400 decommissioned, before the JSON-mode drop",
       status_reply(400, R"({"error":{"message":"The model `llama3-70b` has been decommissioned.","code":"model_decommissioned"}})"),
       true},
  };
  for (const auto& c : cases) {
    FakeAiServer ai;
    // The first listed id is a speech model, and the repair falls on the last id, matching the
    // choice PickModel shows for this list.
    ai.models({"whisper-large-v3", "llama-3.1-8b-instant", "openai/gpt-oss-120b"});
    // Replies in order: the retired answer, the answer after repair, then the retired answer again
    // for the second call.
    ai.chat(c.retired).reply("after repair").chat(c.retired);
    LLM llm(ai.base_url(), "sk", "old-model");
    llm.sleep = [](std::chrono::milliseconds) {};
    // The repair keeps JSON mode, shown by response_format still being on the second request.
    EXPECT_EQ(llm.chat(hello(), 0.3, 0, c.json_mode), "after repair") << c.name;
    EXPECT_EQ(llm.repaired_to(), "openai/gpt-oss-120b") << c.name;
    EXPECT_EQ(llm.model(), "openai/gpt-oss-120b") << c.name;
    auto sent = ai.chats();
    ASSERT_EQ(sent.size(), 2u) << c.name;
    EXPECT_EQ(sent[1].body["model"], "openai/gpt-oss-120b") << c.name;
    EXPECT_EQ(sent[1].body.contains("response_format"), c.json_mode) << c.name;
    // A second retirement is not repaired again.
    std::string err = error_of([&] { llm.chat(hello()); });
    EXPECT_EQ(err.rfind("AI provider error", 0), 0u) << c.name << ": " << err;
  }

  // The repair takes the only attempt a client without retries has.
  FakeAiServer ai;
  ai.models({"llama-3.3-70b-versatile"});
  ai.chat(FakeReply::from_fixture(llm_fixture("groq/error_404_model_not_found"))).reply("late");
  LLM llm(ai.base_url(), "sk", "old-model");
  // With 0 retries, the retired reply uses up the only attempt, so the repaired request is never
  // sent.
  std::string err = error_of([&] { llm.chat(hello(), 0.3, 0, false, 0); });
  EXPECT_EQ(err.rfind("AI request failed: ", 0), 0u) << err;
  EXPECT_EQ(ai.chats().size(), 1u);

  // No replacement offered.
  FakeAiServer bare;
  bare.chat(FakeReply::from_fixture(llm_fixture("openai/error_404_model_not_found")));
  // No models are scripted on this fake, so the lookup offers no replacement.
  LLM stuck(bare.base_url(), "sk", "gone-model");
  EXPECT_EQ(error_of([&] { stuck.chat(hello()); }),
            "The model 'gone-model' no longer exists at this provider, and it didn't offer a replacement. Open "
            "Settings \u2192 AI engine and pick another.");
}

TEST_F(LLMTest, RequestCarriesTheFieldsAndHeadersAndNoSourceOutsideTheCloud) {
  ai_.reply("ok");
  LLM llm = client();
  llm.extra_headers = {{"X-Title", "Quillmere"}};
  llm.cloud_base = ai_.root();  // the hosted service, same scheme, host and port
  // This call sends max_tokens 64, JSON mode, a retry count of 2 and a source, while cloud_base
  // shares the fake's origin.
  llm.chat(hello(), 0.5, 64, true, 2, "canvas");
  // A cloud_base on another origin leaves the source out. A trailing slash still matches the
  // fake's origin, but an empty source sends none.
  llm.cloud_base = "http://127.0.0.1:1";
  llm.chat(hello(), 0.5, 0, false, 2, "canvas");
  llm.cloud_base = ai_.root() + "/";
  llm.chat(hello(), 0.5, 0, false, 2, "");
  auto sent = ai_.chats();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-test");
  EXPECT_EQ(sent[0].header("x-title"), "Quillmere");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].body["model"], "model-a");
  EXPECT_EQ(sent[0].body["messages"], Json::parse(R"([{"role":"user","content":"Hello"}])"));
  EXPECT_EQ(sent[0].body["temperature"], 0.5);
  EXPECT_EQ(sent[0].body["max_tokens"], 64);
  EXPECT_EQ(sent[0].body["source"], "canvas");
  // max_tokens 0 and JSON mode off leave those fields out.
  EXPECT_FALSE(sent[1].body.contains("source"));
  EXPECT_FALSE(sent[1].body.contains("max_tokens"));
  EXPECT_FALSE(sent[1].body.contains("response_format"));
  EXPECT_FALSE(sent[2].body.contains("source"));
  // No key, no Authorization header.
  LLM keyless(ai_.base_url() + "/", "", "m");
  keyless.chat(hello());
  EXPECT_EQ(ai_.chats().back().header("authorization"), "");
}

TEST_F(LLMTest, RecordedProviderAnswersAreRead) {
  {
    // Hand-made in llama.cpp's documented shape: a prompt longer than the context.
    FakeAiServer ai;
    ai.chat(status_reply(400, R"({"error":{"code":400,"message":"the request exceeds the available context size, )"
                              R"(try increasing it","type":"exceed_context_size_error","n_prompt_tokens":9000,)"
                              R"("n_ctx":4096}})"));
    LLM llm(ai.base_url(), "sk", "model-a");
    llm.sleep = [](std::chrono::milliseconds) {};
    std::string err = error_of([&] { llm.chat(hello()); });
    // A context-size 400 ends as a provider error with the status in its sentence.
    EXPECT_EQ(err.rfind("AI provider error 400: ", 0), 0u) << err;
  }

  QUILLMERE_NEEDS_SHARED_FIXTURES();
  struct Case {
    const char* fixture;
    std::string outcome;  // reply text, or the start of the error sentence
  };
  // Reasoning fields never reach the answer, and 402 bodies give the provider's own sentence. The
  // 503s and the tool-use 400 are provider errors. The 429s end, after the retries, in the
  // rate-limited sentence.
  std::vector<Case> cases = {
      {"openai/chat_ok", "The capital of France is Paris."},
      {"openai/json_mode", "{"},
      {"groq/chat_ok", "The capital of France is Paris."},
      {"groq/json_mode", R"({"city":"Mexico City","country":"Mexico"})"},
      {"deepseek/chat_ok", "4"},
      {"deepseek/odd_reasoning_content", "4"},
      {"deepseek/json_mode", "{\n  \"result\": 8\n}"},
      {"ollama/chat_ok", "The answer to **2 + 2** is **4**."},
      {"ollama/json_mode", R"({"result": 8})"},
      {"gemini/chat_ok", "The current time is Noon."},
      {"openai/error_401_invalid_key", "The AI provider rejected the key."},
      {"openrouter/error_401_missing_auth", "The AI provider rejected the key."},
      {"others/mistral_error_401_detail", "The AI provider rejected the key."},
      {"others/perplexity_error_401", "The AI provider rejected the key."},
      {"deepseek/error_401_invalid_key", "The AI provider rejected the key."},
      {"openrouter/error_402_insufficient_credits", "Insufficient credits."},
      {"deepseek/error_402_insufficient_balance", "Insufficient Balance"},
      {"openai/error_503_overloaded", "AI provider error 503: "},
      {"llamacpp/error_503_loading_model", "AI provider error 503: "},
      {"groq/odd_400_tool_use_failed", "AI provider error 400: "},
      {"groq/error_429_tpm", "AI request failed: Rate limited"},
      {"openrouter/error_429_upstream_rate_limited", "AI request failed: Rate limited"},
      {"others/azure_error_429_retry_after", "AI request failed: Rate limited"},
  };
  for (const auto& c : cases) {
    FakeAiServer ai;
    ai.chat(FakeReply::from_fixture(llm_fixture(c.fixture)));
    LLM llm(ai.base_url(), "sk", "model-a");
    // A no-op sleep keeps the 429 retries from costing time.
    llm.sleep = [](std::chrono::milliseconds) {};
    std::string got;
    std::string err = error_of([&] { got = llm.chat(hello()); });
    std::string outcome = err == "(no error)" ? got : err;
    EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << c.fixture << ": " << outcome;
  }
}

TEST_F(LLMTest, OddReplyShapesGiveTheAnswerTextOnly) {
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  };
  // Bodies are served as text/plain yet read as JSON after any leading blank lines. Null content
  // gives an empty answer, even with a refusal or tool calls beside it. Text parts are joined and
  // other parts skipped, reasoning fields are ignored, and a completion-style text field is read.
  std::vector<Case> cases = {
      {"blank lines before the JSON", "\n\n  \r\n" + FakeAiServer::completion("hi").dump(), "hi"},
      {"null content with a refusal",
       R"({"choices":[{"message":{"role":"assistant","content":null,"refusal":"I can't help with that."}}]})", ""},
      {"null content with tool calls",
       R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"t","function":{"name":"f"}}]}}]})", ""},
      {"content as parts",
       R"({"choices":[{"message":{"content":[{"type":"text","text":"Hello "},{"type":"image_url","image_url":{}},{"type":"text","text":"there"}]}}]})",
       "Hello there"},
      {"reasoning beside content is not the answer",
       R"({"choices":[{"message":{"content":"42","reasoning_content":"think","reasoning":"think more"}}]})", "42"},
      {"reasoning without content is not the answer",
       R"({"choices":[{"message":{"content":"","reasoning":"secret thoughts"}}]})", ""},
      {"completion-style text", R"({"choices":[{"text":"old style"}]})", "old style"},
  };
  for (const auto& c : cases) {
    FakeAiServer ai;
    ai.chat(FakeReply::text(c.body, 200, "text/plain"));
    LLM llm(ai.base_url(), "", "m");
    EXPECT_EQ(llm.chat(hello()), c.text) << c.name;
  }
  // Error bodies in every shape, served as text/html, still give the status sentence.
  std::vector<std::pair<std::string, std::string>> errors = {
      {R"({"error":"plain string quota"})", "plain string quota"},
      {R"({"detail":"Payment required"})", "Payment required"},
      {R"({"object":"error","message":"No money left","code":40200})", "No money left"},
      {R"([{"error":{"message":"Wrapped in a list"}}])", "Wrapped in a list"},
      {"\n\n" R"({"error":{"message":"After blank lines"}})", "After blank lines"},
  };
  // The message is found under error as a string or an object, under detail, at the top level, or
  // inside a list, and each 402 sets quota.
  for (const auto& [body, said] : errors) {
    FakeAiServer ai;
    ai.chat(FakeReply::text(body, 402, "text/html"));
    LLM llm(ai.base_url(), "", "m");
    bool quota = false;
    EXPECT_EQ(error_of([&] { llm.chat(hello()); }, &quota), said) << body;
    EXPECT_TRUE(quota) << body;
  }
}

TEST_F(LLMTest, NotConfiguredFailsWithoutARequest) {
  // An empty model name means no engine is set up.
  LLM no_model(ai_.base_url(), "sk", "");
  EXPECT_EQ(error_of([&] { no_model.chat(hello()); }),
            "No AI engine configured. Open Settings \u2192 AI engine and pick a preset.");
  auto p = no_model.ping();
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.message, "No AI engine configured. Open Settings \u2192 AI engine.");
  // Neither chat nor ping sent anything to the fake.
  EXPECT_TRUE(ai_.requests().empty());
}

TEST_F(LLMTest, UsageIsReportedForTheRequestedModel) {
  std::mutex mu;
  std::vector<std::tuple<std::string, long long, long long>> seen;
  LLM llm = client("asked-model");
  llm.usage_sink = [&](const std::string& m, long long in, long long out) {
    std::lock_guard lock(mu);
    seen.emplace_back(m, in, out);
  };
  // The first reply reports 120 prompt and 30 completion tokens.
  ai_.reply("one", 120, 30);
  ai_.chat(FakeReply::json({{"choices", Json::array({{{"message", {{"content", "no usage"}}}}})}}));
  ai_.chat(FakeReply::json({{"choices", Json::array({{{"message", {{"content", "floats"}}}}})},
                            {"usage", {{"prompt_tokens", 12.9}, {"queue_time", 0.1}}}}));
  EXPECT_EQ(llm.chat(hello()), "one");
  EXPECT_EQ(llm.chat(hello()), "no usage");
  EXPECT_EQ(llm.chat(hello()), "floats");
  using Row = std::tuple<std::string, long long, long long>;
  // The reply without usage reports nothing. 12.9 prompt tokens count as 12 and the missing
  // completion count as 0. Each row names the model that was asked for.
  EXPECT_EQ(seen, (std::vector<Row>{{"asked-model", 120, 30}, {"asked-model", 12, 0}}));

  // A sink that throws does not fail the chat.
  llm.usage_sink = [](const std::string&, long long, long long) { throw std::runtime_error("disk full"); };
  ai_.always("POST", CHAT, FakeReply::json(FakeAiServer::completion("still fine")));
  EXPECT_EQ(llm.chat(hello()), "still fine");
}

TEST_F(LLMTest, TokenCountsThatAreNotCountsAddNothing) {
  struct Case {
    const char* name;
    Json usage;
    long long in, out;
  } cases[] = {
      {"negative counts", {{"prompt_tokens", -5000}, {"completion_tokens", -1}}, 0, 0},
      {"one negative", {{"prompt_tokens", 40}, {"completion_tokens", -7}}, 40, 0},
      {"texts", {{"prompt_tokens", "40"}, {"completion_tokens", "many"}}, 0, 0},
      {"beyond any call", {{"prompt_tokens", 9'000'000'000'000LL}, {"completion_tokens", 3}}, 0, 3},
      {"a list", {{"prompt_tokens", Json::array({1})}, {"completion_tokens", 2}}, 0, 2},
  };
  // Each count is judged on its own. Negatives, text, lists and the oversized count become 0,
  // while a valid partner count still goes through.
  for (const auto& c : cases) {
    FakeAiServer ai;
    ai.chat(FakeReply::json({{"choices", Json::array({{{"message", {{"content", "ok"}}}}})}, {"usage", c.usage}}));
    LLM llm(ai.base_url(), "sk", "m");
    std::vector<std::pair<long long, long long>> seen;
    llm.usage_sink = [&](const std::string&, long long in, long long out) { seen.emplace_back(in, out); };
    EXPECT_EQ(llm.chat(hello()), "ok") << c.name;
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0], std::make_pair(c.in, c.out)) << c.name;
  }
}

TEST_F(LLMTest, DeeplyNestedRepliesFailCleanly) {
  // 100000 open brackets, used to check that deep nesting ends in the expected error sentence.
  const std::string deep(100'000, '[');
  const std::string deep_object = "{\"a\": " + deep;
  const std::string closed = "{\"a\": " + deep + std::string(100'000, ']') + "}";
  struct Case {
    const char* name;
    FakeReply reply;
    bool json;
    std::string error;  // prefix
  } cases[] = {
      {"an error body of brackets", FakeReply::text(deep, 500, "application/json"), false, "AI provider error 500: [[["},
      {"a quota body of brackets", FakeReply::text(deep + std::string(100'000, ']'), 402, "application/json"), false,
       "Your AI credits for this month are used up."},
      {"a whole reply of brackets", FakeReply::text(deep, 200, "application/json"), false,
       "AI request failed: the AI provider sent a reply that is not JSON"},
      {"a closed deep object as the model's JSON", FakeReply::json(FakeAiServer::completion(closed)), true,
       "The AI didn't return usable JSON."},
      {"an open deep object as the model's JSON", FakeReply::json(FakeAiServer::completion(deep_object)), true,
       "The AI didn't return usable JSON."},
  };
  // The raw body starts the 500 sentence, and a 402 without a message gives the default quota
  // sentence. A 200 that can't be parsed is a not-JSON failure, and deep content passed to json()
  // is unusable JSON.
  for (const auto& c : cases) {
    FakeAiServer ai;
    // always answers every attempt with the same body.
    ai.always("POST", CHAT, c.reply);
    LLM llm(ai.base_url(), "sk", "m");
    llm.sleep = [](std::chrono::milliseconds) {};
    std::string err = error_of([&] {
      if (c.json) {
        llm.json(hello());
      } else {
        llm.chat(hello());
      }
    });
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << c.name << ": " << err.substr(0, 80);
  }
  // extract_json finds nothing in the deep object, whether bare or inside a fence.
  EXPECT_FALSE(extract_json(closed).has_value());
  EXPECT_FALSE(extract_json("```json\n" + closed + "\n```").has_value());
}

TEST_F(LLMTest, AnEchoedKeyNeverReachesTheErrorText) {
  const std::string key = "sk-live-0123456789abcdef";
  struct Case {
    const char* name;
    FakeReply reply;
    std::string error;
  } cases[] = {
      {"400 echoing the key", FakeReply::text("bad request for key " + key + " (" + key + ")", 400),
       "AI provider error 400: bad request for key [key removed] ([key removed])"},
      {"the key across the 300-character cut", FakeReply::text(std::string(290, 'x') + key, 500),
       "AI provider error 500: " + std::string(290, 'x') + "[key remov"},
      {"402 naming the key", FakeReply::json({{"error", {{"message", "No credit left on " + key}}}}, 402),
       "No credit left on [key removed]"},
  };
  // Each copy of the key becomes [key removed] before the 300-character cut. 290 x's plus the
  // 13-character marker make 303, cut to 300 ends in [key remov, so no part of the key is left.
  for (const auto& c : cases) {
    FakeAiServer ai;
    ai.always("POST", CHAT, c.reply);
    LLM llm(ai.base_url(), key, "m");
    std::string err = error_of([&] { llm.chat(hello()); });
    EXPECT_EQ(err, c.error) << c.name;
    EXPECT_EQ(err.find("0123456789abcdef"), std::string::npos) << c.name;
    // ping's message leaves the key out as well.
    EXPECT_EQ(llm.ping().message.find("0123456789abcdef"), std::string::npos) << c.name;
  }
}

TEST_F(LLMTest, JsonFindsTheObjectOrAsksOnceMore) {
  // The fenced reply has trailing commas and a long dash in its title.
  ai_.reply("Here you go:\n```json\n{\"title\": \"Cells \u2014 the basics\", \"items\": [1, 2,],}\n```");
  Json got = client().json(hello());
  // The commas are dropped and the long dash becomes a plain hyphen, with no second request.
  EXPECT_EQ(got, Json::parse(R"({"title": "Cells - the basics", "items": [1, 2]})"));
  EXPECT_EQ(ai_.chats().size(), 1u);

  FakeAiServer prose;
  // Two prose replies, one for the first ask and one for the follow-up.
  prose.reply("I think the answer is cells.").reply("Still just prose.");
  LLM llm(prose.base_url(), "sk", "m");
  EXPECT_EQ(error_of([&] { llm.json(hello(), 0.2, 300); }),
            "The AI didn't return usable JSON. Try a bigger model (e.g. 70B on Groq) or re-run.");
  auto sent = prose.chats();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body["response_format"]["type"], "json_object");
  // The follow-up goes at temperature 0, keeps max_tokens and drops response_format. Its messages
  // are the original ones plus the assistant's prose and a correction.
  EXPECT_EQ(sent[1].body["temperature"], 0.0);
  EXPECT_EQ(sent[1].body["max_tokens"], 300);
  EXPECT_FALSE(sent[1].body.contains("response_format"));
  Json follow = sent[1].body["messages"];
  ASSERT_EQ(follow.size(), 3u);
  EXPECT_EQ(follow[1], Json({{"role", "assistant"}, {"content", "I think the answer is cells."}}));
  EXPECT_EQ(follow[2]["content"], "That wasn't valid JSON. Reply with ONLY the JSON object, no prose, no code fences.");
}

TEST(ExtractJson, CandidatesInOrder) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<Json> want;
  };
  // A fenced block, with or without the word json, wins over the whole text, and the braces inside
  // the prose come after. Trailing commas are removed. A top-level list is never returned, though
  // an object inside one is found by its braces. An unclosed fence falls back to the braces.
  std::vector<Case> cases = {
      {"empty", "", std::nullopt},
      {"plain object", R"({"a": 1})", Json{{"a", 1}}},
      {"fence wins over the whole text", "{\"outer\": 1}\n```json\n{\"inner\": 2}\n```", Json{{"inner", 2}}},
      {"fence without the word json", "```\n {\"a\": 1} \n```", Json{{"a", 1}}},
      {"fence across lines with trailing comma", "Sure:\n```json\n{\n \"a\": [1, 2, ],\n}\n```\nDone.",
       Json::parse(R"({"a": [1, 2]})")},
      {"prose around braces", "Answer: {\"a\": {\"b\": 2}} hope it helps", Json::parse(R"({"a": {"b": 2}})")},
      {"a list is passed over", "[1, 2, 3]", std::nullopt},
      {"a list around an object is passed over, then the braces", "[{\"a\": 1}]", Json{{"a", 1}}},
      {"prose only", "No JSON here.", std::nullopt},
      {"unterminated fence falls back to the braces", "```json\n{\"a\": 1}", Json{{"a", 1}}},
      {"closing brace before the opening one", "} nothing {", std::nullopt},
      {"broken JSON", "{\"a\": }", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_json(c.text), c.want) << c.name;
}

TEST(PickModel, DenyAndPreferenceLists) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::optional<std::string> preferred;
    std::optional<std::string> want;
  };
  // Denied ids such as speech, embedding, TTS and guard models are skipped, compared in lower
  // case. A preferred id is taken only on an exact match that is not denied. Otherwise a fixed
  // preference ranks ids above the provider's order, with flash-lite ahead of flash, and an empty
  // id is passed over.
  std::vector<Case> cases = {
      {"preference order over provider order", {"whisper-large-v3", "llama-3.1-8b-instant", "openai/gpt-oss-120b"},
       std::nullopt, "openai/gpt-oss-120b"},
      {"only denied models", {"text-embedding-3-small", "nomic-embed-text"}, std::nullopt, std::nullopt},
      {"deny compares lower-case", {"Llama-Guard-4-12B", "PlayAI-TTS", "mixtral"}, std::nullopt, "mixtral"},
      {"preferred id when usable", {"qwen-2.5", "my-model"}, "my-model", "my-model"},
      {"preferred id that is denied is passed over", {"whisper-1", "glm-4"}, "whisper-1", "glm-4"},
      {"preferred must match exactly", {"qwen-2.5", "my-model-v2"}, "my-model", "qwen-2.5"},
      {"first usable when nothing is preferred", {"", "zeta", "alpha"}, std::nullopt, "zeta"},
      {"flash-lite before flash", {"gemini-1.5-flash", "gemini-2.0-flash-lite"}, std::nullopt, "gemini-2.0-flash-lite"},
      {"none", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_model(c.ids, c.preferred), c.want) << c.name;
}

TEST(PriceFor, FirstMatchingRow) {
  struct Case {
    std::string model;
    double in, out;
  };
  // Names are matched in lower case and a models/ prefix is allowed. The first matching row wins,
  // which keeps flash-lite from taking the flash price. An unknown or empty name gets 0.2 in and
  // 0.8 out.
  std::vector<Case> cases = {
      {"gemini-2.0-flash-lite", 0.25, 1.5},
      {"models/Gemini-2.0-Flash", 0.1, 0.4},
      {"gemini-2.5-flash", 0.75, 3.75},
      {"openai/gpt-oss-120b", 0.15, 0.6},
      {"gpt-oss-20b", 0.075, 0.3},
      {"llama-3.1-8b-instant", 0.05, 0.08},
      {"deepseek-chat", 0.15, 0.6},
      {"hermes3", 0.2, 0.8},
      {"", 0.2, 0.8},
  };
  for (const auto& c : cases) EXPECT_EQ(price_for(c.model), std::make_pair(c.in, c.out)) << c.model;
  // Prices are per million tokens: 2 million in at 0.075 is 0.15, and 1 million out at 0.3 is 0.3,
  // for 0.45 in all.
  EXPECT_DOUBLE_EQ(cost_for("gpt-oss-20b", 2'000'000, 1'000'000), 0.45);
}

TEST(Clip, KeepsHeadAndTailByCharacters) {
  const std::string marker = "\n\n[... middle trimmed for length ...]\n\n";
  struct Case {
    const char* name;
    std::string text;
    long long max;
    std::string want;
  };
  std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  std::string accents;
  for (int i = 0; i < 20; ++i) accents += "\u00e9";  // 20 characters, 40 bytes
  // Texts within max pass unchanged. Longer ones keep a head and a tail around the marker, so 30
  // characters cut to 10 keep 7 and 3. Counting is by character, so 20 two-byte characters fit a
  // max of 20. The marker is not counted against max, and a max of 0 leaves only the marker.
  std::vector<Case> cases = {
      {"short text unchanged", "hello", 10, "hello"},
      {"exactly the maximum", "0123456789", 10, "0123456789"},
      {"empty", "", 10, ""},
      {"30 to 10 keeps 7 and 3", thirty, 10, "abcdefg" + marker + "123"},
      {"counts characters, not bytes", accents, 20, accents},
      {"cuts between characters", accents, 10, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9" + marker + "\u00e9\u00e9\u00e9"},
      {"zero keeps nothing but the marker", "abc", 0, marker},
  };
  for (const auto& c : cases) EXPECT_EQ(clip(c.text, c.max), c.want) << c.name;
}

TEST_F(LLMTest, PingChecksTheModelListThenAChat) {
  struct Case {
    const char* name;
    std::vector<FakeReply> models;
    std::vector<FakeReply> chats;
    bool ok;
    std::string message;
  };
  // Wraps ids in a data list, as a model-list reply.
  auto list = [](Json ids) {
    Json data = Json::array();
    for (auto& id : ids) data.push_back({{"id", id}});
    return FakeReply::json({{"data", data}});
  };
  // A model counts as listed when its name appears inside an id, and an empty list gives a plain
  // Connected. A failed list (a 404, an error object or null data) falls back to a short chat,
  // whose reply is trimmed and cut to 40 characters: OK plus 37 marks. A failed chat makes ping
  // not ok.
  std::vector<Case> cases = {
      {"model listed", {list({"model-a", "other"})}, {}, true, "Connected. 2 model(s) available."},
      {"model is part of a listed id", {list({"org/model-a:latest"})}, {}, true, "Connected. 1 model(s) available."},
      {"model not listed",
       {list({"x", "y", "z"})},
       {},
       true,
       "Connected. Note: 'model-a' isn't in the model list (3 models found) - double-check the name."},
      {"empty list", {list(Json::array())}, {}, true, "Connected."},
      {"a bare list is a list", {FakeReply::json(Json::array({{{"id", "model-a"}}}))}, {}, true,
       "Connected. 1 model(s) available."},
      {"reply is trimmed and cut to 40 characters", {status_reply(404, "")},
       {FakeReply::json(FakeAiServer::completion("  OK " + std::string(50, '!')))}, true,
       "Connected. Model replied: OK " + std::string(37, '!')},
      {"an error object is a failed list", {FakeReply::json({{"error", "not found"}})},
       {FakeReply::json(FakeAiServer::completion("OK"))}, true, "Connected. Model replied: OK"},
      {"data null is a failed list", {FakeReply::json({{"data", nullptr}})},
       {status_reply(401, "{}")}, false,
       "Could not reach the AI engine: The AI provider rejected the key. Check it in Settings \u2192 AI engine."},
      {"list fails, chat fails", {status_reply(500, "")}, {status_reply(500, "down")}, false,
       "Could not reach the AI engine: AI provider error 500: down"},
  };
  for (const auto& c : cases) {
    FakeAiServer ai;
    for (const auto& r : c.models) ai.script("GET", "/v1/models", r);
    for (const auto& r : c.chats) ai.chat(r);
    LLM llm(ai.base_url(), "sk", "model-a");
    auto p = llm.ping();
    EXPECT_EQ(p.ok, c.ok) << c.name;
    EXPECT_EQ(p.message, c.message) << c.name;
    if (!c.chats.empty()) {
      auto sent = ai.chats();
      ASSERT_EQ(sent.size(), 1u) << c.name;
      // The fallback chat asks for 5 tokens at temperature 0.
      EXPECT_EQ(sent[0].body["max_tokens"], 5) << c.name;
      EXPECT_EQ(sent[0].body["temperature"], 0.0) << c.name;
    }
  }
}

TEST_F(LLMTest, ListModelsReadsTheRecordedListsAndNothingElse) {
  struct Case {
    std::string name;
    FakeReply reply;
    std::vector<std::string> want;
  };
  // Serves one reply for every model-list request and compares the ids read. Entries without a
  // non-empty string id are skipped, and an error object or a 500 gives no ids.
  auto check = [](const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      FakeAiServer ai;
      ai.always("GET", "/v1/models", c.reply);
      LLM llm(ai.base_url(), "sk", "m");
      EXPECT_EQ(llm.list_models(), c.want) << c.name;
    }
  };
  // Hand-made in the providers' shapes: LM Studio puts `data` before `object`,
  // names models by file path and sends no `created`.
  check({
      {"lmstudio", FakeReply::text(R"({"data":[{"id":"lmstudio-community/Meta-Llama-3-8B-Instruct-GGUF/)"
                                   R"(Meta-Llama-3-8B-Instruct-Q4_K_M.gguf","object":"model",)"
                                   R"("owned_by":"organization_owner"}],"object":"list"})",
                                   200, "application/json"),
       {"lmstudio-community/Meta-Llama-3-8B-Instruct-GGUF/Meta-Llama-3-8B-Instruct-Q4_K_M.gguf"}},
      {"bare list", FakeReply::json(Json::array({{{"id", "a"}}, {{"id", ""}}, "b", {{"id", 3}}})), {"a"}},
      {"error object", FakeReply::json({{"error", {{"message", "nope"}}}}), {}},
      {"status 500", status_reply(500, R"({"data":[{"id":"a"}]})"), {}},
  });
  // Hand-made in OpenAI's shape: unordered, chat models among speech, image
  // and embedding models.
  FakeAiServer openai;
  openai.always("GET", "/v1/models",
                FakeReply::json({{"object", "list"},
                                 {"data", Json::array({{{"id", "whisper-1"}, {"object", "model"}, {"created", 1677532384},
                                                        {"owned_by", "openai-internal"}},
                                                       {{"id", "dall-e-3"}, {"object", "model"}, {"created", 1698785189},
                                                        {"owned_by", "system"}},
                                                       {{"id", "text-embedding-3-small"}, {"object", "model"},
                                                        {"created", 1705948997}, {"owned_by", "system"}},
                                                       {{"id", "gpt-4o-mini"}, {"object", "model"},
                                                        {"created", 1721172741}, {"owned_by", "system"}},
                                                       {{"id", "tts-1"}, {"object", "model"}, {"created", 1681940951},
                                                        {"owned_by", "openai-internal"}}})}}));
  LLM llm(openai.base_url(), "sk", "m");
  auto ids = llm.list_models();
  EXPECT_FALSE(ids.empty());
  // The model picked from this list is not the speech model.
  EXPECT_EQ(pick_model(ids).value_or("").find("whisper"), std::string::npos);

  QUILLMERE_NEEDS_SHARED_FIXTURES();
  check({
      {"ollama", FakeReply::from_fixture(llm_fixture("ollama/models")), {"test-model"}},
      {"cerebras", FakeReply::from_fixture(llm_fixture("cerebras/models")), {"gemma-4-31b", "gpt-oss-120b", "zai-glm-4.7"}},
  });
}

}  // namespace
}  // namespace quillmere::ai

namespace quillmere::ai {
namespace {

// Fixture for clients built from saved settings; settings_store() comes from the DataFolderTest
// base.
class FromSettingsTest : public testing::DataFolderTest {};

TEST_F(FromSettingsTest, BuildsFromTheLlmSectionAndRegistersForTheHostedPreset) {
  testing::FakeCloud cloud;
  Json s = testing::load_settings();
  s["cloud"]["url"] = cloud.root();
  // The hosted preset is given no key, so from_settings registers with the fake cloud.
  s["llm"] = Json{{"preset", "quillmere"}, {"base_url", cloud.root() + "/v1"}, {"model", "quillmere"}};
  s = testing::save_settings(s);
  LLM hosted = LLM::from_settings(s, settings_store());
  // The key from registration lands both in the client and in the settings passed in.
  EXPECT_EQ(hosted.api_key, "device-key-1");
  EXPECT_EQ(s["llm"]["api_key"], "device-key-1");
  // The hosted engine gets 24000 context characters and no extra headers.
  EXPECT_EQ(hosted.max_context_chars, 24000);
  EXPECT_TRUE(hosted.extra_headers.empty());
  // The source field goes to the hosted engine.
  cloud.reply("hi");
  hosted.chat({{"user", "x"}}, 0.3, 0, false, 2, "canvas");
  EXPECT_EQ(cloud.chats().at(0).body["source"], "canvas");

  Json r{{"llm", {{"preset", "openrouter"}, {"base_url", "https://openrouter.ai/api/v1/"}, {"api_key", "k"},
                  {"model", "m"}, {"max_context_chars", 9000.0}}}};
  LLM router = LLM::from_settings(r, settings_store());
  // The trailing slash is trimmed, 9000.0 is read as 9000, and this preset adds its title and
  // referer headers.
  EXPECT_EQ(router.base_url, "https://openrouter.ai/api/v1");
  EXPECT_EQ(router.max_context_chars, 9000);
  EXPECT_EQ(router.extra_headers.at("X-Title"), "Quillmere");
  EXPECT_FALSE(router.extra_headers.at("HTTP-Referer").empty());

  // A failed registration reaches the caller.
  cloud.always("POST", "/register", FakeReply::json(Json::object(), 500));
  Json again{{"cloud", {{"url", cloud.root()}}}, {"llm", {{"preset", "quillmere"}}}};
  // A 500 from registration makes from_settings throw CloudError.
  EXPECT_THROW(LLM::from_settings(again, settings_store()), base::CloudError);
}

}  // namespace
}  // namespace quillmere::ai
