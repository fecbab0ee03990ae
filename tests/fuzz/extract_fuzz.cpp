// extract_text on arbitrary bytes. The first byte picks the file name, so
// every reader (PDF, Word, slides, HTML, plain text) sees the rest.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quillmere/content/content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr std::string_view NAMES[] = {"file.pdf", "file.docx", "file.pptx", "file.html", "file.txt", "file"};
  if (size == 0) return 0;
  std::string_view name = NAMES[data[0] % std::size(NAMES)];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)quillmere::content::extract_text(rest, "", name);
  return 0;
}
