// Which enrolled classes are being taken now.
#include "quillmere/sources/terms.h"

#include <gtest/gtest.h>

#include "quillmere/model/records.h"

namespace quillmere::sources {
using quillmere::model::format_iso;
using quillmere::model::parse_iso;
namespace {

// Checks how course codes, dates and activity decide which enrollments count as current.
// parse_term_code reads a season and year from a code by rules tried in a fixed order,
// current_terms lists the terms open at a moment, and parse_dt reads the platform's date forms.
// current_keys tries term codes, then term dates, then the newest term ids, then recent activity,
// and keeps all rows when none has data. It reports through its callback which layer decided or
// why one fell back. The at helper dereferences parse_iso's result unchecked, so every literal
// passed to it must parse.
platform::TimePoint at(const char* iso) { return *parse_iso(iso); }

// A missing Term reads as "none", so a failed parse compares like any other expected string.
std::string term_text(const std::optional<Term>& t) { return t ? t->text() : "none"; }

TEST(TermCode, EveryRuleInOrder) {
  struct Case {
    const char* code;
    const char* expected;
  };
  // Month digits map as shown: 01 gives SP, 06 gives SU and 09 gives FA, and the initial J reads
  // as WI like W. By its month, FA26-202601 would be SP2026, so getting FA2026 proves the
  // word-year rule runs first.
  const Case cases[] = {
      // season word, then year
      {"BA230_02_FA_2026", "FA2026"},
      {"ECON-101-Fall2026", "FA2026"},
      {"Spring 2025 Biology", "SP2025"},
      {"CHEM-SU26", "SU2026"},
      {"art_autumn-26", "FA2026"},
      {"hist sm25", "SU2025"},
      {"WINTER2027", "WI2027"},
      {"MATHfa26", "none"},          // a season word glued to letters is not one
      {"Fall20261", "none"},         // a digit after the year
      // year, then season word
      {"2026SP-CHM1", "SP2026"},
      {"X_2025-fall", "FA2025"},
      {"2026SPRINGX", "none"},       // a letter after the season word
      // year and month
      {"BIO200-202609", "FA2026"},
      {"202601-ENG", "SP2026"},
      {"202606", "SU2026"},
      {"BIO200-202613", "none"},     // no month 13
      {"BIO200-2026091", "none"},    // a digit after the month
      // season initial
      {"PSY1_F26", "FA2026"},
      {"MATH-S25", "SP2025"},
      {"ENG_W26", "WI2026"},
      {"HIST-J26", "WI2026"},
      {"HIST J26", "WI2026"},
      {"HISTJ26", "none"},           // the initial needs a separator before it
      {"CS-F265", "none"},
      // rule order: the word-year rule wins over the month rule
      {"FA26-202601", "FA2026"},
      {"", "none"},
      {"   ", "none"},
      {"MATH 101", "none"},
  };
  // Each failure message carries the code under test, so one bad row is named among many.
  for (const auto& c : cases) EXPECT_EQ(term_text(parse_term_code(c.code)), c.expected) << c.code;

  // A code is outside text of any length; it is read without a pattern matcher.
  const std::string filler(200 * 1024, 'x');
  // 200 KiB of letters before the season word must still yield FA2026.
  EXPECT_EQ(term_text(parse_term_code(filler + " Fall2026")), "FA2026");
  // A 100 KiB run of 2s after a separator gives no term, since a year followed by more digits is
  // rejected, as Fall20261 shows.
  EXPECT_EQ(term_text(parse_term_code(filler + "_" + std::string(100 * 1024, '2'))), "none");
}

TEST(TermCode, CurrentTermsForEveryMonth) {
  // In January the previous fall stays current beside the new spring and winter. June and July
  // pair spring with summer, 20 August pairs fall with summer, and from September only fall is
  // left.
  const std::pair<const char*, const char*> cases[] = {
      {"2027-01-10T00:00:00Z", "FA2026/SP2027/WI2027"}, {"2026-02-01T00:00:00Z", "SP2026/WI2026"},
      {"2026-05-31T23:59:59Z", "SP2026/WI2026"},        {"2026-06-01T00:00:00Z", "SP2026/SU2026"},
      {"2026-07-15T00:00:00Z", "SP2026/SU2026"},        {"2026-08-20T00:00:00Z", "FA2026/SU2026"},
      {"2026-09-01T00:00:00Z", "FA2026"},               {"2026-12-31T23:59:59Z", "FA2026"},
  };
  for (const auto& [now, expected] : cases) {
    std::string got;
    // Joins term texts with slashes, with none before the first, so the whole list compares as one
    // string in the order current_terms returns it.
    for (const auto& t : current_terms(at(now))) got += (got.empty() ? "" : "/") + t.text();
    EXPECT_EQ(got, expected) << now;
  }
}

TEST(TermDates, ParseDtAcceptsPlatformForms) {
  // Blanks around the value are trimmed, and an offset is folded into UTC, so 12:00+02:00 becomes
  // 10:00Z. A time without a zone and a bare date are read as UTC, and text after a full date-time
  // or date is ignored.
  const std::pair<Json, const char*> cases[] = {
      {"2026-09-01T12:00:00.000Z", "2026-09-01T12:00:00Z"},
      {"2026-09-01", "2026-09-01T00:00:00Z"},
      {" 2026-09-01T12:00:00+02:00 ", "2026-09-01T10:00:00Z"},
      {"2026-09-01T12:00:00", "2026-09-01T12:00:00Z"},
      {"2026-09-01T12:00:00 (Eastern)", "2026-09-01T12:00:00Z"},  // first 19 characters
      {"2026-09-01 trailing words", "2026-09-01T00:00:00Z"},      // first 10
  };
  for (const auto& [value, expected] : cases) {
    auto t = parse_dt(value);
    ASSERT_TRUE(t) << value.dump();
    EXPECT_EQ(format_iso(*t), expected) << value.dump();
  }
  // Non-date text, an empty string, null, a bare number and an object each give no time.
  for (const Json& bad : {Json("not a date"), Json(""), Json(nullptr), Json(20260901), Json::object()})
    EXPECT_FALSE(parse_dt(bad)) << bad.dump();
}

struct Row {
  std::string key, code;
  // These stay Json so a case can pass null, a number or a string, which the term-id cases rely
  // on.
  Json term_id, start, end, seen;
};

std::vector<Enrollment> rows_of(const std::vector<Row>& rows) {
  std::vector<Enrollment> out;
  for (const auto& r : rows) out.push_back(Enrollment::make(r.key, r.code, r.term_id, r.start, r.end, r.seen));
  return out;
}

TEST(TermFilter, EachLayerDecidesWithItsNote) {
  struct Case {
    const char* name;
    const char* now;
    std::vector<Row> rows;
    std::set<std::string> expected;
    std::vector<std::string> notes;
  };
  const Json null;
  // Worked against 20 September 2026, row e was seen 7 days earlier and is kept. Row f was seen
  // 111 days earlier and is dropped, so the code layer wants fresher activity from uncoded rows
  // than the 150-day recency window does. The grace case puts the limits at 21 days after an end,
  // 21 days before a start and 150 days since last seen, each inclusive. When grouping, terms seen
  // 24 May and 1 September, 100 days apart, are both kept. Terms seen 24 April and 1 September,
  // 130 days apart, keep only the newer.
  const Case cases[] = {
      {"term codes, with an uncoded class seen last week",
       "2026-09-20T00:00:00Z",
       {{"a", "BIO-FA2026", null, null, null, null},
        {"b", "CHM_FA26", null, null, null, null},
        {"c", "ENG-SP2026", null, null, null, null},
        {"d", "HIS-FA2025", null, null, null, null},
        {"e", "", null, null, null, "2026-09-13T00:00:00Z"},
        {"f", "", null, null, null, "2026-06-01T00:00:00Z"}},
       {"a", "b", "e"},
       {"term filter: 3 of 6 by term code (FA2026)"}},
      {"january keeps the fall term",
       "2027-01-05T00:00:00Z",
       {{"a", "X-FA2026", null, null, null, null},
        {"b", "Y-SP2027", null, null, null, null},
        {"c", "Z-SP2026", null, null, null, null}},
       {"a", "b"},
       {"term filter: 2 of 3 by term code (FA2026/SP2027/WI2027)"}},
      {"two parsed codes of four skip the code layer",
       "2026-09-20T00:00:00Z",
       {{"a", "X-FA2026", null, null, null, "2026-09-01"},
        {"b", "Y-FA2026", null, null, null, "2026-09-01"},
        {"c", "Z", null, null, null, "2026-09-01"},
        {"d", "W", null, null, null, "2025-01-01"}},
       {"a", "b", "c"},
       {"term filter: 3 of 4 active in the last 150 days"}},
      {"codes all past fall back to the dates",
       "2026-09-20T00:00:00Z",
       {{"a", "X-FA2025", null, "2026-08-20", "2026-12-15", null},
        {"b", "Y-SP2025", null, "2025-01-10", "2025-05-10", null},
        {"c", "Z-SP2025", null, null, null, null}},
       {"a", "c"},
       {"term filter: term codes parsed but none are the current term - falling back",
        "term filter: 2 of 3 by term dates"}},
      {"grace days are inclusive",
       "2026-09-20T00:00:00Z",
       {{"ended 21 days ago", "", null, "2026-05-01T00:00:00Z", "2026-08-30T00:00:00Z", null},
        {"ended 22 days ago", "", null, "2026-05-01T00:00:00Z", "2026-08-29T00:00:00Z", null},
        {"starts in 21 days", "", null, "2026-10-11T00:00:00Z", "2027-01-01T00:00:00Z", null},
        {"starts in 22 days", "", null, "2026-10-12T00:00:00Z", "2027-01-01T00:00:00Z", null},
        {"undated, seen 150 days ago", "", null, null, null, "2026-04-23T00:00:00Z"},
        {"undated, seen 151 days ago", "", null, null, null, "2026-04-22T00:00:00Z"},
        {"undated, never seen", "", null, null, null, null}},
       {"ended 21 days ago", "starts in 21 days", "undated, seen 150 days ago", "undated, never seen"},
       {"term filter: 4 of 7 by term dates"}},
      {"dates matching nothing fall back to grouping",
       "2026-09-20T00:00:00Z",
       {{"a", "", 7, "2024-01-01", "2024-05-01", null},
        {"b", "", 8, null, null, "2026-09-01"},
        {"c", "", 9, null, null, "2026-05-24"}},
       {"b", "c"},
       {"term filter: term dates matched nothing - falling back", "term filter: 2 of 3 in the 2 newest term(s)"}},
      {"terms 130 days apart keep the newer",
       "2026-09-20T00:00:00Z",
       {{"a", "", "8", null, null, "2026-09-01"}, {"b", "", "9", null, null, "2026-04-24"}},
       {"a"},
       {"term filter: 1 of 2 in the 1 newest term(s)"}},
      {"a third term is never kept",
       "2026-09-20T00:00:00Z",
       {{"a", "", 1, null, null, "2026-09-01"},
        {"b", "", 2, null, null, "2026-08-01"},
        {"c", "", 3, null, null, "2026-07-01"}},
       {"a", "b"},
       {"term filter: 2 of 3 in the 2 newest term(s)"}},
      {"next term's early shells do not push out this term",
       "2026-10-01T00:00:00Z",
       {{"now", "", 5, null, null, "2026-05-01"}, {"next", "", 6, null, null, "2026-11-01"}},
       {"now"},
       {"term filter: 1 of 2 in the 1 newest term(s)"}},
      {"a zero term id is no term",
       "2026-09-20T00:00:00Z",
       {{"a", "", 0, null, null, "2026-09-01"}, {"b", "", "", null, null, "2020-01-01"}},
       {"a"},
       {"term filter: 1 of 2 active in the last 150 days"}},
      {"nothing but keys keeps all",
       "2026-09-20T00:00:00Z",
       {{"a", "", null, null, null, null}, {"b", "", null, null, null, null}, {"a", "", null, null, null, null}},
       {"a", "b"},
       {"term filter: no term or activity data - keeping all 3"}},
  };
  // Activity dated after now, like next seen on 1 November, does not make a term the newest. A
  // term id of 0 or an empty string counts as no term, which sends those rows to the recency
  // layer.
  for (const auto& c : cases) {
    std::vector<std::string> notes;
    // current_keys returns a set, so the duplicate a in the last case collapses while the note
    // still counts three rows. Notes are collected in order, so a fallback note comes before the
    // deciding layer's note.
    auto got = current_keys(rows_of(c.rows), at(c.now), [&](const std::string& n) { notes.push_back(n); });
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(notes, c.notes) << c.name;
  }
}

// A row's own start and end dates override its code inside the code layer, so fall-coded rows
// whose dates lie outside the 21-day grace are dropped. Fall dates rescue a registrar code read as
// last spring, but not a season-word code for last spring. Without dates, that registrar code
// alone does not count.
TEST(TermFilter, OwnDatesOutweighTheCode) {
  // In September 2026 every code below names a current term, or a registrar's
  // number that one school means as this fall and another as last spring.
  struct Case {
    const char* name;
    Row row;
    bool current;
  };
  const Json null;
  const Case cases[] = {
      {"coded this fall, dates this fall", {"x", "BIO-FA2026", null, "2026-08-24", "2026-12-15", null}, true},
      {"coded this fall, ended last spring", {"x", "BIO-FA2026", null, "2026-01-10", "2026-05-10", null}, false},
      {"coded this fall, starts next spring", {"x", "BIO-FA2026", null, "2027-01-10", "2027-05-10", null}, false},
      {"coded this fall, only an end long past", {"x", "BIO-FA2026", null, null, "2026-05-10", null}, false},
      {"coded this fall, only a start far ahead", {"x", "BIO-FA2026", null, "2027-01-10", null, null}, false},
      {"coded this fall, ended 21 days ago", {"x", "BIO-FA2026", null, "2026-05-01", "2026-08-30", null}, true},
      {"registrar code for this fall, ended last spring", {"x", "BIO200-202609", null, "2026-01-10", "2026-05-10", null},
       false},
      {"registrar code read as last spring, dates this fall", {"x", "BIO200-202601", null, "2026-08-24", "2026-12-15", null},
       true},
      {"registrar code read as last spring, no dates", {"x", "BIO200-202601", null, null, null, null}, false},
      {"season code for last spring, dates this fall", {"x", "BIO-SP2026", null, "2026-08-24", "2026-12-15", null}, false},
  };
  for (const auto& c : cases) {
    // Three more coded rows so that the term-code layer decides.
    auto rows = rows_of({c.row,
                         {"a", "A-FA2026", null, null, null, null},
                         {"b", "B-FA2026", null, null, null, null},
                         {"c", "C-FA2026", null, null, null, null}});
    std::string note;
    auto got = current_keys(rows, at("2026-09-20T00:00:00Z"), [&](const std::string& n) { note = n; });
    EXPECT_EQ(got.count("x") == 1, c.current) << c.name;
    // Confirms the code layer made each decision, so a fallback layer's result cannot pass for it.
    EXPECT_NE(note.find("by term code"), std::string::npos) << c.name << ": " << note;
  }
}

// access_ended drops a row even when its code names the current term. An uncoded row counts by its
// last access: it is kept at 7 days and dropped at a year.
TEST(TermFilter, LastAccessAndAccessEndedForUndatedRows) {
  struct Case {
    const char* name;
    const char* code;
    std::optional<const char*> last_access;
    bool access_ended;
    bool current;
  };
  const Case cases[] = {
      {"uncoded, opened last week", "", "2026-09-13T00:00:00Z", false, true},
      {"uncoded, opened a year ago", "", "2025-09-13T00:00:00Z", false, false},
      {"uncoded, access ended", "", "2026-09-13T00:00:00Z", true, false},
      {"coded this fall, access ended", "X-FA2026", std::nullopt, true, false},
      {"coded this fall, access open", "X-FA2026", std::nullopt, false, true},
  };
  const Json null;
  for (const auto& c : cases) {
    auto rows = rows_of({{"x", c.code, null, null, null, null},
                         {"a", "A-FA2026", null, null, null, null},
                         {"b", "B-FA2026", null, null, null, null},
                         {"c", "C-FA2026", null, null, null, null}});
    // Enrollment::make takes neither field, so both are set on the built record afterwards.
    if (c.last_access) rows[0].last_access = at(*c.last_access);
    rows[0].access_ended = c.access_ended;
    EXPECT_EQ(current_keys(rows, at("2026-09-20T00:00:00Z")).count("x") == 1, c.current) << c.name;
  }

  // Without codes or terms, the recency layer reads the last access too.
  auto rows = rows_of({{"old", "", null, null, null, "2025-01-01"}, {"opened", "", null, null, null, "2025-01-01"}});
  // Both rows were seen in January 2025, so only this 19-day-old last access keeps opened inside
  // the 150-day window.
  rows[1].last_access = at("2026-09-01T00:00:00Z");
  std::string note;
  EXPECT_EQ(current_keys(rows, at("2026-09-20T00:00:00Z"), [&](const std::string& n) { note = n; }),
            std::set<std::string>{"opened"});
  EXPECT_EQ(note, "term filter: 1 of 2 active in the last 150 days");
}

// The accepted cases carry a six-digit year-and-month run. Season words, a year before a season
// and plain course numbers are refused.
TEST(TermCode, RegistrarCodes) {
  EXPECT_TRUE(registrar_code("BIO200-202609"));
  EXPECT_TRUE(registrar_code("202510"));
  EXPECT_FALSE(registrar_code("BIO-FA2026"));
  EXPECT_FALSE(registrar_code("2026SP-CHM1"));
  EXPECT_FALSE(registrar_code("BIO 101"));
  EXPECT_FALSE(registrar_code(""));
}

TEST(TermFilter, CodeLayerThresholdAndEmptyInput) {
  // Ten rows need six parsed codes; with five the layer is skipped.
  auto make = [](int coded, int total) {
    std::vector<Enrollment> rows;
    for (int i = 0; i < total; ++i)
      rows.push_back(Enrollment::make("k" + std::to_string(i), i < coded ? "X-FA2026" : "plain"));
    return rows;
  };
  auto by_code = [&](int coded, int total) {
    std::string note;
    current_keys(make(coded, total), at("2026-09-20T00:00:00Z"), [&](const std::string& n) { note = n; });
    return note.find("by term code") != std::string::npos;
  };
  // The results fit a rule of at least three parsed codes making up at least 60% of rows. 15 of 25
  // passes, 14 of 25 falls short, and 2 of 2 fails although every row is coded.
  EXPECT_TRUE(by_code(6, 10));
  EXPECT_FALSE(by_code(5, 10));
  EXPECT_TRUE(by_code(15, 25));
  EXPECT_FALSE(by_code(14, 25));
  EXPECT_TRUE(by_code(3, 3));
  EXPECT_FALSE(by_code(2, 2));

  bool noted = false;
  // Empty input gives an empty set without calling the callback, so no note is written when there
  // is nothing to filter.
  EXPECT_TRUE(current_keys({}, at("2026-09-20T00:00:00Z"), [&](const std::string&) { noted = true; }).empty());
  EXPECT_FALSE(noted);
}

}  // namespace
}  // namespace quillmere::sources
