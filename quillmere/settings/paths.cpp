// Where the program's per-user state and its own files live.
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "quillmere/base/files.h"
#include "quillmere/base/text.h"
#include "quillmere/settings/settings.h"

namespace fs = std::filesystem;

namespace quillmere::settings {
using quillmere::base::cut_text;
using quillmere::base::read_file;
using quillmere::base::trim;
namespace {
std::mutex program_mu;
fs::path program_override;

}  // namespace

namespace {
std::mutex data_mu;
std::optional<fs::path> data_override;

// Where the launcher looks: QUILLMERE_HOME, else ~/.quillmere.
fs::path found_data_dir() {
  if (const char* home = std::getenv("QUILLMERE_HOME"); home && *home) return home;
  const char* h = std::getenv("HOME");
  return fs::path(h && *h ? h : ".") / ".quillmere";
}
}  // namespace

fs::path data_dir() {
  static const fs::path found = found_data_dir();
  fs::path dir;
  {
    std::lock_guard lock(data_mu);
    dir = data_override.value_or(found);
  }
  fs::create_directories(dir / "cache");  // throws when it cannot be made
  return dir;
}

void set_data_dir(std::optional<fs::path> folder) {
  std::lock_guard lock(data_mu);
  data_override = std::move(folder);
}


namespace {
fs::path exe_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

// A source checkout is recognised by the application package beside ui/.
std::optional<fs::path> find_checkout(fs::path from) {
  std::error_code ec;
  for (fs::path p = from; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p / "quillmere" / "CMakeLists.txt", ec) && fs::exists(p / "CMakeLists.txt", ec)) return p;
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}
}  // namespace

fs::path program_folder() {
  std::lock_guard lock(program_mu);
  if (!program_override.empty()) return program_override;
  static const fs::path found = [] {
    fs::path exe = exe_folder();
    if (auto checkout = find_checkout(exe)) return *checkout;
    return exe;  // an installed bundle keeps ui/ and quillmere/ beside the program
  }();
  return found;
}

void set_program_folder(const fs::path& folder) {
  std::lock_guard lock(program_mu);
  program_override = folder;
}

bool is_packaged() {
  std::error_code ec;
  return !fs::exists(program_folder() / "CMakeLists.txt", ec);
}

fs::path resource_path(const std::string& rel) { return program_folder() / rel; }

std::string build_stamp() { return build_stamp_in(exe_folder()); }

std::string build_stamp_in(const fs::path& folder) {
  auto text = read_file(folder / "build_stamp.txt");
  return text ? cut_text(trim(*text), 40) : "";
}

}  // namespace quillmere::settings
