#pragma once
// The program the student starts: checks, the single-instance rule, the
// server thread, and the window or the browser.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/base/json.h"

namespace quillmere::app {
using quillmere::base::Json;

struct Options {
  std::optional<std::string> host;
  std::optional<int> port;
  bool no_window = false;
  bool lan = false;
  bool diagnose = false;
  bool help = false;
};

struct ParsedArgs {
  Options options;
  std::optional<std::string> error;  // set when the command line is not understood
};

ParsedArgs parse_args(const std::vector<std::string>& args);
std::string usage();
std::string help_text();

struct Address {
  std::string host;
  int port = 8765;
};
// --host, else the settings' server host, else 127.0.0.1; --port (not 0), else
// the settings' port, else 8765; --lan listens on all interfaces.
Address resolve_address(const Options& options, const Json& settings);

// The page's address; `token` pairs the window or browser that opens it.
std::string ui_url(int port, const std::string& token = "", const std::string& host = "127.0.0.1");

// A page that forwards to `url`; the browser opens it from the data folder.
std::string forwarding_page(const std::string& url);

// The address that reaches a server listening on `host`: the loopback one
// for the wildcard addresses and "localhost", else `host` itself.
std::string reach_host(const std::string& host);

// The single-instance rule: an exclusive lock on a file in the data folder,
// held while the program runs. The file names the running server's address,
// so a second start opens that one.
class InstanceLock {
 public:
  explicit InstanceLock(const std::filesystem::path& file);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  bool held() const { return held_; }
  void record(const Address& address);
  // Lets the folder go before the process ends, so a new start can take it.
  void release();
  // What the running copy recorded; nullopt when nothing readable is there.
  static std::optional<Address> recorded(const std::filesystem::path& file);

 private:
  int fd_ = -1;
  bool held_ = false;
};

inline constexpr const char* INSTANCE_LOCK_FILE = "instance.lock";

// The text a dialog shows: the first 1800 characters of `body`.
std::string dialog_body(const std::string& body);

// True when the folder a running copy reports is this program folder.
bool same_folder(const std::string& reported_root, const std::filesystem::path& program_folder);

std::string another_copy_message(int port, const std::string& root, const std::filesystem::path& here);

// Problems that stop a start; empty when there are none.
std::vector<std::string> preflight();

// The installation report of --diagnose.
std::string diagnose_report();

struct RunningApp {
  std::string version;
  std::string root;
};
namespace detail {
bool _port_open(const std::string& host, int port);
std::optional<RunningApp> _running_app(const std::string& host, int port, const std::string& token);
}  // namespace detail

// The whole start-up sequence; returns the process exit code.
int main(int argc, char** argv);

}  // namespace quillmere::app
