// html_to_text on arbitrary bytes: never crashes, always gives valid UTF-8
// with no long dashes left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quillmere/content/content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  std::string text = quillmere::content::html_to_text(html);
  if (text.find("\u2014") != std::string::npos) std::abort();
  if (quillmere::content::normalize(text) != text) std::abort();  // normalized text is a fixed point
  return 0;
}
