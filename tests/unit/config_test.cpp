/*
 * Unit tests for the settings module. A load merges the saved document over the defaults, a save
 * writes a private, indented ASCII file and moves secrets into the platform credential store, and
 * a damaged file is set aside rather than overwritten. Most tests use DataFolderTest, which
 * supplies home(), data_dir() and store_, and they go through testing::load_settings,
 * save_settings and update_settings. Further groups check the pure helpers: _merge, the validation
 * sentences of shape_error, cache_limit_bytes, the presets, the build stamp reader, and the rule
 * for which service addresses may come from the environment. The concurrency tests run a writer
 * thread against loads, or two updaters against each other, and count what went missing.
 */
#include "quillmere/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "quillmere/base/errors.h"
#include "quillmere/base/files.h"
#include "quillmere/platform/clock.h"
#include "tests/support/test_support.h"

namespace quillmere::settings {
using quillmere::base::Json;
using quillmere::base::read_file;
using quillmere::base::text_at;
using quillmere::settings::detail::_merge;
namespace {

using testing::DataFolderTest;

// Reads and writes the settings file directly, bypassing the settings code. This sets up damaged
// or clear-text files and shows exactly what reached disk.
class SettingsTest : public DataFolderTest {
 protected:
  void write_raw(const std::string& text) {
    // The temporary ofstream closes at the end of the statement, so the text is flushed before the
    // next line runs.
    std::ofstream(home() / SETTINGS_FILE) << text;
  }
  // Parses the raw file, so secrets appear exactly as they are stored on disk, before a load could
  // fill them back in.
  Json read_raw() { return Json::parse(*read_file(home() / SETTINGS_FILE)); }
};

TEST_F(SettingsTest, EmptyFolderLoadsTheDefaults) {
  Json s = testing::load_settings();
  // With no file, the load equals the defaults, and the engine address is the hosted preset's
  // address.
  EXPECT_EQ(s, DEFAULT_SETTINGS());
  EXPECT_EQ(s["llm"]["base_url"], LLM_PRESETS()["quillmere"]["base_url"]);
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  // Key order is fixed: a load keeps the defaults' order.
  EXPECT_EQ(keys, (std::vector<std::string>{"app_name", "week_days", "timezone", "llm", "cloud", "course_names",
                                            "manual_courses", "auto", "telemetry", "sources", "study", "server"}));
}

TEST_F(SettingsTest, PartialDocumentsMergeOverTheDefaults) {
  // Saves a partial document. A zero, a one-entry list and an empty list must survive the merge,
  // while missing keys come from the defaults.
  testing::save_settings(Json{{"auto", {{"sync_minutes", 0}}},
                     {"sources", Json::array({Json{{"type", "demo"}}})},
                     {"study", {{"windows", Json::array()}}},
                     {"extra_key", {{"kept", true}}}});
  Json s = testing::load_settings();
  EXPECT_EQ(s["auto"]["sync_minutes"], 0);
  EXPECT_EQ(s["auto"]["notes_limit"], 3);
  EXPECT_EQ(s["week_days"], 7);
  EXPECT_EQ(s["sources"].size(), 1u);
  EXPECT_TRUE(s["study"]["windows"].empty()) << "a saved empty list is not refilled";
  EXPECT_EQ(s["extra_key"], (Json{{"kept", true}}));
  // The last key in the object shows that keys missing from the defaults are appended after them.
  EXPECT_EQ((--s.end()).key(), "extra_key") << "unknown keys come after the defaults";
}

TEST_F(SettingsTest, DamagedFilesLoadAsDefaultsAndStayOnDisk) {
  // A JSON list, broken JSON, an empty file and a JSON string are none of them an object, so each
  // one loads as the defaults.
  for (const std::string text : {"[1, 2]", "{not json", "", "\"text\""}) {
    write_raw(text);
    EXPECT_EQ(testing::load_settings(), DEFAULT_SETTINGS()) << text;
    EXPECT_EQ(*read_file(home() / SETTINGS_FILE), text) << "left alone until the next save";
  }
}

TEST(MergeTest, KeepsOrderAndReplacesNonObjects) {
  // Objects merge key by key, while an array or a scalar in over replaces whatever base held. So y
  // becomes [3], c becomes 5, w is added inside b, and new goes last.
  Json base = Json::parse(R"({"a":1,"b":{"x":1,"y":[1,2]},"c":{"z":1}})");
  Json over = Json::parse(R"({"new":0,"b":{"y":[3],"w":2},"c":5})");
  Json m = _merge(base, over);
  EXPECT_EQ(m.dump(), R"({"a":1,"b":{"x":1,"y":[3],"w":2},"c":5,"new":0})");
  // base must dump exactly as it did before the merge.
  EXPECT_EQ(base.dump(), R"({"a":1,"b":{"x":1,"y":[1,2]},"c":{"z":1}})") << "arguments unchanged";
}

TEST_F(SettingsTest, SavedFileIsIndentedAsciiAndPrivate) {
  testing::save_settings(Json{{"app_name", "Quillmère"}});
  std::string text = *read_file(home() / SETTINGS_FILE);
  EXPECT_NE(text.find("\"app_name\": \"Quillm\\u00e8re\""), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"week_days\": 7"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat((home() / SETTINGS_FILE).c_str(), &st), 0);
  // The file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

// One secret of each kind: the engine and cloud keys, a source token, an api_key and secret pair,
// and an ics url, which is also treated as a secret.
Json settings_with_secrets() {
  return Json{{"llm", {{"api_key", "sk-llm"}}},
              {"cloud", {{"api_key", "cloud-key"}}},
              {"sources", Json::array({Json{{"type", "canvas"}, {"base_url", "https://a"}, {"token", "t0"}},
                                       Json{{"type", "ics"}, {"url", "https://feed"}},
                                       Json{{"type", "schoology"}, {"api_key", "k2"}, {"secret", "s2"}}})}};
}

TEST_F(SettingsTest, SecretsGoToTheStoreNotTheFile) {
  // save returns the full document with its secrets, while the file gets empty strings in their
  // place.
  Json saved = testing::save_settings(settings_with_secrets());
  EXPECT_EQ(saved["sources"][0]["token"], "t0") << "save returns the secrets";
  Json file = read_raw();
  EXPECT_EQ(file["llm"]["api_key"], "");
  EXPECT_EQ(file["cloud"]["api_key"], "");
  EXPECT_EQ(file["sources"][0]["token"], "");
  EXPECT_EQ(file["sources"][2]["secret"], "");
  EXPECT_EQ(file["sources"][1]["url"], "") << "a feed address carries its key";
  // All secrets go into one store item rather than one item each.
  EXPECT_EQ(store_->items().size(), 1u);
  Json loaded = testing::load_settings();
  EXPECT_EQ(loaded["llm"]["api_key"], "sk-llm");
  EXPECT_EQ(loaded["cloud"]["api_key"], "cloud-key");
  EXPECT_EQ(loaded["sources"][0]["token"], "t0");
  EXPECT_EQ(loaded["sources"][2]["api_key"], "k2");
  EXPECT_EQ(loaded["sources"][2]["secret"], "s2");
  EXPECT_EQ(loaded["sources"][1]["url"], "https://feed");
}

TEST_F(SettingsTest, ClearTextSecretsFromAnOlderFileMoveAtTheNextSave) {
  // Writes the secrets in clear text straight into the file.
  write_raw(settings_with_secrets().dump());
  Json loaded = testing::load_settings();
  EXPECT_EQ(loaded["sources"][0]["token"], "t0");
  EXPECT_EQ(read_raw()["sources"][1]["url"], "") << "a load with a store at hand moves them already";
  // The save blanks the token in the file as well, and the next load still finds it in the store.
  testing::save_settings(loaded);
  EXPECT_EQ(read_raw()["sources"][0]["token"], "");
  EXPECT_EQ(testing::load_settings()["sources"][0]["token"], "t0");
}

TEST_F(SettingsTest, ValueInTheFileWinsOverTheStoredOne) {
  testing::save_settings(settings_with_secrets());
  // Edits the key by hand in the file after a save. A non-empty value in the file takes precedence
  // over the stored one.
  Json doc = read_raw();
  doc["llm"]["api_key"] = "typed-by-hand";
  write_raw(doc.dump());
  EXPECT_EQ(testing::load_settings()["llm"]["api_key"], "typed-by-hand");
}

// Two sources of one type that differ only in id, address and token. A secret matched by position
// instead of id would land on the wrong school.
Json two_schools() {
  return Json{{"sources", Json::array({Json{{"type", "canvas"}, {"id", "school-a"}, {"base_url", "https://a.edu"},
                                            {"token", "token-a"}},
                                       Json{{"type", "canvas"}, {"id", "school-b"}, {"base_url", "https://b.edu"},
                                            {"token", "token-b"}}})}};
}

// A save that fails on a full disk changes nothing: school B's token never
// lands on school A's entry, whatever the list positions.
TEST_F(SettingsTest, SecretsStayWithTheirEntryWhenASaveFindsTheDiskFull) {
  // Mounts a small filesystem over home, and the test is skipped where that cannot be done.
  testing::SmallDisk disk(home(), 256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  testing::save_settings(two_schools());
  Json only_b = two_schools();
  // Removing the first entry moves school B to index 0.
  only_b["sources"].erase(0);
  disk.fill();
  // The failed save must leave both the file and the store as they were: two entries, each with
  // its own token.
  EXPECT_THROW(testing::save_settings(only_b), base::DiskFullError);
  disk.make_room();
  Json loaded = testing::load_settings();
  ASSERT_EQ(loaded["sources"].size(), 2u);
  EXPECT_EQ(loaded["sources"][0]["token"], "token-a");
  EXPECT_EQ(loaded["sources"][1]["token"], "token-b");
  // Once there is room, the same save succeeds, and B at index 0 keeps B's token.
  testing::save_settings(only_b);
  EXPECT_EQ(testing::load_settings()["sources"][0]["token"], "token-b") << "the entry's own token, by id";
}

// A store that keeps an item it is asked to remove.
class KeepingStore : public testing::MemoryCredentialStore {
 public:
  // Reports failure and keeps the item.
  bool remove(const std::string&, const std::string&) override { return false; }
};

TEST_F(SettingsTest, AClearedSecretStaysClearedWhenTheStoreKeepsTheOldItem) {
  auto keeping = std::make_shared<KeepingStore>();
  platform::set_credential_store(keeping);
  testing::save_settings(Json{{"llm", {{"api_key", "sk-old"}}}});
  // The second save clears the key, while KeepingStore refuses to drop the item from the first
  // save.
  testing::save_settings(Json{{"llm", {{"api_key", ""}}}});
  ASSERT_EQ(keeping->items().size(), 1u) << "the store kept the old item";
  // The next start: a fresh store object over what the keyring holds.
  auto next = std::make_shared<testing::MemoryCredentialStore>();
  // Copies every kept item into a plain store. Item keys join their two parts with a newline, and
  // they are split back here at the first one.
  for (const auto& [key, value] : keeping->items()) {
    size_t cut = key.find('\n');
    next->set(key.substr(0, cut), key.substr(cut + 1), value);
  }
  platform::set_credential_store(next);
  // The load must still give the empty key and must not bring back sk-old.
  EXPECT_EQ(testing::load_settings()["llm"]["api_key"], "");
}

TEST_F(SettingsTest, SecretsStoredByPositionAreReadOnceThenKeptById) {
  Json blank = two_schools();
  for (auto& e : blank["sources"]) e["token"] = "";
  blank["llm"] = {{"api_key", ""}};
  write_raw(blank.dump());
  // A store item in list form, where source secrets are located by index. The load reads it and
  // rewrites the item keyed by each entry's id.
  Json by_position = Json::array({Json{{"where", "sources"}, {"index", 0}, {"field", "token"}, {"value", "token-a"}},
                                  Json{{"where", "sources"}, {"index", 1}, {"field", "token"}, {"value", "token-b"}},
                                  Json{{"where", "llm"}, {"field", "api_key"}, {"value", "sk-llm"}}});
  store_->set("Quillmere", data_dir().string(), by_position.dump());

  Json loaded = testing::load_settings();
  EXPECT_EQ(loaded["sources"][0]["token"], "token-a");
  EXPECT_EQ(loaded["sources"][1]["token"], "token-b");
  EXPECT_EQ(loaded["llm"]["api_key"], "sk-llm");
  Json item = Json::parse(store_->items().begin()->second);
  // The rewritten item is an object whose secrets map uses keys of the form sources[id].field.
  EXPECT_EQ(item["secrets"]["sources[school-b].token"], "token-b") << "moved to the entry's id: " << item.dump();

  // Dropping school A and then saving checks that the id-keyed item gives B its own token at index
  // 0.
  loaded["sources"].erase(0);
  testing::save_settings(loaded);
  EXPECT_EQ(testing::load_settings()["sources"][0]["token"], "token-b");
}

// Like a damaged database: the file is kept aside, the student is told, and
// nothing is saved over it.
TEST_F(SettingsTest, DamagedFileIsKeptAsideAndNeverSavedOver) {
  // A fixed clock makes the kept file's name predictable: settings.json.damaged- plus the compact
  // UTC time ending in Z.
  platform::ScopedClock clock(std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours{14} +
                              std::chrono::minutes{35} + std::chrono::seconds{12});
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {{"broken JSON", R"({"sources": [{"type": "canvas", "token": "")"},
               {"a list", "[1, 2]"},
               {"empty", ""}};
  for (const auto& c : cases) {
    testing::TempDir folder;
    // A store on its own temporary folder that shares the test's credential store.
    SettingsStore store(folder.path(), store_);
    std::ofstream(folder.path() / SETTINGS_FILE) << c.text;
    EXPECT_EQ(store.load(), DEFAULT_SETTINGS()) << c.name;
    // A second load of the same damage must not make another copy with a -2 suffix.
    store.load();
    const auto kept = folder.path() / "settings.json.damaged-20261215T143512Z";
    EXPECT_EQ(read_file(kept), c.text) << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "settings.json.damaged-20261215T143512Z-2"))
        << c.name << ": the same damage is kept once";
    // The notice contains the path of the kept copy.
    auto notice = store.damage_notice();
    ASSERT_TRUE(notice) << c.name;
    EXPECT_NE(notice->find(kept.string()), std::string::npos) << c.name << ": " << *notice;

    // The save writes a new settings file and leaves the kept copy untouched.
    store.save(Json{{"week_days", 9}});
    EXPECT_EQ(read_file(kept), c.text) << c.name << ": never saved over";
    EXPECT_EQ(store.load()["week_days"], 9) << c.name;
    EXPECT_TRUE(store.damage_notice()) << c.name << ": told until the student saves settings";
    // Only mark_whole ends the notice; a save alone does not.
    store.mark_whole();
    EXPECT_FALSE(store.damage_notice()) << c.name;
  }
}

class NoStoreSettingsTest : public SettingsTest {
 protected:
  // Installs a MemoryCredentialStore built with false. With it, the test below finds secrets kept
  // in the file.
  void SetUp() override {
    SettingsTest::SetUp();
    store_ = std::make_shared<testing::MemoryCredentialStore>(false);
    platform::set_credential_store(store_);
  }
};

TEST_F(NoStoreSettingsTest, SecretsStayInAPrivateFile) {
  testing::save_settings(settings_with_secrets());
  // The token stays in the file in clear text, and the file mode is still 0600.
  EXPECT_EQ(read_raw()["sources"][0]["token"], "t0");
  EXPECT_EQ(testing::load_settings()["cloud"]["api_key"], "cloud-key");
  struct stat st{};
  ASSERT_EQ(::stat((home() / SETTINGS_FILE).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(SettingsTest, LoadsNeverSeeHalfASave) {
  testing::save_settings(settings_with_secrets());
  Json first = settings_with_secrets();
  first["week_days"] = 8;
  testing::save_settings(first);
  // The writer saves 200 times with week_days from 8 to 20 while the main thread loads 400 times.
  // A load that saw a partial file would fall back to the default 7, or would lose the token.
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      Json s = settings_with_secrets();
      s["week_days"] = 8 + i % 13;  // never the default 7
      testing::save_settings(s);
    }
  });
  int defaults = 0, lost_secrets = 0;
  for (int i = 0; i < 400; ++i) {
    Json s = testing::load_settings();
    defaults += s["week_days"] == 7;
    lost_secrets += s["sources"][0]["token"] != "t0";
  }
  writer.join();
  EXPECT_EQ(defaults, 0) << "a load fell back to the defaults during a save";
  EXPECT_EQ(lost_secrets, 0);
}

TEST_F(SettingsTest, TwoWritersThroughUpdateLoseNothing) {
  constexpr int ROUNDS = 200;
  // Each writer adds one course name and one manual course per round, under keys unique to it. Any
  // lost update would leave the counts below 400.
  auto writer = [](const std::string& who) {
    for (int i = 0; i < ROUNDS; ++i)
      testing::update_settings([&](Json& s) {
        s["course_names"][who + std::to_string(i)] = who;
        s["manual_courses"].push_back(Json{{"id", who + std::to_string(i)}});
      });
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  Json s = testing::load_settings();
  EXPECT_EQ(s["course_names"].size(), 2u * ROUNDS);
  EXPECT_EQ(s["manual_courses"].size(), 2u * ROUNDS);
}

TEST_F(SettingsTest, UpdateThatThrowsSavesNothing) {
  testing::save_settings(Json{{"week_days", 9}});
  std::string before = *read_file(home() / SETTINGS_FILE);
  // The callback changes the document and then throws, so the file must read exactly as before.
  EXPECT_THROW(testing::update_settings([](Json& s) {
                 s["week_days"] = 3;
                 throw std::runtime_error("refused");
               }),
               std::runtime_error);
  EXPECT_EQ(*read_file(home() / SETTINGS_FILE), before);
  Json saved = testing::update_settings([](Json& s) { s["week_days"] = 4; });
  EXPECT_EQ(saved["week_days"], 4);
  // update returns the document as a load would give it, so the two revisions compare equal.
  EXPECT_EQ(revision(saved), revision(testing::load_settings())) << "the saved document is what a load gives";
  EXPECT_NE(revision(saved), revision(DEFAULT_SETTINGS()));
}

TEST_F(SettingsTest, SourceEntriesGetStableIdsKeptInTheFile) {
  // Four entries: one with no id, one with a valid id, a duplicate of that id, and a number. The
  // load keeps the valid one and replaces the other three with distinct text ids.
  write_raw(Json{{"sources", Json::array({Json{{"type", "ics"}, {"url", "https://a"}},
                                          Json{{"type", "demo"}, {"id", "demo"}},
                                          Json{{"type", "ics"}, {"id", "demo"}},
                                          Json{{"type", "canvas"}, {"id", 5}}})}}
                .dump());
  Json first = testing::load_settings();
  std::set<std::string> ids;
  for (const auto& e : first["sources"]) ids.insert(e["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 4u) << "missing, repeated and non-text ids are replaced: " << first.dump();
  EXPECT_EQ(first["sources"][1]["id"], "demo") << "an id already there stays";
  // The ids are written back during the load, so the file already holds them.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(read_raw()["sources"][i]["id"], first["sources"][i]["id"]) << i;
  EXPECT_EQ(testing::load_settings()["sources"], first["sources"]) << "the next load gives the same ids";
  Json added = testing::save_settings(Json{{"sources", Json::array({Json{{"type", "demo"}}})}});
  EXPECT_FALSE(text_at(added["sources"][0], "id").empty()) << "a save gives new entries their id";
}

TEST_F(SettingsTest, CalendarTextLivesInItsOwnFile) {
  // A calendar of about 200 KB, too large to stay inline in the settings file.
  const std::string cal = "BEGIN:VCALENDAR\r\n" + std::string(200000, 'x') + "\r\nEND:VCALENDAR\r\n";
  write_raw(Json{{"sources", Json::array({Json{{"type", "ics"}, {"name", "Bio"}, {"ics_text", cal}}})}}.dump());
  Json s = testing::load_settings();
  const Json& entry = s["sources"][0];
  EXPECT_FALSE(entry.contains("ics_text")) << "inline text moves at load";
  EXPECT_EQ(testing::calendar_text(entry), cal);
  // After the move, the settings file holds only a reference, so it stays under 4096 bytes.
  EXPECT_LT(read_file(home() / SETTINGS_FILE)->size(), 4096u);
  EXPECT_EQ(read_raw()["sources"][0]["ics_file"], entry["ics_file"]);

  // ics_file values that calendar_text must refuse: a parent path, an absolute path, a name not in
  // the calendar file form, and no value at all.
  struct Case {
    const char* name;
    Json entry;
  } unsafe[] = {{"a folder up", Json{{"ics_file", "../settings.json"}}},
                {"an absolute path", Json{{"ics_file", "/etc/passwd"}}},
                {"not a calendar name", Json{{"ics_file", "settings.json"}}},
                {"none", Json::object()}};
  for (const auto& c : unsafe) EXPECT_FALSE(testing::calendar_text(c.entry)) << c.name;

  // Saving with no sources deletes the calendar file of the removed entry.
  testing::save_settings(Json{{"sources", Json::array()}});
  EXPECT_FALSE(testing::calendar_text(entry)) << "a removed entry's file goes with it";
}

TEST(ShapeTest, WrongTypesAreNamedAndUnknownKeysPass) {
  // Only these two source types are known to the check.
  const std::set<std::string> types{"ics", "demo"};
  // A document with a wrong type gets one sentence that names the bad field by its dotted path
  // with list indexes, while unknown keys are accepted.
  struct Case {
    const char* name;
    Json doc;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"the defaults", DEFAULT_SETTINGS(), nullptr},
      {"an empty document", Json::object(), nullptr},
      {"unknown keys anywhere", Json{{"social", 5}, {"llm", {{"extra", Json::array()}}}}, nullptr},
      {"a known source", Json{{"sources", Json::array({Json{{"type", "ics"}, {"whatever", 1}}})}}, nullptr},
      {"midnight to 23:59", Json{{"study", {{"windows", Json::array({Json{{"start", "00:00"}, {"end", "23:59"}}})}}}},
       nullptr},
      {"a whole number written as 30.0", Json{{"auto", {{"sync_minutes", 30.0}}}}, nullptr},
      {"sources as text", Json{{"sources", "x"}}, "Field 'sources' must be a list."},
      {"llm as a number", Json{{"llm", 5}}, "Field 'llm' must be an object."},
      {"week_days as text", Json{{"week_days", "x"}}, "Field 'week_days' must be a whole number from 1 to 60."},
      {"week_days 0", Json{{"week_days", 0}}, "Field 'week_days' must be a whole number from 1 to 60."},
      {"week_days 2.5", Json{{"week_days", 2.5}}, "Field 'week_days' must be a whole number from 1 to 60."},
      {"week_days true", Json{{"week_days", true}}, "Field 'week_days' must be a whole number from 1 to 60."},
      {"a window's start", Json{{"study", {{"windows", Json::array({Json::object(), Json{{"start", "25:00"}}})}}}},
       "Field 'study.windows[1].start' must be a time \"HH:MM\"."},
      {"Monday's window ending before it starts",
       Json{{"study", {{"windows", Json::array({Json::object(), Json{{"days", {"mon"}}, {"start", "22:00"}, {"end", "20:00"}}})}}}},
       "Monday's study window 22:00-20:00 ends before it starts. Choose an end time later than the start time."},
      {"a window of no time, days named in week order",
       Json{{"study", {{"windows", Json::array({Json{{"days", {"sun", "mon", "wed"}}, {"start", "19:00"}, {"end", "19:00"}}})}}}},
       "Monday, Wednesday and Sunday's study window 19:00-19:00 has no time in it. Choose an end time later than the "
       "start time."},
      {"a start after the default end", Json{{"study", {{"windows", Json::array({Json{{"days", {"fri", "sat"}}, {"start", "21:30"}}})}}}},
       "Friday and Saturday's study window 21:30-21:00 ends before it starts. Choose an end time later than the start "
       "time."},
      {"a window without days", Json{{"study", {{"windows", Json::array({Json{{"start", "09:00"}, {"end", "08:00"}}})}}}},
       "A study window 09:00-08:00 ends before it starts. Choose an end time later than the start time."},
      {"study hours set as text", Json{{"study", {{"hours_set", "yes"}}}}, "Field 'study.hours_set' must be true or false."},
      {"a time without its zero", Json{{"auto", {{"reminder_time", "9:00"}}}},
       "Field 'auto.reminder_time' must be a time \"HH:MM\"."},
      {"a day that is not one", Json{{"study", {{"windows", Json::array({Json{{"days", {"mon", "monday"}}}})}}}},
       "Field 'study.windows[0].days[1]' must be a day from mon to sun."},
      {"a source that is not an object", Json{{"sources", Json::array({"ics"})}},
       "Field 'sources[0]' must be an object."},
      {"a source without a type", Json{{"sources", Json::array({Json{{"name", "x"}}})}},
       "Field 'sources[0].type' must be one of the source types."},
      {"an unknown source type", Json{{"sources", Json::array({Json{{"type", "ics"}}, Json{{"type", "moodle"}}})}},
       "Field 'sources[1].type' must be one of the source types."},
      {"enabled as text", Json{{"sources", Json::array({Json{{"type", "ics"}, {"enabled", "yes"}}})}},
       "Field 'sources[0].enabled' must be true or false."},
      {"a port out of range", Json{{"server", {{"port", 70000}}}},
       "Field 'server.port' must be a whole number from 0 to 65535."},
      {"a nickname that is not text", Json{{"course_names", {{"c1", 1}}}}, "Field 'course_names.c1' must be text."},
      {"telemetry as text", Json{{"telemetry", {{"enabled", "no"}}}}, "Field 'telemetry.enabled' must be true or false."},
      {"negative notes", Json{{"auto", {{"notes_limit", -1}}}},
       "Field 'auto.notes_limit' must be a whole number from 0 to 100."},
      {"a cache of no size", Json{{"cache", {{"max_mb", 0}}}},
       "Field 'cache.max_mb' must be a whole number from 1 to 1000000."},
  };
  // Days are named in week order, Monday first, whatever their order in the list. A missing end
  // uses 21:00, so a 21:30 start ends before it starts, and 30.0 counts as a whole number.
  for (const auto& c : cases) {
    auto error = shape_error(c.doc, types);
    if (!c.error)
      EXPECT_FALSE(error) << c.name << ": " << error.value_or("");
    else
      EXPECT_EQ(error.value_or("(accepted)"), c.error) << c.name;
  }
}

TEST(CacheLimitTest, TheSettingInMegabytesOrFiveHundred) {
  struct Case {
    const char* name;
    Json settings;
    // Expected sizes in bytes: megabytes shifted left by 20.
    std::uintmax_t bytes;
  } cases[] = {
      {"the default settings", DEFAULT_SETTINGS(), 500ull << 20},
      {"a set size", Json{{"cache", {{"max_mb", 20}}}}, 20ull << 20},
      {"a whole number written as 20.0", Json{{"cache", {{"max_mb", 20.0}}}}, 20ull << 20},
      {"zero", Json{{"cache", {{"max_mb", 0}}}}, 500ull << 20},
      {"text", Json{{"cache", {{"max_mb", "20"}}}}, 500ull << 20},
      {"the cache block as a number", Json{{"cache", 20}}, 500ull << 20},
  };
  // A max_mb that is not a positive whole number, or a cache block that is not an object, falls
  // back to 500 MB. 20.0 counts as 20.
  for (const auto& c : cases) EXPECT_EQ(cache_limit_bytes(c.settings), c.bytes) << c.name;
}

TEST_F(SettingsTest, HomeThatDoesNotExistYetIsCreated) {
  auto nested = home() / "a" / "b";
  // Setting a data folder whose parents don't exist yet creates it, along with its cache
  // subfolder.
  settings::set_data_dir(nested);
  EXPECT_EQ(data_dir(), nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested / "cache"));
}

TEST(PresetsTest, OrderAndTrainingPolicy) {
  std::vector<std::string> keys;
  // The preset order is fixed, with the hosted engine first and custom last.
  for (auto it = LLM_PRESETS().begin(); it != LLM_PRESETS().end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"quillmere", "ollama", "groq", "openrouter", "gemini", "custom"}));
  // The gemini address keeps its trailing slash.
  EXPECT_EQ(LLM_PRESETS()["gemini"]["base_url"].get<std::string>().back(), '/');
  struct Case {
    Json settings;
    bool trains;
  } cases[] = {{Json{{"llm", {{"preset", "gemini"}}}}, true},
               {Json{{"llm", {{"preset", "openrouter"}}}}, true},
               {Json{{"llm", {{"preset", "groq"}}}}, false},
               {Json{{"llm", Json::object()}}, false},
               {Json::object(), false}};
  // Only gemini and openrouter are flagged as training on prompts. A missing preset, or a missing
  // llm block, counts as not training.
  for (const auto& c : cases) EXPECT_EQ(provider_trains_on_prompts(c.settings), c.trains) << c.settings.dump();
}

TEST(BuildStampTest, TrimmedAndCut) {
  testing::TempDir root;
  // With no stamp file the result is an empty string.
  EXPECT_EQ(build_stamp_in(root.path()), "");
  // A stamp padded with spaces and followed by 60 extra characters: it is trimmed and then cut to
  // 40.
  std::ofstream(root.path() / "build_stamp.txt") << "  2026-12-15T06:00:00Z " << std::string(60, 'x') << "\n";
  EXPECT_EQ(build_stamp_in(root.path()).size(), 40u);
  EXPECT_EQ(build_stamp_in(root.path()).substr(0, 20), "2026-12-15T06:00:00Z");
}

TEST(ServiceUrls, OnlyHttpsOrLoopbackMayStandInForAService) {
  struct Case {
    const char* name;
    const char* value;
    std::optional<std::string> accepted;
  } cases[] = {
      {"https", "https://api.schoology.example/v1", "https://api.schoology.example/v1"},
      {"https with a trailing slash", "https://oauth2.example/", "https://oauth2.example"},
      {"loopback test server", "http://127.0.0.1:40123", "http://127.0.0.1:40123"},
      {"loopback by name", "http://localhost:40123/v1/", "http://localhost:40123/v1"},
      {"IPv6 loopback", "http://[::1]:40123", "http://[::1]:40123"},
      {"plain http elsewhere", "http://api.schoology.example/v1", std::nullopt},
      {"plain http to a name that starts like loopback", "http://127.0.0.1.evil.example", std::nullopt},
      {"plain http on the local network", "http://192.168.1.20:8080", std::nullopt},
      {"not a web address", "api.schoology.example", std::nullopt},
      {"another scheme", "ftp://127.0.0.1/", std::nullopt},
      {"empty", "", std::nullopt},
  };
  // https is accepted for any host, but plain http only for a loopback host, given by address, by
  // name or as IPv6. A trailing slash is removed, and other schemes, bare hosts and empty text are
  // refused.
  for (const auto& c : cases) EXPECT_EQ(accepted_service_url(c.value), c.accepted) << c.name;

  // Read from the environment: a refused value leaves the default in place.
  const char* var = "QUILLMERE_TEST_SERVICE_URL";
  ::setenv(var, "http://evil.example", 1);
  EXPECT_EQ(service_url_from_env(var, "https://accounts.google.com"), "https://accounts.google.com");
  ::setenv(var, "http://127.0.0.1:9/", 1);
  // An accepted value replaces the default with its trailing slash removed, and unsetting the
  // variable brings the default back.
  EXPECT_EQ(service_url_from_env(var, "https://accounts.google.com"), "http://127.0.0.1:9");
  ::unsetenv(var);
  EXPECT_EQ(service_url_from_env(var, "https://accounts.google.com"), "https://accounts.google.com");
}

}  // namespace
}  // namespace quillmere::settings
