// The AI engine endpoints and the cloud status, against the fake engine and
// the fake cloud.
#include <gtest/gtest.h>

#include <chrono>

#include "quillmere/settings/settings.h"
#include "quillmere/store/db.h"
#include "quillmere/server/api/handlers.h"
#include "tests/fakes/fake_ai.h"
#include "tests/support/test_support.h"

namespace quillmere {
namespace {
using quillmere::base::Json;
using quillmere::base::text_at;

using testing::FakeAiServer;
using testing::FakeCloud;
using testing::FakeReply;

class EngineApiTest : public testing::ServerTest {
 protected:
  // Stores an llm section (and the cloud address) and gives the document.
  Json store_llm(const Json& llm, const std::string& cloud_url = "") {
    Json s = testing::load_settings();
    s["llm"] = llm;
    if (!cloud_url.empty()) s["cloud"]["url"] = cloud_url;
    return testing::save_settings(s);
  }
  Json engine() { return server_->get("/api/engine").json(); }
  // Starts a fake service only to learn an address, then shuts it down, so the address it returns
  // no longer answers.
  std::string unreachable() {
    auto gone = std::make_unique<testing::FakeService>();
    std::string root = gone->root();
    gone.reset();
    return root;
  }
};

TEST_F(EngineApiTest, StatusWithoutAnEngineMakesNoRequest) {
  FakeAiServer ai;
  // An empty model name counts as "no engine", so the status call must answer without contacting
  // the fake at all.
  store_llm(Json{{"preset", "custom"}, {"base_url", ai.base_url()}, {"model", ""}});
  Json r = engine();
  EXPECT_EQ(r, Json::parse(R"({"ok":false,"preset":"custom","reason":"none",
                               "message":"No AI engine yet - notes and practice need one to be on."})"));
  // The fake's request log stays empty, which shows the status check sent nothing.
  EXPECT_TRUE(ai.requests().empty());
}

TEST_F(EngineApiTest, StatusChecksTheEngineAndKeepsARepairedModel) {
  QUILLMERE_NEEDS_SHARED_FIXTURES();
  FakeAiServer ai;
  // Two models are listed and the stored one is among them, so the status reports "2 model(s)" and
  // keeps the model as it is.
  ai.models({"old-model", "other"});
  store_llm(Json{{"preset", "custom"}, {"base_url", ai.base_url()}, {"api_key", "sk-1"}, {"model", "old-model"}});
  Json r = engine();
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["model"], "old-model");
  EXPECT_EQ(r["reason"], "");
  EXPECT_EQ(r["message"], "Connected. 2 model(s) available.");
  // The first request carries the stored key as a Bearer token.
  EXPECT_EQ(ai.requests().at(0).header("authorization"), "Bearer sk-1");

  // The list fails, the chat names the retired model, the repair finds another.
  FakeAiServer retiring;
  // The scripted replies are used in order: the first model list fails with 500 and the second one
  // lists only the replacement model.
  retiring.script("GET", "/v1/models", FakeReply::json({{"error", "down"}}, 500));
  retiring.script("GET", "/v1/models",
                  FakeReply::json({{"data", Json::array({{{"id", "llama-3.3-70b-versatile"}}})}}));
  // The first chat answers with a recorded "model not found" error for the stored model and the
  // second answers "OK", which leads the status check to repair the model with the one the list
  // offers.
  retiring.chat(FakeReply::from_fixture(testing::llm_fixture("groq/error_404_model_not_found"))).reply("OK");
  store_llm(Json{{"preset", "groq"}, {"base_url", retiring.base_url()}, {"api_key", "sk"}, {"model", "old"}});
  r = engine();
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["model"], "llama-3.3-70b-versatile");
  // The repaired model is written back to the settings, not just reported once.
  EXPECT_EQ(testing::load_settings()["llm"]["model"], "llama-3.3-70b-versatile");
}

TEST_F(EngineApiTest, StatusGivesUpOnAnEngineThatNeverAnswers) {
  FakeAiServer ai;
  // Neither the model list nor the chat ever answers, so only the check's own timeout can end the
  // call.
  ai.always("GET", "/v1/models", FakeReply::silent());
  ai.chat(FakeReply::silent());
  store_llm(Json{{"preset", "custom"}, {"base_url", ai.base_url()}, {"api_key", "sk-1"}, {"model", "m"}});
  auto began = std::chrono::steady_clock::now();
  Json r = engine();
  // The check waits five seconds at most; the bound here only allows for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  EXPECT_EQ(r["ok"], false) << r.dump();
  // A timeout is reported with the reason "unreachable".
  EXPECT_EQ(r["reason"], "unreachable") << r.dump();
}

TEST_F(EngineApiTest, HostedEngineRegistersOrSaysTheCloudIsDown) {
  std::string gone = unreachable();
  // The hosted preset points both the engine and the cloud at the dead address, so the cloud
  // cannot be reached for either.
  store_llm(Json{{"preset", "quillmere"}, {"base_url", gone + "/v1"}, {"model", "quillmere"}}, gone);
  Json r = engine();
  EXPECT_EQ(r["reason"], "cloud_down");
  EXPECT_EQ(r["message"],
            "Quillmere Cloud isn't running yet. Until it's deployed, turn on a free engine below.");
  // No model is reported while the cloud is down.
  EXPECT_FALSE(r.contains("model"));

  // Starting the hosted engine against a dead cloud fails with 503 and a sentence that points to a
  // free key instead.
  EXPECT_EQ(server_->post("/api/engine/start", "").status, 503);
  EXPECT_EQ(server_->post("/api/engine/start", "").json()["detail"],
            "Quillmere's AI service isn't reachable right now. You can still use your own free AI key below - it "
            "works exactly the same.");
  // A failed start registers no device, so the device id stays empty.
  EXPECT_EQ(text_at(testing::load_settings()["cloud"], "device_id"), "") << "nothing changed";

  FakeCloud cloud;
  cloud.models({"quillmere"});
  // Begins from another preset with a live fake cloud, so starting must switch the llm section to
  // the hosted engine.
  store_llm(Json{{"preset", "groq"}, {"base_url", "https://api.groq.com/openai/v1"}, {"model", "m"}}, cloud.root());
  auto started = server_->post("/api/engine/start", "");
  EXPECT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(started.json()["message"], "You're on. Hit Process my week and it'll write everything.");
  Json llm = testing::load_settings()["llm"];
  EXPECT_EQ(llm["preset"], "quillmere");
  EXPECT_EQ(llm["base_url"], cloud.root() + "/v1");
  // The key comes from the fake cloud's device registration and replaces whatever key the section
  // had before.
  EXPECT_EQ(llm["api_key"], "device-key-1");
  // The first model list sent to the cloud already uses the new device key.
  EXPECT_EQ(cloud.requests("GET", "/v1/models").at(0).header("authorization"), "Bearer device-key-1");

  // The service is up but its engine does not answer: the settings stay switched.
  cloud.always("GET", "/v1/models", FakeReply::json(Json::object(), 502));
  cloud.chat(FakeReply::json({{"error", {{"message", "busy"}}}}, 502));
  auto failed = server_->post("/api/engine/start", "");
  EXPECT_EQ(failed.status, 503);
  // rfind(prefix, 0) == 0 tests that the detail starts with the prefix; the error text from the
  // service follows it.
  EXPECT_EQ(failed.json()["detail"].get<std::string>().rfind("Connected, but the AI service didn't answer: ", 0), 0u);
}

TEST_F(EngineApiTest, QuickEngineRefusesBadInputAndChangesNothingOnFailure) {
  // The saved document is kept so the test can check that the refused calls leave the settings
  // exactly as they were.
  Json before = store_llm(Json{{"preset", "custom"}, {"base_url", "http://x.example/v1"}, {"model", "m"}});
  struct Case {
    const char* name;
    Json body;
    std::string detail;
  };
  std::vector<Case> cases = {
      {"unknown preset", {{"preset", "nope"}, {"api_key", "k"}}, "Unknown engine 'nope'."},
      {"missing key", {{"preset", "groq"}, {"api_key", "   "}}, "Paste the key first."},
      {"default preset needs a key", Json::object(), "Paste the key first."},
  };
  for (const auto& c : cases) {
    auto r = server_->post("/api/engine/quick", c.body.dump());
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.json()["detail"], c.detail) << c.name;
  }
  // A preset that is a number, not a string, is refused as unreadable input (422) before any of
  // the 400 checks.
  EXPECT_EQ(server_->post("/api/engine/quick", R"({"preset": 3})").status, 422);
  EXPECT_EQ(testing::load_settings(), before);
}

TEST_F(EngineApiTest, TestUsesTheStoredKeyOnlyForItsOwnAddress) {
  FakeAiServer ai;
  ai.models({"m"});
  Json before = store_llm(Json{{"preset", "custom"}, {"base_url", ai.base_url()}, {"api_key", "sk-stored"}, {"model", "m"}});
  struct Case {
    const char* name;
    std::string base_url;
    std::string key;
    std::string sent;
  };
  // The stored key is sent only to the stored address, ignoring a trailing slash; a pasted key
  // always wins, and another path on the same host gets no key at all (an empty header).
  std::vector<Case> cases = {
      {"same address", ai.base_url(), "", "Bearer sk-stored"},
      {"same address, trailing slash", ai.base_url() + "/", "", "Bearer sk-stored"},
      {"pasted key wins", ai.base_url(), "sk-new", "Bearer sk-new"},
      {"other path on the same host", ai.root() + "/v2", "", ""},
  };
  for (const auto& c : cases) {
    ai.clear_log();
    // Only the /v2 case needs a model list under /v2, because models() answers under /v1.
    if (c.base_url.find("/v2") != std::string::npos)
      ai.always("GET", "/v2/models", FakeReply::json({{"data", Json::array({{{"id", "m"}}})}}));
    auto r = server_->post("/api/llm/test", Json{{"base_url", c.base_url}, {"api_key", c.key}, {"model", "m"}}.dump());
    EXPECT_EQ(r.json(), Json::parse(R"({"ok":true,"message":"Connected. 1 model(s) available."})")) << c.name;
    // Exactly one request per case: the model list worked, so no chat fallback follows.
    ASSERT_EQ(ai.requests().size(), 1u) << c.name;
    EXPECT_EQ(ai.requests()[0].header("authorization"), c.sent) << c.name;
  }
  FakeAiServer broken;
  broken.always("GET", "/v1/models", FakeReply::json(Json::object(), 500));
  broken.chat(FakeReply::json(Json::object(), 500));
  // The model list and the chat both fail with 500 for an address with no stored key.
  auto failed = server_->post("/api/llm/test", Json{{"base_url", broken.base_url()}, {"model", "m"}}.dump());
  // A failed test is still a 200 answer; the failure is carried in ok and message.
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.json(), Json::parse(R"({"ok":false,"message":"Could not reach the AI engine: AI provider error 500: {}"})"));
  // Testing never saves anything, whichever address or key it was given.
  EXPECT_EQ(testing::load_settings(), before);
}

TEST_F(EngineApiTest, SpendMeterPricesEachModel) {
  Json empty = server_->get("/api/usage").json();
  // With nothing recorded, each total is zero and the default window is 30 days.
  EXPECT_EQ(empty["by_model"], Json::array());
  EXPECT_EQ(empty["by_day"], Json::array());
  EXPECT_EQ(empty["spend"], 0.0);
  EXPECT_EQ(empty["calls"], 0);
  EXPECT_EQ(empty["per_call"], 0.0);
  EXPECT_EQ(empty["days"], 30);

  // A call through the client is recorded by the server's usage sink.
  FakeAiServer ai;
  // The chat reply reports 1,000,000 input and 500,000 output tokens; these are the counts the
  // meter prices below.
  ai.models({"m"}).reply("OK", 1'000'000, 500'000);
  store_llm(Json{{"preset", "custom"}, {"base_url", ai.base_url()}, {"model", "gpt-oss-20b"}});
  // The model list is replaced by an error body, so the test goes on to the chat whose token
  // counts go to the usage sink.
  ai.always("GET", "/v1/models", FakeReply::json({{"error", "no list"}}));
  EXPECT_EQ(server_->post("/api/llm/test", Json{{"base_url", ai.base_url()}, {"model", "gpt-oss-20b"}}.dump())
                .json()["ok"],
            true);
  // An unpriced model name, written straight to the database.
  server_->context().db.record_usage("unknown-model", 12345, 6789);
  Json r = server_->get("/api/usage?days=7").json();
  EXPECT_EQ(r["days"], 7);
  ASSERT_EQ(r["by_model"].size(), 2u);
  EXPECT_EQ(r["by_model"][0]["model"], "gpt-oss-20b");
  EXPECT_DOUBLE_EQ(r["by_model"][0]["cost"].get<double>(), 0.225);
  EXPECT_DOUBLE_EQ(r["by_model"][1]["cost"].get<double>(), 0.0079);  // 0.002469 + 0.0054312 rounded
  // 0.225 + 0.0079 = 0.2329, and split over the two calls that is 0.11645 each.
  EXPECT_DOUBLE_EQ(r["spend"].get<double>(), 0.2329);
  EXPECT_EQ(r["calls"], 2);
  EXPECT_DOUBLE_EQ(r["per_call"].get<double>(), 0.11645);
  // Both usages were recorded on the same pinned day, so there is a single day row.
  EXPECT_EQ(r["by_day"].size(), 1u);
  EXPECT_EQ(server_->get("/api/usage?days=x").status, 422);
}

TEST_F(EngineApiTest, SpendMeterClampsItsDaysAndRoundsTiesToEven) {
  struct Case {
    const char* query;
    int days;
  } cases[] = {
      {"", 30}, {"?days=", 30}, {"?days=60", 60}, {"?days=61", 60}, {"?days=1000", 60},
      {"?days=99999999999999999999", 60}, {"?days=0", 1}, {"?days=-5", 1}, {"?days=-99999999999999999999", 1},
  };
  for (const auto& c : cases) {
    auto res = server_->get(std::string("/api/usage") + c.query);
    ASSERT_EQ(res.status, 200) << c.query << res.body;
    EXPECT_EQ(res.json()["days"], c.days) << c.query;
  }
  // Only values that are not whole numbers are refused with 422.
  for (const char* bad : {"?days=x", "?days=1.5", "?days=3d"})
    EXPECT_EQ(server_->get(std::string("/api/usage") + bad).status, 422) << bad;

  // 6,000 input tokens of gpt-oss-20b cost 0.00045, held just below the tie: 0.0004.
  server_->context().db.record_usage("gpt-oss-20b", 6000, 0);
  // A negative count recorded anyway takes nothing off the meter.
  server_->context().db.record_usage("gpt-oss-20b", -1'000'000, -1'000'000);
  Json r = server_->get("/api/usage?days=7").json();
  ASSERT_EQ(r["by_model"].size(), 1u);
  EXPECT_EQ(r["by_model"][0]["i"], 6000);
  EXPECT_EQ(r["by_model"][0]["o"], 0);
  EXPECT_DOUBLE_EQ(r["by_model"][0]["cost"].get<double>(), 0.0004);
  EXPECT_DOUBLE_EQ(r["spend"].get<double>(), 0.0004);
  EXPECT_DOUBLE_EQ(r["per_call"].get<double>(), 0.0002);
  // The all-time input total stays at 6000, so the negative counts are not subtracted there
  // either.
  EXPECT_EQ(r["all_time"]["in"], 6000);
}

TEST_F(EngineApiTest, CloudStatusReportsWithoutKeys) {
  std::string gone = unreachable();
  // A cloud that cannot be reached gives ok false and names the connection error.
  store_llm(Json{{"preset", "groq"}}, gone);
  Json down = server_->get("/api/cloud/status").json();
  EXPECT_EQ(down["ok"], false);
  EXPECT_EQ(down["message"], "Quillmere Cloud isn't reachable (ConnectError). Pick another AI engine in Settings for now.");
  // Asking for the status never registers a device, so the device id stays empty.
  EXPECT_EQ(testing::load_settings()["cloud"]["device_id"], "");

  FakeCloud cloud;
  store_llm(Json{{"preset", "groq"}}, cloud.root());
  auto up = server_->get("/api/cloud/status");
  EXPECT_EQ(up.status, 200);
  EXPECT_EQ(up.json(), Json::parse(R"({"ok":true,"plan":"free"})"));
  // The device key the fake cloud hands out never appears in the body sent back.
  EXPECT_EQ(up.body.find("device-key"), std::string::npos);
  // The second status call also shows credits_left, unlike the first, so the answers are not
  // treated as the same.
  EXPECT_EQ(server_->get("/api/cloud/status").json(), Json::parse(R"({"ok":true,"plan":"free","credits_left":100})"));
}

}  // namespace
}  // namespace quillmere
