#include "quillmere/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "quillmere/base/files.h"
#include "tests/support/test_support.h"

namespace quillmere::settings {
using quillmere::base::Json;
using quillmere::base::read_file;
using quillmere::settings::detail::_merge;
namespace {

using testing::DataFolderTest;

class SettingsTest : public DataFolderTest {
 protected:
  void write_raw(const std::string& text) {
    std::ofstream(home() / SETTINGS_FILE) << text;
  }
  Json read_raw() { return Json::parse(*read_file(home() / SETTINGS_FILE)); }
};

TEST_F(SettingsTest, EmptyFolderLoadsTheDefaults) {
  Json s = load_settings();
  EXPECT_EQ(s, DEFAULT_SETTINGS());
  EXPECT_EQ(s["llm"]["base_url"], LLM_PRESETS()["quillmere"]["base_url"]);
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"app_name", "week_days", "timezone", "llm", "cloud", "course_names",
                                            "manual_courses", "auto", "telemetry", "sources", "study", "server"}));
}

TEST_F(SettingsTest, PartialDocumentsMergeOverTheDefaults) {
  save_settings(Json{{"auto", {{"sync_minutes", 0}}},
                     {"sources", Json::array({Json{{"type", "demo"}}})},
                     {"study", {{"windows", Json::array()}}},
                     {"extra_key", {{"kept", true}}}});
  Json s = load_settings();
  EXPECT_EQ(s["auto"]["sync_minutes"], 0);
  EXPECT_EQ(s["auto"]["notes_limit"], 3);
  EXPECT_EQ(s["week_days"], 7);
  EXPECT_EQ(s["sources"].size(), 1u);
  EXPECT_TRUE(s["study"]["windows"].empty()) << "a saved empty list is not refilled";
  EXPECT_EQ(s["extra_key"], (Json{{"kept", true}}));
  EXPECT_EQ((--s.end()).key(), "extra_key") << "unknown keys come after the defaults";
}

TEST_F(SettingsTest, DamagedFilesLoadAsDefaultsAndStayOnDisk) {
  for (const std::string text : {"[1, 2]", "{not json", "", "\"text\""}) {
    write_raw(text);
    EXPECT_EQ(load_settings(), DEFAULT_SETTINGS()) << text;
    EXPECT_EQ(*read_file(home() / SETTINGS_FILE), text) << "left alone until the next save";
  }
}

TEST(MergeTest, KeepsOrderAndReplacesNonObjects) {
  Json base = Json::parse(R"({"a":1,"b":{"x":1,"y":[1,2]},"c":{"z":1}})");
  Json over = Json::parse(R"({"new":0,"b":{"y":[3],"w":2},"c":5})");
  Json m = _merge(base, over);
  EXPECT_EQ(m.dump(), R"({"a":1,"b":{"x":1,"y":[3],"w":2},"c":5,"new":0})");
  EXPECT_EQ(base.dump(), R"({"a":1,"b":{"x":1,"y":[1,2]},"c":{"z":1}})") << "arguments unchanged";
}

TEST_F(SettingsTest, SavedFileIsIndentedAsciiAndPrivate) {
  save_settings(Json{{"app_name", "Quillmère"}});
  std::string text = *read_file(home() / SETTINGS_FILE);
  EXPECT_NE(text.find("\"app_name\": \"Quillm\\u00e8re\""), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"week_days\": 7"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat((home() / SETTINGS_FILE).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

Json settings_with_secrets() {
  return Json{{"llm", {{"api_key", "sk-llm"}}},
              {"cloud", {{"api_key", "cloud-key"}}},
              {"sources", Json::array({Json{{"type", "canvas"}, {"base_url", "https://a"}, {"token", "t0"}},
                                       Json{{"type", "ics"}, {"url", "https://feed"}},
                                       Json{{"type", "schoology"}, {"api_key", "k2"}, {"secret", "s2"}}})}};
}

TEST_F(SettingsTest, SecretsGoToTheStoreNotTheFile) {
  Json saved = save_settings(settings_with_secrets());
  EXPECT_EQ(saved["sources"][0]["token"], "t0") << "save returns the secrets";
  Json file = read_raw();
  EXPECT_EQ(file["llm"]["api_key"], "");
  EXPECT_EQ(file["cloud"]["api_key"], "");
  EXPECT_EQ(file["sources"][0]["token"], "");
  EXPECT_EQ(file["sources"][2]["secret"], "");
  EXPECT_EQ(store_->items().size(), 1u);
  Json loaded = load_settings();
  EXPECT_EQ(loaded["llm"]["api_key"], "sk-llm");
  EXPECT_EQ(loaded["cloud"]["api_key"], "cloud-key");
  EXPECT_EQ(loaded["sources"][0]["token"], "t0");
  EXPECT_EQ(loaded["sources"][2]["api_key"], "k2");
  EXPECT_EQ(loaded["sources"][2]["secret"], "s2");
}

TEST_F(SettingsTest, ClearTextSecretsFromAnOlderFileMoveAtTheNextSave) {
  write_raw(settings_with_secrets().dump());
  Json loaded = load_settings();
  EXPECT_EQ(loaded["sources"][0]["token"], "t0");
  save_settings(loaded);
  EXPECT_EQ(read_raw()["sources"][0]["token"], "");
  EXPECT_EQ(load_settings()["sources"][0]["token"], "t0");
}

TEST_F(SettingsTest, ValueInTheFileWinsOverTheStoredOne) {
  save_settings(settings_with_secrets());
  Json doc = read_raw();
  doc["llm"]["api_key"] = "typed-by-hand";
  write_raw(doc.dump());
  EXPECT_EQ(load_settings()["llm"]["api_key"], "typed-by-hand");
}

class NoStoreSettingsTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    store_ = std::make_shared<testing::MemoryCredentialStore>(false);
    platform::set_credential_store(store_);
  }
};

TEST_F(NoStoreSettingsTest, SecretsStayInAPrivateFile) {
  save_settings(settings_with_secrets());
  EXPECT_EQ(read_raw()["sources"][0]["token"], "t0");
  EXPECT_EQ(load_settings()["cloud"]["api_key"], "cloud-key");
  struct stat st{};
  ASSERT_EQ(::stat((home() / SETTINGS_FILE).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(SettingsTest, LoadsNeverSeeHalfASave) {
  save_settings(settings_with_secrets());
  Json first = settings_with_secrets();
  first["week_days"] = 8;
  save_settings(first);
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      Json s = settings_with_secrets();
      s["week_days"] = 8 + i % 13;  // never the default 7
      save_settings(s);
    }
  });
  int defaults = 0, lost_secrets = 0;
  for (int i = 0; i < 400; ++i) {
    Json s = load_settings();
    defaults += s["week_days"] == 7;
    lost_secrets += s["sources"][0]["token"] != "t0";
  }
  writer.join();
  EXPECT_EQ(defaults, 0) << "a load fell back to the defaults during a save";
  EXPECT_EQ(lost_secrets, 0);
}

TEST_F(SettingsTest, HomeThatDoesNotExistYetIsCreated) {
  auto nested = home() / "a" / "b";
  ::setenv("QUILLMERE_HOME", nested.c_str(), 1);
  EXPECT_EQ(data_dir(), nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested / "cache"));
  EXPECT_EQ(db_path(), nested / "quillmere.sqlite3");
}

TEST(PresetsTest, OrderAndTrainingPolicy) {
  std::vector<std::string> keys;
  for (auto it = LLM_PRESETS().begin(); it != LLM_PRESETS().end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"quillmere", "ollama", "groq", "openrouter", "gemini", "custom"}));
  EXPECT_EQ(LLM_PRESETS()["gemini"]["base_url"].get<std::string>().back(), '/');
  struct Case {
    Json settings;
    bool trains;
  } cases[] = {{Json{{"llm", {{"preset", "gemini"}}}}, true},
               {Json{{"llm", {{"preset", "openrouter"}}}}, true},
               {Json{{"llm", {{"preset", "groq"}}}}, false},
               {Json{{"llm", Json::object()}}, false},
               {Json::object(), false}};
  for (const auto& c : cases) EXPECT_EQ(provider_trains_on_prompts(c.settings), c.trains) << c.settings.dump();
}

TEST(BuildStampTest, TrimmedAndCut) {
  testing::TempDir root;
  EXPECT_EQ(build_stamp_in(root.path()), "");
  std::ofstream(root.path() / "build_stamp.txt") << "  2026-12-15T06:00:00Z " << std::string(60, 'x') << "\n";
  EXPECT_EQ(build_stamp_in(root.path()).size(), 40u);
  EXPECT_EQ(build_stamp_in(root.path()).substr(0, 20), "2026-12-15T06:00:00Z");
}

}  // namespace
}  // namespace quillmere::settings
