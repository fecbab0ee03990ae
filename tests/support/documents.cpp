/*
 * Builds test documents as byte strings in memory: a PDF written object by object with a
 * hand-computed cross-reference table, and .docx and .pptx packages whose XML parts are put
 * together as text and then passed to make_zip. The helpers in the anonymous namespace escape text
 * for a PDF literal string or for XML content, pad byte offsets for the xref table, and wrap one
 * line in a WordprocessingML paragraph. make_zip writes through libzip into an in-memory buffer
 * source and reads the finished archive back out, so nothing is written to disk.
 */
#include "tests/support/documents.h"

#include <zip.h>

#include <cstdio>
#include <stdexcept>

namespace quillmere::testing {
namespace {

// Wraps text as a PDF literal string with a backslash before '(', ')' and '\', so an unbalanced
// parenthesis cannot end the string early; "a(b" becomes "(a\(b)". Every other byte is copied
// unchanged.
std::string pdf_string(const std::string& text) {
  std::string out = "(";
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// Escapes the four characters that would break element text or a double-quoted attribute;
// everything else, apostrophes and non-ASCII bytes included, is copied as is.
std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Pads to ten digits, so 97 becomes "0000000097"; with the " 00000 n \n" suffix each xref entry is
// exactly 20 bytes, the fixed width a PDF reader expects.
std::string offset10(size_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%010zu", n);
  return buf;
}

constexpr const char* XML_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* P_NS = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr const char* A_NS = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships";

// xml:space="preserve" keeps readers from dropping the text's leading and trailing spaces.
std::string word_paragraph(const std::string& text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + xml_escape(text) + "</w:t></w:r></w:p>";
}

}  // namespace

std::string make_pdf(const std::vector<std::string>& pages) {
  // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content per page.
  std::vector<std::string> objects(3);
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) {
    // Object numbers start at 1 and sit at vector index number - 1, so pushing each page before
    // its content keeps them aligned: page i is object 4+2i and its content 5+2i. Two pages give
    // pages 4 and 6, contents 5 and 7, and kids "4 0 R 6 0 R ".
    size_t page_id = 4 + 2 * i, content_id = page_id + 1;
    kids += std::to_string(page_id) + " 0 R ";
    // Text state: font F1 at 11 points, 14-point leading for T*, and the first line placed 72
    // points from the left and 740 up a page 792 points high.
    std::string stream = "BT /F1 11 Tf 14 TL 72 740 Td\n";
    size_t start = 0;
    const std::string& text = pages[i];
    // Because of <=, an empty page still emits one empty line and a trailing '\n' adds an empty
    // line. "a\nb" gives "(a)" and then "(b)", after which start is 4 and the loop ends.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      stream += pdf_string(text.substr(start, end - start)) + " Tj T*\n";
      start = end + 1;
    }
    stream += "ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(content_id) + " 0 R >>");
    // /Length counts only the stream text; the newline before endstream is not included.
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
  }
  // Filled in after the loop because the page tree needs every page's object number.
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  // Records where each "N 0 obj" begins, counted from the first byte of the header, as the xref
  // table needs.
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  // The count is one more than the number of objects because of the fixed free entry 0, which is
  // written first.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) out += offset10(off) + " 00000 n \n";
  // startxref holds the byte where "xref" begins, so a reader can find the table from the end of
  // the file.
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members) {
  zip_error_t error;
  zip_error_init(&error);
  // An empty growable buffer source receives the archive; ZIP_TRUNCATE starts it empty instead of
  // reading an existing archive from it.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
  if (!archive) throw std::runtime_error("cannot create zip");
  // The archive takes over the source and zip_close would free it. The extra reference keeps the
  // buffer alive so the written bytes can be read afterwards, and zip_source_free below releases
  // it.
  zip_source_keep(buffer);
  for (const auto& [name, data] : members) {
    // The member source points at the caller's string without taking ownership, so `members` must
    // live until zip_close writes the archive. ZIP_FL_OVERWRITE makes a repeated name replace the
    // earlier member.
    zip_source_t* member = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (!member || zip_file_add(archive, name.c_str(), member, ZIP_FL_OVERWRITE) < 0)
      throw std::runtime_error("cannot add " + name);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write zip");

  std::string out;
  zip_stat_t stat;
  // After the close the buffer holds the whole archive, and its stat size is the length read in
  // one call.
  if (zip_source_stat(buffer, &stat) != 0 || zip_source_open(buffer) != 0) throw std::runtime_error("cannot read zip");
  out.resize(stat.size);
  zip_int64_t n = zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  // Checked only after the source is freed, so a short read still releases it before throwing.
  if (n != static_cast<zip_int64_t>(out.size())) throw std::runtime_error("short zip read");
  return out;
}

std::string make_docx(const std::vector<std::string>& paragraphs, const std::vector<Table>& tables) {
  std::string body;
  // Paragraphs come first and tables after them. Each cell holds one paragraph, so a table
  // {{"a","b"}} is one row of two cells.
  for (const auto& p : paragraphs) body += word_paragraph(p);
  for (const auto& table : tables) {
    body += "<w:tbl><w:tblPr/>";
    for (const auto& row : table) {
      body += "<w:tr>";
      for (const auto& cell : row) body += "<w:tc>" + word_paragraph(cell) + "</w:tc>";
      body += "</w:tr>";
    }
    body += "</w:tbl>";
  }
  std::string document = std::string(XML_HEAD) + "<w:document xmlns:w=\"" + W_NS + "\"><w:body>" + body +
                         "<w:sectPr/></w:body></w:document>";
  // The content types map the main document part, and the root relationship points the package at
  // word/document.xml.
  std::string types = std::string(XML_HEAD) +
                      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                      "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                      "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
  std::string rels = std::string(XML_HEAD) + "<Relationships xmlns=\"" + REL_NS +
                     "\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                     "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>";
  return make_zip({{"[Content_Types].xml", types}, {"_rels/.rels", rels}, {"word/document.xml", document}});
}

std::string make_pptx(const std::vector<std::vector<std::string>>& slides, bool reverse_files) {
  std::vector<std::pair<std::string, std::string>> members;
  std::string ids, rels;
  for (size_t i = 0; i < slides.size(); ++i) {
    // With reverse_files, slide i is stored as file slides.size()-i: three slides are written as
    // slide3.xml, slide2.xml and slide1.xml while sldIdLst still lists them first to last.
    size_t file_number = reverse_files ? slides.size() - i : i + 1;
    std::string file = "slides/slide" + std::to_string(file_number) + ".xml";
    // Relationship ids start at rId10 and slide ids at 256, one of each per slide. rid ties each
    // list entry to its file, so the order comes from sldIdLst and not from the file names.
    std::string rid = "rId" + std::to_string(i + 10);
    ids += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"" + rid + "\"/>";
    rels += "<Relationship Id=\"" + rid +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide\" Target=\"" + file +
            "\"/>";
    std::string shapes;
    for (size_t k = 0; k < slides[i].size(); ++k) {
      // Shape ids start at 2, and each text box on a slide gets its own.
      shapes += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(k + 2) +
                "\" name=\"Text\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>"
                "<a:p><a:r><a:t>" + xml_escape(slides[i][k]) + "</a:t></a:r></a:p></p:txBody></p:sp>";
    }
    members.emplace_back("ppt/" + file, std::string(XML_HEAD) + "<p:sld xmlns:p=\"" + P_NS + "\" xmlns:a=\"" + A_NS +
                                            "\"><p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld></p:sld>");
  }
  members.emplace_back("ppt/presentation.xml", std::string(XML_HEAD) + "<p:presentation xmlns:p=\"" + P_NS +
                                                   "\" xmlns:r=\"" + R_NS + "\"><p:sldIdLst>" + ids +
                                                   "</p:sldIdLst></p:presentation>");
  // Targets such as "slides/slide1.xml" resolve relative to ppt/, the folder that holds
  // presentation.xml.
  members.emplace_back("ppt/_rels/presentation.xml.rels",
                       std::string(XML_HEAD) + "<Relationships xmlns=\"" + REL_NS + "\">" + rels + "</Relationships>");
  return make_zip(members);
}

}  // namespace quillmere::testing
