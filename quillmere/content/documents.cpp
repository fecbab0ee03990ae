/*
 * Reads PDF, Word and PowerPoint bytes into normalized text for extract_text. PDFs go through
 * poppler page by page. Word and slide files are opened as zips with a per-member and a total
 * inflate limit, and each XML part is parsed into an XmlPart that owns its bytes. The element
 * trees are traversed with walk, which keeps its own stack, so nesting depth never grows the call
 * stack. Elements are matched by local name, so namespace prefixes do not matter, and any part
 * that cannot be read raises std::runtime_error with a short reason.
 */
#include "quillmere/content/documents.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <stdexcept>
#include <vector>

#include "quillmere/content/content.h"
#include "quillmere/base/text.h"
#include "quillmere/base/zip_reader.h"

namespace quillmere::content {
using quillmere::base::ZipReader;
using quillmere::base::count_chars;
namespace {

// An Office file is a zip. Nothing read from one may inflate past these,
// whatever sizes the archive claims: a small file can expand a thousandfold.
constexpr std::uint64_t MAX_MEMBER_BYTES = 64ull << 20;
// Both limits go to ZipReader together: 64 MiB for one member, 256 MiB for everything read from
// the archive.
constexpr std::uint64_t MAX_INFLATED_BYTES = 256ull << 20;

// Puts `sep` between pieces, never after the last one. An empty vector gives an empty string, and
// empty pieces still get their separators, so {"a", "", "b"} with "\n" gives "a\n\nb".
std::string join(const std::vector<std::string>& pieces, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += sep;
    out += pieces[i];
  }
  return out;
}

// --- xml ---

// One parsed part; the document points into `bytes`.
struct XmlPart {
  std::string bytes;
  pugi::xml_document doc;

  // `bytes` is declared before `doc`, so it is filled before the body parses it in place. pugixml
  // then points into that buffer, so `bytes` must stay unchanged for as long as `doc` is read.
  XmlPart(ZipReader& zip, const std::string& name) : bytes(zip.read(name)) {
    // Keep whitespace-only text such as <w:t xml:space="preserve"> </w:t>: it
    // is the blank between two words.
    auto result = doc.load_buffer_inplace(bytes.data(), bytes.size(),
                                          pugi::parse_default | pugi::parse_ws_pcdata_single);
    // The part name leads the message, so a failure says which member of the archive was
    // malformed.
    if (!result) throw std::runtime_error(name + ": " + result.description());
  }
};

// Office parts always use the same prefixes, but match on the local name so
// that a file written with other prefixes reads the same.
std::string_view local_name(const pugi::xml_node& node) {
  // "w:t" gives "t"; a name without a colon comes back whole.
  std::string_view name = node.name();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// An absent child comes back as an empty node, which tests false and has no children. Chained
// calls such as child(child(doc, "a"), "b") therefore yield an empty node instead of failing when
// a level is missing.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node c : node.children())
    if (local_name(c) == name) return c;
  return {};
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Visits the elements under `root` in document order. `visit` returns true to
// go into the element's children. No recursion: the nesting is the file's.
template <typename Visit>
void walk(const pugi::xml_node& root, Visit visit) {
  // Children are pushed last to first so the first child is popped first, which gives a pre-order
  // walk in document order. Only element nodes are pushed, and `root` itself is never visited.
  std::vector<pugi::xml_node> todo;
  auto push_children = [&](const pugi::xml_node& node) {
    for (pugi::xml_node c = node.last_child(); c; c = c.previous_sibling())
      if (c.type() == pugi::node_element) todo.push_back(c);
  };
  push_children(root);
  while (!todo.empty()) {
    pugi::xml_node node = todo.back();
    todo.pop_back();
    if (visit(node)) push_children(node);
  }
}

// --- Word ---

std::string word_paragraph(const pugi::xml_node& paragraph) {
  // Collects the text of every run under the paragraph, in order. Wrapper elements named below are
  // entered; any other element, with whatever runs it holds, contributes nothing.
  std::string text;
  walk(paragraph, [&](const pugi::xml_node& node) {
    std::string_view name = local_name(node);
    if (name == "r") {
      for (pugi::xml_node part : node.children()) {
        std::string_view kind = local_name(part);
        if (kind == "t") text += part.child_value();
        else if (kind == "tab") text += '\t';
        else if (kind == "br" || kind == "cr") text += '\n';
        else if (kind == "noBreakHyphen") text += '-';
      }
      // The run's content has just been read, so walk must not descend into it again.
      return false;
    }
    // Runs also sit inside links, tracked insertions, fields and content controls.
    return is_one_of(name, {"hyperlink", "ins", "moveTo", "smartTag", "fldSimple", "sdt", "sdtContent", "customXml"});
  });
  return text;
}

// Cells in order joined by " | ", each cell's direct paragraphs joined by line breaks. Two cells
// "A" and "B" over "C" give "A | B\nC". Anything but direct paragraphs of a cell, such as a nested
// table, is not read.
std::string word_row(const pugi::xml_node& row) {
  std::vector<std::string> cells;
  for (pugi::xml_node cell : row.children()) {
    if (local_name(cell) != "tc") continue;
    std::vector<std::string> paragraphs;
    for (pugi::xml_node p : cell.children())
      if (local_name(p) == "p") paragraphs.push_back(word_paragraph(p));
    cells.push_back(join(paragraphs, "\n"));
  }
  return join(cells, " | ");
}

// --- slides ---

std::string slide_paragraphs(const pugi::xml_node& text_body) {
  // Only direct paragraph children of the text body count. An empty paragraph still adds an empty
  // line, which the later normalize squeezes.
  std::vector<std::string> paragraphs;
  for (pugi::xml_node p : text_body.children()) {
    if (local_name(p) != "p") continue;
    std::string text;
    for (pugi::xml_node part : p.children()) {
      std::string_view kind = local_name(part);
      if (kind == "r" || kind == "fld") text += child(part, "t").child_value();
      else if (kind == "br") text += '\n';
    }
    paragraphs.push_back(std::move(text));
  }
  return join(paragraphs, "\n");
}

// "../slides/slide1.xml" against "ppt/" gives "ppt/slides/slide1.xml".
std::string resolve_part(std::string_view folder, std::string_view target) {
  // ".." removes the last segment but never goes above the top; empty and "." segments are
  // dropped. "slides/slide1.xml" against "ppt" gives "ppt/slides/slide1.xml", and a target
  // starting with "/" ignores the folder, so "/ppt/slides/slide2.xml" gives
  // "ppt/slides/slide2.xml".
  std::vector<std::string> segments;
  auto add = [&](std::string_view path) {
    while (!path.empty()) {
      size_t slash = path.find('/');
      std::string_view seg = path.substr(0, slash);
      if (seg == "..") {
        if (!segments.empty()) segments.pop_back();
      } else if (!seg.empty() && seg != ".") {
        segments.emplace_back(seg);
      }
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
  };
  if (!target.starts_with("/")) add(folder);
  add(target);
  return join(segments, "/");
}

// Slide parts in the order the presentation lists them, else by number.
std::vector<std::string> slide_parts(ZipReader& zip) {
  std::vector<std::string> parts;
  // Relationship ids map to targets, and a later duplicate id overwrites an earlier one. Each
  // entry of the slide id list is looked up by its namespaced id attribute, and entries whose id
  // has no relationship are skipped.
  if (zip.has("ppt/presentation.xml") && zip.has("ppt/_rels/presentation.xml.rels")) {
    XmlPart rels(zip, "ppt/_rels/presentation.xml.rels");
    std::map<std::string, std::string> targets;
    for (pugi::xml_node r : child(rels.doc, "Relationships").children())
      targets[r.attribute("Id").value()] = r.attribute("Target").value();
    XmlPart presentation(zip, "ppt/presentation.xml");
    for (pugi::xml_node id : child(child(presentation.doc, "presentation"), "sldIdLst").children()) {
      for (pugi::xml_attribute a : id.attributes()) {
        std::string_view attr = a.name();
        if (!attr.ends_with(":id")) continue;  // r:id; the bare "id" is a number
        if (auto it = targets.find(a.value()); it != targets.end()) parts.push_back(resolve_part("ppt", it->second));
      }
    }
    // When the listed order resolves to nothing, the file names are used instead.
    if (!parts.empty()) return parts;
  }
  std::vector<std::pair<long, std::string>> numbered;
  for (const std::string& name : zip.names()) {
    constexpr std::string_view prefix = "ppt/slides/slide";
    if (!name.starts_with(prefix) || !name.ends_with(".xml")) continue;
    std::string_view digits(name);
    // A name that passed both checks is at least prefix plus ".xml" long, and the two cannot
    // overlap, so this length never underflows.
    digits = digits.substr(prefix.size(), digits.size() - prefix.size() - 4);
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    // At most six digits keeps std::stol in range.
    if (digits.empty() || digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), is_digit)) continue;
    numbered.emplace_back(std::stol(std::string(digits)), name);
  }
  // Sorting by number puts slide2 before slide10, which a plain name sort would not.
  std::sort(numbered.begin(), numbered.end());
  for (auto& [n, name] : numbered) parts.push_back(std::move(name));
  return parts;
}

// Discards poppler's diagnostics.
void quiet_poppler(const std::string&, void*) {}

}  // namespace

std::string pdf_text(std::string_view data) {
  static std::once_flag quiet;
  // Poppler reports every oddity of a damaged file on standard error.
  std::call_once(quiet, [] { poppler::set_debug_error_function(quiet_poppler, nullptr); });
  // poppler takes the length as an int, so larger input is refused before the cast.
  if (data.size() > static_cast<size_t>(INT_MAX)) throw std::runtime_error("the file is too large");
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
  if (!doc) throw std::runtime_error("the file is damaged or not a PDF");
  if (doc->is_locked()) throw std::runtime_error("the PDF is password-protected");

  const int pages = doc->pages();
  std::vector<std::string> pieces;
  for (int i = 0; i < pages; ++i) {
    // Reading stops at page PDF_PAGE_LIMIT (120), so a 121-page file gives 120 pages of text and
    // then the note.
    if (i == PDF_PAGE_LIMIT) {
      pieces.emplace_back("[... remaining pages skipped ...]");
      break;
    }
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    // A page poppler cannot create is left out without a placeholder.
    if (!page) continue;
    poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    pieces.emplace_back(utf8.begin(), utf8.end());
  }
  // Pages are separated by a blank line before the whole text is normalized.
  std::string text = normalize(join(pieces, "\n\n"));
  // The count is taken after normalizing and includes any skipped-pages note. A PDF with zero
  // pages never gets the scanned note.
  if (pages > 0 && count_chars(text) < SCANNED_PDF_THRESHOLD)
    text += "\n[This PDF looks scanned (no text layer). Only the file name is available.]";
  return text;
}

std::string docx_text(std::string_view data) {
  ZipReader zip(data, MAX_MEMBER_BYTES, MAX_INFLATED_BYTES);
  XmlPart document(zip, "word/document.xml");
  pugi::xml_node body = child(child(document.doc, "document"), "body");
  if (!body) throw std::runtime_error("word/document.xml has no body");

  std::vector<std::string> paragraphs, rows;
  // A paragraph is read whole and not descended into. A table's rows are collected separately, and
  // content controls and custom XML are entered to find paragraphs inside them. Every other body
  // element, such as section properties, is passed over.
  walk(body, [&](const pugi::xml_node& node) {
    std::string_view name = local_name(node);
    if (name == "p") {
      paragraphs.push_back(word_paragraph(node));
    } else if (name == "tbl") {
      for (pugi::xml_node row : node.children())
        if (local_name(row) == "tr") rows.push_back(word_row(row));
    } else {
      return is_one_of(name, {"sdt", "sdtContent", "customXml"});
    }
    return false;
  });
  // Table rows come after all paragraphs, whatever their place in the document.
  paragraphs.insert(paragraphs.end(), rows.begin(), rows.end());
  return normalize(join(paragraphs, "\n"));
}

std::string pptx_text(std::string_view data) {
  ZipReader zip(data, MAX_MEMBER_BYTES, MAX_INFLATED_BYTES);
  const std::vector<std::string> parts = slide_parts(zip);
  // An empty archive opens fine; a deck with no slides still has its presentation part.
  if (parts.empty() && !zip.has("ppt/presentation.xml")) throw std::runtime_error("ppt/presentation.xml is missing");
  std::vector<std::string> pieces;
  int number = 0;
  for (const std::string& part : parts) {
    // A listed part missing from the archive is skipped before numbering, so slide numbers stay
    // consecutive.
    if (!zip.has(part)) continue;
    XmlPart slide(zip, part);
    pieces.push_back("--- Slide " + std::to_string(++number) + " ---");
    // If any level of this path is missing, the tree is an empty node and the slide contributes
    // only its header line.
    pugi::xml_node tree = child(child(child(slide.doc, "sld"), "cSld"), "spTree");
    walk(tree, [&](const pugi::xml_node& node) {
      std::string_view name = local_name(node);
      if (name == "sp") {
        // A shape without a text body, and any element other than a shape or group, adds nothing.
        if (pugi::xml_node body = child(node, "txBody")) pieces.push_back(slide_paragraphs(body));
        return false;
      }
      return name == "grpSp";  // shapes inside a group are on the slide too
    });
  }
  return normalize(join(pieces, "\n"));
}

}  // namespace quillmere::content
