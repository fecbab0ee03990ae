// The text rules and the time reader on arbitrary bytes: no crash, no
// out-of-range read, and answers that keep their promises.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quillmere/model/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmere::model;
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t cut = size / 2;
  std::string a = text.substr(0, cut), b = text.substr(cut);

  std::string kind = guess_kind(a, {b}, text);
  if (std::find(KINDS.begin(), KINDS.end(), kind) == KINDS.end()) std::abort();

  if (clean_course_name(a, b).empty()) std::abort();
  short_course_name(text, size % 40);

  using std::chrono::sys_days, std::chrono::year;
  auto t = parse_iso(text);
  // An offset can push year 0000 or 9999 out of four digits; those never round-trip.
  if (t && *t > sys_days{year{1} / 1 / 2} && *t < sys_days{year{9999} / 12 / 30}) {
    // What was read writes back in the stored form and reads again to the same second.
    auto again = parse_iso(format_iso(*t));
    if (!again || std::chrono::floor<std::chrono::seconds>(*t) != *again) std::abort();
  }
  return 0;
}
