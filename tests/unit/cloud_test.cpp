/*
 * Unit tests for the cloud client: device registration through ensure_registered, the status call
 * and how it re-registers when its key is refused, the sentences _raise_for builds from refused
 * HTTP answers, origin and address comparison, and the body and sending of usage events. The
 * CloudTest fixture saves settings on disk that point at a FakeCloud, so each call reads and
 * writes the real settings store, and the tests reload the file to see what was persisted. The
 * registration tests expect the fake to hand out device-key-1, then device-key-2, in call order.
 * The telemetry tests install a task runner that runs each task at once, so every send has
 * finished before the checks run, and they reset the runner afterwards.
 */
#include "quillmere/cloud/cloud.h"

#include <gtest/gtest.h>

#include <sstream>

#include "quillmere/cloud/telemetry.h"
#include "quillmere/settings/settings.h"
#include "quillmere/base/files.h"
#include "tests/fakes/fake_ai.h"
#include "tests/support/test_support.h"

namespace quillmere::cloud {
namespace {
using quillmere::base::CloudError;
using quillmere::base::text_at;

using testing::FakeCloud;
using testing::FakeReply;

// Settings on disk pointing at the fake cloud.
class CloudTest : public testing::DataFolderTest {
 protected:
  // Loads the current settings, sets the engine preset and the cloud address, and saves them. It
  // returns what save_settings gives back, so the caller's copy matches the file, secrets
  // included.
  Json settings_with(const std::string& preset, const std::string& cloud_url) {
    Json s = testing::load_settings();
    s["llm"]["preset"] = preset;
    s["cloud"]["url"] = cloud_url;
    return testing::save_settings(s);
  }
  // Returns the root address of a service that no longer exists, for the unreachable-cloud case.
  std::string unreachable() {
    // A port that was just free: connections to it are refused.
    auto gone = std::make_unique<testing::FakeService>();
    // Takes the root before reset, so the string outlives the service it came from.
    std::string root = gone->root();
    gone.reset();
    return root;
  }
  // Shared fake for tests that make several calls against one cloud; a test that needs a fresh
  // cloud for each case builds its own.
  FakeCloud cloud_;
};

TEST_F(CloudTest, RegistrationFailureLeavesNoDeviceId) {
  struct Case {
    const char* name;
    std::function<std::string(FakeCloud&)> setup;  // gives the cloud address
    std::string message;
  };
  // Each case makes registration fail in a different way. In every case the stored device id and
  // key must stay empty afterwards, so a failed attempt leaves no half-registered device.
  std::vector<Case> cases = {
      {"unreachable", [this](FakeCloud&) { return unreachable(); },
       "Quillmere Cloud isn't reachable (ConnectError). Pick another AI engine in Settings for now."},
      {"refused", [](FakeCloud& c) {
         c.always("POST", "/register", FakeReply::json({{"detail", "no"}}, 503));
         return c.root();
       }, "Quillmere Cloud refused registration (503)."},
      {"200 without a key", [](FakeCloud& c) {
         // A 200 answer without an api_key counts as a refusal, and the status code appears in the
         // sentence.
         c.always("POST", "/register", FakeReply::json({{"plan", "free"}}));
         return c.root();
       }, "Quillmere Cloud refused registration (200)."},
  };
  for (const auto& c : cases) {
    // A fresh fake for each case keeps one case's routes from answering another.
    FakeCloud cloud;
    Json s = settings_with("quillmere", c.setup(cloud));
    try {
      ensure_registered(s, settings_store());
      ADD_FAILURE() << c.name << ": no error";
    } catch (const CloudError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
    // Reloads from disk rather than reading s, because these checks are about what was persisted.
    Json stored = testing::load_settings();
    EXPECT_EQ(stored["cloud"]["device_id"], "") << c.name;
    EXPECT_EQ(stored["cloud"]["api_key"], "") << c.name;
  }
}

TEST_F(CloudTest, RegistrationWritesOnlyItsKeysAndTheHostedEngine) {
  // The trailing slash checks that the engine address becomes the root plus /v1, with no doubled
  // slash.
  Json held = settings_with("quillmere", cloud_.root() + "/");
  // The student changes something after the caller read its copy.
  Json meanwhile = testing::load_settings();
  // This is saved after held was read, so held is stale on this key. Registration must merge its
  // own keys into the file rather than write held back.
  meanwhile["telemetry"]["enabled"] = false;
  testing::save_settings(meanwhile);

  Json answer = ensure_registered(held, settings_store());
  EXPECT_EQ(answer["api_key"], "device-key-1");
  Json stored = testing::load_settings();
  EXPECT_EQ(stored["telemetry"]["enabled"], false) << "a registration must not revert other changes";
  std::string device = stored["cloud"]["device_id"];
  // 32 lowercase hex characters is a UUID written without dashes, so index 12 holds the version
  // digit.
  EXPECT_EQ(device.size(), 32u);
  EXPECT_EQ(device.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(device[12], '4') << "a version-4 UUID";
  EXPECT_EQ(stored["cloud"]["api_key"], "device-key-1");
  EXPECT_EQ(stored["llm"]["base_url"], cloud_.root() + "/v1");
  EXPECT_EQ(stored["llm"]["api_key"], "device-key-1");
  EXPECT_EQ(stored["llm"]["model"], "quillmere");
  // The caller's copy holds the same keys.
  EXPECT_EQ(held["cloud"]["api_key"], "device-key-1");
  EXPECT_EQ(held["cloud"]["device_id"], device);
  EXPECT_EQ(held["llm"]["api_key"], "device-key-1");
  // Exactly one register call, and it carries the device id that was stored.
  auto sent = cloud_.requests("POST", "/register");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body["device_id"], device);
  EXPECT_TRUE(sent[0].body["app_version"].is_string());

  // Another preset: the llm block is untouched.
  Json groq = testing::load_settings();
  // Replaces the whole llm block and drops any key, so the later checks can show that registration
  // left it alone.
  groq["llm"] = Json{{"preset", "groq"}, {"base_url", "https://api.groq.com/openai/v1"}, {"model", "m"}};
  groq = testing::save_settings(groq);
  ensure_registered(groq, settings_store());
  stored = testing::load_settings();
  // The fake hands out key 2 on this second registration, while the device id from the first one
  // is reused.
  EXPECT_EQ(stored["cloud"]["api_key"], "device-key-2");
  EXPECT_EQ(stored["cloud"]["device_id"], device);
  EXPECT_EQ(stored["llm"]["base_url"], "https://api.groq.com/openai/v1");
  EXPECT_EQ(text_at(stored["llm"], "api_key"), "");
}

TEST_F(CloudTest, StatusNeverCarriesAKeyAndReRegistersADeadOne) {
  Json s = settings_with("groq", cloud_.root());
  // With the groq preset and no stored key, status first registers, which uses device-key-1.
  Json first = status(s, settings_store());  // no key yet: registers
  EXPECT_FALSE(first.contains("api_key"));
  std::string device = testing::load_settings()["cloud"]["device_id"];

  // From here on, /me accepts only device-key-2 and answers with secrets at several depths, so the
  // test can show that status strips them.
  cloud_.on("GET", "/me", [](const testing::LoggedRequest& req) {
    if (req.header("authorization") != "Bearer device-key-2") return FakeReply::json({{"detail", "dead"}}, 401);
    return FakeReply::json(Json::parse(
        R"({"plan":"free","api_key":"leak","refresh_token":"t","account":{"Access_Token":"x","email":"a@b"}})"));
  });
  Json again = status(s, settings_store());  // 401 for device-key-1: re-register with the same device id
  EXPECT_FALSE(again.contains("api_key"));
  Json stored = testing::load_settings();
  EXPECT_EQ(stored["cloud"]["api_key"], "device-key-2");
  EXPECT_EQ(stored["cloud"]["device_id"], device);
  // Both registrations sent the same device id: the key changed, the device did not.
  EXPECT_EQ(cloud_.registered_devices(), (std::vector<std::string>{device, device}));

  Json me = status(s, settings_store());
  // Only plan and the account email remain. api_key, refresh_token and the nested Access_Token are
  // all gone, the nested one despite its mixed case.
  EXPECT_EQ(me, Json::parse(R"({"plan":"free","account":{"email":"a@b"}})"));

  cloud_.always("GET", "/me", FakeReply::json(Json::object(), 500));
  // The inner try checks the message and then rethrows, so EXPECT_THROW still sees the CloudError
  // type.
  EXPECT_THROW(
      {
        try {
          status(s, settings_store());
        } catch (const CloudError& e) {
          EXPECT_STREQ(e.what(), "Cloud status error 500");
          throw;
        }
      },
      CloudError);
}

// The sentence _raise_for throws for an answer, and what it logged.
std::pair<std::string, std::string> raise_for(const std::string& method, const std::string& url, int status,
                                              const std::string& body, const std::string& key = "") {
  platform::HttpResponse answer;
  answer.status = status;
  answer.body = body;
  std::stringstream captured;
  // Swaps std::cout's buffer for the stringstream and keeps the old one for restoring, so the log
  // line is captured and returned instead of printed.
  auto* old = std::cout.rdbuf(captured.rdbuf());
  std::string message;
  try {
    _raise_for(method, url, answer, key);
  } catch (const CloudError& e) {
    message = e.what();
  }
  std::cout.rdbuf(old);
  return {message, captured.str()};
}

TEST(RaiseFor, SentencesForRefusedAnswers) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string message;
    bool logged;
  };
  // An HTML page of 1013 characters, used to check that the log keeps only a prefix of the body.
  std::string page = "<html>" + std::string(1000, 'x') + "</html>";
  // Server errors get a fixed sentence and are logged. A client error shows detail when it is
  // non-empty text, and the dumped JSON when detail is not text. It shows Error plus the status
  // when detail is missing or empty, and the first 200 characters when the body is not JSON.
  std::vector<Case> cases = {
      {"503 with an HTML page", 503, page,
       "Quillmere's server had a problem on its end. Give it a few seconds and try again.", true},
      {"400 with a detail sentence", 400, R"({"detail":"That code has expired."})", "That code has expired.", false},
      {"404 with an empty object", 404, "{}", "Error 404", false},
      {"409 with an empty detail", 409, R"({"detail":""})", "Error 409", false},
      {"422 with a list detail", 422, R"({"detail":[{"msg":"bad"}]})", R"([{"msg":"bad"}])", false},
      {"400 not JSON", 400, std::string(300, 'y'), std::string(200, 'y'), false},
  };
  for (const auto& c : cases) {
    auto [message, log] = raise_for("POST", "https://cloud.example/auth/login?x=1", c.status, c.body);
    EXPECT_EQ(message, c.message) << c.name;
    EXPECT_EQ(!log.empty(), c.logged) << c.name;
    if (c.logged) {
      // The log line drops the scheme and host and keeps the method, the path with its query, and
      // the status.
      EXPECT_EQ(log.rfind("[cloud] POST /auth/login?x=1 -> 503: <html>", 0), 0u) << c.name << log;
      // Prefix, plus exactly 400 body characters, plus one newline: the 1013-character page is cut
      // to 400.
      EXPECT_EQ(log.size(), std::string("[cloud] POST /auth/login?x=1 -> 503: ").size() + 400 + 1) << c.name;
    }
  }
}

TEST_F(CloudTest, DeeplyNestedAnswersFailCleanly) {
  // 100000 nested arrays under plan. Both calls must turn this body into their ordinary error
  // sentence.
  const std::string deep = "{\"plan\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  Json s = settings_with("groq", cloud_.root());
  cloud_.always("POST", "/register", FakeReply::text(deep, 200, "application/json"));
  std::string message;
  try {
    ensure_registered(s, settings_store());
  } catch (const CloudError& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "Quillmere Cloud refused registration (200).");

  // Gives status a key, so it calls /me directly instead of registering first.
  s["cloud"]["api_key"] = "device-key-1";
  cloud_.always("GET", "/me", FakeReply::text(deep, 200, "application/json"));
  message.clear();
  try {
    status(s, settings_store());
  } catch (const CloudError& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "Cloud status error 200");
}

TEST(RaiseFor, TheKeyNeverReachesTheSentenceOrTheLog) {
  const std::string key = "qk-0123456789abcdef";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {"a detail echoing the key", 400, R"({"detail":"Unknown key qk-0123456789abcdef."})", "Unknown key [key removed]."},
      {"a page echoing the key", 401, "no such key " + key, "no such key [key removed]"},
      {"a failure echoing the key", 502, "upstream refused " + key,
       "Quillmere's server had a problem on its end. Give it a few seconds and try again."},
  };
  // The key becomes [key removed] in client-error sentences, and the 502 gets the fixed sentence.
  // Each log is searched for the key's hex tail, so any copy of the key fails the case.
  for (const auto& c : cases) {
    auto [message, log] = raise_for("GET", "https://cloud.example/me", c.status, c.body, key);
    EXPECT_EQ(message, c.message) << c.name;
    EXPECT_EQ(log.find("0123456789abcdef"), std::string::npos) << c.name;
  }
}

TEST(SameOrigin, ComparesSchemeHostAndPort) {
  struct Case {
    std::string a, b;
    bool origin, address;
  };
  // Origin compares the scheme, the host without regard to case, and the port with 443 filled in
  // for https. Address also compares the path and ignores a trailing slash. Empty or unparseable
  // text matches nothing, not even itself.
  std::vector<Case> cases = {
      {"https://cloud.quillmere.app/v1", "https://cloud.quillmere.app", true, false},
      {"https://cloud.quillmere.app/v1/", "https://Cloud.Quillmere.app:443/v1", true, true},
      {"https://cloud.quillmere.app.evil.com/v1", "https://cloud.quillmere.app", false, false},
      {"https://cloud.quillmere.app@evil.com/v1", "https://cloud.quillmere.app", false, false},
      {"http://cloud.quillmere.app/v1", "https://cloud.quillmere.app/v1", false, false},
      {"http://127.0.0.1:8000/v1", "http://127.0.0.1:8001/v1", false, false},
      {"http://localhost:11434/v1", "http://localhost:11434/v1", true, true},
      {"http://localhost:11434/v1", "http://localhost:11434/v2", true, false},
      {"", "", false, false},
      {"not a url", "not a url", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_origin(c.a, c.b), c.origin) << c.a << " vs " << c.b;
    EXPECT_EQ(same_address(c.a, c.b), c.address) << c.a << " vs " << c.b;
  }
}

TEST(UsageCounters, OnlyAllowedEventsAndFieldsLeave) {
  // keyed has a cloud key, off adds telemetry.enabled false, and unkeyed has an empty key.
  Json keyed = Json{{"cloud", {{"url", "http://127.0.0.1:1"}, {"api_key", "k"}}}};
  Json off = keyed;
  off["telemetry"] = {{"enabled", false}};
  Json unkeyed = Json{{"cloud", {{"api_key", ""}}}};
  struct Case {
    const char* name;
    Json settings;
    std::string event;
    Json fields;
    std::optional<Json> meta;  // nullopt: nothing is sent
  };
  // An event outside the allowed list, telemetry switched off or a missing key each give no body.
  // Numbers are cut towards zero, so 3.7 becomes 3. Free-text fields and unlisted lms values are
  // dropped, while a listed lms is kept.
  std::vector<Case> cases = {
      {"allowed event", keyed, "launch", Json::object(), Json::object()},
      {"count cut towards zero", keyed, "grades_viewed", {{"count", 3.7}}, Json{{"count", 3}}},
      {"free text and unknown lms dropped", keyed, "connected",
       {{"lms", "moodle"}, {"title", "Essay on my family"}, {"blocks", "4"}}, Json::object()},
      {"known lms kept", keyed, "connected", {{"lms", "canvas"}, {"assignments", 5}}, Json{{"assignments", 5}, {"lms", "canvas"}}},
      {"event outside the list", keyed, "practice", Json::object(), std::nullopt},
      {"switched off", off, "launch", Json::object(), std::nullopt},
      {"no key yet", unkeyed, "launch", Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto body = event_body(c.settings, c.event, c.fields);
    ASSERT_EQ(body.has_value(), c.meta.has_value()) << c.name;
    if (!body) continue;
    EXPECT_EQ((*body)["event"], c.event) << c.name;
    EXPECT_EQ((*body)["meta"], *c.meta) << c.name;
    EXPECT_TRUE((*body)["version"].is_string()) << c.name;
  }
}

TEST(UsageCounters, SendPostsTheEventUnderTheCloudKey) {
  FakeCloud cloud;
  // Runs each task inline, so the request has reached the fake before the checks below.
  set_task_runner([](std::function<void()> task) { task(); });
  Json s{{"cloud", {{"url", cloud.root() + "/"}, {"api_key", "device-key-9"}}}};
  // school is free text and is dropped. practice is not an allowed event, and telemetry is off for
  // launch, so only this first call posts.
  send(s, "grades_viewed", {{"count", 2}, {"school", "Hill High"}});
  send(s, "practice", Json::object());
  s["telemetry"] = {{"enabled", false}};
  send(s, "launch");
  // Resets the runner so later tests get the default behaviour.
  set_task_runner(nullptr);
  auto sent = cloud.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/event");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer device-key-9");
  EXPECT_EQ(sent[0].body["meta"], Json({{"count", 2}}));
  // A refusing or absent service ends silently.
  Json gone{{"cloud", {{"url", "http://127.0.0.1:1"}, {"api_key", "k"}}}};
  set_task_runner([](std::function<void()> task) { task(); });
  // The connection fails here, and send must not let the error escape.
  EXPECT_NO_THROW(send(gone, "launch"));
  set_task_runner(nullptr);
}

}  // namespace
}  // namespace quillmere::cloud
