// Calendar import, source test and delete, and the connect log on the real server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "quillmere/settings/settings.h"
#include "quillmere/base/crypto.h"
#include "tests/support/documents.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using quillmere::base::base64_encode;
namespace {

// Builds calendar text holding `events` events. Each start's last date digit is i % 10, so up to
// ten events get different days.
std::string ics(const std::string& name, int events) {
  std::string out = "BEGIN:VCALENDAR\r\n";
  // An empty name leaves out the name line, so the import has to name the calendar another way.
  if (!name.empty()) out += "X-WR-CALNAME:" + name + "\r\n";
  for (int i = 0; i < events; ++i)
    out += "BEGIN:VEVENT\r\nSUMMARY:Item " + std::to_string(i) + "\r\nDTSTART:2026091" + std::to_string(i % 10) +
           "T120000Z\r\nEND:VEVENT\r\n";
  return out + "END:VCALENDAR\r\n";
}

class SourcesApiTest : public testing::ServerTest {
 protected:
  // Posts the bytes as a base64 data URL under "data", merged into `extra` so tests can add save
  // or keep.
  testing::HttpResult import(const std::string& bytes, Json extra = Json::object()) {
    extra["data"] = "data:application/zip;base64," + base64_encode(bytes);
    return server_->post("/api/sources/calendar-import", extra.dump());
  }
};

// The .txt member is not a calendar, so four calendars are listed. The one named after an email
// address and Birthdays are listed but not suggested. A preview saves nothing.
TEST_F(SourcesApiTest, ExportSuggestsClassesAndSavesThemOnce) {
  std::string zip = testing::make_zip({{"me/student@gmail.com.ics", ics("student@gmail.com", 5)},
                              {"me/Birthdays.ics", ics("Birthdays", 3)},
                              {"me/Biology.ics", ics("", 2)},
                              {"me/Chemistry.ics", ics("Chemistry", 4)},
                              {"me/notes.txt", "not a calendar"}});
  Json preview = import(zip).json();
  ASSERT_EQ(preview["calendars"].size(), 4u) << preview.dump();
  EXPECT_EQ(preview["calendars"][0], (Json{{"name", "Chemistry"}, {"events", 4}, {"suggested", true}}));
  EXPECT_EQ(preview["calendars"][1]["name"], "Biology") << "named after the member without folders";
  EXPECT_EQ(preview["calendars"][2]["suggested"], false);
  EXPECT_EQ(preview["saved"], 0);
  EXPECT_TRUE(testing::load_settings()["sources"].empty()) << "a preview writes nothing";

  // Saving adds the suggested calendars. Saving again skips them as already present, and an empty
  // keep list saves none.
  Json saved = import(zip, {{"save", true}}).json();
  EXPECT_EQ(saved["added"], (Json{"Chemistry", "Biology"}));
  EXPECT_EQ(saved["saved"], 2);
  Json again = import(zip, {{"save", true}}).json();
  EXPECT_EQ(again["saved"], 0);
  EXPECT_EQ(again["skipped"], (Json{"Chemistry", "Biology"}));
  Json none = import(zip, {{"save", true}, {"keep", Json::array()}}).json();
  EXPECT_EQ(none["saved"], 0);
  EXPECT_TRUE(none["added"].empty());

  Json sources = testing::load_settings()["sources"];
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0]["type"], "ics");
  // Index -1 tests the last source, Biology. Its two events start the message.
  Json tested = server_->post("/api/sources/test", R"({"index": -1})").json();
  EXPECT_EQ(tested["ok"], true);
  EXPECT_EQ(tested["message"].get<std::string>().substr(0, 9), "2 events,");
  // Index 5 is past the two stored sources, so 404; deleting index 0 leaves one.
  EXPECT_EQ(server_->del("/api/sources/5").status, 404);
  EXPECT_EQ(server_->del("/api/sources/0").json()["settings"]["sources"].size(), 1u);
}

// A big export stays out of settings.json, which every request reads: the
// calendars go to files of their own and the entries are named by id.
TEST_F(SourcesApiTest, BigExportKeepsTheSettingsSmall) {
  // Each member gets a 400000-character line, inserted 15 characters before the end, just ahead of
  // "END:VCALENDAR\r\n". That keeps the text a valid calendar.
  std::vector<std::pair<std::string, std::string>> members;
  for (int c = 0; c < 6; ++c) {
    std::string text = ics("Class " + std::to_string(c), 3);
    text.insert(text.size() - 15, "X-PAD:" + std::string(400000, 'a' + c) + "\r\n");
    members.push_back({"me/c" + std::to_string(c) + ".ics", text});
  }
  std::string zip = testing::make_zip(members);
  auto saved = import(zip, {{"save", true}});
  ASSERT_EQ(saved.json()["saved"], 6) << saved.body;
  // About 2.4 MB of calendar text must leave the settings file under 16 KiB and land in one file
  // per calendar under calendars.
  EXPECT_LT(std::filesystem::file_size(home() / settings::SETTINGS_FILE), 16u * 1024);
  size_t files = 0;
  for (const auto& f : std::filesystem::directory_iterator(home() / "calendars")) files += f.is_regular_file();
  EXPECT_EQ(files, 6u);

  auto got = server_->get("/api/settings");
  EXPECT_LT(got.body.size(), 16u * 1024) << "the page never gets the calendar text";
  Json sources = got.json()["settings"]["sources"];
  EXPECT_EQ(sources[0]["connected"], true) << "an imported calendar syncs without a URL";
  // Testing by id reaches the fourth calendar directly; an unknown id gives 404.
  std::string id = sources[3]["id"];
  Json tested = server_->post("/api/sources/test", Json{{"id", id}}.dump()).json();
  EXPECT_EQ(tested["ok"], true) << tested.dump();
  EXPECT_EQ(server_->post("/api/sources/test", R"({"id": "src-gone"})").status, 404);

  // Sources are named by id, so a removal that another window made first
  // cannot take the wrong one.
  Json after = server_->del("/api/sources/" + id).json()["settings"];
  EXPECT_EQ(after["sources"].size(), 5u);
  for (const auto& e : after["sources"]) EXPECT_NE(e["id"], id);
  // After removal the id is gone, so a second delete, as from another window, finds nothing.
  EXPECT_EQ(server_->del("/api/sources/" + id).status, 404);
  files = 0;
  for (const auto& f : std::filesystem::directory_iterator(home() / "calendars")) files += f.is_regular_file();
  EXPECT_EQ(files, 5u) << "the removed calendar's file goes with it";
}

// A single non-zip file is accepted, and without a name line it is called "Calendar". Unreadable,
// empty, broken-zip and non-calendar data each get a 400 whose message starts as listed.
TEST_F(SourcesApiTest, BadUploadsGetTheirMessage) {
  struct Case {
    const char* name;
    std::string data;  // already base64 unless raw
    std::string detail_start;
  };
  // An empty detail_start marks the one accepted case.
  const Case cases[] = {
      {"single file without a name", base64_encode(ics("", 1)), ""},
      {"not base64", "A", "That file could not be read."},
      {"only characters outside base64", "@@@@", "That file is empty."},
      {"empty", "", "That file is empty."},
      {"a zip that is not a zip", base64_encode("PK\x03\x04garbage"), "That zip could not be opened."},
      {"not a calendar", base64_encode("<html></html>"), "No calendars in that file."},
  };
  for (const auto& c : cases) {
    auto r = server_->post("/api/sources/calendar-import", Json{{"data", c.data}}.dump());
    if (c.detail_start.empty()) {
      EXPECT_EQ(r.json()["calendars"][0]["name"], "Calendar") << c.name;
      continue;
    }
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.json()["detail"].get<std::string>().substr(0, c.detail_start.size()), c.detail_start) << c.name;
  }
}

TEST_F(SourcesApiTest, ConnectLogTail) {
  EXPECT_EQ(server_->get("/api/connect/log").json()["text"], "");
  std::filesystem::create_directories(home() / "logs");
  std::ofstream log(home() / "logs" / "connect.log");
  for (int i = 1; i <= 500; ++i) log << "line " << i << "\n";
  log.close();
  struct Case {
    const char* lines;
    size_t count;
  };
  for (const auto& c : {Case{"1", 5}, Case{"10000", 400}, Case{"60", 60}}) {
    std::string text = server_->get(std::string("/api/connect/log?lines=") + c.lines).json()["text"];
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1, c.count) << c.lines;
    EXPECT_TRUE(text.ends_with("line 500")) << c.lines;
  }
}

}  // namespace
}  // namespace quillmere
