#pragma once
// Members of a zip held in memory, read with hard caps on what they inflate to.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct zip;  // libzip's archive; <zip.h> stays in the .cpp

namespace quillmere::base {

// Nothing read may inflate past `member_limit`, nor all reads together past
// `total_limit`, whatever sizes the archive claims: a small file can expand a
// thousandfold. Failures throw std::runtime_error with a short reason.
class ZipReader {
 public:
  // `data` must outlive the reader.
  ZipReader(std::string_view data, std::uint64_t member_limit, std::uint64_t total_limit);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  bool has(const std::string& name) const;
  // Every member's name in archive order, "" for one without: position i is member i.
  std::vector<std::string> names() const;

  // The member's bytes, refused when it is (or turns out to be) too large.
  std::string read(const std::string& name);
  std::string read(std::uint64_t index);

 private:
  std::string read_member(std::uint64_t index, const std::string& name);

  zip* zip_ = nullptr;
  std::uint64_t member_limit_;
  std::uint64_t budget_;
};

}  // namespace quillmere::base
