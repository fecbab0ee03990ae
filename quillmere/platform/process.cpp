/*
 * Starts other programs with posix_spawnp from an argument vector, with /dev/null as standard
 * input. run_process waits against a deadline and can collect standard output through a pipe.
 * spawn_detached starts a program in its own session and reaps it from a background thread.
 * on_path scans PATH for an executable.
 */
#include "quillmere/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace quillmere::platform {
namespace {

// Holds pointers into the caller's strings, so argv must outlive the result; the trailing nullptr
// ends the list.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  // A name containing a slash is not looked up on PATH and is reported as false.
  if (!path || name.empty() || name.find('/') != std::string::npos) return false;
  std::string p = path;
  size_t start = 0;
  // The <= lets a trailing colon give one last empty entry, which yields the bare name, checked
  // against the current folder. For example, PATH "/bin:" checks /bin/name and then name.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::filesystem::path candidate = std::filesystem::path(p.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::seconds limit, bool capture_output) {
  ProcessResult result;
  if (argv.empty()) return result;
  int pipefd[2] = {-1, -1};
  // The pipe first: the file actions hold memory from their first addition on.
  if (capture_output && ::pipe2(pipefd, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (capture_output) posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
  pid_t pid = 0;
  auto args = c_argv(argv);
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so the read end sees end of file once the child, which holds
  // its own copy as stdout, exits.
  if (capture_output) ::close(pipefd[1]);
  if (rc != 0) {
    if (capture_output) ::close(pipefd[0]);
    return result;
  }
  result.started = true;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    if (capture_output && pipefd[0] >= 0) {
      pollfd pfd{pipefd[0], POLLIN, 0};
      // Polling 50 ms at a time keeps the deadline checked while the child is silent; after end of
      // file the pipe is closed and the loop sleeps instead.
      if (::poll(&pfd, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n > 0) result.output.append(buf, static_cast<size_t>(n));
        else if (n == 0) {
          ::close(pipefd[0]);
          pipefd[0] = -1;
        }
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The loop stops as soon as the child has exited, so output still unread in the pipe at that
    // moment is not collected.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timed_out = true;
      break;
    }
  }
  if (pipefd[0] >= 0) ::close(pipefd[0]);
  // exit_code stays -1 when a signal ended the child, including the kill after a timeout.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

bool spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session detaches the child from this program's terminal and process group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  auto args = c_argv(argv);
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // Reap it whenever it ends, so no zombie is left behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace quillmere::platform
