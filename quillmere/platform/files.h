#pragma once
// Places on the student's disk and writing files there.
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::platform {

// The student's Downloads folder: QUILLMERE_DOWNLOADS when it names a folder,
// else what xdg-user-dir says, else ~/Downloads, else the home folder.
std::filesystem::path downloads_folder();

struct NewFile {
  std::filesystem::path path;  // the file written, or the one that could not be written
  bool written = false;        // false with an empty path: every name was taken
};

// Writes `bytes` to "folder/stem.ext", or "stem (2).ext", "stem (3).ext", ...
// never replacing a file, even one that appears between the check and the write.
NewFile write_new_file(const std::filesystem::path& folder, const std::string& stem, const std::string& ext,
                       std::string_view bytes);

}  // namespace quillmere::platform
