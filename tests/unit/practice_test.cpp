// Practice sets against a real fake engine: what goes to the model, what is
// kept of its reply, how an attempt is marked and how misses add up.
#include "quillmere/practice/practice.h"

#include <gtest/gtest.h>

#include <chrono>

#include "quillmere/study/study.h"
#include "tests/fakes/fake_ai.h"
#include "tests/support/test_support.h"

namespace quillmere {
namespace {
using quillmere::base::Json;
using quillmere::model::Assignment;
using testing::FakeAiServer;
using testing::LoggedRequest;

// When the sets and markings here are made.
const platform::TimePoint MADE = std::chrono::sys_days{std::chrono::year{2026} / 9 / 5} + std::chrono::hours{12};

// Returns the content of the first message with that role in a logged chat request, or an empty
// string if none has it.
std::string message(const LoggedRequest& r, const std::string& role) {
  for (const auto& m : r.body["messages"]) {
    if (m["role"] == role) return m["content"];
  }
  return "";
}

// The assignment whose course and description text the generation prompt must contain.
Assignment sample() {
  Assignment a;
  a.id = "demo:a1";
  a.source = "demo";
  a.course_name = "Chemistry";
  a.title = "Moles";
  a.description_text = "Convert grams to moles.";
  return a;
}

// Fills every field a cleaned problem keeps. The answer is "A-" plus the prompt, so a leaked
// answer can be found by searching the text.
Json problem(const std::string& id, const std::string& prompt, const std::string& concept_name = "ratios") {
  return Json{{"id", id},           {"prompt", prompt},      {"type", "numeric"}, {"answer", "A-" + prompt},
              {"solution", "S"},    {"hint", "H"},           {"concept", concept_name}, {"trap", "T"}};
}

// Calls study::reset_overrides on both sides of each test so no test starts or ends with overrides
// left set.
class PracticeTest : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    study::reset_overrides();
  }
  void TearDown() override {
    study::reset_overrides();
    DataFolderTest::TearDown();
  }
  // Points an LLM at the fake server with a 5-second timeout and reads stored settings from the
  // data folder. sleep is replaced by a no-op so any wait the client asks for returns at once.
  ai::LLM client() {
    ai::LLM c(ai_.base_url(), "key", "model-1", std::chrono::seconds(5));
    c.sleep = [](std::chrono::milliseconds) {};
    c.stored_settings = settings_store();
    return c;
  }
  FakeAiServer ai_;
};

// The count is clamped to 3..12, so 1 asks for 3 and 50 for 12. An unknown difficulty falls back
// to the same-difficulty aim. The focus is trimmed, and if it is blank after trimming it adds
// nothing.
TEST_F(PracticeTest, GenerationAsksForAClampedCountAtTheAimWithTheFocus) {
  struct Case {
    int count;
    std::string difficulty, focus, expected_count, expected_aim, expected_focus;
  } cases[] = {
      {1, "match", "", "3", "the same difficulty as the assignment", ""},
      {50, "harder", "  molar mass  ", "12", "a step harder than the assignment, the way an exam would push",
       "\n\nThe student wants to focus on: molar mass"},
      {5, "easier", "   ", "5", "a step easier than the assignment, to build confidence first", ""},
      {7, "whatever", "", "7", "the same difficulty as the assignment", ""},
  };
  for (const auto& c : cases) {
    // Each generate call consumes one queued reply, so a fresh one is queued per case.
    ai_.reply(R"({"topic": "moles", "problems": []})");
    auto llm = client();
    practice::generate(sample(), llm, c.count, c.difficulty, c.focus);
    const LoggedRequest call = ai_.chats().back();
    const std::string user = message(call, "user");
    const std::string task =
        "Write " + c.expected_count +
        " practice problems that drill the same skills this assignment is testing, at " + c.expected_aim +
        ". These must be YOUR OWN problems with your own numbers and scenarios - never the assignment's questions "
        "reworded. A student who works through these should find their own assignment straightforward. For each "
        "one, give the correct answer, the full worked method, a hint, and the specific mistake students usually "
        "make.";
    // The task, schema and assignment header open the user message, and the assignment's
    // description with any focus closes it.
    EXPECT_TRUE(user.starts_with(task + "\n\nSCHEMA:\n" + practice::GEN_SCHEMA() +
                                 "\n\n=== THE ASSIGNMENT (for its concepts only) ===\nCOURSE: Chemistry\n"))
        << c.count << ": " << user;
    EXPECT_TRUE(user.ends_with("Convert grams to moles." + c.expected_focus)) << c.count << ": " << user;
    // Generation runs at temperature 0.7 and sends no max_tokens.
    EXPECT_EQ(call.body["temperature"], 0.7) << c.count;
    EXPECT_FALSE(call.body.contains("max_tokens")) << c.count;
    EXPECT_EQ(message(call, "system"),
              study::VOICE + study::HONOR +
                  " You are writing practice material, so full worked solutions are expected here - they are for "
                  "problems you invented, not for the student's assignment. Reply with ONLY a JSON object matching "
                  "the schema.");
  }
}

TEST_F(PracticeTest, SchemasSpreadTheirListOfObjectsOverLines) {
  EXPECT_EQ(practice::MARK_SCHEMA(),
            "{\n"
            "  \"results\": [\n"
            "    {\n"
            "      \"id\": \"matches the problem id\",\n"
            "      \"correct\": true,\n"
            "      \"verdict\": \"one sentence: what they got right, or exactly where it went wrong\",\n"
            "      \"misconception\": \"if wrong: the faulty belief behind the error, named plainly. empty if "
            "correct.\",\n"
            "      \"fix\": \"if wrong: the concrete habit or check that prevents this mistake next time. empty if "
            "correct.\",\n"
            "      \"partial\": false\n"
            "    }\n"
            "  ],\n"
            "  \"overall\": \"two or three sentences to the student about the pattern across the whole set\",\n"
            "  \"study_next\": [\"the specific things to review, most important first\"]\n"
            "}");
  const std::string& gen = practice::GEN_SCHEMA();
  EXPECT_TRUE(gen.starts_with("{\n  \"topic\": \"the concept these problems drill, in a few words\",\n"
                              "  \"skills\": [\"the specific skills being practiced\"],\n  \"problems\": [\n    {\n"
                              "      \"id\": \"p1\",\n"))
      << gen;
  EXPECT_NE(gen.find("      \"choices\": [\"only for multiple_choice; omit otherwise\"],\n"), std::string::npos);
  EXPECT_TRUE(gen.ends_with("why it's tempting\"\n    }\n  ]\n}")) << gen;
}

// A missing or repeated id falls back to p plus the entry's place in the raw list, counted from 1,
// and to a -2 suffix if that is taken too: three at place 3 gets p3-2, five gets p5, seven gets
// p7. Non-objects and blank prompts are dropped. A multiple_choice with fewer than two choices
// becomes short_answer, and choices and skills are turned to text. Only the first five usable
// problems are kept.
TEST(PracticeClean, KeepsTheFirstUsableProblemsWithUniqueIds) {
  Json raw = {{"topic", "moles"},
              {"skills", Json::array({"grams to moles", 3})},
              {"problems", Json::array({
                               problem("p3", "one"),
                               "not an object",
                               problem("p3", "three"),  // taken, and so is "p3" for the third
                               problem("", "   "),      // no prompt
                               Json{{"prompt", "five"}, {"type", "multiple_choice"}, {"choices", {"only one"}}},
                               Json{{"id", "p1"}, {"prompt", "six"}, {"type", "multiple_choice"}, {"choices", {"a", 2}}},
                               problem("p1", "seven"),  // the schema's id copied
                               problem("x", "eight"),
                               problem("y", "nine"),
                           })}};
  Json set = practice::clean_set(raw, 5, MADE);
  EXPECT_EQ(set["topic"], "moles");
  EXPECT_EQ(set["skills"], Json::array({"grams to moles", "3"}));
  ASSERT_EQ(set["problems"].size(), 5u);
  struct Want {
    std::string id, prompt, type;
    Json choices;
  } want[] = {{"p3", "one", "numeric", Json::array()},
              {"p3-2", "three", "numeric", Json::array()},
              {"p5", "five", "short_answer", Json::array()},
              {"p1", "six", "multiple_choice", Json::array({"a", "2"})},
              {"p7", "seven", "numeric", Json::array()}};
  for (size_t i = 0; i < 5; ++i) {
    const Json& p = set["problems"][i];
    EXPECT_EQ(p["id"], want[i].id) << i;
    EXPECT_EQ(p["prompt"], want[i].prompt) << i;
    EXPECT_EQ(p["type"], want[i].type) << i;
    EXPECT_EQ(p["choices"], want[i].choices) << i;
    for (const char* k : {"answer", "solution", "hint", "concept", "trap"}) EXPECT_TRUE(p[k].is_string()) << i << k;
  }
  // generated_at is written with a UTC offset.
  EXPECT_TRUE(set["generated_at"].get<std::string>().ends_with("+00:00"));

  // The count is clamped here too, and a reply without problems keeps none.
  Json many = {{"problems", Json::array()}};
  for (int i = 0; i < 20; ++i) many["problems"].push_back(problem("", "q" + std::to_string(i)));
  // clean_set clamps the count as well: 50 keeps only 12 of 20.
  EXPECT_EQ(practice::clean_set(many, 50, MADE)["problems"].size(), 12u);
  EXPECT_EQ(practice::clean_set(Json{{"topic", "x"}}, 5, MADE)["problems"], Json::array());
  EXPECT_EQ(practice::clean_set(Json("nonsense"), 5, MADE)["skills"], Json::array());
}

// The student view keeps the id, prompt, type, choices, hint and concept, and drops answer,
// solution and trap.
TEST(PracticeStudentView, CarriesNoAnswerShapedField) {
  Json set = practice::clean_set(Json{{"topic", "t"}, {"problems", Json::array({problem("p1", "one")})}}, 3, MADE);
  Json view = practice::for_student(set);
  EXPECT_EQ(view["topic"], "t");
  ASSERT_EQ(view["problems"].size(), 1u);
  Json expected = {{"id", "p1"}, {"prompt", "one"}, {"type", "numeric"}, {"choices", Json::array()},
                   {"hint", "H"}, {"concept", "ratios"}};
  EXPECT_EQ(view["problems"][0], expected);
  // Searches the whole dump for the answer text, not just the known field names.
  EXPECT_EQ(view.dump().find("A-one"), std::string::npos);
}

Json eight_problems() {
  Json problems = Json::array();
  for (int i = 1; i <= 8; ++i) problems.push_back(problem("p" + std::to_string(i), "q" + std::to_string(i)));
  return Json{{"topic", "t"}, {"problems", problems}};
}

// Marking runs at temperature 0.3, and its system prompt has VOICE but not HONOR. Every problem is
// listed with answer, method and trap, and the student's answer is trimmed ("  4 " to "4") or
// shown as (left blank). One right out of two scores 50 percent, and an unanswered problem the
// reply skipped reads "Left blank.".
TEST_F(PracticeTest, MarkingSendsEveryProblemAndNoHonourRule) {
  Json set = {{"problems", Json::array({problem("p1", "2+2?"), problem("p2", "3+3?")})}};
  ai_.reply(R"({"results": [{"id": "p1", "correct": true, "verdict": "Right."}], "overall": "Good."})");
  auto llm = client();
  Json result = practice::mark(set, Json{{"p1", "  4 "}}, llm);
  const LoggedRequest call = ai_.chats().back();
  EXPECT_EQ(call.body["temperature"], 0.3);
  EXPECT_EQ(message(call, "system"),
            study::VOICE + " You are marking practice problems the app wrote, so discussing the answers here is "
                           "correct and expected. Reply with ONLY a JSON object matching the schema.");
  EXPECT_EQ(message(call, "user"),
            "Mark this practice attempt. Be accurate and be kind. Give credit for correct reasoning even when the "
            "final number is off, and say so via `partial`. For anything wrong, name the actual misconception - not "
            "'you made an arithmetic error' but what they believed that isn't true - and give one concrete habit "
            "that prevents it next time. A blank answer is wrong; say what they should have reached for. Never "
            "scold.\n\nSCHEMA:\n" +
                practice::MARK_SCHEMA() +
                "\n\n--- p1 ---\nPROBLEM: 2+2?\nCORRECT ANSWER: A-2+2?\nMETHOD: S\nCOMMON TRAP: T\n"
                "WHAT THE STUDENT WROTE: 4\n\n--- p2 ---\nPROBLEM: 3+3?\nCORRECT ANSWER: A-3+3?\nMETHOD: S\n"
                "COMMON TRAP: T\nWHAT THE STUDENT WROTE: (left blank)");
  EXPECT_EQ(result["score"], 1);
  EXPECT_EQ(result["total"], 2);
  EXPECT_EQ(result["pct"], 50);
  EXPECT_EQ(result["overall"], "Good.");
  EXPECT_EQ(result["study_next"], Json::array());
  EXPECT_EQ(result["results"][0]["your_answer"], "4");
  EXPECT_EQ(result["results"][1]["verdict"], "Left blank.");
}

// Only answered problems can be correct, and a correct one keeps no partial, misconception or fix.
// For a repeated id the later entry wins. An answered problem the reply skips is wrong with no
// verdict, and an unanswered one reads "Left blank." unless the model gave a verdict. One right of
// eight is 12.5 percent, which rounds to 12.
TEST(PracticeMark, TheModelsMarksMeetTheRules) {
  Json set = eight_problems();
  Json responses = {{"p1", "a"}, {"p2", "  "}, {"p3", "c"}, {"p4", "d"}, {"p5", "e"}, {"p7", "g"}};
  Json marking = {{"results",
                   Json::array({
                       {{"id", "p1"}, {"correct", true}, {"partial", true}, {"misconception", "x"}, {"fix", "y"}},
                       {{"id", "p2"}, {"correct", true}, {"verdict", ""}},  // blank but called correct
                       {{"id", "p3"}, {"correct", "yes"}, {"verdict", "first"}},
                       {{"id", "p3"}, {"correct", 0}, {"partial", 1}, {"verdict", "later wins"}, {"fix", "f"}},
                       "not an object",
                       {{"correct", true}},  // no id
                       {{"id", "p8"}, {"correct", false}, {"verdict", "Too vague."}},
                   })},
                  {"study_next", "not a list"}};
  Json result = practice::mark_result(set, responses, marking, MADE);
  struct Want {
    bool correct, partial;
    std::string verdict, misconception, fix;
  } want[] = {
      {true, false, "", "", ""},              // correct is never partial, and carries no misconception
      {false, false, "Left blank.", "", ""},  // blank stays wrong
      {false, true, "later wins", "", "f"},
      {false, false, "", "", ""},  // answered but not marked
      {false, false, "", "", ""},
      {false, false, "Left blank.", "", ""},  // absent answer
      {false, false, "", "", ""},
      {false, false, "Too vague.", "", ""},  // blank with the model's verdict keeps it
  };
  ASSERT_EQ(result["results"].size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    const Json& r = result["results"][i];
    EXPECT_EQ(r["id"], "p" + std::to_string(i + 1));
    EXPECT_EQ(r["correct"], want[i].correct) << i;
    EXPECT_EQ(r["partial"], want[i].partial) << i;
    EXPECT_EQ(r["verdict"], want[i].verdict) << i;
    EXPECT_EQ(r["misconception"], want[i].misconception) << i;
    EXPECT_EQ(r["fix"], want[i].fix) << i;
    EXPECT_EQ(r["correct_answer"], "A-q" + std::to_string(i + 1)) << i;
  }
  EXPECT_EQ(result["score"], 1);
  EXPECT_EQ(result["pct"], 12);  // 12.5 goes to the even neighbour
  EXPECT_EQ(result["study_next"], Json::array());

  // A reply that is not even an object marks everything wrong; an empty set scores 0.
  EXPECT_EQ(practice::mark_result(set, responses, Json("garbage"), MADE)["score"], 0);
  // An empty set has no problems to divide by and reports 0 percent.
  EXPECT_EQ(practice::mark_result(Json::object(), responses, Json::object(), MADE)["pct"], 0);
}

// Only JSON true or the text "true" counts as right, and false or "false" as a clear miss. Any
// other value counts as wrong and is flagged unmarked: it gets UNCLEAR_MARK as its note, a
// sentence appended to overall, and no weak spot.
TEST(PracticeMark, OnlyAClearTrueMarksAnAnswerRight) {
  struct Case {
    const char* name;
    Json correct;  // null: the model left `correct` out
    bool right;
    bool unmarked;
  } cases[] = {
      {"true", true, true, false},
      {"the text true", "true", true, false},
      {"false", false, false, false},
      {"the text false", "false", false, false},
      {"the text no", "no", false, true},
      {"the text 0", "0", false, true},
      {"the text incorrect", "incorrect", false, true},
      {"the text False", "False", false, true},
      {"the text yes", "yes", false, true},
      {"the number 1", 1, false, true},
      {"the number 0", 0, false, true},
      {"a list", Json::array({true}), false, true},
      {"left out", nullptr, false, true},
  };
  Json set = {{"problems", Json::array({problem("p1", "2+2?")})}};
  for (const auto& c : cases) {
    Json entry = {{"id", "p1"}, {"verdict", "Said so."}};
    if (!c.correct.is_null()) entry["correct"] = c.correct;
    Json result = practice::mark_result(set, Json{{"p1", "4"}}, Json{{"results", {entry}}, {"overall", "Done."}}, MADE);
    const Json& r = result["results"][0];
    EXPECT_EQ(r["correct"], c.right) << c.name;
    EXPECT_EQ(result["score"], c.right ? 1 : 0) << c.name;
    EXPECT_EQ(r["verdict"], "Said so.") << c.name;
    EXPECT_EQ(r.value("unmarked", false), c.unmarked) << c.name;
    EXPECT_EQ(r.value("note", ""), c.unmarked ? practice::UNCLEAR_MARK : "") << c.name;
    EXPECT_EQ(result["overall"], c.unmarked ? "Done.\n\nNot counted: the AI's marking of 1 answer wasn't clear."
                                            : "Done.")
        << c.name;
    // An unclear mark is no evidence of a misconception.
    EXPECT_EQ(practice::weak_spots(Json::array({result})).size(), c.right || c.unmarked ? 0u : 1u) << c.name;
  }
  // The strings "false" and "no" never make partial credit either.
  Json set2 = {{"problems", Json::array({problem("p1", "a"), problem("p2", "b"), problem("p3", "c")})}};
  // Partial credit follows the same rule: only "true" among these texts gives it.
  Json marking = {{"results",
                   {{{"id", "p1"}, {"correct", false}, {"partial", "false"}},
                    {{"id", "p2"}, {"correct", false}, {"partial", "no"}},
                    {{"id", "p3"}, {"correct", false}, {"partial", "true"}}}}};
  Json partial = practice::mark_result(set2, Json{{"p1", "x"}, {"p2", "y"}, {"p3", "z"}}, marking, MADE);
  EXPECT_EQ(partial["results"][0]["partial"], false);
  EXPECT_EQ(partial["results"][1]["partial"], false);
  EXPECT_EQ(partial["results"][2]["partial"], true);
}

// Each long field is cut at a word boundary to within its limit and then ends with CUT_NOTE.
// Choices are capped at LIST_ITEMS, and the 1000-character id is replaced by the position id p1.
TEST(PracticeClean, LongModelTextIsCut) {
  std::string words;
  while (words.size() < 200'000) words += "mole ";
  Json p = problem("p1", words);
  p["solution"] = words;
  p["hint"] = words;
  p["concept"] = words;
  p["id"] = std::string(1000, 'i');
  Json choices = Json::array();
  for (int i = 0; i < 200; ++i) choices.push_back(words.substr(0, 5000));
  p["type"] = "multiple_choice";
  p["choices"] = choices;
  Json set = practice::clean_set(Json{{"topic", words}, {"skills", Json::array({words})}, {"problems", {p}}}, 3, MADE);
  const Json& kept = set["problems"][0];
  struct Case {
    const char* name;
    std::string text;
    size_t most;
  } cases[] = {
      {"topic", set["topic"].get<std::string>(), practice::TOPIC_CHARS},
      {"skill", set["skills"][0].get<std::string>(), practice::TOPIC_CHARS},
      {"prompt", kept["prompt"].get<std::string>(), practice::PROBLEM_CHARS},
      {"choice", kept["choices"][0].get<std::string>(), practice::PROBLEM_CHARS},
      {"solution", kept["solution"].get<std::string>(), practice::SOLUTION_CHARS},
      {"hint", kept["hint"].get<std::string>(), practice::REMARK_CHARS},
      {"concept", kept["concept"].get<std::string>(), practice::TOPIC_CHARS},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.text.ends_with(study::CUT_NOTE)) << c.name;
    std::string cut = c.text.substr(0, c.text.size() - study::CUT_NOTE.size());
    EXPECT_LE(cut.size(), c.most) << c.name;
    // Ending in "mole" shows the cut fell between words and left no trailing space.
    EXPECT_TRUE(cut.ends_with("mole")) << c.name;
  }
  EXPECT_EQ(kept["choices"].size(), study::LIST_ITEMS);
  EXPECT_EQ(kept["id"], "p1");

  std::string long_verdict = words.substr(0, 50'000);
  Json marking = {{"results", {{{"id", "p1"}, {"correct", false}, {"verdict", long_verdict}, {"fix", long_verdict},
                                {"misconception", long_verdict}}}},
                  {"overall", long_verdict},
                  {"study_next", Json::array({long_verdict})}};
  Json result = practice::mark_result(set, Json{{"p1", "x"}}, marking, MADE);
  // Marking remarks are cut too, to REMARK_CHARS plus the note.
  for (const char* k : {"verdict", "fix", "misconception"})
    EXPECT_LE(result["results"][0][k].get<std::string>().size(), practice::REMARK_CHARS + study::CUT_NOTE.size())
        << k;
  EXPECT_LE(result["overall"].get<std::string>().size(), practice::REMARK_CHARS + study::CUT_NOTE.size());
  EXPECT_LE(result["study_next"][0].get<std::string>().size(), study::LIST_ITEM_CHARS + study::CUT_NOTE.size());
}

// True only when a problem id the set has holds an answer that is not blank; a number counts, null
// does not.
TEST(PracticeMark, OnlyAnswersToTheSetsOwnProblemsCount) {
  Json set = eight_problems();
  struct Case {
    const char* name;
    Json responses;
    bool answered;
  } cases[] = {
      {"nothing", Json::object(), false},
      {"blanks", Json{{"p1", "   "}, {"p2", ""}}, false},
      {"ids the set lacks", Json{{"zzz", "x"}}, false},
      {"null answer", Json{{"p1", nullptr}}, false},
      {"one real answer", Json{{"zzz", "x"}, {"p4", "42"}}, true},
      {"a number", Json{{"p2", 7}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(practice::has_answer(set, c.responses), c.answered) << c.name;
}

// Builds an attempt holding only the two fields weak_spots reads.
Json attempt(const std::string& marked_at, const Json& results) {
  return Json{{"marked_at", marked_at}, {"results", results}};
}
// Builds a wrong result with a concept and a fix.
Json miss(const std::string& concept_name, const std::string& fix = "") {
  return Json{{"correct", false}, {"concept", concept_name}, {"fix", fix}};
}

// Concepts and fixes are trimmed, and blank concepts are grouped as Uncategorized. Misses add up
// across attempts: ratios has 1 + 3 = 4, and the correct result is not counted. Repeated fixes
// appear once, and here only the first two distinct ones remain. last_seen is the latest
// marked_at, not the last attempt read, so Uncategorized shows 3 December although its 1 November
// miss comes later in the list.
TEST(PracticeWeakSpots, GroupsMissesByConceptMostMissedFirst) {
  Json attempts = Json::array({
      attempt("2026-12-01T10:00:00+00:00",
              Json::array({miss("ratios", "Write the units."), miss("units", "Cancel units."),
                           Json{{"correct", true}, {"concept", "ratios"}}})),
      attempt("2026-12-03T10:00:00+00:00",
              Json::array({miss(" ratios ", " Write the units. "), miss("", ""), miss("ratios", "Check the order."),
                           miss("ratios", "Third fix.")})),
      attempt("2026-11-01T10:00:00+00:00", Json::array({miss("   ")})),
  });
  Json spots = practice::weak_spots(attempts);
  ASSERT_EQ(spots.size(), 3u) << spots.dump();
  EXPECT_EQ(spots[0], (Json{{"concept", "ratios"},
                            {"misses", 4},
                            {"fixes", {"Write the units.", "Check the order."}},
                            {"last_seen", "2026-12-03T10:00:00+00:00"}}));
  // Ties go in text order.
  EXPECT_EQ(spots[1]["concept"], "Uncategorized");
  EXPECT_EQ(spots[1]["misses"], 2);
  EXPECT_EQ(spots[1]["fixes"], Json::array());
  EXPECT_EQ(spots[1]["last_seen"], "2026-12-03T10:00:00+00:00");
  EXPECT_EQ(spots[2]["concept"], "units");
  // The second argument caps how many concepts come back.
  EXPECT_EQ(practice::weak_spots(attempts, 1).size(), 1u);
  EXPECT_EQ(practice::weak_spots(Json::array()), Json::array());
}

}  // namespace
}  // namespace quillmere
