#pragma once
// A native window hosting a web view. The event loop runs on the main thread
// (run_main); other windows can be opened and driven from worker threads
// while it runs, which sign-in windows need.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::platform {

struct WindowOptions {
  std::string title;
  std::string url;
  int width = 1320;
  int height = 860;
  int min_width = 960;
  int min_height = 640;
  // Cookies and storage persist here; empty means a private session.
  std::filesystem::path storage_dir;
};

class WebWindow {
 public:
  virtual ~WebWindow() = default;
  virtual std::string current_url() = 0;
  // Cookies the web view holds for `url`.
  virtual std::map<std::string, std::string> cookies(const std::string& url) = 0;
  // Runs `script` in the page; its value as JSON text, nullopt when it failed.
  virtual std::optional<std::string> evaluate(const std::string& script) = 0;
  virtual void load(const std::string& url) = 0;
  virtual void close() = 0;
  virtual bool closed() = 0;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // A web view component was built in and a display is present. Main thread.
  virtual bool available() = 0;
  // The component and its version for the installation report, or why it is missing.
  virtual std::string component_version() = 0;
  // Main thread: opens the main window and runs the event loop until it closes.
  // Throws std::runtime_error when the window cannot be opened.
  virtual void run_main(const WindowOptions& options) = 0;
  // Any thread, while run_main runs: another window; nullptr when no loop runs.
  virtual std::shared_ptr<WebWindow> open(const WindowOptions& options) = 0;
};

WindowSystem& window_system();

}  // namespace quillmere::platform
