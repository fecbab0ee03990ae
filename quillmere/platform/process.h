#pragma once
// Running other programs: always an argument vector, never a shell.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

struct ProcessResult {
  bool started = false;    // false when the program could not be run at all
  bool timed_out = false;  // killed after the time limit
  int exit_code = -1;
  std::string output;  // standard output, when asked for
};

// Runs argv[0] (looked up on PATH) and waits for it, at most `limit`.
ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::seconds limit,
                          bool capture_output = false);

// Starts argv[0] and does not wait; true when it started.
bool spawn_detached(const std::vector<std::string>& argv);

// True when `name` is an executable file on PATH.
bool on_path(const std::string& name);

}  // namespace quillmere::platform
