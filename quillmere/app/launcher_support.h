#pragma once
// The launcher's ways of reaching the student when there may be no console:
// dialogs, the hold before exit, crash reports and the log-file streams.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::app {

// The packaged build without a console gets its missing standard streams
// from quillmere.log in the data folder (or the temporary folder, or null).
namespace detail {
void _attach_streams();
}  // namespace detail

// A native message box; the body is cut to 1800 characters; failures ignored.
namespace detail {
void _alert(const std::string& title, const std::string& body);
}  // namespace detail

// Prints `msg`; then either shows it in a dialog and returns (packaged build or
// no terminal on standard input) or waits for Enter.
namespace detail {
void _hold(const std::string& msg);
}  // namespace detail

// Prints the error with its stack trace and appends it to crash.log; returns
// that file's path, or nullopt when it could not be written.
namespace detail {
std::optional<std::filesystem::path> _log_crash(const std::exception& error);
}  // namespace detail

}  // namespace quillmere::app
