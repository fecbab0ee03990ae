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

std::string ui_url(int port);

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
std::optional<RunningApp> _running_app(int port);
}  // namespace detail

// The whole start-up sequence; returns the process exit code.
int main(int argc, char** argv);

}  // namespace quillmere::app
