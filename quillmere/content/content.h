#pragma once
// Turns what an assignment points at (HTML, PDF, Word, slides, web pages)
// into plain text for the model, keeps what it read in the on-disk text
// cache, and owns the text clean-up every other unit uses.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/base/json.h"
#include "quillmere/platform/clock.h"
#include "quillmere/platform/http_client.h"

namespace quillmere::content {
using quillmere::base::Json;

// Largest body the link fetcher downloads.
inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = 25 * 1024 * 1024;
// Characters of extracted text kept per file, page or link.
inline constexpr size_t MAX_TEXT_PER_ITEM = 60000;
// Pages read from one PDF.
inline constexpr int PDF_PAGE_LIMIT = 120;
// Characters below which a PDF with pages is taken to have no text layer.
inline constexpr size_t SCANNED_PDF_THRESHOLD = 200;

// No-break spaces to blanks, long dashes out, blank runs squeezed, lines
// trimmed, at most one empty line in a row, the whole text trimmed.
std::string normalize(std::string_view text);

// Long dashes become hyphens: " — " -> " - ", "—" -> "-" (and five others).
std::string dedash(std::string_view text);
// dedash applied to every string inside a JSON value.
Json dedash_deep(const Json& value);

// Visible text of an HTML document or fragment, with line breaks at block
// elements, normalized. Never fails: unparsable markup falls back to
// stripping tags.
std::string html_to_text(std::string_view html);

// The `href` values of the markup's elements in document order, character
// references decoded, tabs and line breaks taken out and the blanks around
// them trimmed; empty values are left out. Read by the same parser as
// html_to_text and walked without recursion, so no link length or nesting
// depth can exhaust a thread's stack. Never fails.
std::vector<std::string> html_links(std::string_view html);

// Plain text of a file, picked by content type, file name and magic bytes.
// Empty text when the kind is not readable; "[could not read NAME: ...]"
// when a reader fails.
std::string extract_text(std::string_view data, std::string_view content_type = "",
                         std::string_view filename = "");

// The text cache: one file per key in a folder (cache/ of the data folder).
// A store that cannot be written is skipped; the text is simply read again
// next time. Reading or writing an entry marks it used, by the clock given,
// so pruning can drop the least recently used first.
class TextCache {
 public:
  explicit TextCache(std::filesystem::path folder, const platform::Clock& clock = platform::system_clock())
      : folder_(std::move(folder)), clock_(&clock) {}
  std::optional<std::string> get(const std::string& key) const;
  void put(const std::string& key, const std::string& text) const;
  // Removes the least recently used entries until the entries take at most
  // `max_bytes`; returns how many were removed.
  size_t prune(std::uintmax_t max_bytes) const;

 private:
  void mark_used(const std::filesystem::path& file) const;

  std::filesystem::path folder_;
  const platform::Clock* clock_;
};

// The cache key a link's text is kept under.
std::string link_cache_key(const std::string& url);

// Whether a fetched answer is a sign-in page rather than the material: it
// was redirected to a sign-in path, or it is HTML with a password field.
bool is_sign_in_page(std::string_view requested_url, std::string_view final_url, std::string_view body,
                     std::string_view content_type);

// What one link's answer comes to: the note "[skipped {url}: HTTP {status}]"
// for an answer that is not 2xx, "[skipped {url}: sign-in page]" for a
// sign-in page (neither cached), else the text of the body, cut to
// MAX_TEXT_PER_ITEM and cached under the link.
std::string link_answer_text(const std::string& url, const platform::HttpResponse& answer, const TextCache& cache);

// Text of a public page or file, from `cache` when it was read before.
// Skipped or failed fetches come back as a bracketed note and are not cached.
// Without `headers` only a User-Agent is sent.
std::string fetch_url_text(const std::string& url, const TextCache& cache,
                           const std::optional<platform::HttpHeaders>& headers = std::nullopt);

// True for links whose content cannot be read as text (videos, images, archives).
bool is_skippable_link(std::string_view url);

}  // namespace quillmere::content
