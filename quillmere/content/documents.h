#pragma once
// The document readers behind extract_text. Each returns normalized text and
// throws std::runtime_error with a short reason when the file cannot be read.
#include <string>
#include <string_view>

namespace quillmere::content {

// Pages in order, at most PDF_PAGE_LIMIT, with the scanned-document note
// when there is next to no text.
std::string pdf_text(std::string_view data);
// Word: every paragraph, then every table row as "cell | cell".
std::string docx_text(std::string_view data);
// Slides in presentation order, each under "--- Slide N ---".
std::string pptx_text(std::string_view data);

}  // namespace quillmere::content
