/*
 * Reads members of an in-memory zip through libzip, with a cap per member and a shrinking budget
 * shared by all reads on one reader. Both read overloads resolve to an index and a display name
 * for read_member. read_member checks the claimed size, then inflates in 64 KiB chunks and checks
 * the real size after each chunk. Only the bytes actually returned are taken from the budget.
 */
#include "quillmere/base/zip_reader.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace quillmere::base {

ZipReader::ZipReader(std::string_view data, std::uint64_t member_limit, std::uint64_t total_limit)
    : member_limit_(member_limit), budget_(total_limit) {
  zip_error_t error;
  zip_error_init(&error);
  // Flag 0 tells libzip not to free the buffer, which stays the caller's; when the open fails, the
  // source is freed here because no archive took it.
  zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  if (source) {
    zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!zip_) zip_source_free(source);
  }
  // The message is copied before zip_error_fini releases the error.
  std::string message = zip_ ? "" : zip_error_strerror(&error);
  zip_error_fini(&error);
  if (!zip_) throw std::runtime_error(message);
}

ZipReader::~ZipReader() { zip_discard(zip_); }

bool ZipReader::has(const std::string& name) const { return zip_name_locate(zip_, name.c_str(), 0) >= 0; }

std::vector<std::string> ZipReader::names() const {
  std::vector<std::string> out;
  zip_int64_t count = zip_get_num_entries(zip_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip_, static_cast<zip_uint64_t>(i), 0);
    out.emplace_back(name ? name : "");
  }
  return out;
}

std::string ZipReader::read(const std::string& name) {
  zip_int64_t index = zip_name_locate(zip_, name.c_str(), 0);
  if (index < 0) throw std::runtime_error(name + " is missing");
  return read_member(static_cast<std::uint64_t>(index), name);
}

std::string ZipReader::read(std::uint64_t index) {
  const char* name = zip_get_name(zip_, index, 0);
  return read_member(index, name ? name : "member " + std::to_string(index));
}

std::string ZipReader::read_member(std::uint64_t index, const std::string& name) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(zip_, index, 0, &stat) != 0) throw std::runtime_error(zip_strerror(zip_));
  // The smaller of the member cap and what is left of the budget: a 10 MB cap with 3 MB left
  // allows 3 MB.
  const std::uint64_t limit = std::min(member_limit_, budget_);
  const bool sized = stat.valid & ZIP_STAT_SIZE;
  // The claimed size only allows an early refusal; it is not relied on, and the loop below
  // measures what really inflates.
  if (sized && stat.size > limit) throw std::runtime_error(name + " is too large");

  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(zip_, index, 0), zip_fclose);
  if (!file) throw std::runtime_error(zip_strerror(zip_));
  std::string out;
  if (sized) out.reserve(static_cast<size_t>(stat.size));
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), chunk.data(), chunk.size());
    if (n < 0) throw std::runtime_error(zip_file_strerror(file.get()));
    if (n == 0) break;
    auto after = out.size() + static_cast<std::uint64_t>(n);
    if (after > limit) throw std::runtime_error(name + " is too large");
    // More bytes than the archive claimed means its recorded sizes are wrong.
    if (sized && after > stat.size) throw std::runtime_error(name + " is damaged");
    out.append(chunk.data(), static_cast<size_t>(n));
  }
  // A read that throws takes nothing from the budget.
  budget_ -= out.size();
  return out;
}

}  // namespace quillmere::base
