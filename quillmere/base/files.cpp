/*
 * Writes files so that a crash leaves either the old or the new contents, tightens folder
 * permissions, and reads whole files. write_file_atomic writes a randomly named sibling, flushes
 * it, renames it over the target and then flushes the folder through sync_folder. Every failed
 * step removes the temporary file and goes through throw_write_error, which turns a no-space or
 * over-quota errno into DiskFullError and anything else into std::system_error. make_private and
 * read_file report nothing: they skip an entry or return nullopt on failure.
 */
#include "quillmere/base/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "quillmere/base/crypto.h"
#include "quillmere/base/errors.h"

namespace quillmere::base {
namespace {

// Takes errno as the caller captured it, because the close or unlink done between the failure and
// this call may overwrite errno.
[[noreturn]] void throw_write_error(int err, const std::string& what) {
  if (err == ENOSPC || err == EDQUOT) throw DiskFullError();
  throw std::system_error(err, std::generic_category(), what);
}

// Makes a rename in `dir` survive a power cut.
void sync_folder(const std::filesystem::path& dir) {
  // An empty parent, as for a bare file name, means the current folder; O_DIRECTORY makes the open
  // fail when the path is not a folder.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + dir.string());
  int rc = ::fsync(fd);
  // errno is saved before close, which may change it.
  int err = errno;
  ::close(fd);
  if (rc != 0) throw_write_error(err, "cannot flush " + dir.string());
}

}  // namespace

void write_file_atomic(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  std::filesystem::path tmp = path;
  // Six random bytes give twelve hex digits after ".tmp-"; O_EXCL below refuses an existing name
  // instead of writing into it.
  tmp += ".tmp-" + random_hex(6);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw_write_error(errno, "cannot write " + tmp.string());
  auto fail = [&](const char* what) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    throw_write_error(err, what + tmp.string());
  };
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      // A write interrupted by a signal is retried, and a short write only advances off and loops.
      if (errno == EINTR) continue;
      fail("cannot write ");
    }
    off += static_cast<size_t>(n);
  }
  // The data is flushed before the rename makes it visible, so a power cut cannot leave the new
  // name on unwritten contents.
  if (::fsync(fd) != 0) fail("cannot flush ");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw_write_error(err, "cannot write " + tmp.string());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw_write_error(err, "cannot replace " + path.string());
  }
  // Without this flush a power cut may lose the rename itself and bring back the old file.
  sync_folder(path.parent_path());
}

void make_private(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // symlink_status does not follow a link, so a link to a folder is left alone; a missing path or
  // a non-folder returns unchanged.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
  fs::permissions(dir, fs::perms::owner_all, ec);
  // An error while walking ends the loop quietly, and per-entry permission errors go into `one`
  // and are ignored.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code one;
    fs::file_status st = it->symlink_status(one);
    if (fs::is_directory(st)) fs::permissions(it->path(), fs::perms::owner_all, one);
    else if (fs::is_regular_file(st)) fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, one);
  }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end sets eof and fail, which is normal here; only bad() means a read error.
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace quillmere::base
