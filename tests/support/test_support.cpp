/*
 * Provides the shared test fixtures: an environment set before any test runs, a temporary data
 * folder per test, a tmpfs for full-disk cases, an in-memory credential store, and the real server
 * on a background thread with a client that adds its pairing token. DataFolderTest installs its
 * folder and store as process-wide settings in SetUp and clears them in TearDown. ServerTest
 * starts a RunningServer after before_server() and stops it before the folder is removed. The
 * settings helpers and RunningServer read the process-wide folder and store, so they see the
 * test's folder only while a fixture is set up.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>

#include "quillmere/base/text.h"
#include "quillmere/server/frame.h"
#include "quillmere/server/guard.h"
#include "quillmere/settings/settings.h"

namespace fs = std::filesystem;

namespace quillmere::testing {
using quillmere::base::Json;
using quillmere::base::ascii_lower;

namespace {
// Set once, before any test starts a server or a thread that could read the
// environment meanwhile: links the tests open must not reach a real browser.
class ProcessEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv("QUILLMERE_NO_BROWSER", "1", 1); }
};
// Registered during static initialization; gtest takes ownership of the environment and runs its
// SetUp before the first test.
[[maybe_unused]] ::testing::Environment* const process_environment =
    ::testing::AddGlobalTestEnvironment(new ProcessEnvironment);
}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder with mode 0700, so tmpl
  // then holds the real path.
  std::string tmpl = (fs::temp_directory_path() / "quillmere-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

SmallDisk::SmallDisk(fs::path folder, size_t bytes) : folder_(std::move(folder)) {
  // mode=0700 applies to the mount's root, and size caps what it accepts: 65536 makes writes fail
  // after 64 KiB.
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    // A failed mount leaves mounted_ false and keeps the reason, which a test can report when it
    // skips.
    why_ = "cannot mount a small tmpfs to fill (" + std::string(std::strerror(errno)) + "); needs root";
  }
}

SmallDisk::~SmallDisk() {
  // Lazily: a file still open under it must not keep the test's folder mounted.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

void SmallDisk::fill() {
  int fd = ::open((folder_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open the filler file");
  const std::string block(4096, 'x');
  // Writes 4096-byte blocks until one fails, then halves the size on each failure (2048, 1024, …
  // 1) and stops at 0, so the last few free bytes are taken as well.
  for (size_t size = block.size(); size > 0;)
    if (::write(fd, block.data(), size) < 0) size /= 2;
  ::close(fd);
}

// Deleting the filler gives back everything fill() took.
void SmallDisk::make_room() { fs::remove(folder_ / ".filler"); }

std::optional<std::string> MemoryCredentialStore::get(const std::string& service, const std::string& account) {
  std::lock_guard lock(mu_);
  // The key joins service and account with a newline, so ("a", "b") is stored as "a\nb".
  auto it = items_.find(service + "\n" + account);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

bool MemoryCredentialStore::set(const std::string& service, const std::string& account, const std::string& value) {
  // An unavailable store refuses every write, so get() on it never finds anything.
  if (!available_) return false;
  std::lock_guard lock(mu_);
  items_[service + "\n" + account] = value;
  return true;
}

bool MemoryCredentialStore::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mu_);
  return items_.erase(service + "\n" + account) > 0;
}

std::map<std::string, std::string> MemoryCredentialStore::items() {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, so a test can inspect it while other threads write.
  return items_;
}

void DataFolderTest::SetUp() {
  // The folder must exist before it becomes the data dir, and the store must be installed before
  // anything reads it.
  home_ = std::make_unique<TempDir>();
  settings::set_data_dir(home_->path());
  // With use_memory_store_ false, nothing is installed here.
  if (use_memory_store_) {
    store_ = std::make_shared<MemoryCredentialStore>();
    platform::set_credential_store(store_);
  }
}

void DataFolderTest::TearDown() {
  context_.reset();  // its jobs end before the folder goes
  // The store and data dir are cleared before the folder is deleted, so no later read lands on a
  // removed path.
  platform::set_credential_store(nullptr);
  settings::set_data_dir(std::nullopt);
  home_.reset();
}

namespace {
// Makes a new store on each call, over whatever data dir and credential store are installed at
// that moment.
settings::SettingsStore process_store() {
  return settings::SettingsStore(settings::data_dir(), platform::credential_store());
}
}  // namespace

Json load_settings() { return process_store().load(); }
Json save_settings(const Json& settings) { return process_store().save(settings); }
Json update_settings(const std::function<void(Json&)>& fn) { return process_store().update(fn); }
std::optional<std::string> calendar_text(const Json& entry) { return process_store().calendar_text(entry); }

settings::SettingsStore DataFolderTest::settings_store() const {
  return settings::SettingsStore(home(), platform::credential_store());
}

const sync::Context& DataFolderTest::context() {
  // Made on the first call, so context_clock_ must be set before it; later changes to the pointer
  // are not seen.
  if (!context_) context_ = std::make_unique<sync::AppContext>(home(), platform::credential_store(), *context_clock_);
  return context_->get();
}

void ServerTest::SetUp() {
  DataFolderTest::SetUp();
  // Runs after the folder and store exist and before the server reads them.
  before_server();
  server_ = std::make_unique<RunningServer>("127.0.0.1", false, *context_clock_);
}

void ServerTest::TearDown() {
  // The server goes first, so its threads stop before DataFolderTest removes the folder they use.
  server_.reset();
  DataFolderTest::TearDown();
}

// POST /api/demo answers with a job record, and wait_job polls that record until the job ends.
Json ServerTest::load_demo() { return server_->wait_job(server_->post("/api/demo", "{}").json()); }

// Exceptions are turned off, so a body that is not JSON does not throw here.
Json HttpResult::json() const { return Json::parse(body, nullptr, false); }

struct RunningServer::Impl {
  std::unique_ptr<sync::AppContext> context;
  std::unique_ptr<server::Server> server;
  std::thread thread;
};

RunningServer::RunningServer(std::string host, bool scheduler, const platform::Clock& clock)
    : impl_(std::make_unique<Impl>()) {
  // Built over the process-wide data dir, not a folder passed in, so the test's folder must be
  // installed first.
  impl_->context = std::make_unique<sync::AppContext>(settings::data_dir(), platform::credential_store(), clock);
  // Port 0 lets bind() pick a free port, which it returns.
  server::ServerOptions options{host, 0};
  options.context = &impl_->context->get();
  options.scheduler = scheduler;
  impl_->server = std::make_unique<server::Server>(server::routes(impl_->context->get()), options);
  port_ = impl_->server->bind();
  // The token is read from the data dir once the context exists and is sent as a Bearer token on
  // each request.
  token_ = server::pairing_token(impl_->context->get().data_dir);
  impl_->thread = std::thread([this] { impl_->server->listen(); });
  // Poll /api/health, as the launcher does, for at most ten seconds.
  for (int i = 0; i < 200; ++i) {
    if (get("/api/health").status == 200) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("test server did not come up");
}

RunningServer::~RunningServer() { stop(); }

void RunningServer::stop() {
  // Stopping ends listen(), so the join returns; the joinable check lets the destructor call this
  // again after a test already has.
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

const sync::Context& RunningServer::context() const { return impl_->context->get(); }
bool RunningServer::scheduler_running() const { return impl_->server->scheduler_running(); }

HttpResult RunningServer::request(const std::string& method, const std::string& path, const std::string& body,
                                  const std::map<std::string, std::string>& headers) const {
  // A new client for each request, so no connection is shared between calls or threads.
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  client.set_write_timeout(30);
  httplib::Headers h;
  bool own_authorization = false;
  // A header named authorization in any letter case replaces the default token; an empty value, as
  // in {"Authorization", ""}, sends no Authorization header at all.
  for (const auto& [k, v] : headers) {
    if (ascii_lower(k) == "authorization") {
      own_authorization = true;
      if (v.empty()) continue;
    }
    h.emplace(k, v);
  }
  if (!own_authorization) h.emplace("Authorization", "Bearer " + token_);
  auto send = [&]() -> httplib::Result {
    if (method == "GET") return client.Get(path, h);
    if (method == "POST") return client.Post(path, h, body, "application/json");
    if (method == "PUT") return client.Put(path, h, body, "application/json");
    if (method == "DELETE") return client.Delete(path, h, body, "application/json");
    if (method == "OPTIONS") return client.Options(path, h);
    throw std::invalid_argument("method " + method);
  };
  httplib::Result r = send();
  HttpResult out;
  // A failed connection or a timeout returns status 0 with an empty body and no headers.
  if (!r) return out;
  out.status = r->status;
  out.body = r->body;
  // Names are lower-cased so tests look them up in one spelling; when a header repeats, the last
  // value wins.
  for (const auto& [k, v] : r->headers) out.headers[ascii_lower(k)] = v;
  return out;
}

Json RunningServer::wait_job(const Json& started) const {
  Json job = started;
  // Polls at most 300 times, 20 ms apart, about six seconds of sleep; a job still running after
  // that is returned as is, so callers check its status.
  for (int i = 0; i < 300 && job["status"] == "running"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    job = get("/api/jobs/" + started["id"].get<std::string>()).json();
  }
  return job;
}

HttpResult RunningServer::get(const std::string& path, const std::map<std::string, std::string>& headers) const {
  return request("GET", path, "", headers);
}
HttpResult RunningServer::post(const std::string& path, const std::string& body,
                               const std::map<std::string, std::string>& headers) const {
  return request("POST", path, body, headers);
}
HttpResult RunningServer::put(const std::string& path, const std::string& body,
                              const std::map<std::string, std::string>& headers) const {
  return request("PUT", path, body, headers);
}
HttpResult RunningServer::del(const std::string& path, const std::map<std::string, std::string>& headers) const {
  return request("DELETE", path, "", headers);
}

}  // namespace quillmere::testing

namespace quillmere::testing {

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  // Remembers whether TZ was set at all, so the destructor can unset it instead of setting it to
  // an empty string.
  if (const char* tz = std::getenv("TZ")) saved_ = tz;
  ::setenv("TZ", zone, 1);
  ::tzset();
}

// tzset() after each change makes the C library re-read TZ for local time conversions.
ScopedTimeZone::~ScopedTimeZone() {
  if (saved_) ::setenv("TZ", saved_->c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace quillmere::testing

namespace quillmere::testing {

std::string shared_fixtures() {
  std::error_code ec;
  // QUILLMERE_SHARED_FIXTURES comes from the build and weakly_canonical resolves its "..". An
  // error or a path that is not a directory gives "".
  const std::filesystem::path dir = std::filesystem::weakly_canonical(QUILLMERE_SHARED_FIXTURES, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) return "";
  return dir.string();
}

}  // namespace quillmere::testing
