#include "quillmere/content/content.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "quillmere/base/crypto.h"
#include "tests/support/documents.h"
#include "tests/support/local_http_server.h"
#include "tests/support/test_support.h"

namespace quillmere::content {
using quillmere::base::Json;
using quillmere::base::sha1_hex;
namespace {

using quillmere::testing::make_docx;
using quillmere::testing::make_pdf;
using quillmere::testing::make_pptx;
using quillmere::testing::make_zip;

const std::string SCANNED_NOTE = "[This PDF looks scanned (no text layer). Only the file name is available.]";

TEST(Dedash, EveryLongDashBecomesAHyphen) {
  const char* dashes[] = {"\u2014", "\u2013", "\u2015", "\u2012", "\u2E3A", "\u2E3B"};
  for (std::string d : dashes) {
    EXPECT_EQ(dedash("a " + d + " b"), "a - b") << d;
    EXPECT_EQ(dedash("a" + d + "b"), "a-b") << d;
    EXPECT_EQ(dedash(d + " end"), "- end") << d;
  }
  EXPECT_EQ(dedash(""), "");
  EXPECT_EQ(dedash("plain - text"), "plain - text");
  // Each spaced dash is matched once, left to right.
  EXPECT_EQ(dedash("x \u2014 \u2014 y"), "x - - y");
}

TEST(Dedash, DeepReachesEveryStringAndNothingElse) {
  Json in = {{"title", "Ch. 1 \u2014 intro"},
             {"key\u2014name", {"a\u2013b", 3, true, nullptr, {{"inner", "x \u2015 y"}}}},
             {"score", 9.5}};
  Json out = dedash_deep(in);
  Json want = {{"title", "Ch. 1 - intro"},
               {"key\u2014name", {"a-b", 3, true, nullptr, {{"inner", "x - y"}}}},
               {"score", 9.5}};
  EXPECT_EQ(out, want);
  EXPECT_EQ(dedash_deep(Json("a\u2014b")), Json("a-b"));
}

TEST(Normalize, CleansWhiteSpaceAndLines) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"empty", "", ""},
      {"four line feeds with blanks between", "One\n \n\t\n  \nTwo", "One\n\nTwo"},
      {"trailing blanks per line", "a   \nb\t \n", "a\nb"},
      {"blank runs squeezed", "a \t\f\v  b", "a b"},
      {"carriage returns are blanks", "a\r\nb", "a\nb"},
      {"no-break space", "a\u00A0\u00A0b", "a b"},
      {"no-break space before a dash", "a\u00A0\u2014 b", "a - b"},
      {"unicode line separator", "a\u2028b\u2029c", "a\nb\nc"},
      {"wide spaces trimmed", "\u3000a\u2003", "a"},
      {"two line feeds kept", "a\n\nb", "a\n\nb"},
      {"whole text trimmed", "\n\n  x  \n\n", "x"},
      {"undecodable bytes dropped", "caf\xC3\xA9 \xFF\xFE ok \xE2\x80", "caf\xC3\xA9 ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.want) << c.name;
}

TEST(HtmlToText, BlocksBreaksAndHiddenElements) {
  struct Case {
    const char* name;
    std::string html;
    std::string want;
  } cases[] = {
      {"empty", "", ""},
      {"paragraphs", "<p>One</p><p>Two</p>", "One\n\nTwo"},
      {"line break", "a<br>b<br/>c", "a\nb\nc"},
      {"script, style and noscript hidden",
       "<head><style>p{color:red}</style><script>var x=1;</script></head><body>Seen<noscript>no js</noscript></body>",
       "Seen"},
      {"inline elements stay on the line", "<div>Read <b>chapter</b> <i>5</i></div>", "Read chapter 5"},
      {"list items and headings", "<h2>Tasks</h2><ul><li>one</li><li>two</li></ul>", "Tasks\n\none\n\ntwo"},
      {"table rows", "<table><tr><td>A</td><td>B</td></tr><tr><td>C</td></tr></table>", "AB\n\nC"},
      {"entities", "Fish &amp; chips&nbsp;&mdash; now", "Fish & chips - now"},
      {"comments hidden", "a<!-- hidden -->b", "ab"},
      // Broken markup is read the way a browser would.
      {"unclosed tags", "<div>Unclosed <b>bold<p>next", "Unclosed bold\nnext"},
      {"stray closing tags", "</p></div>text</span>", "text"},
      {"misnested", "<b><i>x</b>y</i>", "xy"},
      {"unterminated comment", "before<!-- never closed", "before"},
      {"angle brackets", "1 < 2 > 0 <<>>", "1 < 2 > 0 <<>>"},
      {"unclosed script swallows the rest", "shown<script>hidden", "shown"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.want) << c.name;
}

TEST(HtmlLinks, EveryHrefDecodedInDocumentOrder) {
  using Links = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string html;
    Links want;
  } cases[] = {
      {"empty", "", {}},
      {"no links", "<p>Read chapter 5</p>", {}},
      {"character references decoded", "<a href=\"https://x/a?b=1&amp;c=2&#38;d=&#x33;\">a</a>", {"https://x/a?b=1&c=2&d=3"}},
      {"single quotes, no quotes, any case", "<A HREF='/one'>1</A><a href=/two>2</a>", {"/one", "/two"}},
      {"blanks, tabs and line breaks", "<a href=\"  https://x/long\n/path\t \">a</a>", {"https://x/long/path"}},
      {"empty and blank values left out", "<a href=\"\">a</a><a href=\"   \">b</a><a>c</a>", {}},
      {"other attributes are not links", "<a data-href=\"https://n/\" title=\"href='https://t/'\">n</a>", {}},
      {"text that looks like a link is not one", "<p>href=\"https://fake/\"</p>", {}},
      {"every element with an href, nested, in order",
       "<div><link href=\"/style\"><p><a href=\"/a\"><span><a href=\"/b\">b</a></span></a></p>"
       "<map><area href=\"/c\"></map></div><a href=\"/d\">d</a>",
       {"/style", "/a", "/b", "/c", "/d"}},
      {"a data link as written", "<a href=\"data:text/plain;base64,SGk=\">d</a>", {"data:text/plain;base64,SGk="}},
  };
  for (const auto& c : cases) EXPECT_EQ(html_links(c.html), c.want) << c.name;
}

TEST(HtmlLinks, LinksOfAnyLengthAreReadWithoutRecursion) {
  // A pasted image as a data: link, and a long address: a pattern matcher that
  // recursed per character overflowed the stack on links of this size.
  const std::string image = "data:image/png;base64," + std::string(40 * 1024, 'A');
  const std::string address = "https://x.edu/a?q=" + std::string(40 * 1024, 'b') + "&amp;r=1";
  const std::string huge = "/" + std::string(1024 * 1024, 'c');
  std::string html = "<p><img src=\"x\"><a href=\"" + image + "\">pic</a><a href='" + address + "'>a</a><a href=" +
                     huge + ">h</a></p>";
  auto links = html_links(html);
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0], image);
  EXPECT_EQ(links[1], "https://x.edu/a?q=" + std::string(40 * 1024, 'b') + "&r=1");
  EXPECT_EQ(links[2].size(), huge.size());
}

TEST(ExtractText, RulesPickTheReader) {
  const std::string pdf = make_pdf({"PDF words"});
  const std::string docx = make_docx({"Word words"});
  const std::string pptx = make_pptx({{"Slide words"}});
  struct Case {
    const char* name;
    std::string data, type, file;
    std::string want;  // a fragment of the result, or "" for empty text
  } cases[] = {
      {"pdf by upper-case name", pdf, "", "notes.PDF", "PDF words"},
      {"pdf by magic whatever the name", pdf, "text/plain", "notes.txt", "PDF words"},
      {"pdf by type", pdf, "application/pdf", "", "PDF words"},
      {"word by type", docx, "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "", "Word words"},
      {"word by name", docx, "application/octet-stream", "essay.DOCX", "Word words"},
      {"slides by name", pptx, "", "deck.pptx", "Slide words"},
      {"html type goes to html", "<p>Hi &amp; bye</p>", "text/html; charset=utf-8", "", "Hi & bye"},
      {"html by name", "<b>bold</b>", "", "page.htm", "bold"},
      {"plain text keeps markup", "<p>raw</p>  ", "text/plain", "", "<p>raw</p>"},
      {"markdown by name", "# Title\n\n\n\nbody", "", "README.md", "# Title\n\nbody"},
      {"json by type", "{\"a\": \"b\"}", "application/json", "", "{\"a\": \"b\"}"},
      {"image gives nothing", "\x89PNG\r\n", "image/png", "photo.png", ""},
      {"archive gives nothing", "PK\x03\x04", "application/zip", "files.zip", ""},
      {"unknown gives nothing", "bytes", "", "", ""},
  };
  for (const auto& c : cases) {
    std::string got = extract_text(c.data, c.type, c.file);
    if (c.want.empty()) {
      EXPECT_EQ(got, "") << c.name;
    } else {
      EXPECT_NE(got.find(c.want), std::string::npos) << c.name << ": " << got;
    }
  }
}

TEST(ExtractText, PdfStopsAfterThePageLimit) {
  std::vector<std::string> pages;
  for (int i = 1; i <= 300; ++i) pages.push_back("Page " + std::to_string(i) + " of the reader");
  std::string text = extract_text(make_pdf(pages), "", "long.pdf");
  EXPECT_NE(text.find("Page 1 of the reader"), std::string::npos);
  EXPECT_NE(text.find("Page 120 of the reader"), std::string::npos);
  EXPECT_EQ(text.find("Page 121 "), std::string::npos);
  EXPECT_TRUE(text.ends_with("Page 120 of the reader\n\n[... remaining pages skipped ...]")) << text.substr(text.size() - 80);
  EXPECT_EQ(text.find("looks scanned"), std::string::npos);
}

TEST(ExtractText, PdfWithLittleTextGetsTheScannedNote) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    std::string want;
  } cases[] = {
      {"a few words", {"Figure 1"}, "Figure 1\n" + SCANNED_NOTE},
      {"no text at all", {"", ""}, "\n" + SCANNED_NOTE},
      {"enough text", {"Read the whole of chapter five before class.\nAnswer questions one to ten in full sentences.\n"
                       "Bring the lab sheet, signed by a parent or guardian.\nThe quiz covers sections 5.1 to 5.4 only.\n"
                       "Late work loses ten percent for each day."},
       ""},
  };
  for (const auto& c : cases) {
    std::string text = extract_text(make_pdf(c.pages), "application/pdf", "scan.pdf");
    if (c.want.empty()) {
      EXPECT_EQ(text.find(SCANNED_NOTE), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(text, c.want) << c.name;
    }
  }
}

TEST(ExtractText, WordParagraphsThenTableRows) {
  std::string docx = make_docx({"First paragraph.", "Second \u2014 with a dash."},
                               {{{"Name", "Due"}, {"Essay", "Friday"}}});
  EXPECT_EQ(extract_text(docx, "", "plan.docx"),
            "First paragraph.\nSecond - with a dash.\nName | Due\nEssay | Friday");
}

TEST(ExtractText, WordKeepsBlanksBetweenRunsAndReadsLinks) {
  // Word splits a sentence into runs; a run holding only a blank must stay.
  std::string xml =
      "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:body><w:p><w:r><w:t>Read</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"
      "<w:hyperlink><w:r><w:t>chapter</w:t></w:r></w:hyperlink><w:r><w:tab/><w:t>5</w:t></w:r>"
      "<w:del><w:r><w:delText>deleted</w:delText></w:r></w:del></w:p></w:body></w:document>";
  EXPECT_EQ(extract_text(make_zip({{"word/document.xml", xml}}), "", "runs.docx"), "Read chapter 5");
}

TEST(ExtractText, SlidesInPresentationOrder) {
  std::vector<std::vector<std::string>> slides = {{"Title", "Subtitle"}, {"Second slide"}, {}};
  const std::string want = "--- Slide 1 ---\nTitle\nSubtitle\n--- Slide 2 ---\nSecond slide\n--- Slide 3 ---";
  EXPECT_EQ(extract_text(make_pptx(slides), "", "deck.pptx"), want);
  // Files numbered against the order: the presentation's list decides.
  EXPECT_EQ(extract_text(make_pptx(slides, true), "", "deck.pptx"), want);
}

// Rewrites the sizes a zip claims for one member, in its local header and in
// the central directory, leaving the compressed data as it is.
std::string claim_size(std::string zip, const std::string& member, std::uint32_t size) {
  auto patch = [&](const char* signature, size_t name_at, size_t size_at) {
    for (size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4)) {
      if (zip.compare(at + name_at, member.size(), member) == 0) std::memcpy(&zip[at + size_at], &size, 4);
    }
  };
  patch("PK\x03\x04", 30, 22);
  patch("PK\x01\x02", 46, 24);
  return zip;
}

TEST(ExtractText, BadFilesGiveANoteNeverACrash) {
  const std::string document_xml =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>" +
      std::string(100000, 'a') + "</w:t></w:r></w:p></w:body></w:document>";
  const std::string word = make_zip({{"word/document.xml", document_xml}});
  struct Case {
    const char* name;
    std::string data, file;
    std::string want_prefix;
  } cases[] = {
      {"zip that is not a zip", "just some text", "notes.docx", "[could not read notes.docx: Not a zip archive]"},
      {"slides that are not a zip", "", "deck.pptx", "[could not read deck.pptx: "},
      {"word without its document", make_zip({{"other.xml", "<x/>"}}), "a.docx",
       "[could not read a.docx: word/document.xml is missing]"},
      {"word with broken xml", make_zip({{"word/document.xml", "<w:document><w:body>"}}), "b.docx",
       "[could not read b.docx: word/document.xml: "},
      {"member inflating past its claimed size", claim_size(word, "word/document.xml", 100), "c.docx",
       "[could not read c.docx: "},
      {"member claiming more than the limit", claim_size(word, "word/document.xml", 0xF0000000u), "d.docx",
       "[could not read d.docx: "},
      {"garbage named pdf", "not a pdf at all", "x.pdf", "[could not read x.pdf: "},
      {"no name given", "%PDF-garbage", "", "[could not read file: "},
  };
  for (const auto& c : cases) {
    std::string got = extract_text(c.data, "", c.file);
    EXPECT_TRUE(got.starts_with(c.want_prefix)) << c.name << ": " << got;
    EXPECT_EQ(got.find(std::string(1000, 'a')), std::string::npos) << c.name << ": inflated anyway";
  }
}

TEST(ExtractText, TruncatedPdfIsANoteOrWhatSurvives) {
  const std::string pdf = make_pdf({"First page words", "Second page words"});
  for (size_t keep : {pdf.size() / 4, pdf.size() / 2, pdf.size() - 30}) {
    std::string got = extract_text(pdf.substr(0, keep), "", "cut.pdf");
    bool note = got.starts_with("[could not read cut.pdf: ");
    bool scanned = got.ends_with(SCANNED_NOTE);
    EXPECT_TRUE(note || scanned) << keep << ": " << got;
  }
}

TEST(SkippableLinks, VideosImagesAndArchives) {
  struct Case {
    const char* url;
    bool skip;
  } cases[] = {
      {"https://www.youtube.com/watch?v=abc", true},
      {"https://youtube.com/watch?v=abc", true},
      {"https://m.youtube.com/watch?v=abc&t=1", true},
      {"https://youtu.be/abc", true},
      {"HTTPS://YOUTU.BE/ABC", true},
      {"https://www.youtube.com/channel/xyz", false},
      {"https://notyoutube.com/watch?v=1", false},
      {"https://example.com/watch?v=1", false},
      {"https://cdn.example.com/lecture.MP4", true},
      {"https://example.com/song.mp3", true},
      {"https://example.com/clip.mov", true},
      {"https://example.com/files.zip", true},
      {"https://example.com/a.png", true},
      {"https://example.com/a.jpg", true},
      {"https://example.com/a.jpeg", true},
      {"https://example.com/a.gif", true},
      {"https://example.com/a.png?size=large", false},  // the ending is tested on the whole link
      {"https://example.com/handout.pdf", false},
      {"https://example.com/page", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_skippable_link(c.url), c.skip) << c.url;
}

class TextCacheTest : public quillmere::testing::DataFolderTest {};

TEST_F(TextCacheTest, EntriesAreFilesNamedByTheKeyDigest) {
  const TextCache cache(home() / "cache");
  EXPECT_EQ(cache.get("att:canvas:1"), std::nullopt);
  cache.put("att:canvas:1", "first");
  cache.put("att:canvas:1", "second");
  cache.put("att:canvas:2", "");
  EXPECT_EQ(cache.get("att:canvas:1"), "second");
  EXPECT_EQ(cache.get("att:canvas:2"), "") << "an empty entry is still an entry";
  EXPECT_TRUE(std::filesystem::exists(home() / "cache" / (sha1_hex("att:canvas:1") + ".txt")));
  // Only the entries themselves: no temporary files left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home() / "cache"), {}), 2);
}

// A site serving pages, files and misbehaving answers, counting requests.
class FetchTest : public quillmere::testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    cache = TextCache(home() / "cache");
    auto& s = web_.server();
    // Counted before the answer is written: the logger runs after it, which races the client.
    s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++requests_;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    s.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><h1>Week 3</h1><p>Read pages 4\u20139.</p></body></html>", "text/html");
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/html"); });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<p>Page not found</p>", "text/html");
    });
    s.Get("/busy", [](const httplib::Request& req, httplib::Response& res) {
      res.status = req.has_param("too_many") ? 429 : 503;
      res.set_content("<p>Too busy, try again later</p>", "text/html");
    });
    s.Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/page"); });
    s.Get("/sign-in-form", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><h1>Week 3</h1><form><input name=u><input TYPE=Password name=p></form></body></html>",
                      "text/html");
    });
    s.Get("/to-sign-in", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/login/sso?next=x"); });
    s.Get("/login/sso", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<p>Choose your school account</p>", "text/html");
    });
    s.Get("/forbidden", [](const httplib::Request&, httplib::Response& res) {
      res.status = 403;
      res.set_content("<p>Access denied</p>", "text/html");
    });
    s.Get("/files/notes.docx", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(make_docx({"Lab safety notes"}), "application/octet-stream");
    });
    s.Get("/photo", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("\x89PNG", "image/png");
    });
    s.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(30000000, "application/octet-stream", [](size_t, size_t length, httplib::DataSink& sink) {
        std::string chunk(std::min<size_t>(length, 65536), 'h');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
        std::string chunk(1 << 20, 'e');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    s.Get("/who", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("agent=" + req.get_header_value("User-Agent") + " auth=" + req.get_header_value("Authorization"),
                      "text/plain");
    });
    s.Get("/long", [](const httplib::Request&, httplib::Response& res) {
      std::string text;
      for (size_t i = 0; i < MAX_TEXT_PER_ITEM + 500; ++i) text += "\u00E9";
      res.set_content(text, "text/plain; charset=utf-8");
    });
    web_.start();
  }

  std::atomic<int> requests_{0};
  quillmere::testing::LocalHttpServer web_;
  TextCache cache{std::filesystem::path()};  // in the test's folder, from SetUp
};

// Runs without QUILLMERE_ALLOW_PRIVATE_LINKS (see tests/CMakeLists.txt).
using PrivateLinks = FetchTest;

TEST_F(PrivateLinks, AreSkippedWithANoteAndNeverFetched) {
  if (std::getenv("QUILLMERE_ALLOW_PRIVATE_LINKS")) GTEST_SKIP() << "runs only without QUILLMERE_ALLOW_PRIVATE_LINKS";
  for (const std::string path : {"/page", "/old"}) {
    const std::string url = web_.url(path);
    EXPECT_EQ(fetch_url_text(url, cache), "[skipped " + url + ": private address]") << path;
    EXPECT_FALSE(cache.get("url:" + url)) << path;
  }
  EXPECT_EQ(requests_, 0) << "nothing reached this machine";
}

TEST_F(FetchTest, PagesAreReadOnceThenServedFromTheCache) {
  struct Case {
    const char* name;
    std::string path;
    std::string want;
  } cases[] = {
      {"html page", "/page", "Week 3\n\nRead pages 4-9."},
      {"empty page", "/empty", ""},
      {"redirect followed", "/old", "Week 3\n\nRead pages 4-9."},
      {"file name without the query", "/files/notes.docx?dl=1", "Lab safety notes"},
  };
  for (const auto& c : cases) {
    const std::string url = web_.url(c.path);
    int before = requests_;
    EXPECT_EQ(fetch_url_text(url, cache), c.want) << c.name;
    EXPECT_GT(requests_, before) << c.name;
    EXPECT_EQ(cache.get("url:" + url), c.want) << c.name;
    int fetched = requests_;
    EXPECT_EQ(fetch_url_text(url, cache), c.want) << c.name;
    EXPECT_EQ(requests_, fetched) << c.name << ": asked the site again";
  }
}

TEST_F(FetchTest, SkippedAndFailedFetchesAreNotCached) {
  struct Case {
    const char* name;
    std::string url;
    std::string want;
  } cases[] = {
      {"image", web_.url("/photo"), ""},
      {"declared 30 MB", web_.url("/huge"), "[skipped " + web_.url("/huge") + ": 30 MB is too large]"},
      {"never ends", web_.url("/endless"), "[skipped " + web_.url("/endless") + ": too large]"},
      {"not a web address", "file:///etc/hostname", "[could not fetch file:///etc/hostname: "},
      {"404 error page", web_.url("/missing"), "[skipped " + web_.url("/missing") + ": HTTP 404]"},
      {"503 error page", web_.url("/busy"), "[skipped " + web_.url("/busy") + ": HTTP 503]"},
      {"429 error page", web_.url("/busy?too_many=1"), "[skipped " + web_.url("/busy?too_many=1") + ": HTTP 429]"},
  };
  for (const auto& c : cases) {
    std::string got = fetch_url_text(c.url, cache);
    if (c.want.empty() || c.want.ends_with("]")) {
      EXPECT_EQ(got, c.want) << c.name;
    } else {
      EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
    }
    EXPECT_EQ(cache.get("url:" + c.url), std::nullopt) << c.name;
  }
}

TEST_F(FetchTest, SignInPagesAndErrorAnswersAreNotedAndAskedForAgain) {
  struct Case {
    const char* name;
    std::string path;
    std::string reason;
  } cases[] = {
      {"a page with a password field", "/sign-in-form", "sign-in page"},
      {"a redirect to a sign-in path", "/to-sign-in", "sign-in page"},
      {"403", "/forbidden", "HTTP 403"},
      {"404", "/missing", "HTTP 404"},
  };
  for (const auto& c : cases) {
    const std::string url = web_.url(c.path);
    const std::string note = "[skipped " + url + ": " + c.reason + "]";
    EXPECT_EQ(fetch_url_text(url, cache), note) << c.name;
    EXPECT_EQ(cache.get("url:" + url), std::nullopt) << c.name;
    int before = requests_;
    EXPECT_EQ(fetch_url_text(url, cache), note) << c.name;
    EXPECT_GT(requests_, before) << c.name << ": the note was served from the cache";
  }
}

TEST(SignInPages, PasswordFieldsAndSignInPathsAfterARedirect) {
  const std::string form = "<form><input type=\"password\"></form>";
  struct Case {
    const char* name;
    std::string requested, final_url, body, type;
    bool sign_in;
  } cases[] = {
      {"password field", "https://a.edu/x", "https://a.edu/x", form, "text/html; charset=utf-8", true},
      {"password field in a page of unknown type", "https://a.edu/x", "", "<html>" + form + "</html>", "", true},
      {"password only in the text", "https://a.edu/x", "", "<p>Never share your password.</p>", "text/html", false},
      {"a password field in plain text is text", "https://a.edu/x", "", form, "text/plain", false},
      {"redirected to /login", "https://a.edu/x", "https://a.edu/login?return=x", "<p>Hi</p>", "text/html", true},
      {"redirected to a sign-on service", "https://docs.example/d/1",
       "https://login.microsoftonline.com/common/oauth2/authorize?client_id=1", "", "text/html", true},
      {"redirected to Google's sign-in", "https://docs.example/d/1",
       "https://accounts.google.com/ServiceLogin?continue=x", "", "text/html", true},
      {"redirected somewhere ordinary", "https://a.edu/old", "https://a.edu/new/page", "<p>Hi</p>", "text/html", false},
      {"a page about logins, asked for directly", "https://a.edu/login-tips", "https://a.edu/login-tips", "<p>Hi</p>",
       "text/html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sign_in_page(c.requested, c.final_url, c.body, c.type), c.sign_in) << c.name;
}

// A clock the test moves by hand.
class HandClock : public platform::Clock {
 public:
  platform::TimePoint now() const override { return at; }
  platform::TimePoint at = std::chrono::sys_days{std::chrono::January / 5 / 2026};
};

TEST_F(TextCacheTest, PruningRemovesTheLeastRecentlyUsedBeyondTheLimit) {
  HandClock clock;
  const TextCache cache(home() / "cache", clock);
  const std::string text(1000, 'x');
  for (const char* key : {"a", "b", "c", "d"}) {
    cache.put(key, text);
    clock.at += std::chrono::minutes(1);
  }
  // Reading "a" makes it the most recently used; "b" is now the oldest.
  ASSERT_TRUE(cache.get("a"));
  clock.at += std::chrono::minutes(1);

  EXPECT_EQ(cache.prune(4000), 0u) << "within the limit nothing goes";
  EXPECT_EQ(cache.prune(2500), 2u);
  EXPECT_EQ(cache.get("b"), std::nullopt);
  EXPECT_EQ(cache.get("c"), std::nullopt);
  EXPECT_EQ(cache.get("d"), text);
  EXPECT_EQ(cache.get("a"), text);
  EXPECT_EQ(cache.prune(0), 2u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home() / "cache"), {}), 0);
}

TEST_F(FetchTest, CallerHeadersReplaceTheDefault) {
  EXPECT_EQ(fetch_url_text(web_.url("/who"), cache), "agent=Quillmere/0.1 auth=");
  platform::HttpHeaders headers{{"Authorization", "Bearer t0ken"}};
  EXPECT_EQ(fetch_url_text(web_.url("/who?as=student"), cache, headers), "agent= auth=Bearer t0ken");
}

TEST_F(FetchTest, LongTextIsCutBeforeCaching) {
  std::string got = fetch_url_text(web_.url("/long"), cache);
  EXPECT_EQ(got.size(), 2 * MAX_TEXT_PER_ITEM) << "characters are counted, not bytes";
  EXPECT_EQ(cache.get("url:" + web_.url("/long")), got);
}

TEST_F(FetchTest, ManyThreadsShareTheCache) {
  // Enrichment fetches from several threads at once, the same link included.
  std::vector<std::string> got(12);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      got[i] = fetch_url_text(web_.url(i % 2 ? "/page" : "/files/notes.docx?n=" + std::to_string(i)), cache);
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], i % 2 ? "Week 3\n\nRead pages 4-9." : "Lab safety notes") << i;
  EXPECT_EQ(cache.get("url:" + web_.url("/page")), "Week 3\n\nRead pages 4-9.");
}

}  // namespace
}  // namespace quillmere::content
