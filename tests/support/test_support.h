#pragma once
// Shared test fixtures: a fresh data folder per test, a credential store
// that keeps items in memory, and the real server on a free port.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "quillmere/base/json.h"
#include "quillmere/platform/credential_store.h"
#include "quillmere/sync/context.h"

namespace quillmere::testing {
using quillmere::base::Json;

// A temporary folder removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A small tmpfs mounted over `folder` (hiding what it held) while it lives,
// to meet a real full disk. Mounting takes the right to (root); where it is
// refused, mounted() is false and why() says so in one line.
class SmallDisk {
 public:
  SmallDisk(std::filesystem::path folder, size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // Takes every free byte; make_room() gives them back.
  void fill();
  void make_room();

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_;
};

// A store that lives in memory (or answers "not available").
class MemoryCredentialStore : public platform::CredentialStore {
 public:
  explicit MemoryCredentialStore(bool available = true) : available_(available) {}
  bool available() override { return available_; }
  std::optional<std::string> get(const std::string& service, const std::string& account) override;
  bool set(const std::string& service, const std::string& account, const std::string& value) override;
  bool remove(const std::string& service, const std::string& account) override;
  std::map<std::string, std::string> items();

 private:
  bool available_;
  std::mutex mu_;
  std::map<std::string, std::string> items_;
};

// settings.json of the process's data folder (the test's own) with its
// secrets in the process's credential store (the test's memory store).
Json load_settings();
Json save_settings(const Json& settings);
Json update_settings(const std::function<void(Json&)>& fn);
std::optional<std::string> calendar_text(const Json& entry);

// A clock that stands where the test puts it; safe to move while the server
// or a job reads it.
class TestClock : public platform::Clock {
 public:
  explicit TestClock(platform::TimePoint at) : at_(at) {}
  platform::TimePoint now() const override { return at_.load(); }
  void set(platform::TimePoint at) { at_.store(at); }
  void advance(std::chrono::seconds by) { at_.store(at_.load() + by); }

 private:
  std::atomic<platform::TimePoint> at_;
};

// Makes a fresh folder the process's data folder and installs a memory store
// (or none) for the length of a test.
class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::filesystem::path& home() const { return home_->path(); }
  // An application context over the test's folder and store, made on first
  // use, on context_clock_.
  const sync::Context& context();
  // settings.json of the test's folder, secrets in the test's store.
  settings::SettingsStore settings_store() const;

  std::unique_ptr<TempDir> home_;
  std::unique_ptr<sync::AppContext> context_;
  std::shared_ptr<MemoryCredentialStore> store_;
  bool use_memory_store_ = true;
  // The clock of context() and of the server; a test sets it before either is made.
  const platform::Clock* context_clock_ = &platform::system_clock();
};

struct HttpResult {
  int status = 0;  // 0 when the request failed
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  Json json() const;
};

// The real server on 127.0.0.1 and a free port, in a background thread.
// Requests carry the pairing token as a Bearer header, as the page's own
// requests carry its cookie; a test passes {"Authorization", ""} to send none.
// The background scheduler stays off unless asked for, so no background sync
// races a test.
class RunningServer {
 public:
  explicit RunningServer(std::string host = "127.0.0.1", bool scheduler = false,
                         const platform::Clock& clock = platform::system_clock());
  ~RunningServer();
  // The server's own application context, over the process's data folder.
  const sync::Context& context() const;
  bool scheduler_running() const;
  // Stops serving, the scheduler and the jobs; the destructor does the same.
  void stop();
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  HttpResult get(const std::string& path, const std::map<std::string, std::string>& headers = {}) const;
  HttpResult post(const std::string& path, const std::string& body,
                  const std::map<std::string, std::string>& headers = {}) const;
  HttpResult put(const std::string& path, const std::string& body,
                 const std::map<std::string, std::string>& headers = {}) const;
  HttpResult del(const std::string& path, const std::map<std::string, std::string>& headers = {}) const;
  // Polls a job's record until it is no longer running (at most six seconds).
  Json wait_job(const Json& started) const;
  HttpResult request(const std::string& method, const std::string& path, const std::string& body,
                     const std::map<std::string, std::string>& headers) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::string token_;
};

// A fresh data folder with the real server running on it; what the folder
// must hold before the server starts goes in before_server().
class ServerTest : public DataFolderTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual void before_server() {}
  // Loads the sample classes and waits for their job to end.
  Json load_demo();

  std::unique_ptr<RunningServer> server_;
};

}  // namespace quillmere::testing

namespace quillmere::testing {

// Sets the process's local time zone (TZ) for the length of a scope.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace quillmere::testing

namespace quillmere::testing {

// The folder of recorded answers from public projects (../shared/fixtures
// beside the source tree), or "" when this checkout has none.
std::string shared_fixtures();

}  // namespace quillmere::testing

// First thing in a test that reads ../shared/fixtures: without them it is
// skipped with one line instead of failing.
#define QUILLMERE_NEEDS_SHARED_FIXTURES()                    \
  if (::quillmere::testing::shared_fixtures().empty())      \
  GTEST_SKIP() << "no ../shared/fixtures beside the source tree: recorded answers are not here"
