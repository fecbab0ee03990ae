#include "quillmere/app/launcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "quillmere/settings/settings.h"
#include "quillmere/base/files.h"
#include "tests/support/test_support.h"

namespace quillmere::app {
using quillmere::base::Json;
namespace {

TEST(LauncherArgsTest, Table) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::optional<int> port;
    std::optional<std::string> host;
  } cases[] = {
      {{}, true, std::nullopt, std::nullopt},
      {{"--port", "9000"}, true, 9000, std::nullopt},
      {{"--port=9001", "--host=0.0.0.0"}, true, 9001, "0.0.0.0"},
      {{"--port", "0"}, true, 0, std::nullopt},
      {{"--port", "abc"}, false, std::nullopt, std::nullopt},
      {{"--port", "70000"}, false, std::nullopt, std::nullopt},
      {{"--port"}, false, std::nullopt, std::nullopt},
      {{"--frobnicate"}, false, std::nullopt, std::nullopt},
      {{"--lan=yes"}, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    ParsedArgs p = parse_args(c.args);
    EXPECT_EQ(!p.error.has_value(), c.ok) << name;
    if (c.ok) {
      EXPECT_EQ(p.options.port, c.port) << name;
      EXPECT_EQ(p.options.host, c.host) << name;
    }
  }
  ParsedArgs flags = parse_args({"--no-window", "--lan", "--diagnose"});
  EXPECT_TRUE(flags.options.no_window && flags.options.lan && flags.options.diagnose);
}

TEST(LauncherAddressTest, OptionsThenSettingsThenDefaults) {
  Json settings = settings::DEFAULT_SETTINGS();
  settings["server"] = Json{{"host", "127.0.0.1"}, {"port", 9100}};
  struct Case {
    const char* name;
    Options options;
    Json settings;
    std::string host;
    int port;
  } cases[] = {
      {"settings", Options{}, settings, "127.0.0.1", 9100},
      {"port 0 falls back to the settings", Options{std::nullopt, 0}, settings, "127.0.0.1", 9100},
      {"option wins", Options{"10.0.0.5", 9200}, settings, "10.0.0.5", 9200},
      {"lan beats host", Options{"10.0.0.5", std::nullopt, false, true}, settings, "0.0.0.0", 9100},
      {"no server settings", Options{}, Json{{"server", Json::object()}}, "127.0.0.1", 8765},
  };
  for (const auto& c : cases) {
    Address a = resolve_address(c.options, c.settings);
    EXPECT_EQ(a.host, c.host) << c.name;
    EXPECT_EQ(a.port, c.port) << c.name;
  }
  EXPECT_EQ(ui_url(9100), "http://127.0.0.1:9100/?v=1.1.2");
}

TEST(LauncherAddressTest, ProbesAndOpensTheAddressItListensOn) {
  struct Case {
    const char* listen;
    const char* reach;
    const char* url;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", "http://127.0.0.1:9100/?v=1.1.2&pair=tok"},
      {"0.0.0.0", "127.0.0.1", "http://127.0.0.1:9100/?v=1.1.2&pair=tok"},
      {"localhost", "127.0.0.1", "http://127.0.0.1:9100/?v=1.1.2&pair=tok"},
      {"::1", "::1", "http://[::1]:9100/?v=1.1.2&pair=tok"},
      {"::", "::1", "http://[::1]:9100/?v=1.1.2&pair=tok"},
      {"192.168.1.20", "192.168.1.20", "http://192.168.1.20:9100/?v=1.1.2&pair=tok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reach_host(c.listen), c.reach) << c.listen;
    EXPECT_EQ(ui_url(9100, "tok", reach_host(c.listen)), c.url) << c.listen;
  }
}

TEST(LauncherAddressTest, TheBrowserOpensAPageThatForwardsToTheLink) {
  std::string page = forwarding_page("http://127.0.0.1:9100/?v=1.1.2&pair=tok");
  EXPECT_NE(page.find("content=\"0;url=http://127.0.0.1:9100/?v=1.1.2&amp;pair=tok\""), std::string::npos) << page;
}

TEST(LauncherInstanceTest, OneLockPerDataFolderAndItNamesTheRunningServer) {
  testing::TempDir dir;
  auto file = dir.path() / INSTANCE_LOCK_FILE;
  {
    InstanceLock first(file);
    ASSERT_TRUE(first.held());
    first.record(Address{"::1", 18712});
    InstanceLock second(file);
    EXPECT_FALSE(second.held());
    auto running = InstanceLock::recorded(file);
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(running->host, "::1");
    EXPECT_EQ(running->port, 18712);
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_TRUE(InstanceLock(file).held()) << "the lock ends with the program";
  std::ofstream(file) << "garbage";
  EXPECT_FALSE(InstanceLock::recorded(file).has_value());
}

TEST(LauncherInstanceTest, TheDataFolderIsMadePrivate) {
  testing::TempDir dir;
  auto data = dir.path() / "data";
  std::filesystem::create_directories(data / "cache");
  std::ofstream(data / "quillmere.db") << "x";
  std::ofstream(data / "cache" / "page.txt") << "x";
  std::ofstream(dir.path() / "outside.txt") << "x";
  ::chmod((dir.path() / "outside.txt").c_str(), 0644);
  std::filesystem::create_symlink(dir.path() / "outside.txt", data / "link");
  for (const auto& p : {data, data / "cache"}) ::chmod(p.c_str(), 0755);
  for (const auto& p : {data / "quillmere.db", data / "cache" / "page.txt"}) ::chmod(p.c_str(), 0644);
  base::make_private(data);
  struct Case {
    std::filesystem::path path;
    unsigned mode;
  } cases[] = {{data, 0700}, {data / "cache", 0700}, {data / "quillmere.db", 0600}, {data / "cache" / "page.txt", 0600}};
  for (const auto& c : cases) {
    struct stat st{};
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0) << c.path;
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.path;
  }
  struct stat target{};
  ASSERT_EQ(::stat((dir.path() / "outside.txt").c_str(), &target), 0);
  EXPECT_EQ(target.st_mode & 0777, 0644u) << "a link's target is left alone";
}

TEST(LauncherMessagesTest, AnotherCopy) {
  std::string elsewhere = another_copy_message(8765, "", "/home/s/quillmere");
  EXPECT_EQ(elsewhere.rfind("Another Quillmere is already running on port 8765.\n\nRunning:  somewhere else\n"
                            "This one: /home/s/quillmere\n\n",
                            0),
            0u)
      << elsewhere;
  EXPECT_NE(another_copy_message(1, "/opt/old", "/x").find("Running:  /opt/old"), std::string::npos);
  EXPECT_EQ(dialog_body(std::string(2000, 'a')).size(), 1800u);
  EXPECT_EQ(dialog_body("short"), "short");
}

TEST(LauncherMessagesTest, SameFolder) {
  EXPECT_TRUE(same_folder("/tmp/../tmp/", "/tmp"));
  EXPECT_FALSE(same_folder("/tmp/other", "/tmp"));
  EXPECT_FALSE(same_folder("", "/tmp"));
}

}  // namespace
}  // namespace quillmere::app
