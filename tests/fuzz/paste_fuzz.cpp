// The paste parsers on arbitrary clipboard text, and what the paste endpoint
// does with their result: a course document, its raw data and its snapshot.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quillmere/grades/grades.h"
#include "quillmere/grades/manual.h"

using quillmere::base::Json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Json parsed = quillmere::grades::manual::parse_pasted(text);
  if (parsed["items"].size() > quillmere::grades::manual::MAX_PASTED_ITEMS) std::abort();
  std::optional<double> percent = quillmere::grades::manual::parse_pasted_percent(text);
  if (percent && !(*percent >= 0 && *percent <= 150)) std::abort();

  Json course = quillmere::grades::manual::items_to_course("Pasted", parsed, std::nullopt, "manual:fuzz", percent);
  // A parsed paste always makes a class the engine can read.
  Json snapshot = quillmere::grades::compute(quillmere::grades::manual::build_raw(course), std::chrono::sys_days{std::chrono::year{2026} / 9 / 1});
  (void)snapshot.dump(-1, ' ', false, Json::error_handler_t::replace);
  return 0;
}
