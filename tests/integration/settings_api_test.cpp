// GET and PUT /api/settings: no secret ever leaves the server, and writing
// back what the page holds never loses one.
#include <gtest/gtest.h>

#include "quillmere/base/text.h"
#include "quillmere/settings/settings.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using quillmere::base::text_at;
namespace {

class SettingsApiTest : public testing::ServerTest {
 protected:
  void before_server() override { settings::save_settings(stored()); }
  static Json stored() {
    Json s = settings::DEFAULT_SETTINGS();
    s["llm"]["preset"] = "groq";
    s["llm"]["api_key"] = "sk-groq";
    s["cloud"]["api_key"] = "cloud-key";
    s["cloud"]["device_id"] = "dev-1";
    s["sources"] = Json::array({
        Json{{"type", "canvas"}, {"name", "Canvas"}, {"base_url", "https://x.edu"}, {"token", "canvas-token"}},
        Json{{"type", "schoology"}, {"name", "Schoology"}, {"key", "k"}, {"secret", "schoology-secret"}},
        Json{{"type", "ics"}, {"url", "https://feed.example/cal.ics"}},
        Json{{"type", "demo"}},
        Json{{"type", "canvas"}, {"name", "Old"}, {"base_url", "https://y.edu"}, {"token", ""}},
    });
    return s;
  }
  Json get_public() { return server_->get("/api/settings").json(); }
  Json put(const Json& settings) { return server_->put("/api/settings", settings.dump()).json(); }
};

TEST_F(SettingsApiTest, NothingSecretLeaves) {
  auto r = server_->get("/api/settings");
  for (const char* secret : {"canvas-token", "schoology-secret", "sk-groq", "cloud-key"})
    EXPECT_EQ(r.body.find(secret), std::string::npos) << secret;
  Json s = r.json()["settings"];
  EXPECT_EQ(s["sources"][0]["token"], "");
  EXPECT_EQ(s["sources"][0]["has_token"], true);
  EXPECT_EQ(s["sources"][4]["has_token"], false);
  std::vector<bool> connected;
  for (const auto& e : s["sources"]) connected.push_back(e["connected"]);
  EXPECT_EQ(connected, (std::vector<bool>{true, true, true, true, false}));
  EXPECT_EQ(s["llm"]["has_api_key"], true);
  EXPECT_EQ(s["cloud"]["has_api_key"], true);
  Json all = r.json();
  EXPECT_EQ(all["source_types"].size(), 8u);
  EXPECT_EQ(all["presets"].begin().key(), "quillmere");
  EXPECT_TRUE(all["last_sync"].is_null());
  EXPECT_EQ(all["data_dir"], home().string());
}

TEST_F(SettingsApiTest, WritingBackWhatWasReadKeepsEverySecret) {
  put(get_public()["settings"]);
  EXPECT_EQ(settings::load_settings(), settings::detail::_merge(settings::DEFAULT_SETTINGS(), stored()));
}

TEST_F(SettingsApiTest, SourcesKeepTheirSecretsWhenRenamedOrReordered) {
  Json s = get_public()["settings"];
  s["sources"][0]["name"] = "My Canvas";  // same type and place: matched by position
  std::swap(s["sources"][1], s["sources"][2]);  // different types: matched by type, address and name
  put(s);
  Json saved = settings::load_settings();
  EXPECT_EQ(saved["sources"][0]["token"], "canvas-token");
  EXPECT_EQ(saved["sources"][2]["secret"], "schoology-secret");
  EXPECT_FALSE(saved["sources"][2].contains("has_secret"));
  EXPECT_FALSE(saved["sources"][2].contains("connected"));
}

TEST_F(SettingsApiTest, HostedPresetIsRewrittenToTheCloud) {
  Json s = get_public()["settings"];
  s["llm"] = Json{{"preset", "quillmere"}, {"base_url", "https://elsewhere.example/v1"}, {"model", "other"}};
  s["cloud"]["url"] = "https://cloud.example/";
  Json saved = put(s)["settings"];
  Json stored_doc = settings::load_settings();
  EXPECT_EQ(stored_doc["llm"]["base_url"], "https://cloud.example/v1");
  EXPECT_EQ(stored_doc["llm"]["model"], "quillmere");
  EXPECT_EQ(stored_doc["llm"]["api_key"], "cloud-key");
  EXPECT_EQ(saved["llm"]["api_key"], "") << "the answer is masked too";
}

TEST_F(SettingsApiTest, StoredAiKeyStaysWithItsAddress) {
  struct Case {
    const char* name;
    std::string base_url;
    std::string key;  // what is stored afterwards
  };
  std::string same = text_at(stored()["llm"], "base_url");
  std::vector<Case> cases = {
      {"same address", same, "sk-groq"},
      {"same address with a trailing slash", same + "/", "sk-groq"},
      {"another engine", "https://attacker.example/v1", ""},
      {"same host, other port", "https://cloud.quillmere.app:8443/v1", ""},
  };
  for (const auto& c : cases) {
    settings::save_settings(stored());
    Json s = get_public()["settings"];
    s["llm"]["base_url"] = c.base_url;
    put(s);
    EXPECT_EQ(text_at(settings::load_settings()["llm"], "api_key"), c.key) << c.name;
  }
}

TEST_F(SettingsApiTest, LeftOutObjectsTakeTheirDefaults) {
  Json s = get_public()["settings"];
  s.erase("llm");
  s.erase("week_days");
  put(s);
  Json saved = settings::load_settings();
  EXPECT_EQ(saved["llm"], settings::DEFAULT_SETTINGS()["llm"]);
  EXPECT_EQ(saved["week_days"], 7);
  EXPECT_EQ(saved["cloud"]["device_id"], "dev-1");
  EXPECT_EQ(server_->put("/api/settings", "[1]").status, 422);
}

}  // namespace
}  // namespace quillmere
