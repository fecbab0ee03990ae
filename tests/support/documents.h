#pragma once
// Small documents with known text, made on the spot for tests and benchmarks:
// PDFs written by hand, Word and PowerPoint files zipped with libzip.
#include <string>
#include <utility>
#include <vector>

namespace quillmere::testing {

// A valid PDF with one page per entry; each line of an entry ('\n' apart) is
// one line of Helvetica text. ASCII only.
std::string make_pdf(const std::vector<std::string>& pages);

// A zip archive holding these members, deflated, in this order.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members);

using Table = std::vector<std::vector<std::string>>;  // rows of cells
// A .docx whose body holds the paragraphs, then the tables.
std::string make_docx(const std::vector<std::string>& paragraphs, const std::vector<Table>& tables = {});

// A .pptx with one slide per entry, each slide one text box per string.
// With `reverse_files` slide 1 is stored as the highest-numbered slide file,
// so only the presentation's own list gives the order.
std::string make_pptx(const std::vector<std::vector<std::string>>& slides, bool reverse_files = false);

}  // namespace quillmere::testing
