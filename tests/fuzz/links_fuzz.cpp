// Link extraction on arbitrary bytes: the shared extractor never crashes and
// gives clean addresses, and the Canvas adapter sorts them (file ids, page
// paths) without a request: it has no credentials, so every lookup fails
// before it is sent. Term codes and chapter words are read from the same
// outside text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/content/content.h"
#include "quillmere/sources/canvas/canvas.h"
#include "quillmere/sources/terms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmere;
  const std::string html(reinterpret_cast<const char*>(data), size);
  for (const auto& link : content::html_links(html)) {
    if (link.empty() || link.find_first_of("\t\n\r") != std::string::npos) std::abort();
    if (link.front() == ' ' || link.back() == ' ') std::abort();
  }

  static sources::canvas::CanvasAdapter adapter(base::Json{{"type", "canvas"}, {"base_url", "https://school.example"}});
  std::vector<model::Attachment> attachments;
  std::vector<std::string> links;
  std::map<std::string, std::optional<model::Attachment>> files;
  adapter._extract_links(html, attachments, links, files);
  if (!attachments.empty()) std::abort();  // no file can be looked up without credentials
  for (const auto& link : links) (void)adapter.fetch_page(link);
  (void)adapter.take_notes();

  (void)sources::canvas::_rank(html, html);
  (void)sources::parse_term_code(html);
  return 0;
}
