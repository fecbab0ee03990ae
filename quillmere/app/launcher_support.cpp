/*
 * Gives the launcher ways to reach the student with or without a console. _attach_streams fills
 * missing standard descriptors from a log file, and _hold and _alert show messages in a terminal
 * or a dialog. _log_crash prints an error with its stack trace and appends it to crash.log in the
 * data folder, together with the time, runtime, current folder and arguments.
 */
#include "quillmere/app/launcher_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include "quillmere/app/components.h"
#include "quillmere/settings/settings.h"
#include "quillmere/app/launcher.h"
#include "quillmere/platform/clock.h"
#include "quillmere/platform/crash.h"
#include "quillmere/platform/desktop.h"

namespace fs = std::filesystem;

namespace quillmere::app {
using quillmere::app::detail::_alert;
namespace {

// F_GETFD fails on a descriptor that is not open.
bool fd_missing(int fd) { return ::fcntl(fd, F_GETFD) == -1; }

std::string args_line() {
  std::string out;
  if (auto text = std::ifstream("/proc/self/cmdline", std::ios::binary)) {
    std::string raw((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    // /proc/self/cmdline separates arguments with NUL bytes, and each becomes a space:
    // "quillmere\0--lan\0" gives "quillmere --lan".
    for (char c : raw) out += c == '\0' ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

void detail::_attach_streams() {
  if (!settings::is_packaged()) return;
  bool out_missing = fd_missing(STDOUT_FILENO), err_missing = fd_missing(STDERR_FILENO);
  if (fd_missing(STDIN_FILENO)) {
    int fd = ::open("/dev/null", O_RDONLY);
    // open returns the lowest free descriptor, so with stdin closed it is normally 0 already and
    // stays in place.
    if (fd >= 0 && fd != STDIN_FILENO) {
      ::dup2(fd, STDIN_FILENO);
      ::close(fd);
    }
  }
  if (!out_missing && !err_missing) return;
  int log = -1;
  try {
    log = ::open((settings::data_dir() / "quillmere.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  } catch (const fs::filesystem_error&) {  // no data folder: try the temporary folder
  }
  if (log < 0) log = ::open((fs::temp_directory_path() / "quillmere.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (log < 0) log = ::open("/dev/null", O_WRONLY);
  if (log < 0) return;
  if (out_missing) ::dup2(log, STDOUT_FILENO);
  if (err_missing) ::dup2(log, STDERR_FILENO);
  // If stdout was closed, open may have returned 1 itself; that descriptor is now stdout and must
  // stay open.
  if (log != STDOUT_FILENO && log != STDERR_FILENO) ::close(log);
  // Line buffering makes each line reach the log as it is written.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::setvbuf(stderr, nullptr, _IOLBF, 0);
}

void detail::_alert(const std::string& title, const std::string& body) { platform::show_message(title, dialog_body(body)); }

void detail::_hold(const std::string& msg) {
  if (!msg.empty()) std::cout << msg << std::endl;
  // With no terminal to press Enter in, a dialog stands in; an empty message then shows nothing.
  if (settings::is_packaged() || !::isatty(STDIN_FILENO)) {
    if (!msg.empty()) _alert("Quillmere", msg);
    return;
  }
  std::cout << "Press Enter to close..." << std::endl;
  std::string line;
  std::getline(std::cin, line);  // end of input ends the wait too
}

std::optional<fs::path> detail::_log_crash(const std::exception& error) {
  std::string rule(70, '=');
  std::string report = platform::exception_type_name() + ": " + error.what() + "\nStack trace:\n" + platform::stack_trace();
  // Printed before the file is tried, so the report still appears when the data folder cannot be
  // written.
  std::cout << rule << "\nQuillmere hit an error and stopped. Copy everything below:\n" << rule << "\n" << report
            << std::flush;
  try {
    fs::path path = settings::data_dir() / "crash.log";
    std::ofstream out(path, std::ios::app);
    if (!out) return std::nullopt;
    const std::tm local = platform::local_tm(platform::program_clock().now());
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    std::error_code ec;
    out << "\n\n===== " << when << " =====\n"
        << "runtime " << runtime_version() << "\n"
        << "cwd " << fs::current_path(ec).string() << "\n"
        << "args " << args_line() << "\n\n"
        << report;
    // Checked again after writing; a failed write returns nullopt even though the file was opened.
    if (!out) return std::nullopt;
    std::cout << "(also saved to " << path.string() << ")" << std::endl;
    return path;
  } catch (const std::exception&) {  // no data folder: the printed copy is all there is
    return std::nullopt;
  }
}

}  // namespace quillmere::app
