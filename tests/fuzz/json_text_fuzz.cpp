// The answers' compact text against the JSON library's own on arbitrary
// bytes: as one text, and as a document when the bytes parse as one.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quillmere/base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quillmere::base::Json;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto same = [](const Json& v) {
    return quillmere::base::compact_text(v) == v.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  if (!same(Json(bytes))) std::abort();
  if (!same(Json{{bytes, Json::array({bytes, 1})}})) std::abort();
  Json doc = Json::parse(bytes, nullptr, false);
  if (!doc.is_discarded() && !same(doc)) std::abort();
  return 0;
}
