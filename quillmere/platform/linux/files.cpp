#include "quillmere/platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "quillmere/platform/process.h"

namespace quillmere::platform {
namespace fs = std::filesystem;
namespace {

// `xdg-user-dir DOWNLOAD`, or empty when the tool is missing, slow or says nothing.
std::string xdg_download_dir() {
  auto r = run_process({"xdg-user-dir", "DOWNLOAD"}, std::chrono::seconds(2), true);
  if (!r.started || r.timed_out || r.exit_code != 0) return "";
  std::string out = std::move(r.output);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

fs::path downloads_folder() {
  std::error_code ec;
  if (const char* env = std::getenv("QUILLMERE_DOWNLOADS"); env && *env && fs::is_directory(env, ec)) return env;
  const char* home_env = std::getenv("HOME");
  fs::path home = home_env && *home_env ? fs::path(home_env) : fs::current_path();
  std::string xdg = xdg_download_dir();
  // xdg-user-dir answers the home folder itself when no Downloads folder is set.
  if (!xdg.empty() && fs::path(xdg) != home && fs::is_directory(xdg, ec)) return xdg;
  if (fs::is_directory(home / "Downloads", ec)) return home / "Downloads";
  return home;
}

NewFile write_new_file(const fs::path& folder, const std::string& stem, const std::string& ext,
                       std::string_view bytes) {
  // O_EXCL makes sure a file that appears between the check and the write is
  // never overwritten.
  for (int n = 1; n < 10000; ++n) {
    std::string name = stem + (n == 1 ? std::string() : " (" + std::to_string(n) + ")") + ext;
    fs::path path = folder / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return {path, false};
    }
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ::close(fd);
        std::error_code ec;
        fs::remove(path, ec);
        return {path, false};
      }
      off += static_cast<size_t>(w);
    }
    ::close(fd);
    return {path, true};
  }
  return {};
}

}  // namespace quillmere::platform
