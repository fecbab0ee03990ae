// Starts the real program as the student would, in a fresh data folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "quillmere/base/files.h"
#include "quillmere/settings/settings.h"

#include "tests/fakes/fake_ai.h"
#include "tests/support/ports.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace quillmere {
using quillmere::base::Json;
using quillmere::base::read_file;
namespace {

// The launcher as a child process with its standard output captured.
class Launcher {
 public:
  explicit Launcher(std::vector<std::string> args) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    args.insert(args.begin(), QUILLMERE_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, QUILLMERE_BINARY, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_fd_ = fds[0];
  }
  ~Launcher() {
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_fd_);
  }

  // Reads output until `text` shows up or ten seconds pass.
  bool wait_for(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{out_fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n <= 0) return output_.find(text) != std::string::npos;
      output_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  int wait_exit() {
    wait_for("\x01never");  // drains the output until the pipe closes
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The exit code once the program ends, or nullopt when it is still running
  // after `limit`.
  std::optional<int> wait_exit_within(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      drain();
    }
    exited_ = true;
    drain();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void interrupt() { ::kill(pid_, SIGINT); }
  void terminate() { ::kill(pid_, SIGTERM); }
  const std::string& output() const { return output_; }

 private:
  void drain() {
    pollfd p{out_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) return;
    char buf[4096];
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n > 0) output_.append(buf, static_cast<size_t>(n));
  }

  pid_t pid_ = 0;
  int out_fd_ = -1;
  bool exited_ = false;
  std::string output_;
};

class LauncherTest : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    // The launched program finds its folder the way a student's does; no
    // thread of this process runs while the environment changes.
    ::setenv("QUILLMERE_HOME", home().c_str(), 1);
    ::setenv("QUILLMERE_NO_BROWSER", "1", 1);
    // Dialogs must fail fast instead of waiting for a click.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    ::unsetenv("QUILLMERE_HOME");
    DataFolderTest::TearDown();
  }
};

httplib::Result health(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(2);
  c.set_read_timeout(5);
  return c.Get("/api/health");
}

// A paired GET, as the page makes it.
httplib::Result paired_get(int port, const std::filesystem::path& home, const std::string& path) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(2);
  c.set_read_timeout(10);
  std::string token = read_file(home / "pairing_token").value_or("");
  token = token.substr(0, token.find('\n'));
  return c.Get(path, httplib::Headers{{"Authorization", "Bearer " + token}});
}

bool ipv6_loopback_available() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

TEST_F(LauncherTest, StartsInBrowserModeAndStopsOnCtrlC) {
  int port = testing::free_port();
  Launcher app({"--no-window", "--port", std::to_string(port)});
  ASSERT_TRUE(app.wait_for("Press Ctrl+C here to quit.")) << app.output();
  EXPECT_NE(app.output().find("Starting Quillmere on http://127.0.0.1:" + std::to_string(port) + " ..."),
            std::string::npos);
  EXPECT_NE(app.output().find("Server is up."), std::string::npos);
  EXPECT_NE(app.output().find("Quillmere is running at http://127.0.0.1:" + std::to_string(port) + "/?v=1.1.2"),
            std::string::npos);
  auto r = health(port);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);

  // A second start from the same folder opens the running copy, no new server.
  Launcher second({"--no-window", "--port", std::to_string(port)});
  ASSERT_TRUE(second.wait_for("Press Ctrl+C here to quit.")) << second.output();
  EXPECT_NE(second.output().find("Quillmere is already running from this folder on port " + std::to_string(port)),
            std::string::npos);
  EXPECT_EQ(second.output().find("Starting Quillmere"), std::string::npos);
  second.interrupt();
  EXPECT_EQ(second.wait_exit(), 0);

  app.interrupt();
  EXPECT_EQ(app.wait_exit(), 0);
  EXPECT_NE(app.output().find("\nStopped."), std::string::npos);
}

// A paired POST with a JSON body.
httplib::Result paired_post(int port, const std::filesystem::path& home, const std::string& path) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(2);
  c.set_read_timeout(10);
  std::string token = read_file(home / "pairing_token").value_or("");
  token = token.substr(0, token.find('\n'));
  return c.Post(path, httplib::Headers{{"Authorization", "Bearer " + token}}, "{}", "application/json");
}

// Waits (at most ten seconds) until `seen` holds.
bool eventually(const std::function<bool()>& seen) {
  for (int i = 0; i < 200; ++i) {
    if (seen()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return seen();
}

TEST_F(LauncherTest, SigtermDuringSlowWorkStopsPromptlyAndTheFolderStartsAgain) {
  // The AI engine and the school both take the request and never answer.
  testing::FakeCloud ai;
  ai.chat(testing::FakeReply::silent());
  testing::FakeService school;
  school.always("GET", "/cal.ics", testing::FakeReply::silent());
  struct Case {
    const char* name;
    Json settings;
    // Starts the slow work through the running program.
    std::function<void(int port)> start;
    std::function<bool()> under_way;
  } cases[] = {
      {"an AI call",
       Json{{"llm", {{"preset", "custom"}, {"base_url", ai.base_url()}, {"api_key", ""}, {"model", "m"}}},
            {"cloud", {{"url", ai.root()}}}},
       [this](int port) {
         auto demo = paired_post(port, home(), "/api/demo");
         ASSERT_TRUE(demo);
         std::string id = Json::parse(demo->body).value("id", "");
         ASSERT_TRUE(eventually([&] {
           auto job = paired_get(port, home(), "/api/jobs/" + id);
           return job && job->status == 200 && Json::parse(job->body).value("status", "") != "running";
         }));
         auto summarize = paired_post(port, home(), "/api/assignments/demo%3Aa1/summarize");
         ASSERT_TRUE(summarize);
         ASSERT_EQ(summarize->status, 200) << summarize->body;
       },
       [&] { return !ai.chats().empty(); }},
      {"a sync",
       Json{{"sources", Json::array({Json{{"type", "ics"}, {"name", "Bio"}, {"url", school.root() + "/cal.ics"}}})},
            {"cloud", {{"url", ai.root()}}}},
       [this](int port) {
         auto sync = paired_post(port, home(), "/api/sync");
         ASSERT_TRUE(sync);
         ASSERT_EQ(sync->status, 200) << sync->body;
       },
       [&] { return !school.requests("GET", "/cal.ics").empty(); }},
  };
  for (const auto& c : cases) {
    base::write_file_atomic(home() / settings::SETTINGS_FILE, c.settings.dump(), 0600);
    int port = testing::free_port();
    {
      Launcher app({"--no-window", "--port", std::to_string(port)});
      ASSERT_TRUE(app.wait_for("Press Ctrl+C here to quit.")) << c.name << "\n" << app.output();
      c.start(port);
      ASSERT_TRUE(eventually(c.under_way)) << c.name;
      app.terminate();
      // Nothing it waits for answers: only stopping that work ends it this soon.
      auto code = app.wait_exit_within(std::chrono::seconds(15));
      ASSERT_TRUE(code.has_value()) << c.name << ": still running 15 s after SIGTERM\n" << app.output();
      EXPECT_EQ(*code, 0) << c.name << "\n" << app.output();
      EXPECT_NE(app.output().find("\nStopped."), std::string::npos) << c.name;
    }
    // The folder is free again: a new start serves it instead of pointing at the old address.
    Launcher again({"--no-window", "--port", std::to_string(port)});
    ASSERT_TRUE(again.wait_for("Press Ctrl+C here to quit.")) << c.name << "\n" << again.output();
    EXPECT_NE(again.output().find("Starting Quillmere"), std::string::npos) << c.name << "\n" << again.output();
    auto r = health(port);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 200) << c.name;
    again.interrupt();
    EXPECT_EQ(again.wait_exit(), 0) << c.name;
  }
}

TEST_F(LauncherTest, AnotherCopyFromElsewhereStopsTheStart) {
  struct Case {
    const char* root;
    const char* shows;
  } cases[] = {{"/opt/old-quillmere", "Running:  /opt/old-quillmere"}, {"", "Running:  somewhere else"}};
  for (const auto& c : cases) {
    httplib::Server fake;
    fake.Get("/api/health", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(Json{{"ok", true}, {"version", "1.1.2"}, {"root", c.root}}.dump(), "application/json");
    });
    int port = fake.bind_to_any_port("127.0.0.1");
    std::thread t([&] { fake.listen_after_bind(); });
    Launcher app({"--no-window", "--port", std::to_string(port)});
    int code = app.wait_exit();
    fake.stop();
    t.join();
    EXPECT_NE(code, 0) << c.root;
    EXPECT_NE(app.output().find("Another Quillmere is already running on port " + std::to_string(port) + "."),
              std::string::npos)
        << app.output();
    EXPECT_NE(app.output().find(c.shows), std::string::npos) << app.output();
    EXPECT_EQ(app.output().find("Starting Quillmere"), std::string::npos);
  }
}

TEST_F(LauncherTest, AFreshDataFolderIsPrivate) {
  auto fresh = home() / "fresh";
  ::setenv("QUILLMERE_HOME", fresh.c_str(), 1);
  int port = testing::free_port();
  Launcher app({"--no-window", "--port", std::to_string(port)});
  ASSERT_TRUE(app.wait_for("Press Ctrl+C here to quit.")) << app.output();
  auto week = paired_get(port, fresh, "/api/week");  // the database is made on first use
  ASSERT_TRUE(week);
  EXPECT_EQ(week->status, 200);
  std::string figure;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fresh)) {
    struct stat st{};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    unsigned want = S_ISDIR(st.st_mode) ? 0700 : 0600;
    EXPECT_EQ(st.st_mode & 0777, want) << entry.path();
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 0777);
    figure += std::string(mode) + " " + entry.path().lexically_relative(fresh).string() + "\n";
  }
  struct stat top{};
  ASSERT_EQ(::stat(fresh.c_str(), &top), 0);
  EXPECT_EQ(top.st_mode & 0777, 0700u);
  std::printf("[figure] fresh data folder:\n%04o .\n%s", top.st_mode & 0777, figure.c_str());
  app.interrupt();
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST_F(LauncherTest, TestNowFileSetsTheProgramsClock) {
  const auto now_file = home() / "now";
  auto write = [&](const char* when) { std::ofstream(now_file, std::ios::trunc) << when << "\n"; };
  write("2026-10-05T16:00:00Z");
  ::setenv("QUILLMERE_TEST_NOW", now_file.c_str(), 1);  // before the child starts; it reads it once
  int port = testing::free_port();
  Launcher app({"--no-window", "--port", std::to_string(port)});
  ::unsetenv("QUILLMERE_TEST_NOW");
  ASSERT_TRUE(app.wait_for("Press Ctrl+C here to quit.")) << app.output();
  auto report = paired_get(port, home(), "/grades/report");
  ASSERT_TRUE(report);
  EXPECT_NE(report->body.find("Oct 5, 2026"), std::string::npos) << report->body;
  write("2026-11-20T16:00:00Z");
  report = paired_get(port, home(), "/grades/report");
  ASSERT_TRUE(report);
  EXPECT_NE(report->body.find("Nov 20, 2026"), std::string::npos) << "the file is read again on every call";
  app.interrupt();
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST_F(LauncherTest, ProbesTheAddressItListensOnAndDescribesIt) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* probe;  // the address to reach it at
    bool lan_enabled;
  } cases[] = {
      {"ipv6 loopback", {"--host", "::1"}, "::1", false},
      {"all interfaces", {"--lan"}, "127.0.0.1", true},
  };
  for (const auto& c : cases) {
    if (std::string(c.probe) == "::1" && !ipv6_loopback_available()) continue;
    int port = testing::free_port();
    std::vector<std::string> args{"--no-window", "--port", std::to_string(port)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Launcher app(args);
    ASSERT_TRUE(app.wait_for("Press Ctrl+C here to quit.")) << c.name << "\n" << app.output();
    EXPECT_NE(app.output().find("Server is up."), std::string::npos) << c.name;
    std::string host = std::string(c.probe) == "::1" ? "[::1]" : c.probe;
    httplib::Client client(c.probe, port);
    client.set_connection_timeout(2);
    client.set_read_timeout(10);
    std::string token = read_file(home() / "pairing_token").value_or("");
    token = token.substr(0, token.find('\n'));
    auto lan = client.Get("/api/lan", httplib::Headers{{"Authorization", "Bearer " + token},
                                                       {"Host", host + ":" + std::to_string(port)}});
    ASSERT_TRUE(lan) << c.name;
    ASSERT_EQ(lan->status, 200) << c.name << " " << lan->body;
    Json j = Json::parse(lan->body);
    EXPECT_EQ(j["lan_enabled"], c.lan_enabled) << c.name;
    EXPECT_NE(j["url"].get<std::string>().find(":" + std::to_string(port) + "/?pair="), std::string::npos) << c.name;
    app.interrupt();
    EXPECT_EQ(app.wait_exit(), 0) << c.name;
  }
}

TEST_F(LauncherTest, UnknownOptionPrintsTheUsage) {
  Launcher app({"--frobnicate"});
  EXPECT_EQ(app.wait_exit(), 2);
  EXPECT_NE(app.output().find("usage: quillmere"), std::string::npos) << app.output();
  EXPECT_NE(app.output().find("unrecognized arguments: --frobnicate"), std::string::npos);
}

TEST_F(LauncherTest, DiagnoseNamesTheComponentsAndExits) {
  Launcher app({"--diagnose"});
  EXPECT_EQ(app.wait_exit(), 0);
  for (const char* part : {"HTTP server (cpp-httplib)", "PDF text extractor (poppler-cpp)", "app window",
                           "data folder   : "})
    EXPECT_NE(app.output().find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace quillmere
