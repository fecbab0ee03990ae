// The grade engine on arbitrary JSON, read both as raw grade data and as a
// hand-entered class. Malformed data may fail the class with GradeDataError;
// anything else escaping, or a crash, is a bug.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quillmere/grades/grades.h"
#include "quillmere/base/json.h"
#include "quillmere/grades/manual.h"

using quillmere::base::Json;

namespace {

void check(const Json& snapshot) {
  Json list = Json::array({snapshot});
  Json numbers = quillmere::grades::overview(list);
  (void)snapshot.dump(-1, ' ', false, Json::error_handler_t::replace);
  (void)numbers.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Read the way the server reads a body: too-deep JSON is refused first.
  Json input = quillmere::base::parse_untrusted(text);
  if (input.is_discarded()) return 0;
  try {
    check(quillmere::grades::compute(input, std::chrono::sys_days{std::chrono::year{2026} / 9 / 1}));
  } catch (const quillmere::grades::GradeDataError&) {
    // The class is skipped by its callers.
  }
  try {
    check(quillmere::grades::compute(quillmere::grades::manual::build_raw(input), std::chrono::sys_days{std::chrono::year{2026} / 9 / 1}));
  } catch (const quillmere::grades::GradeDataError&) {
    // As above: a hand-entered class whose numbers cannot be read is skipped.
  }
  return 0;
}
