#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::base {

// Replaces `path` with `text` so that a reader sees either the old file or the
// new one, never half of it: a temporary file in the same folder, then rename,
// then the folder flushed so the rename itself is kept. A full disk throws
// DiskFullError, any other failure std::system_error.
void write_file_atomic(const std::filesystem::path& path, const std::string& text, mode_t mode = 0644);

// Makes `dir` and everything below it private to this account: folders
// 0700, files 0600. Links are left alone.
void make_private(const std::filesystem::path& dir);

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace quillmere::base
