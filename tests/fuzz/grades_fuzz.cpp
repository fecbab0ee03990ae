// The grade engine on arbitrary JSON, read both as raw grade data and as a
// hand-entered class. Malformed data may fail the class with GradeDataError;
// anything else escaping, or a crash, is a bug.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quillmere/grades.h"
#include "quillmere/manual.h"

using quillmere::Json;

namespace {

// Parsing very deep input into ordered_json recurses (a key added after a
// deep value copies it when the object grows), which overflows the stack long
// before the engine sees it. Grade data is a few levels deep.
constexpr int MAX_DEPTH = 500;

bool too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_DEPTH) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

void check(const Json& snapshot) {
  Json list = Json::array({snapshot});
  Json numbers = quillmere::grades::overview(list);
  (void)snapshot.dump(-1, ' ', false, Json::error_handler_t::replace);
  (void)numbers.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (too_deep(text)) return 0;
  Json input = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (input.is_discarded()) return 0;
  try {
    check(quillmere::grades::compute(input));
  } catch (const quillmere::grades::GradeDataError&) {
    // The class is skipped by its callers.
  }
  try {
    check(quillmere::grades::compute(quillmere::manual::build_raw(input)));
  } catch (const quillmere::grades::GradeDataError&) {
    // As above: a hand-entered class whose numbers cannot be read is skipped.
  }
  return 0;
}
