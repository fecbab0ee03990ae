/*
 * Tests the model record helpers. guess_kind classifies an assignment from its submission types,
 * title and description; clean_course_name and short_course_name tidy course names for display;
 * parse_iso and format_iso convert timestamps to and from UTC time points. Assignment, Course and
 * StudyBlock round-trip through JSON dicts, and from_dict rejects missing or mistyped fields with
 * std::invalid_argument.
 */
#include "quillmere/model/records.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillmere {
using quillmere::base::Json;
using quillmere::model::Assignment;
using quillmere::model::Course;
using quillmere::model::StudyBlock;
using quillmere::model::clean_course_name;
using quillmere::model::format_iso;
using quillmere::model::guess_kind;
using quillmere::model::parse_iso;
using quillmere::model::short_course_name;
namespace {

using namespace std::chrono;

// Builds a UTC time point from calendar fields; the time fields default to zero, so at(2025, 3, 4)
// is midnight.
platform::TimePoint at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

// Submission types are checked before any words: online_quiz wins over discussion_topic in
// whichever order they are listed. After that, word rules apply in a fixed order and the first
// match wins, so "Case Write-Up ... reflection" is a reading and not an essay.
TEST(GuessKindTest, WordsInRuleOrder) {
  // Text is lowercased, and a word must stand alone: letters, including accented ones, digits and
  // underscores continue a word, while a dash ends it. "Final" counts as an exam unless it is
  // followed by presentation or project.
  struct Case {
    const char* name;
    const char* title;
    std::vector<std::string> types;
    std::string text;
    const char* kind;
  } cases[] = {
      {"problem set phrase", "Problem Set 3: Descriptive statistics in Excel", {}, "", "problem_set"},
      {"reading rule before essay rule", "Case Write-Up: Beer Game reflection (2 pages)", {}, "", "reading"},
      {"project", "Group project check-in: stakeholder map draft", {}, "", "project"},
      {"final exam", "Final Exam", {}, "", "quiz"},
      {"final before presentation is no exam", "Final presentation", {}, "", "presentation"},
      {"final before a run of spaces and project", "Final   project showcase", {}, "", "project"},
      {"final elsewhere is an exam", "Final: units 1-4", {}, "", "quiz"},
      {"finals is not a word of the list", "Finals week survival", {}, "", "other"},
      {"ch. then a space is no reading word", "Ch. 5 Homework", {}, "", "problem_set"},
      {"ch. then a digit is", "Notes on ch.5", {}, "", "reading"},
      {"pp. then a digit is", "Textbook pp.12-20", {}, "", "reading"},
      {"quiz type wins over words", "Essay draft", {"online_quiz"}, "", "quiz"},
      {"discussion type wins over words", "Read chapter 3", {"discussion_topic"}, "", "discussion"},
      {"quiz type before discussion type", "Weekly", {"discussion_topic", "online_quiz"}, "", "quiz"},
      {"words must stand alone", "Testing pipeline and prereading", {}, "", "other"},
      {"underscore joins words", "lab_test_1", {}, "", "other"},
      {"digits join words", "hw3 upload", {}, "", "other"},
      {"a phrase needs exactly one space", "Please respond  to peers", {}, "", "other"},
      {"a phrase with one space", "Please respond to peers", {}, "", "discussion"},
      {"upper case is lowered", "MIDTERM REVIEW", {}, "", "quiz"},
      {"an accented letter continues a word", "Postérieur analysis", {}, "", "essay"},
      {"a dash ends a word", "Quiz\u2014chapter 2", {}, "", "quiz"},
      {"the description counts", "Week 4", {}, "Write a two-page memo.", "essay"},
      {"no words at all", "Week 4 check-in", {}, "", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(guess_kind(c.title, c.types, c.text), c.kind) << c.name;
}

TEST(GuessKindTest, OnlyTheFirst400CharactersOfTheTextCount) {
  // Counting from zero, the 399 x's and the space put "quiz" at characters 400 to 403, just
  // outside the window; with 390 x's it starts at 391 and counts.
  std::string pad(399, 'x');
  EXPECT_EQ(guess_kind("Week 4", {}, pad + " quiz"), "other");
  EXPECT_EQ(guess_kind("Week 4", {}, std::string(390, 'x') + " quiz"), "quiz");
  // Characters, not bytes: 300 two-byte letters leave room for the word.
  std::string accents;
  // The 300 "é" take 600 bytes but only 300 characters, so "quiz" at character 301 still falls
  // inside the 400-character window.
  for (int i = 0; i < 300; ++i) accents += "\u00e9";
  EXPECT_EQ(guess_kind("Week 4", {}, accents + " quiz"), "quiz");
}

// A course code is a short letter run and a number of up to four digits, with an optional letter
// suffix; it is normalised to "BUS 233". Section, term and filler words are dropped, and a blank
// name falls back to the code, then to "Class".
TEST(CourseNameTest, Clean) {
  struct Case {
    const char* name;
    const char* in_name;
    const char* code;
    const char* out;
  } cases[] = {
      {"section and term stamps go", "BUS233-1-94030-202609", "", "BUS 233"},
      {"a plain name stays", "Intro to Data Analytics", "", "Intro to Data Analytics"},
      {"nothing at all", "  ", "", "Class"},
      {"the code when the name is empty", "", "MATH 101", "MATH 101"},
      {"a code with title words beats a bare name", "BUS233-01", "BUS 233: Marketing Basics",
       "BUS 233 Marketing Basics"},
      {"title words kept, junk dropped", "hist 110 - World History - Sec 02 - FA2024", "", "HIST 110 World History"},
      {"separator and letter suffix", "chem_101L lab online", "", "CHEM 101L"},
      {"no title word left keeps only the code", "ENG-102 A1", "", "ENG 102"},
      {"letters-digits run too long is no code", "ABCDEF101 Poetry", "", "ABCDEF101 Poetry"},
      {"five digits are no course number", "BIO 10101 Cells", "", "BIO 10101 Cells"},
      {"a word right after the number is no code", "CS101x2 intro", "", "CS101x2 intro"},
      {"name kept when it has as many title words", "Biology", "BIO 101 Cells", "Biology"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_course_name(c.in_name, c.code), c.out) << c.name;
}

// The limit counts characters, the ellipsis included: 21 letters plus "…" fill a limit of 22.
// Otherwise the cut falls at the last space and trailing punctuation is removed; an over-long name
// with a course code shortens to just the code.
TEST(CourseNameTest, Short) {
  struct Case {
    const char* name;
    const char* in;
    size_t limit;
    const char* out;
  } cases[] = {
      {"cut at the last space", "Operations & Supply Chain Management", 22, "Operations & Supply\u2026"},
      {"short enough stays", "  Calculus I  ", 22, "Calculus I"},
      {"a long coded name gives the code", "bus 233 Principles of Marketing and Sales", 22, "BUS 233"},
      {"no space: one character less", "Pneumonoultramicroscopicsilicovolcanoconiosis", 22,
       "Pneumonoultramicrosco\u2026"},
      {"trailing punctuation goes", "History, Memory; and the Archive", 17, "History, Memory\u2026"},
      {"characters, not bytes", "\u00c9tudes fran\u00e7aises avanc\u00e9es", 26,
       "\u00c9tudes fran\u00e7aises avanc\u00e9es"},
  };
  for (const auto& c : cases) EXPECT_EQ(short_course_name(c.in, c.limit), c.out) << c.name;
}

// Offsets are converted to UTC: -05:00 moves 05:06 to 10:06, and +0530 moves 05:06:07 back to
// 23:36:07 on the previous day. Fractions are kept as milliseconds, and date-only input means
// midnight.
TEST(TimeTest, ParseIso) {
  // Rejected inputs include impossible dates such as 2025-02-29, hour 25, trailing characters, a
  // cut-off time, unpadded fields and a one-digit offset.
  struct Case {
    const char* text;
    std::optional<platform::TimePoint> want;
  } cases[] = {
      {"2025-03-04T05:06:07Z", at(2025, 3, 4, 5, 6, 7)},
      {"  2025-03-04T05:06:07Z\n", at(2025, 3, 4, 5, 6, 7)},
      {"2025-03-04T05:06:07", at(2025, 3, 4, 5, 6, 7)},
      {"2025-03-04 05:06", at(2025, 3, 4, 5, 6)},
      {"2025-03-04", at(2025, 3, 4)},
      {"20250304T050607Z", at(2025, 3, 4, 5, 6, 7)},
      {"2025-03-04T05:06:07-05:00", at(2025, 3, 4, 10, 6, 7)},
      {"2025-03-04T05:06:07+0530", at(2025, 3, 3, 23, 36, 7)},
      {"2024-02-29T23:59:59.999+00:00", at(2024, 2, 29, 23, 59, 59) + milliseconds{999}},
      {"", std::nullopt},
      {"tomorrow", std::nullopt},
      {"2025-02-29", std::nullopt},
      {"2025-03-04T25:00:00Z", std::nullopt},
      {"2025-03-04T05:06:07ZZ", std::nullopt},
      {"2025-03-04T05:", std::nullopt},
      {"2025-3-4", std::nullopt},
      {"2025-03-04T05:06:07+5", std::nullopt},
  };
  // The text is quoted in the failure message, so empty and padded inputs can be told apart.
  for (const auto& c : cases) EXPECT_EQ(parse_iso(c.text), c.want) << '"' << c.text << '"';
}

// format_iso drops the sub-second part by flooring, so a round trip loses the 700 ms.
TEST(TimeTest, NowInTheStoredForm) {
  const auto now = at(2025, 9, 1, 8, 30, 5) + milliseconds{700};
  EXPECT_EQ(format_iso(now), "2025-09-01T08:30:05Z");
  EXPECT_EQ(parse_iso(format_iso(now)), at(2025, 9, 1, 8, 30, 5));
  // Half a second before the epoch gives 23:59:59 on 1969-12-31, not the epoch itself.
  EXPECT_EQ(format_iso(at(1969, 12, 31, 23, 59, 59) + milliseconds{500}), "1969-12-31T23:59:59Z");
}

// The row carries an unknown "hidden" column, integers where flags are stored, and a fractional
// minutes_done value, so that from_dict's leniency is exercised.
Json full_row() {
  return Json{{"id", "demo:a1"},
              {"source", "demo"},
              {"course_id", "demo:c1"},
              {"course_name", "Biology"},
              {"title", "Lab report"},
              {"hidden", 0},
              {"submitted", 1},
              {"points", 10},
              {"minutes_done", 12.9},
              {"attachments", Json::array({Json{{"name", "a.pdf"}, {"url", "demo://a.pdf"}, {"size", 5}}})},
              {"summary", Json{{"estimated_minutes", 30}}}};
}

TEST(AssignmentDictTest, ReadsRowsWithExtraColumnsAndDefaults) {
  Assignment a = Assignment::from_dict(full_row());
  EXPECT_EQ(a.id, "demo:a1");
  EXPECT_TRUE(a.submitted);
  EXPECT_EQ(a.points, 10.0);
  EXPECT_EQ(a.minutes_done, 12);
  EXPECT_EQ(a.kind, "other");
  EXPECT_EQ(a.status, "todo");
  EXPECT_FALSE(a.due_at);
  ASSERT_EQ(a.attachments.size(), 1u);
  EXPECT_EQ(a.attachments[0].size, 5);
  EXPECT_EQ(a.attachments[0].content_type, "");

  Json d = a.to_dict();
  std::vector<std::string> keys;
  // The keys are collected in the order they are iterated, so the test pins to_dict's exact key
  // order, and "hidden" is shown to be left out.
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id", "source", "course_id", "course_name", "title", "due_at", "url", "description_html",
                      "description_text", "points", "submission_types", "kind", "attachments", "links", "submitted",
                      "rubric", "allowed_extensions", "quiz_id", "questions_text", "questions_source", "content_text",
                      "summary", "study_pack", "draft", "status", "minutes_done", "updated_at", "done_at"}));
  // A second pass through from_dict and to_dict must reproduce the same dict.
  EXPECT_EQ(Assignment::from_dict(d).to_dict(), d);
}

TEST(AssignmentDictTest, RefusesMissingRequiredAndWrongTypes) {
  struct Case {
    const char* name;
    const char* key;
    Json value;  // null removes the key
  } cases[] = {
      {"missing title", "title", nullptr},
      {"missing course id", "course_id", nullptr},
      {"title not text", "title", 5},
      {"points as text", "points", "10"},
      {"types not a list", "submission_types", "online_quiz"},
      {"attachment without url", "attachments", Json::array({Json{{"name", "x"}}})},
      {"minutes as text", "minutes_done", "5"},
  };
  for (const auto& c : cases) {
    Json row = full_row();
    // A null test value stands for removing the key altogether.
    if (c.value.is_null())
      row.erase(c.key);
    else
      row[c.key] = c.value;
    EXPECT_THROW(Assignment::from_dict(row), std::invalid_argument) << c.name;
  }
}

// estimated_minutes reads summary.estimated_minutes, truncating a fractional value; text, a
// missing key or a null summary all give nullopt.
TEST(AssignmentDictTest, EstimatedMinutes) {
  struct Case {
    const char* name;
    Json summary;
    std::optional<long long> want;
  } cases[] = {
      {"cut to whole", Json{{"estimated_minutes", 47.9}}, 47},
      {"integer", Json{{"estimated_minutes", 45}}, 45},
      {"text", Json{{"estimated_minutes", "45"}}, std::nullopt},
      {"absent", Json::object(), std::nullopt},
      {"no summary", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    Assignment a;
    a.summary = c.summary;
    EXPECT_EQ(a.estimated_minutes(), c.want) << c.name;
  }
}

TEST(RecordDictTest, CourseAndBlockRoundTrip) {
  // A "current" value of 0 reads as false, and a row without a name is refused.
  Course c = Course::from_dict(Json{{"id", "canvas:1"}, {"source", "canvas"}, {"name", "Bio"}, {"current", 0}});
  EXPECT_FALSE(c.current);
  EXPECT_EQ(Course::from_dict(c.to_dict()).to_dict(), c.to_dict());
  EXPECT_THROW(Course::from_dict(Json{{"id", "x"}, {"source", "y"}}), std::invalid_argument);

  // The kind field, not set in this initialiser, defaults to "study".
  StudyBlock b{"b1", "demo:a1", "Read", "Bio", "2025-09-01T09:00:00-04:00", "2025-09-01T09:30:00-04:00", 30};
  EXPECT_EQ(b.kind, "study");
  EXPECT_EQ(StudyBlock::from_dict(b.to_dict()).to_dict(), b.to_dict());
}

}  // namespace
}  // namespace quillmere
