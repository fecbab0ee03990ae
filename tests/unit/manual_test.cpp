/*
 * Tests the manual grades path end to end. parse_pasted turns text copied from a grades page into
 * JSON holding items, weight groups and a skipped count. parse_pasted_percent reads the overall
 * grade the page states. items_to_course folds the parsed items into a course of groups. build_raw
 * normalises that course into the raw form that grades::compute turns into a snapshot. Most tests
 * are case tables whose results are flattened to short strings, and each failure is tagged with
 * its case name.
 */
#include "quillmere/grades/manual.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmere/grades/grades.h"

namespace quillmere::grades::manual {
using quillmere::base::Json;
namespace {

// title|category|score|points for each item, a null score written as "-".
std::vector<std::string> brief_items(const Json& parsed) {
  // Flattens each item so a case table can list expected items as one string each; an item without
  // a category shows as an empty field, as in "Quiz 1: Data basics||18.0|20.0".
  std::vector<std::string> out;
  for (const auto& it : parsed["items"]) {
    // Dumping the score through Json prints a whole score as "18.0", so the tables also pin that
    // scores come out as floating point; an ungraded row shows "-", which keeps it apart from a
    // real 0.0.
    std::string score = it["score"].is_null() ? "-" : Json(it["score"]).dump();
    out.push_back(it["title"].get<std::string>() + "|" + it["category"].get<std::string>() + "|" + score + "|" +
                  it["points_possible"].dump());
  }
  return out;
}

TEST(PasteTest, Parse) {
  // Some cases worth knowing: a blank line closes a block, so "Quiz 2\n\n17/20" leaves the score
  // titleless and counts it as skipped; "Chapter 3/4 review" reads 3/4 as a score because it
  // follows white space, while "Unit1/2" does not; a 141-character line is no title, but a
  // 130-character one is kept and cut to 120.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> items;
    // Expected value of parsed["skipped"], the count of score lines dropped as titleless or as
    // total rows.
    long long skipped;
  } cases[] = {
      {"block with its score restated",
       "Problem Set 3: Descriptive statistics\nHomework\nDue Sep 25 by 11:59pm\n18/20\nScore: 18 out of 20 points\n",
       {"Problem Set 3: Descriptive statistics|Homework|18.0|20.0"}, 0},
      {"one-line item whatever block was open",
       "Essay draft\nWriting\nQuiz 1: Data basics 18/20 Graded\n",
       {"Quiz 1: Data basics||18.0|20.0"}, 0},
      {"dash score is not graded", "Lab 4\n\u2013 / 20\n", {"Lab 4||-|20.0"}, 0},
      {"ascii dash score", "Lab 5\nLabs\n- /10\n", {"Lab 5|Labs|-|10.0"}, 0},
      {"score with no title is skipped", "Quiz 2\n\n17/20\n", {}, 1},
      {"total row is skipped", "\nTotal\n450/500\n", {}, 1},
      {"a new title after a score starts the next item", "Quiz A\n8/10\nQuiz B\n9/10\n",
       {"Quiz A||8.0|10.0", "Quiz B||9.0|10.0"}, 0},
      {"statuses stripped from a title", "Quiz 1 - Graded, Late\n7.5/10\n", {"Quiz 1||7.5|10.0"}, 0},
      {"the earliest status wins", "Lab Report not graded 15/20\n", {"Lab Report||15.0|20.0"}, 0},
      {"a status inside a word stays", "Ungraded practice 5/10\n", {"Ungraded practice||5.0|10.0"}, 0},
      {"a title that is all status stays whole", "Late, Missing\n5/10\n", {"Late, Missing||5.0|10.0"}, 0},
      {"total only as a whole word", "Totally Awesome Quiz 5/10\n", {"Totally Awesome Quiz||5.0|10.0"}, 0},
      {"unit glued to the total is no score", "Quiz 3\n18/20pts\n", {}, 0},
      {"score must follow white space", "Unit1/2 review\n", {}, 0},
      {"a fraction after white space is a score", "Chapter 3/4 review\n", {"Chapter review||3.0|4.0"}, 0},
      {"score with total 0 is passed over", "Bonus\n3/0\n", {}, 0},
      {"out of with any spacing", "Midterm\n41   Out  Of   50\n", {"Midterm||41.0|50.0"}, 0},
      {"no-break spaces and CRLF", "Essay\u00a0 2\r\nEnglish\r\n88\u00a0/\u00a0100\r\n", {"Essay 2|English|88.0|100.0"},
       0},
      {"long titles are not titles", std::string(141, 'x') + "\n5/10\n", {}, 1},
      {"title and category are cut", std::string(130, 'T') + " 5/10\n", {std::string(120, 'T') + "||5.0|10.0"}, 0},
      {"empty text", "", {}, 0},
  };
  for (const auto& c : cases) {
    Json parsed = parse_pasted(c.text);
    // Streaming the case name into the expectation lets a failure say which row of the table
    // broke.
    EXPECT_EQ(brief_items(parsed), c.items) << c.name;
    EXPECT_EQ(parsed["skipped"], c.skipped) << c.name;
  }
}

// title|category|score|points|flags for each item, flags "missing", "late" or both.
std::vector<std::string> items_with_flags(const Json& parsed) {
  // Same flattening as brief_items, with the flags field added so status handling can be checked.
  std::vector<std::string> out;
  for (const auto& it : parsed["items"]) {
    std::string score = it["score"].is_null() ? "-" : Json(it["score"]).dump();
    // value() with a false default treats an absent flag key as unflagged; an item with both flags
    // gives "missinglate", because the two words are joined with no separator.
    std::string flags = std::string(it.value("missing", false) ? "missing" : "") + (it.value("late", false) ? "late" : "");
    out.push_back(it["title"].get<std::string>() + "|" + it["category"].get<std::string>() + "|" + score + "|" +
                  it["points_possible"].dump() + "|" + flags);
  }
  return out;
}

// Whole grades pages as students copy them: each row's title line, then its
// group with the due text (and the score on that line or the next), the
// page's weights when it has them, and the grade it states.
TEST(PasteTest, GradesPages) {
  // Each case runs one whole page through parsing, percent reading and items_to_course, and checks
  // every stage.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> items;
    Json groups;  // parsed weight lines
    // Expected parse_pasted_percent result; nullopt when the page states no overall grade.
    std::optional<double> official;
    // Expected course["weighted"]; false both when the page has no weight lines and when its items
    // have no groups at all.
    bool weighted;
    Json course_groups;  // [name, weight, item count] each
  } cases[] = {
      {"weighted groups with the weights table before the stated total",
       "Grades for Maya Ortiz\nBiology 101\nArrange By\nDue Date\n"
       "Name\tDue\tSubmitted\tStatus\tScore\n"
       "Lab Report 1\nHomework\tSep 12 by 11:59pm\tSep 11 at 8:40pm\t\t18 / 20\n"
       "Lab Report 2\nHomework\tSep 19 by 11:59pm\t\tMISSING\t0 / 20\n"
       "Quiz 1\nQuizzes\tSep 22 by 10am\tSep 22 at 10:20am\tLATE\t8 / 10\n"
       "Midterm Exam\nExams\tOct 20 by 2pm\tOct 20 at 1:50pm\t\t85 / 100\n"
       "Final Exam\nExams\tDec 14 by 2pm\t\t\t- / 100\n"
       "Final Project\nHomework\tDec 18 by 11:59pm\t\t\t- / 100\n"
       "Homework\t\t\t45.00%\t18.00 / 40.00\nQuizzes\t\t\t80.00%\t8.00 / 10.00\n"
       "Exams\t\t\t85.00%\t85.00 / 100.00\nTotal\t\t\t80.4%\t111.00 / 150.00\n"
       "Assignments are weighted by group:\nGroup\tWeight\nHomework\t30%\nQuizzes\t20%\nExams\t50%\nTotal\t100%\n"
       "Total: 80.4%\n",
       {"Lab Report 1|Homework|18.0|20.0|", "Lab Report 2|Homework|0.0|20.0|missing", "Quiz 1|Quizzes|8.0|10.0|late",
        "Midterm Exam|Exams|85.0|100.0|", "Final Exam|Exams|-|100.0|", "Final Project|Homework|-|100.0|"},
       Json::parse(R"([{"name": "Homework", "weight": 30.0}, {"name": "Quizzes", "weight": 20.0},
                       {"name": "Exams", "weight": 50.0}])"),
       80.4, true, Json::parse(R"([["Homework", 30.0, 3], ["Quizzes", 20.0, 1], ["Exams", 50.0, 2]])")},
      {"weights first, rows led by their group and a due word",
       "Grades - Intro to Psychology\nQuizzes 40% of final grade\nEssays 60% of final grade\n"
       "Grade Item\tPoints\tGrade\n"
       "Reading Quiz 1\nQuizzes\tDue Jan 20\tLATE\t7 / 10\n"
       "Reading Quiz 2\nQuizzes\tDue Jan 27\t- / 10\n"
       "Essay 1\nEssays\tDue Feb 3\t45 / 50\n"
       "Final Grade\n84.5 %\n",
       {"Reading Quiz 1|Quizzes|7.0|10.0|late", "Reading Quiz 2|Quizzes|-|10.0|", "Essay 1|Essays|45.0|50.0|"},
       Json::parse(R"([{"name": "Quizzes", "weight": 40.0}, {"name": "Essays", "weight": 60.0}])"), 84.5, true,
       Json::parse(R"([["Quizzes", 40.0, 2], ["Essays", 60.0, 1]])")},
      {"no weights, statuses on lines of their own, scores under the row",
       "Course Grades for Chemistry 110\nAssignment\nStatus\nScore\n"
       "Problem Set 1\nProblem Sets Due Sept. 4\nTurned in late\n9.5 / 10\n"
       "Problem Set 2\nProblem Sets Due Sept. 11\nMissing\n- / 10\n"
       "Unit Test 1\nTests Due October 2\n41 out of 50\n"
       "Current grade: 87%\n",
       {"Problem Set 1|Problem Sets|9.5|10.0|late", "Problem Set 2|Problem Sets|-|10.0|missing",
        "Unit Test 1|Tests|41.0|50.0|"},
       Json::array(), 87.0, false, Json::parse(R"([["Problem Sets", 0.0, 2], ["Tests", 0.0, 1]])")},
      {"only dates under the titles, no groups",
       "Essay 1\nOct 3 at 5pm\n45/50\nEssay 2\nOct 10 at 5pm LATE\n40/50\n",
       {"Essay 1||45.0|50.0|", "Essay 2||40.0|50.0|late"}, Json::array(), std::nullopt, false,
       Json::parse(R"([["Assignments", 100.0, 2]])")},
  };
  for (const auto& c : cases) {
    Json parsed = parse_pasted(c.text);
    EXPECT_EQ(items_with_flags(parsed), c.items) << c.name;
    EXPECT_EQ(parsed["groups"], c.groups) << c.name;
    // The weights table's rows on these pages are expected to add nothing to skipped.
    EXPECT_EQ(parsed["skipped"], 0) << c.name;
    auto official = parse_pasted_percent(c.text);
    EXPECT_EQ(official, c.official) << c.name;
    // The stated percent is passed into items_to_course as the official score, in the same way the
    // snapshot tests do.
    Json course = items_to_course("Class", parsed, std::nullopt, "manual:paste", official);
    EXPECT_EQ(course["weighted"], c.weighted) << c.name;
    Json groups = Json::array();
    // Each group is reduced to [name, weight, item count], so the case tables can state group
    // layout compactly, e.g. ["Exams", 50.0, 2].
    for (const auto& g : course["groups"]) groups.push_back(Json::array({g["name"], g["weight"], g["items"].size()}));
    EXPECT_EQ(groups, c.course_groups) << c.name;
  }
}

// The stated total wins, ungraded rows are still to come and flagged rows are
// listed: the class reads as the page does.
TEST(ManualCourseTest, WeightedPageToSnapshot) {
  // The page combines a LATE quiz, a graded midterm and a MISSING final with no score, then a
  // weights table that ends with a stated "Total: 80.4%".
  const char* page =
      "Quiz 1\nQuizzes\tSep 22 by 10am\tLATE\t8 / 10\n"
      "Midterm Exam\nExams\tOct 20 by 2pm\t\t85 / 100\n"
      "Final Exam\nExams\tDec 14 by 2pm\tMISSING\t- / 100\n"
      "Group\tWeight\nQuizzes\t40%\nExams\t60%\nTotal\t100%\nTotal: 80.4%\n";
  Json course = items_to_course("Bio", parse_pasted(page), std::nullopt, "manual:1", parse_pasted_percent(page));
  // The compute date is fixed so that the results do not depend on the day the test runs.
  Json snapshot = grades::compute(build_raw(course), std::chrono::sys_days{std::chrono::year{2026} / 9 / 1});
  // The snapshot's score is the stated 80.4 rather than the 83.0 computed from the items.
  EXPECT_EQ(snapshot["score"], 80.4);
  // 40 x 80% + 60 x 85% over 100.
  EXPECT_EQ(snapshot["computed_score"], 83.0);
  // The Final Exam, scored "- / 100", still counts as remaining even though it is flagged MISSING.
  EXPECT_EQ(snapshot["remaining_count"], 1);
  ASSERT_EQ(snapshot["missing"].size(), 1u);
  EXPECT_EQ(snapshot["missing"][0]["title"], "Final Exam");
  ASSERT_EQ(snapshot["late"].size(), 1u);
  EXPECT_EQ(snapshot["late"][0]["title"], "Quiz 1");
}

// Checks where status words become the missing or late flags, and where they stay part of a title
// or group name.
TEST(PasteTest, Flags) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> items;
  } cases[] = {
      {"a status under a one-line item is that item's", "Quiz 1 18/20\nLATE\nQuiz 2 9/10\n",
       {"Quiz 1||18.0|20.0|late", "Quiz 2||9.0|10.0|"}},
      {"a status tail of a one-line item", "Quiz 3 - Missing 0/10\n", {"Quiz 3||0.0|10.0|missing"}},
      {"a status word inside a title is no flag", "Late Night Reading Response\nReadings\n5/5\n",
       {"Late Night Reading Response|Readings|5.0|5.0|"}},
      {"a status line before the score", "Lab 2\nLabs\nMissing\n0 / 10\n", {"Lab 2|Labs|0.0|10.0|missing"}},
      {"a group named like a status is not read as one", "HW 1\nLate Work Sep 3\n5/10\n",
       {"HW 1|Late Work|5.0|10.0|"}},
  };
  // Each case only compares flattened items, because flags are the sole concern here.
  for (const auto& c : cases) EXPECT_EQ(items_with_flags(parse_pasted(c.text)), c.items) << c.name;
}

// Weight lines come in several shapes, "Name N%", "Name: N% of final grade" and "Name - N % of
// grade"; "Total 100%" is not kept as a group.
TEST(PasteTest, GroupLines) {
  Json parsed = parse_pasted(
      "Homework 25%\nExams: 40% of final grade\nQuizzes - 15 % of grade\nTotal 100%\nLab Work 18/20 10%\n"
      "Unit 2 10%\nHw 5%\n");
  // The groups keep the order in which they appear and their names as written, such as "Hw".
  EXPECT_EQ(parsed["groups"], Json::parse(R"([{"name": "Homework", "weight": 25.0}, {"name": "Exams", "weight": 40.0},
      {"name": "Quizzes", "weight": 15.0}, {"name": "Unit 2", "weight": 10.0}, {"name": "Hw", "weight": 5.0}])"));
  // The line with a score in it is an item, not a group.
  EXPECT_EQ(brief_items(parsed), std::vector<std::string>{"Lab Work 10%||18.0|20.0"});
}

// parse_pasted stops collecting items at a cap: 300 by default, or the value given as its second
// argument.
TEST(PasteTest, StopsAtTheItemLimit) {
  struct Case {
    const char* name;
    std::string unit;
  } cases[] = {
      {"one-line items", "Quiz 18/20\n"},
      {"blocks", "Quiz\nQuizzes\n18/20\n\n"},
  };
  for (const auto& c : cases) {
    std::string text;
    // 400 copies of a unit go past the default cap of 300, so the count shows the cap and not the
    // input size.
    for (int i = 0; i < 400; ++i) text += c.unit;
    EXPECT_EQ(parse_pasted(text)["items"].size(), 300u) << c.name;
    EXPECT_EQ(parse_pasted(text, 7)["items"].size(), 7u) << c.name;
  }
}

// parse_pasted_percent needs a total word such as Total, Overall or Current/Final grade, then
// reads the first percentage on that line or on one of the next two lines.
TEST(PasteTest, OverallPercent) {
  // A value above 150 moves the search to the following lines, and a total row equal to the sum of
  // the weight rows above it is not taken as a grade.
  struct Case {
    const char* name;
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"on a later line past a blank one", "Current grade\n\n91.4%\n", 91.4},
      {"out of range passes to the next lines", "Total 180%\n95 %\n", 95.0},
      {"out of range and nothing after", "Total 180%\n", std::nullopt},
      {"150 is in range", "Overall: 150%\n", 150.0},
      {"a bare number", "Final Grade\n87.5\n", 87.5},
      {"only two lines are probed", "Total\n\n\n90%\n", std::nullopt},
      {"without total words there is nothing", "Quiz average 90%\n", std::nullopt},
      {"first percentage of a line only", "Weighted total 200% 90%\nA\n", std::nullopt},
      {"percentage glued to a word is no value", "Total x90%\n", std::nullopt},
      {"a weights table's total row is no grade", "Homework 30%\nExams 70%\nTotal 100%\n", std::nullopt},
      {"the stated total after a weights table", "Homework\t30%\nExams\t70%\nTotal\t100%\nTotal: 80.4%\n", 80.4},
      {"weight rows are not probed", "Final grade breakdown\nHomework 30%\nExams 70%\n", std::nullopt},
      {"a total that is not the sum of the rows above is a grade", "Homework 30%\nExams 70%\nTotal 91%\n", 91.0},
      {"a total row alone is a grade", "Total 100%\n", 100.0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pasted_percent(c.text), c.want) << c.name;
}

TEST(PasteTest, ItemsToCourse) {
  // The blank line between the two blocks closes the HW 1 block before Midterm starts.
  const std::string two_categories = "HW 1\nHomework\n9/10\n\nMidterm\nExams\n80/100\n";
  struct Case {
    // In these cases a category lacking a weight makes the whole course fall back to points with
    // all weights 0; weight names match categories without regard to case, and given weights are
    // trimmed before matching.
    const char* name;
    std::string text;
    std::optional<Json> weights;
    bool weighted;
    Json groups;  // [name, weight, item count] each
  } cases[] = {
      {"every category weighted", two_categories + "Homework 25%\nexams 40%\n", std::nullopt, true,
       Json::parse(R"([["Homework", 25.0, 1], ["Exams", 40.0, 1]])")},
      {"a category without weight falls back to points", two_categories + "Homework 25%\n", std::nullopt, false,
       Json::parse(R"([["Homework", 0.0, 1], ["Exams", 0.0, 1]])")},
      {"given weights win", two_categories + "Homework 25%\n",
       Json::parse(R"([{"name": " HOMEWORK ", "weight": 30}, {"name": "Exams", "weight": 70}])"), true,
       Json::parse(R"([["Homework", 30.0, 1], ["Exams", 70.0, 1]])")},
      {"uncategorised items join Other", "Quiz 1 9/10\nHW 1\nHomework\n9/10\n", std::nullopt, false,
       Json::parse(R"([["Other", 0.0, 1], ["Homework", 0.0, 1]])")},
      {"no categories at all", "Quiz 1 9/10\nQuiz 2 8/10\nHomework 25%\n", std::nullopt, false,
       Json::parse(R"([["Assignments", 100.0, 2]])")},
  };
  for (const auto& c : cases) {
    // Called without an id, a course gets "manual:paste", which the loop checks for every case.
    Json course = items_to_course("Stats", parse_pasted(c.text), c.weights);
    EXPECT_EQ(course["weighted"], c.weighted) << c.name;
    Json groups = Json::array();
    for (const auto& g : course["groups"]) groups.push_back(Json::array({g["name"], g["weight"], g["items"].size()}));
    EXPECT_EQ(groups, c.groups) << c.name;
    EXPECT_EQ(course["id"], "manual:paste") << c.name;
  }
  // An empty course name becomes "Class", while the given id and official score are kept as
  // passed.
  Json named = items_to_course("", parse_pasted("Quiz 9/10"), std::nullopt, "manual:1234abcd", 91.4);
  EXPECT_EQ(named["name"], "Class");
  EXPECT_EQ(named["id"], "manual:1234abcd");
  EXPECT_EQ(named["official_score"], 91.4);
}

// build_raw trims group names and item titles but not the course name; it converts numeric strings
// for weight, drop_lowest and points_possible, yet keeps the score "8" as text.
TEST(ManualCourseTest, BuildRaw) {
  // Items whose points are 0, blank or absent are dropped; an item without an id gets one from its
  // group and item positions, such as "0-0", while "kept-id" is kept as given; a missing title
  // becomes "Item", and a group without a name becomes "Assignments".
  Json raw = build_raw(Json::parse(R"({
      "id": "manual:abc", "name": "  Physics ", "weighted": true, "official_score": 90, "official_letter": "A-",
      "groups": [
        {"name": " Labs ", "weight": "30", "drop_lowest": "1", "items": [
          {"title": " Lab 1 ", "score": "8", "points_possible": "10", "late": true},
          {"title": "No points", "score": 5, "points_possible": 0},
          {"title": "Blank points", "score": 5, "points_possible": ""},
          {"title": "Absent points", "score": 5},
          {"id": "kept-id", "score": null, "points_possible": 20, "due_at": "2026-05-01T00:00:00Z"}]},
        {"items": []}]})"));
  // The official score and letter move under "official" as current_score and current_grade.
  EXPECT_EQ(raw, Json::parse(R"({
      "course_id": "manual:abc", "source": "manual", "course_name": "  Physics ", "course_code": "", "url": "",
      "weighted": true,
      "groups": [
        {"id": "0", "name": "Labs", "weight": 30.0, "drop_lowest": 1, "drop_highest": 0, "never_drop": [], "items": [
          {"id": "0-0", "title": "Lab 1", "score": "8", "points_possible": 10.0, "due_at": null,
           "missing": false, "late": true, "excused": false, "url": ""},
          {"id": "kept-id", "title": "Item", "score": null, "points_possible": 20.0,
           "due_at": "2026-05-01T00:00:00Z", "missing": false, "late": false, "excused": false, "url": ""}]},
        {"id": "1", "name": "Assignments", "weight": 0.0, "drop_lowest": 0, "drop_highest": 0, "never_drop": [],
         "items": []}],
      "official": {"current_score": 90, "current_grade": "A-"}})"));
}

// Missing fields take defaults: course_id "manual:0", course_name "Class" and an empty official
// object.
TEST(ManualCourseTest, BuildRawWeightsAndFailures) {
  // Marked weighted, but no weight above 0: straight points.
  Json points = build_raw(Json::parse(R"({"weighted": true, "groups": [{"weight": 0, "items": []}]})"));
  EXPECT_EQ(points["weighted"], false);
  EXPECT_EQ(points["course_id"], "manual:0");
  EXPECT_EQ(points["course_name"], "Class");
  EXPECT_EQ(points["official"], Json::object());

  // Each document here must make build_raw throw GradeDataError: text that is not a number for
  // points, weight or drop_lowest, a group that is not an object, and a document that is not an
  // object.
  const char* bad[] = {
      R"({"groups": [{"items": [{"points_possible": "ten"}]}]})",
      R"({"groups": [{"weight": "heavy", "items": []}]})",
      R"({"groups": [{"drop_lowest": "one", "items": []}]})",
      R"({"groups": ["Labs"]})",
      R"("not a class")",
  };
  for (const char* doc : bad) EXPECT_THROW(build_raw(Json::parse(doc)), grades::GradeDataError) << doc;
}

// Weight lines come before the blocks; the closing "Total\n88/140" row is dropped and shows up in
// skipped.
TEST(ManualCourseTest, PasteToSnapshot) {
  const char* page =
      "Homework 25%\nExams 75%\n\n"
      "HW 1\nHomework\n18/20\n\n"
      "HW 2\nHomework\n- / 20\n\n"
      "Midterm\nExams\nScore: 70 out of 100\n\n"
      "Total\n88/140\n";
  Json parsed = parse_pasted(page);
  EXPECT_EQ(parsed["skipped"], 1);
  Json snapshot = grades::compute(build_raw(items_to_course("Bio", parsed, std::nullopt, "manual:1", std::nullopt)),
                                  std::chrono::sys_days{std::chrono::year{2026} / 9 / 1});
  // 25 x 90% + 75 x 70% over 100.
  EXPECT_EQ(snapshot["computed_score"], 75.0);
  // HW 2, scored "- / 20", is the one item still to come.
  EXPECT_EQ(snapshot["remaining_count"], 1);
  // HW 2, the only ungraded item, comes first in the impact list.
  EXPECT_EQ(snapshot["impact"][0]["title"], "HW 2");
  EXPECT_EQ(snapshot["source"], "manual");
}

}  // namespace
}  // namespace quillmere::grades::manual
