/*
 * Tests the printable study page and the grade report by rendering them from small hand-built
 * assignments and grade payloads. Each test then checks the returned HTML for substrings that must
 * or must not appear. render_print takes an assignment, a section name and an optional practice
 * set. render_grade_report takes a payload of overview, targets and classes plus a day. The two
 * markup helpers _md and _sparkline are also tested directly, with exact expected output. All
 * output is a single string, so every check is a plain substring search, or one regex for inline
 * handlers.
 */
#include "quillmere/grades/printable.h"

#include <gtest/gtest.h>

#include <regex>

namespace quillmere::grades::printable {
using quillmere::base::Json;
using quillmere::model::Assignment;
using quillmere::grades::printable::detail::_md;
using quillmere::grades::printable::detail::_sparkline;
namespace {

// Substring presence is the only matcher most checks use, so a passing absence check just means
// the exact text never occurs anywhere in the page.
bool has(const std::string& page, const std::string& part) { return page.find(part) != std::string::npos; }

// Placeholder text the print page shows when the requested section has nothing to show. The cases
// below use it both as a present and as an absent marker.
const char* const NOTHING = "Nothing generated for this assignment yet";

// Every student-controlled string must reach the page entity-escaped: angle brackets, ampersand,
// double quote and single quote all become entities. Flashcard questions get the same treatment
// inside their "Q: " prefix.
TEST(Printable, MarkupInStudentTextComesOutAsText) {
  Assignment a;
  a.title = "<script>alert('x')</script> & \"more\"";
  a.course_name = "<b>Chem</b>";
  a.study_pack = Json{{"notes", "<img src=x>"}, {"flashcards", Json::array({Json{{"q", "<i>"}, {"a", "a"}}})}};
  std::string page = render_print(a, "all", nullptr);
  EXPECT_FALSE(has(page, "<script>"));
  EXPECT_FALSE(has(page, "<img"));
  EXPECT_FALSE(has(page, "<b>Chem</b>"));
  EXPECT_TRUE(has(page, "&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt; &amp; &quot;more&quot;"));
  EXPECT_TRUE(has(page, "Q: &lt;i&gt;"));

  // A class name in the grade report goes through the same escaping, so a payload carrying a tag
  // cannot add markup to the report.
  Json payload{{"overview", Json{{"classes", 1}}},
               {"targets", Json::array()},
               {"classes", Json::array({Json{{"course_name", "<svg onload=x>"}, {"score", 91.0}}})}};
  std::string report = render_grade_report(payload, std::chrono::sys_days{std::chrono::year{2026} / 10 / 5});
  EXPECT_FALSE(has(report, "<svg onload"));
  EXPECT_TRUE(has(report, "&lt;svg onload=x&gt;"));
}

// Each case renders one section of the same assignment. It lists text that must show and text that
// must not.
TEST(Printable, PrintPageShowsWhatWasAskedFor) {
  Assignment a;
  a.title = "Essay";
  a.summary = Json{{"tldr", "Write it"}, {"difficulty", "easy"}, {"estimated_minutes", 30}};
  Json set{{"topic", "Ratios"},
           {"problems", Json::array({Json{{"prompt", "2:4?"}, {"choices", Json::array({"1:2", "2:1"})}, {"answer", "SECRET"}}})}};
  // practice is nullptr when no set is given; present and absent are checked independently, so one
  // case can assert both.
  struct Case {
    const char* name;
    const char* what;
    Json practice;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"summary", "summary", nullptr, {"The short version", "Write it", "easy \u00b7 ~30 min"}, {NOTHING}},
      {"notes without a pack", "notes", nullptr, {NOTHING}, {"The short version"}},
      {"practice without a set", "practice", nullptr, {NOTHING}, {"Practice problems"}},
      {"practice", "practice", set, {"Drilling:", "Ratios", "<li>1:2</li>"}, {"SECRET", NOTHING}},
      {"unknown what", "bogus", set, {NOTHING}, {"Ratios"}},
  };
  for (const auto& c : cases) {
    std::string page = render_print(a, c.what, c.practice);
    for (const auto& p : c.present) EXPECT_TRUE(has(page, p)) << c.name << ": " << p;
    for (const auto& p : c.absent) EXPECT_FALSE(has(page, p)) << c.name << ": " << p;
  }
}

// The first input mixes "2)" and "3." markers and a CRLF ending, yet both items land in one
// ordered list. Four hashes render as h3, the deepest heading the output uses. Backtick code is
// escaped inside its code tag.
TEST(Printable, MiniMarkdown) {
  EXPECT_EQ(_md("**key** idea\n2) second\r\n3. third"),
            "<p><b>key</b> idea</p>\n<ol>\n<li>second</li>\n<li>third</li>\n</ol>");
  // A blank line, or a switch between bullet and number markers, closes the open list and starts a
  // new one. So "- c" after "1. one" opens a fresh ul.
  EXPECT_EQ(_md("#### Deep\n- a\n* b\n\n1. one\n- c"),
            "<h3>Deep</h3>\n<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<ol>\n<li>one</li>\n</ol>\n<ul>\n<li>c</li>\n</ul>");
  EXPECT_EQ(_md("use `x<y` here"), "<p>use <code>x&lt;y</code> here</p>");
}

// A pipe table needs a header row followed by a rule row with the same cell count made of dashes,
// optionally with colons. Otherwise each line stays a paragraph. Body rows are padded or cut to
// the header width, and a line with no pipe ends the table.
TEST(Printable, MiniMarkdownPipeTables) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"header, rule and rows, every cell escaped",
       "| Term | Meaning |\n|---|:---:|\n| **mole** | <script>alert(1)</script> |\n| `x<y` | a & b |",
       "<table>\n<tr><th>Term</th><th>Meaning</th></tr>\n"
       "<tr><td><b>mole</b></td><td>&lt;script&gt;alert(1)&lt;/script&gt;</td></tr>\n"
       "<tr><td><code>x&lt;y</code></td><td>a &amp; b</td></tr>\n</table>"},
      {"outer pipes left out, an escaped pipe inside a cell", "a | b\n--- | ---\nx \\| y | z",
       "<table>\n<tr><th>a</th><th>b</th></tr>\n<tr><td>x | y</td><td>z</td></tr>\n</table>"},
      {"short rows padded, long rows cut to the header", "|a|b|\n|-|-|\n|1|\n|1|2|3|",
       "<table>\n<tr><th>a</th><th>b</th></tr>\n<tr><td>1</td><td></td></tr>\n"
       "<tr><td>1</td><td>2</td></tr>\n</table>"},
      {"a table ends at a line without a pipe", "Before\n|a|\n|---|\n|1|\nAfter",
       "<p>Before</p>\n<table>\n<tr><th>a</th></tr>\n<tr><td>1</td></tr>\n</table>\n<p>After</p>"},
      {"a table closes an open list", "- item\n|a|\n|---|",
       "<ul>\n<li>item</li>\n</ul>\n<table>\n<tr><th>a</th></tr>\n</table>"},
      {"pipes without a rule are a paragraph", "a | b\nc | d", "<p>a | b</p>\n<p>c | d</p>"},
      {"a rule of another width is no table", "|a|b|\n|---|", "<p>|a|b|</p>\n<p>|---|</p>"},
      {"a rule needs dashes", "|a|\n|:|", "<p>|a|</p>\n<p>|:|</p>"},
  };
  // The case name is streamed on failure so the broken table rule can be identified.
  for (const auto& c : cases) EXPECT_EQ(_md(c.in), c.out) << c.name;
}

// Notes in a study pack go through the same markdown path, so a table in the notes renders as
// table rows with escaped cells.
TEST(Printable, PrintPageNotesShowTheirTables) {
  Assignment a;
  a.title = "Lab";
  a.study_pack = Json{{"notes", "| Unit | Symbol |\n|---|---|\n| <script>x</script> | mol |"}};
  std::string page = render_print(a, "notes", nullptr);
  EXPECT_TRUE(has(page, "<tr><th>Unit</th><th>Symbol</th></tr>")) << page;
  EXPECT_TRUE(has(page, "<td>&lt;script&gt;x&lt;/script&gt;</td><td>mol</td>")) << page;
  EXPECT_FALSE(has(page, "<script>x")) << page;
}

// The helper builds a history array of {ts, score} entries. Only score affects the drawing.
TEST(Printable, Sparkline) {
  auto h = [](std::vector<double> scores) {
    Json out = Json::array();
    for (double s : scores) out.push_back(Json{{"ts", "t"}, {"score", s}});
    return out;
  };
  // Fewer than two points draw no line, so both the empty and the single-score history give an
  // empty string.
  EXPECT_EQ(_sparkline(h({})), "");
  EXPECT_EQ(_sparkline(h({90})), "");
  // The line spans x 0 to 120 with y between 3 (highest score) and 31 (lowest). For 90, 80, 70 the
  // x step is 120/2 = 60 and 80 sits midway at y 17. A flat history has no range and is drawn
  // along y 31. A flat trend and a falling trend get different stroke colours.
  std::string flat = _sparkline(h({85, 85}));
  EXPECT_TRUE(has(flat, "points=\"0.0,31.0 120.0,31.0\"")) << flat;
  EXPECT_TRUE(has(flat, "#3ecf8e"));
  EXPECT_TRUE(has(flat, "aria-label=\"grade trend\""));
  std::string down = _sparkline(h({90, 80, 70}));
  EXPECT_TRUE(has(down, "points=\"0.0,3.0 60.0,17.0 120.0,31.0\"")) << down;
  EXPECT_TRUE(has(down, "#ff6b6b"));
}

TEST(Printable, GradeReportNumbers) {
  Json cls{{"course_name", "Bio"},
           {"score", 88.0},
           {"letter", "B+"},
           {"weighted", true},
           {"groups", Json::array({Json{{"name", "Labs"}, {"weight", 25.0}, {"earned", 36.5}, {"graded_possible", 40},
                                        {"pct", 91.25}, {"dropped", Json::array({"x"})}},
                                   Json{{"name", "Final"}, {"weight", 75.0}, {"earned", 0}, {"graded_possible", 0}}})},
           {"needs", Json{{"A", Json{{"status", "out_of_reach"}}}, {"B-", Json{{"status", "locked"}}}}},
           {"projection", Json{{"if_zero", 22.8}, {"if_perfect", 97.81}}}};
  Json payload{{"overview", Json{{"classes", 1}, {"gpa_estimate", 3.333}, {"missing", 0}, {"late", 2}}},
               {"targets", Json::array({Json::array({"A", 94.0}), Json::array({"B-", 80.0})})},
               {"classes", Json::array({cls})}};
  std::string r = render_grade_report(payload, std::chrono::sys_days{std::chrono::year{2026} / 10 / 5});
  for (const char* part : {"3.33", "25%", "36.5 / 40", "not graded yet", "(lowest dropped)", "out of reach",
                           "22.8% \u2192 97.8%", "width:88.0%", "<title>My grades - Quillmere</title>"})
    EXPECT_TRUE(has(r, part)) << part;
  // A need whose status is locked is not shown as a row, while out_of_reach is worded in the
  // table.
  EXPECT_FALSE(has(r, "locked in")) << "B- is left out of the needs table";
}

// Both pages are checked against a content policy that permits inline scripts only by hash. An
// unbroken 5000-character string checks that long text wraps rather than widening the layout.
TEST(Printable, PagesRunUnderTheirPolicyAndKeepToThePageWidth) {
  Assignment a;
  a.title = "Essay";
  a.summary = Json{{"tldr", std::string(5000, 'x')}};
  Json payload{{"overview", Json{{"classes", 1}}},
               {"targets", Json::array()},
               {"classes", Json::array({Json{{"course_name", std::string(5000, 'y')}, {"score", 91.0}}})}};
  struct Case {
    const char* name;
    std::string page;
    size_t scripts;
  } cases[] = {
      {"print page", render_print(a, "all", nullptr), 1},
      {"grade report", render_grade_report(payload, std::chrono::sys_days{std::chrono::year{2026} / 10 / 5}), 0},
  };
  // The pages' policy allows inline scripts by hash, never an inline handler.
  const std::regex handler(R"(<[^>]*\son[a-z]+\s*=)", std::regex::icase);
  for (const auto& c : cases) {
    // The regex matches any tag containing an attribute starting with "on" followed by "=",
    // case-insensitively. So any inline event handler fails the check.
    EXPECT_FALSE(std::regex_search(c.page, handler)) << c.name;
    size_t scripts = 0;
    // Counts every occurrence of "<script" by restarting the search one past each hit. The print
    // page expects exactly one script block and the report none.
    for (size_t at = c.page.find("<script"); at != std::string::npos; at = c.page.find("<script", at + 1)) ++scripts;
    EXPECT_EQ(scripts, c.scripts) << c.name;
    // An unbroken run of text wraps instead of widening the page.
    EXPECT_TRUE(has(c.page, "body{") && has(c.page, "overflow-wrap:anywhere}")) << c.name;
  }
  std::string print = cases[0].page;
  // The print button is wired from the page's one script through addEventListener, which keeps the
  // page free of inline handlers.
  EXPECT_TRUE(has(print, "addEventListener('click',function(){window.print()})")) << print;
}

// The report lists this term's classes, so its tiles count those and not the
// past ones the payload's whole overview also holds.
TEST(Printable, GradeReportTilesCountTheListedClasses) {
  // overview holds figures across all terms, while term_overview holds the listed term's. The
  // expected tile values 1, 3.00, 0 and 0 all come from term_overview.
  Json payload{{"overview", Json{{"classes", 3}, {"gpa_estimate", 2.5}, {"missing", 4}, {"late", 1}}},
               {"term_overview", Json{{"classes", 1}, {"gpa_estimate", 3.0}, {"missing", 0}, {"late", 0}}},
               {"targets", Json::array()},
               {"classes", Json::array({Json{{"course_name", "Bio"}, {"score", 85.0}}})}};
  std::string r = render_grade_report(payload, std::chrono::sys_days{std::chrono::year{2026} / 10 / 5});
  struct Case {
    const char* caption;
    const char* value;
  } cases[] = {{"Classes", "1"}, {"Est. GPA", "3.00"}, {"Missing", "<span class=\"ok\">0</span>"},
               {"Late", "<span class=\"ok\">0</span>"}};
  // Each expected tile is a caption div directly followed by a value div. A count of zero is
  // wrapped in an "ok" span.
  for (const auto& c : cases)
    EXPECT_TRUE(has(r, std::string("<div class=\"cap\">") + c.caption + "</div><div class=\"val\">" + c.value + "</div>"))
        << c.caption;
}

// The needs table always includes the class's current letter when a need record exists for it,
// even if that letter is not a target or would otherwise be omitted.
TEST(Printable, GradeReportNeedsIncludeTheCurrentLetter) {
  const Json targets = Json::parse(R"([["A", 94.0], ["A-", 90.0], ["B+", 87.0], ["B", 84.0], ["B-", 80.0], ["C", 74.0]])");
  struct Case {
    const char* name;
    const char* letter;
    Json needs;
    // rows must appear as table cells and absent must not. The D case has no need record, so no
    // row is made for D, and B- does not appear either.
    std::vector<std::string> rows, absent;
  } cases[] = {
      {"a target left out by default", "B-", Json{{"B-", Json{{"status", "need"}, {"need", 71.5}}}}, {"<td>B-</td>"}, {}},
      {"a letter that is no target", "C+", Json{{"C+", Json{{"status", "need"}, {"need", 60.0}}}}, {"<td>C+</td>"},
       {"<td>B-</td>"}},
      {"a letter without a need record", "D", Json::object(), {}, {"<td>D</td>", "<td>B-</td>"}},
  };
  for (const auto& c : cases) {
    // The class score of 79 with the given letter drives which needs rows the report picks from
    // the targets list.
    Json cls{{"course_name", "Bio"}, {"score", 79.0}, {"letter", c.letter}, {"needs", c.needs}};
    Json payload{{"overview", Json{{"classes", 1}}}, {"targets", targets}, {"classes", Json::array({cls})}};
    std::string r = render_grade_report(payload, std::chrono::sys_days{std::chrono::year{2026} / 10 / 5});
    for (const auto& row : c.rows) EXPECT_TRUE(has(r, row)) << c.name << ": " << row;
    for (const auto& row : c.absent) EXPECT_FALSE(has(r, row)) << c.name << ": " << row;
  }
}

// The source label after the course code depends on the class fields. An official_score shows the
// school-sourced label, and none shows the app-estimate label. hidden_by_teacher prefixes the
// estimate label with the hidden-total note.
TEST(Printable, GradeReportSourceLabel) {
  struct Case {
    const char* name;
    Json cls;
    const char* label;
  } cases[] = {
      {"official score", Json{{"official_score", 90.5}, {"score", 90.5}}, "Official (from your school)"},
      {"no official score", Json{{"score", 80.0}}, "Quillmere estimate"},
      {"hidden total", Json{{"hidden_by_teacher", true}, {"score", 80.0}},
       "Teacher hides the total \u00b7 Quillmere estimate"},
  };
  for (const auto& c : cases) {
    Json cls = c.cls;
    cls["course_name"] = "Bio";
    cls["course_code"] = "BIO1";
    Json payload{{"overview", Json{{"classes", 1}}}, {"targets", Json::array()}, {"classes", Json::array({cls})}};
    std::string r = render_grade_report(payload, std::chrono::sys_days{std::chrono::year{2026} / 10 / 5});
    EXPECT_TRUE(has(r, std::string("BIO1 \u00b7 ") + c.label + " \u00b7 ")) << c.name;
    // Checks that no label in any case names the old provider-specific official wording.
    EXPECT_FALSE(has(r, "Canvas official")) << c.name;
  }
}

}  // namespace
}  // namespace quillmere::grades::printable
