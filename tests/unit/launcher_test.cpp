/*
 * Checks the launcher's helpers, each called directly with table cases. parse_args turns
 * command-line arguments into options or an error. resolve_address picks the listen address from
 * the options, then the settings, then the defaults. ui_url builds the UI address. The remaining
 * helpers give the messages shown when another copy is already running and compare folders.
 */
#include "quillmere/app/launcher.h"

#include <gtest/gtest.h>

#include "quillmere/settings/settings.h"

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
  // Port 0 parses. Text, a value above the port range, a missing value, an unknown flag and a
  // value on the lan flag are all errors.
  for (const auto& c : cases) {
    std::string name;
    // The joined arguments label any failure message.
    for (const auto& a : c.args) name += a + " ";
    ParsedArgs p = parse_args(c.args);
    EXPECT_EQ(!p.error.has_value(), c.ok) << name;
    // Port and host are compared only when parsing succeeded.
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
  // A port of 0 in the options falls back to the settings. lan replaces any host with the
  // all-interfaces address but keeps the settings port. An empty server section falls back to the
  // built-in host and port 8765.
  for (const auto& c : cases) {
    Address a = resolve_address(c.options, c.settings);
    EXPECT_EQ(a.host, c.host) << c.name;
    EXPECT_EQ(a.port, c.port) << c.name;
  }
  EXPECT_EQ(ui_url(9100), "http://127.0.0.1:9100/?v=1.1.2");
}

TEST(LauncherMessagesTest, AnotherCopy) {
  // An empty running folder is shown as somewhere else.
  std::string elsewhere = another_copy_message(8765, "", "/home/s/quillmere");
  EXPECT_EQ(elsewhere.rfind("Another Quillmere is already running on port 8765.\n\nRunning:  somewhere else\n"
                            "This one: /home/s/quillmere\n\n",
                            0),
            0u)
      << elsewhere;
  EXPECT_NE(another_copy_message(1, "/opt/old", "/x").find("Running:  /opt/old"), std::string::npos);
  // Long bodies are cut to 1800 characters, and short ones pass unchanged.
  EXPECT_EQ(dialog_body(std::string(2000, 'a')).size(), 1800u);
  EXPECT_EQ(dialog_body("short"), "short");
}

TEST(LauncherMessagesTest, SameFolder) {
  // Paths are compared after resolving .. and a trailing slash, and an empty path never matches.
  EXPECT_TRUE(same_folder("/tmp/../tmp/", "/tmp"));
  EXPECT_FALSE(same_folder("/tmp/other", "/tmp"));
  EXPECT_FALSE(same_folder("", "/tmp"));
}

}  // namespace
}  // namespace quillmere::app
