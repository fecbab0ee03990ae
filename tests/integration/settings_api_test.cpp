// GET and PUT /api/settings: no secret ever leaves the server, and writing
// back what the page holds never loses one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "quillmere/base/files.h"
#include "quillmere/base/text.h"
#include "quillmere/settings/settings.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using quillmere::base::text_at;
namespace {

class SettingsApiTest : public testing::ServerTest {
 protected:
  // Runs before the server starts, so the server's first read of the settings already sees the
  // stored secrets.
  void before_server() override { testing::save_settings(stored()); }
  // Builds the stored document from the defaults. Source 0 has a token, source 1 a secret, and
  // source 2 is a feed whose URL carries a user, a password and a key. Source 3 is demo with no
  // secret. Source 4 has an empty token, so it reads as not connected. The model preset and the
  // cloud each hold a key.
  static Json stored() {
    Json s = settings::DEFAULT_SETTINGS();
    s["llm"]["preset"] = "groq";
    s["llm"]["api_key"] = "sk-groq";
    s["cloud"]["api_key"] = "cloud-key";
    s["cloud"]["device_id"] = "dev-1";
    s["sources"] = Json::array({
        Json{{"type", "canvas"}, {"name", "Canvas"}, {"base_url", "https://x.edu"}, {"token", "canvas-token"}},
        Json{{"type", "schoology"}, {"name", "Schoology"}, {"key", "k"}, {"secret", "schoology-secret"}},
        Json{{"type", "ics"}, {"url", "https://me:pw@feed.example/cal.ics?key=k1"}},
        Json{{"type", "demo"}},
        Json{{"type", "canvas"}, {"name", "Old"}, {"base_url", "https://y.edu"}, {"token", ""}},
    });
    return s;
  }
  // Returns the whole GET answer: the masked settings under "settings", plus the revision, the
  // presets, the source types and other page data.
  Json get_public() { return server_->get("/api/settings").json(); }
  // Returns the parsed answer without checking the status; tests that need the status call
  // server_->put themselves.
  Json put(const Json& settings) { return server_->put("/api/settings", settings.dump()).json(); }
};

TEST_F(SettingsApiTest, NothingSecretLeaves) {
  // Each secret is searched for in the raw body, so a leak in any field fails, even one the page
  // never reads.
  auto r = server_->get("/api/settings");
  for (const char* secret : {"canvas-token", "schoology-secret", "sk-groq", "cloud-key", "key=k1", "pw@"})
    EXPECT_EQ(r.body.find(secret), std::string::npos) << secret;
  // Masked entries keep the secret's key with an empty value and gain has_* flags. The feed shows
  // only its host, so neither "pw@" nor "key=k1" is sent.
  Json s = r.json()["settings"];
  EXPECT_EQ(s["sources"][0]["token"], "");
  EXPECT_EQ(s["sources"][0]["has_token"], true);
  EXPECT_EQ(s["sources"][4]["has_token"], false);
  EXPECT_EQ(s["sources"][2]["has_url"], true);
  EXPECT_EQ(s["sources"][2]["url_host"], "feed.example") << "the page shows only the feed's host";
  // connected follows whether an entry has what it needs. Entry 4's empty token makes it false,
  // while demo needs nothing and reads true.
  std::vector<bool> connected;
  for (const auto& e : s["sources"]) connected.push_back(e["connected"]);
  EXPECT_EQ(connected, (std::vector<bool>{true, true, true, true, false}));
  EXPECT_EQ(s["llm"]["has_api_key"], true);
  EXPECT_EQ(s["cloud"]["has_api_key"], true);
  // The answer also holds 8 source types and the presets with the hosted one first. last_sync is
  // null because no sync has run, and data_dir is the test's home folder.
  Json all = r.json();
  EXPECT_EQ(all["source_types"].size(), 8u);
  EXPECT_EQ(all["presets"].begin().key(), "quillmere");
  EXPECT_TRUE(all["last_sync"].is_null());
  EXPECT_EQ(all["data_dir"], home().string());
}

// Round trip: the masked page, with blank secrets and has_* flags, is written back as read. The
// stored file must equal the earlier one, so the server restores each blank secret and drops the
// flags.
TEST_F(SettingsApiTest, WritingBackWhatWasReadKeepsEverySecret) {
  Json before = testing::load_settings();
  put(get_public()["settings"]);
  EXPECT_EQ(testing::load_settings(), before);
  // Makes sure the equality above really covered the feed's full URL with its password and key.
  EXPECT_EQ(before["sources"][2]["url"], "https://me:pw@feed.example/cal.ics?key=k1");
}

// A blank secret is restored only while its entry keeps the same address. Moving source 0 or the
// model's base_url to another host clears the secret instead of carrying it over.
TEST_F(SettingsApiTest, SecretsStayWithTheirAddress) {
  Json s = get_public()["settings"];
  s["sources"][0]["base_url"] = "https://attacker.example";  // same entry, another host
  s["llm"]["base_url"] = "https://other-llm.example/v1";
  put(s);
  Json saved = testing::load_settings();
  EXPECT_EQ(saved["sources"][0]["token"], "") << "the token would go to the new host";
  EXPECT_EQ(saved["llm"]["api_key"], "") << "the key would go to the new host";
  // In the same save, entries whose address did not change still get their secrets back.
  EXPECT_EQ(saved["sources"][1]["secret"], "schoology-secret") << "unchanged entries keep theirs";
}

// Two reads with no write between them share a revision. The first PUT carries it and succeeds;
// the second then carries a revision that is now old.
TEST_F(SettingsApiTest, StaleRevisionIsRefusedAndStoresNothing) {
  Json first = get_public();
  Json second = get_public();
  EXPECT_EQ(first["revision"], second["revision"]);
  Json a = first["settings"];
  a["week_days"] = 9;
  a["revision"] = first["revision"];
  auto saved = server_->put("/api/settings", a.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  // The answer's revision equals a fresh read's, so a page can keep saving with the value it got
  // back.
  EXPECT_EQ(saved.json()["revision"], get_public()["revision"]);
  // The revision travels only in requests and answers; it is stripped before the file is written.
  EXPECT_FALSE(testing::load_settings().contains("revision")) << "the revision is no setting";

  // b was read before a's save, so the server refuses it with 409. Its sync_minutes is not
  // written, and a's week_days stays.
  Json b = second["settings"];
  b["auto"]["sync_minutes"] = 5;
  b["revision"] = second["revision"];
  auto stale = server_->put("/api/settings", b.dump());
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.json()["detail"], "Settings changed in another window. Reload to see them.");
  Json now = testing::load_settings();
  EXPECT_EQ(now["week_days"], 9);
  // 30 is the value stored() kept from DEFAULT_SETTINGS, untouched by the refused write.
  EXPECT_EQ(now["auto"]["sync_minutes"], 30);
}

// Each body is a partial document with one wrongly shaped field. Each is refused with 422 and a
// message naming the field's path, such as study.windows[0].end. The file must be unchanged after
// all of them.
TEST_F(SettingsApiTest, WrongShapesAreRefusedAndStoreNothing) {
  Json before = testing::load_settings();
  struct Case {
    const char* name;
    Json body;
    const char* detail;
  } cases[] = {
      {"sources as text", Json{{"sources", "x"}}, "Field 'sources' must be a list."},
      {"llm as a number", Json{{"llm", 5}}, "Field 'llm' must be an object."},
      {"week_days as text", Json{{"week_days", "x"}}, "Field 'week_days' must be a whole number from 1 to 60."},
      {"a window's end", Json{{"study", {{"windows", Json::array({Json{{"end", "8pm"}}})}}}},
       "Field 'study.windows[0].end' must be a time \"HH:MM\"."},
      {"Monday's window ending before it starts",
       Json{{"study", {{"windows", Json::array({Json{{"days", {"mon"}}, {"start", "22:00"}, {"end", "20:00"}}})}}}},
       "Monday's study window 22:00-20:00 ends before it starts. Choose an end time later than the start time."},
      {"an unknown source type", Json{{"sources", Json::array({Json{{"type", "moodle"}}})}},
       "Field 'sources[0].type' must be one of the source types."},
      {"a revision that is not text", Json{{"revision", 1}}, "Field 'revision' must be text."},
  };
  // The bodies are sent alone, with no revision, so only shape checks can refuse them.
  for (const auto& c : cases) {
    auto r = server_->put("/api/settings", c.body.dump());
    EXPECT_EQ(r.status, 422) << c.name;
    EXPECT_EQ(r.json()["detail"], c.detail) << c.name;
  }
  EXPECT_EQ(testing::load_settings(), before);
  // A key the server does not know is written as given, so a save from the page does not drop it.
  Json s = get_public()["settings"];
  s["my_own"] = {{"kept", true}};
  put(s);
  EXPECT_EQ(testing::load_settings()["my_own"], (Json{{"kept", true}})) << "unknown keys are kept";
}

// A new feed entry needs a web address. An empty or spaces-only address gets `empty`, and anything
// that is not an https or webcal link with a host gets `not_web`. An entry carrying imported
// calendar text needs no address.
TEST_F(SettingsApiTest, FeedWithoutAWebAddressIsRefusedAndStoresNothing) {
  const char* const empty = "Paste your calendar feed's address first. Nothing was saved.";
  const char* const not_web =
      "That calendar feed address is not a web link. Copy the calendar link (it starts with https:// or webcal://) "
      "from your school system and paste it whole. Nothing was saved.";
  struct Case {
    const char* name;
    Json entry;
    const char* detail;  // nullptr: accepted
  };
  const Case cases[] = {
      {"no address at all", Json{{"type", "ics"}, {"enabled", true}}, empty},
      // Not filled from the stored feed's address by the secret restore.
      {"an empty address", Json{{"type", "ics"}, {"url", ""}}, empty},
      {"an empty address under an unknown id", Json{{"type", "ics"}, {"id", "src-new"}, {"url", ""}}, empty},
      {"only spaces", Json{{"type", "ics"}, {"url", "   "}}, empty},
      {"a file path", Json{{"type", "ics"}, {"url", "/home/me/calendar.ics"}}, not_web},
      {"a script link", Json{{"type", "ics"}, {"url", "javascript:alert(1)"}}, not_web},
      {"a scheme without a host", Json{{"type", "ics"}, {"url", "https:///cal.ics"}}, not_web},
      {"words", Json{{"type", "ics"}, {"url", "my biology calendar"}}, not_web},
      {"an https link", Json{{"type", "ics"}, {"url", "https://school.example/feed.ics"}}, nullptr},
      {"a webcal link", Json{{"type", "ics"}, {"url", "webcal://school.example/feed.ics"}}, nullptr},
      {"an imported calendar", Json{{"type", "ics"}, {"ics_text", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"}}, nullptr},
  };
  // Each case starts again from stored() and appends one entry to the masked page. An accepted
  // case must add exactly one source, and a refused one must leave the file equal to `before`.
  for (const auto& c : cases) {
    testing::save_settings(stored());
    Json before = testing::load_settings();
    Json s = get_public()["settings"];
    s["sources"].push_back(c.entry);
    auto r = server_->put("/api/settings", s.dump());
    if (!c.detail) {
      EXPECT_EQ(r.status, 200) << c.name << ": " << r.body;
      EXPECT_EQ(testing::load_settings()["sources"].size(), before["sources"].size() + 1) << c.name;
      continue;
    }
    EXPECT_EQ(r.status, 422) << c.name << ": " << r.body;
    EXPECT_EQ(text_at(r.json(), "detail"), c.detail) << c.name;
    EXPECT_EQ(testing::load_settings(), before) << c.name << ": nothing may be saved";
  }
  // A feed stored before without an address does not block every later save.
  testing::update_settings([](Json& doc) { doc["sources"].push_back(Json{{"type", "ics"}, {"name", "Old"}}); });
  Json s = get_public()["settings"];
  s["week_days"] = 5;
  EXPECT_EQ(server_->put("/api/settings", s.dump()).status, 200);
}

// A feed with imported ics_text counts as connected without any URL; a bare ics entry does not.
TEST_F(SettingsApiTest, ImportedCalendarCountsAsConnected) {
  testing::update_settings([](Json& s) {
    s["sources"] = Json::array({Json{{"type", "ics"}, {"ics_text", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"}},
                                Json{{"type", "ics"}}});
  });
  Json s = get_public()["settings"];
  EXPECT_EQ(s["sources"][0]["connected"], true);
  EXPECT_EQ(s["sources"][1]["connected"], false);
}

// Secrets follow entries that were renamed or moved. Entry 0 keeps its place under a new name.
// Entries 1 and 2 swap, so the second source's secret must end up at index 2.
TEST_F(SettingsApiTest, SourcesKeepTheirSecretsWhenRenamedOrReordered) {
  Json s = get_public()["settings"];
  s["sources"][0]["name"] = "My Canvas";  // same type and place: matched by position
  std::swap(s["sources"][1], s["sources"][2]);  // different types: matched by type, address and name
  put(s);
  Json saved = testing::load_settings();
  EXPECT_EQ(saved["sources"][0]["token"], "canvas-token");
  EXPECT_EQ(saved["sources"][2]["secret"], "schoology-secret");
  // The page-only flags are dropped before storing, even on an entry matched after a move.
  EXPECT_FALSE(saved["sources"][2].contains("has_secret"));
  EXPECT_FALSE(saved["sources"][2].contains("connected"));
}

TEST_F(SettingsApiTest, HostedPresetIsRewrittenToTheCloud) {
  Json s = get_public()["settings"];
  s["llm"] = Json{{"preset", "quillmere"}, {"base_url", "https://elsewhere.example/v1"}, {"model", "other"}};
  s["cloud"]["url"] = "https://cloud.example/";
  Json saved = put(s)["settings"];
  Json stored_doc = testing::load_settings();
  EXPECT_EQ(stored_doc["llm"]["base_url"], "https://cloud.example/v1");
  EXPECT_EQ(stored_doc["llm"]["model"], "quillmere");
  // The device key was made by the first cloud: the new one registers its own.
  EXPECT_EQ(stored_doc["llm"]["api_key"], "");
  EXPECT_EQ(saved["llm"]["api_key"], "") << "the answer is masked too";

  // Second half: with the file reset and the default cloud URL, saving the hosted preset puts the
  // stored cloud key into the model's api_key.
  s["cloud"]["url"] = settings::CLOUD_URL();
  testing::save_settings(stored());
  put(s);
  EXPECT_EQ(testing::load_settings()["llm"]["api_key"], "cloud-key") << "at the key's own cloud it is used";
}

// The cloud key stays only at the same address. A trailing slash does not count as a change, but
// another host, or the same host with a port, clears the key.
TEST_F(SettingsApiTest, StoredCloudKeyStaysWithItsAddress) {
  struct Case {
    const char* name;
    std::string url;
    std::string key;  // what is stored afterwards
  };
  std::vector<Case> cases = {
      {"same address", settings::CLOUD_URL(), "cloud-key"},
      {"same address with a trailing slash", settings::CLOUD_URL() + "/", "cloud-key"},
      {"another cloud", "https://attacker.example", ""},
      {"same host, other port", settings::CLOUD_URL() + ":8443", ""},
  };
  for (const auto& c : cases) {
    testing::save_settings(stored());
    Json s = get_public()["settings"];
    s["cloud"]["url"] = c.url;
    put(s);
    EXPECT_EQ(base::text_at(testing::load_settings()["cloud"], "api_key"), c.key) << c.name;
  }
}

// The model key is checked the same way against the stored base_url. It is kept when only a
// trailing slash differs and cleared for another host or port.
TEST_F(SettingsApiTest, StoredAiKeyStaysWithItsAddress) {
  struct Case {
    const char* name;
    std::string base_url;
    std::string key;  // what is stored afterwards
  };
  // Read from stored() so the cases follow whatever base_url the defaults give the preset.
  std::string same = base::text_at(stored()["llm"], "base_url");
  std::vector<Case> cases = {
      {"same address", same, "sk-groq"},
      {"same address with a trailing slash", same + "/", "sk-groq"},
      {"another engine", "https://attacker.example/v1", ""},
      {"same host, other port", "https://cloud.quillmere.app:8443/v1", ""},
  };
  for (const auto& c : cases) {
    testing::save_settings(stored());
    Json s = get_public()["settings"];
    s["llm"]["base_url"] = c.base_url;
    put(s);
    EXPECT_EQ(base::text_at(testing::load_settings()["llm"], "api_key"), c.key) << c.name;
  }
}

// An object left out of the body takes its default, not its stored value, so llm becomes the
// default even though a preset was stored. week_days goes back to 7. cloud is still sent, so its
// device_id stays. A body that is not an object is refused with 422.
TEST_F(SettingsApiTest, LeftOutObjectsTakeTheirDefaults) {
  Json s = get_public()["settings"];
  s.erase("llm");
  s.erase("week_days");
  put(s);
  Json saved = testing::load_settings();
  EXPECT_EQ(saved["llm"], settings::DEFAULT_SETTINGS()["llm"]);
  EXPECT_EQ(saved["week_days"], 7);
  EXPECT_EQ(saved["cloud"]["device_id"], "dev-1");
  EXPECT_EQ(server_->put("/api/settings", "[1]").status, 422);
}

// A settings file that no longer parses is kept aside; until the student
// saves settings again no sync removes what the school gave before.
class DamagedSettingsTest : public testing::ServerTest {};

// Sync on a damaged settings file must finish without dropping classes. The week shows a notice
// naming the kept copy until a save from the page makes the settings whole again.
TEST_F(DamagedSettingsTest, SyncRemovesNothingAndTheWeekSaysSo) {
  load_demo();
  const size_t courses = server_->context().db.courses().size();
  ASSERT_GT(courses, 0u);
  // Cut off inside an object, so the text cannot parse.
  const std::string damaged = R"({"sources": [{"type": "demo", "id": "demo")";
  std::ofstream(home() / settings::SETTINGS_FILE) << damaged;

  // The sync job still reaches "done"; it just removes nothing the earlier demo load stored.
  Json job = server_->wait_job(server_->post("/api/sync", "{}").json());
  ASSERT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(server_->context().db.courses().size(), courses) << "a sync on damaged settings removed classes";
  EXPECT_FALSE(server_->context().db.all_assignments().empty());

  Json week = server_->get("/api/week").json();
  ASSERT_TRUE(week["notice"].is_string()) << week.dump();
  const std::string notice = week["notice"];
  EXPECT_NE(notice.find((home() / settings::SETTINGS_FILE).string() + ".damaged-"), std::string::npos) << notice;
  // The copy's name ends in a suffix the test does not know, so it matches by prefix and compares
  // contents byte for byte.
  bool kept = false;
  for (const auto& f : std::filesystem::directory_iterator(home()))
    if (f.path().filename().string().starts_with("settings.json.damaged-"))
      kept = kept || base::read_file(f.path()) == damaged;
  EXPECT_TRUE(kept) << "the damaged file is kept as it was";
  // Unlike a damaged database, this notice stays on every read until the settings are saved.
  EXPECT_TRUE(server_->get("/api/week").json()["notice"].is_string()) << "told until settings are whole";

  // Writing back the page's settings gives a file that parses, and the notice clears.
  Json page = server_->get("/api/settings").json()["settings"];
  ASSERT_EQ(server_->put("/api/settings", page.dump()).status, 200);
  EXPECT_TRUE(server_->get("/api/week").json()["notice"].is_null()) << "saved by the student: whole again";
}

}  // namespace
}  // namespace quillmere
