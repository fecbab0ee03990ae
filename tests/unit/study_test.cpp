// The study engine against a real fake engine: what it sends, what it keeps.
#include "quillmere/study/study.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "quillmere/base/text.h"
#include "quillmere/platform/clock.h"
#include "quillmere/settings/settings.h"
#include "tests/fakes/fake_ai.h"
#include "tests/support/test_support.h"

namespace quillmere {
namespace {
using quillmere::base::count_chars;
using quillmere::base::Json;
using quillmere::model::Assignment;

using namespace std::chrono;
using testing::FakeAiServer;
using testing::FakeReply;
using testing::LoggedRequest;

// Canned replies the fake engine returns; the pack test compares the merged pack straight against
// entries of NOTES and DRILLS.
const Json SUMMARY = {{"tldr", "Read it."}, {"kind", "reading"}, {"estimated_minutes", 45}, {"difficulty", "easy"}};
const Json NOTES = {{"notes", "# Notes"},
                    {"key_terms", Json::array({{{"term", "t"}, {"definition", "d"}}})},
                    {"one_page_review", "Review."},
                    {"likely_exam_focus", Json::array({"focus"})}};
const Json DRILLS = {{"flashcards", Json::array({{{"q", "front"}, {"a", "back"}}})},
                     {"practice_questions", Json::array({{{"q", "Why?"}, {"a", "Because."}, {"type", "essay"}}})}};

// Returns the content of the first message whose role is user, or a static empty string when there
// is none, so callers can search it without checking first; get_ref throws if that content is not
// a string.
const std::string& user_text(const LoggedRequest& r) {
  static const std::string none;
  for (const auto& m : r.body["messages"]) {
    if (m["role"] == "user") return m["content"].get_ref<const std::string&>();
  }
  return none;
}
// Assumes the system prompt is the first message of the request.
std::string system_text(const LoggedRequest& r) { return r.body["messages"][0]["content"]; }

// Answers each call by the schema key its prompt carries, whatever the order.
void route_by_schema(FakeAiServer& ai, FakeReply drills = FakeReply::json(FakeAiServer::completion(DRILLS.dump()))) {
  // Markers are tried in order, flashcards, then notes, then tldr, so a prompt naming several
  // still gets one answer; a prompt with none, such as the tutor's, gets the padded text with an
  // em dash that the ask test expects back as "An answer - plain.".
  ai.on("POST", "/v1/chat/completions", [drills](const LoggedRequest& r) {
    const std::string& u = user_text(r);
    if (u.find("\"flashcards\"") != std::string::npos) return drills;
    if (u.find("\"notes\"") != std::string::npos) return FakeReply::json(FakeAiServer::completion(NOTES.dump()));
    if (u.find("\"tldr\"") != std::string::npos) return FakeReply::json(FakeAiServer::completion(SUMMARY.dump()));
    return FakeReply::json(FakeAiServer::completion("  An answer \u2014 plain.  "));
  });
}

// No due date, points, submission type or description are set, which is why the expected summary
// prompt reads "no due date listed", "not listed" and "(no description given)".
Assignment sample() {
  Assignment a;
  a.id = "demo:a1";
  a.source = "demo";
  a.course_name = "Biology";
  a.title = "Cell membranes";
  a.kind = "reading";
  return a;
}

class StudyTest : public testing::DataFolderTest {
 protected:
  // Overrides are cleared on both sides of every test, so a prompt map fetched by the refresh test
  // cannot change the prompts another test expects.
  void SetUp() override {
    DataFolderTest::SetUp();
    study::reset_overrides();
  }
  void TearDown() override {
    study::reset_overrides();
    DataFolderTest::TearDown();
  }
  // The budget is handed to the LLM client; sleep is replaced so any wait it asks for returns at
  // once, and stored_settings points at this test's data folder, which the training-policy check
  // reads.
  ai::LLM client(long long budget = 24000) {
    ai::LLM c(ai_.base_url(), "key", "model-1", seconds(5), budget);
    c.sleep = [](milliseconds) {};
    c.stored_settings = settings_store();
    return c;
  }
  // Set before the fake's thread starts, and put back after it stops.
  testing::ScopedTimeZone zone_{"America/New_York"};
  // Members are built in declaration order and destroyed in reverse, which is what puts the time
  // zone in place before this server starts and keeps it until the server is gone.
  FakeAiServer ai_;
};

// Both prompts are compared character for character, so any wording change to the voice, the
// honour rule, a task or a schema must be copied here.
TEST_F(StudyTest, SummarySendsTheVoiceHonourRuleSchemaAndMaterialExactly) {
  route_by_schema(ai_);
  auto c = client();
  Json s = study::summarize(sample(), c);
  EXPECT_EQ(s["tldr"], "Read it.");

  auto calls = ai_.chats();
  // Exactly one call means a well-formed reply is accepted without a follow-up.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(system_text(calls[0]),
            "You are Quillmere, a sharp friend who's already done the reading. Talk like a person, not a syllabus: "
            "second person ('you'), short sentences, concrete, zero filler. Never invent requirements that aren't in "
            "the material - if something is unclear, say so.\n\nPunctuation: never use em dashes or en dashes. Use a "
            "comma, a full stop, or a plain hyphen instead.\n\nHARD RULE, no exceptions: never write anything the "
            "student could submit as their own work. Do not answer, solve, or draft the questions on their actual "
            "assignment, quiz, or exam - not even partially, not even if asked directly, not even 'just to check'. "
            "If the student asks you to do their assignment, say plainly that you won't, and offer to teach the "
            "concept or build them practice problems instead. Teaching the method, explaining a concept, and writing "
            "practice problems that are NOT on their assignment are all encouraged. Reply with ONLY a JSON object "
            "matching the schema.");
  // The user prompt is the task, then the SCHEMA block, then the header that _header builds and
  // the instructions, in that order.
  const std::string expected_user =
      "Explain this assignment to me like a human. Base the time estimate on the actual scope (pages to read, words "
      "to write, number of problems). Be realistic, not optimistic.\n\nSCHEMA:\n{\n"
      "  \"tldr\": \"one or two plain sentences: what this actually is and what you hand in\",\n"
      "  \"kind\": \"one of: reading, essay, problem_set, quiz, discussion, project, presentation, other\",\n"
      "  \"what_to_do\": [\"step 1\", \"step 2\", \"...\"],\n"
      "  \"deliverable\": \"exactly what gets submitted (format, length, where)\",\n"
      "  \"estimated_minutes\": 90,\n"
      "  \"difficulty\": \"easy | medium | hard\",\n"
      "  \"difficulty_why\": \"one sentence on why\",\n"
      "  \"watch_out\": [\"gotchas, hidden requirements, rubric items, easy-to-miss details\"],\n"
      "  \"materials_needed\": [\"files, readings, datasets, tools you need open\"],\n"
      "  \"start_by\": \"the single best first move to get unstuck\"\n}\n\n=== ASSIGNMENT ===\n"
      "COURSE: Biology\nASSIGNMENT: Cell membranes\nDUE: no due date listed\nPOINTS: not listed\n"
      "SUBMISSION TYPE: not listed\n\nINSTRUCTIONS FROM THE PROFESSOR:\n(no description given)";
  EXPECT_EQ(user_text(calls[0]), expected_user);
}

TEST_F(StudyTest, OtherSchemasKeepTheirLayout) {
  // The schemas are compared whole because their layout is part of the prompt the model sees.
  EXPECT_EQ(study::NOTES_SCHEMA(),
            "{\n  \"notes\": \"markdown study notes: headings + bullets, the way a strong student would take them. "
            "Cover every major idea in the material.\",\n"
            "  \"key_terms\": [{\"term\": \"...\", \"definition\": \"plain-English definition\"}],\n"
            "  \"one_page_review\": \"the 8-12 sentences you'd want to reread the night before\",\n"
            "  \"likely_exam_focus\": [\"topics most likely to be tested and why\"]\n}");
  EXPECT_EQ(study::DRILL_SCHEMA(),
            "{\n  \"flashcards\": [{\"q\": \"front\", \"a\": \"back\"}],\n"
            "  \"practice_questions\": [{\"q\": \"question a professor would actually ask\", \"a\": \"model answer\", "
            "\"type\": \"short_answer | multiple_choice | essay\"}]\n}");
}

TEST_F(StudyTest, EachCallHasItsTemperatureTokenLimitAndBudget) {
  route_by_schema(ai_);
  auto c = client(30000);
  Assignment a = sample();
  a.description_text = "Read chapter 3.";
  // 40000 characters is more than any of the budgets below, so the material is always clipped and
  // its length shows which budget was used.
  a.content_text = std::string(40000, 'm');
  study::summarize(a, c);
  study::study_notes(a, c);
  study::study_drills(a, c);
  study::ask(a, "What is osmosis?", Json::array(), c);
  // With a 30000 client, summary and notes use the full budget while drills and ask get less;
  // ask's 24000 here and its 8000 for a 10000 client in the ask test are both four fifths of the
  // client's budget.
  struct Case {
    const char* name;
    double temperature;
    Json max_tokens;
    const char* marker;
    long long budget;
  } cases[] = {
      {"summary", 0.2, nullptr, "\"tldr\"", 30000},
      {"notes", 0.2, 2000, "\"notes\"", 30000},
      {"drills", 0.2, 1600, "\"flashcards\"", 14000},
      {"ask", 0.4, nullptr, "", 24000},
  };
  // The four calls above ran one after another, so chats()[i] matches cases[i].
  auto calls = ai_.chats();
  ASSERT_EQ(calls.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const auto& c2 = cases[i];
    const Json& body = calls[i].body;
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), c2.temperature) << c2.name;
    // A missing max_tokens is compared as a null Json, so the summary and ask rows assert that the
    // field is absent, not merely different.
    EXPECT_EQ(body.contains("max_tokens") ? body["max_tokens"] : Json(), c2.max_tokens) << c2.name;
    // The ask row has an empty marker because the tutor prompt carries no schema.
    if (*c2.marker) {
      EXPECT_NE(user_text(calls[i]).find(c2.marker), std::string::npos) << c2.name;
    }
    // The material's length shows the budget it was built with.
    std::string expected = study::_context(a, c, c2.budget);
    // The tutor puts the material at the end of its system prompt; the other three put it at the
    // end of the user prompt.
    std::string sent = i == 3 ? system_text(calls[i]) : user_text(calls[i]);
    EXPECT_TRUE(sent.ends_with(expected)) << c2.name;
  }
}

// With a 24000 budget and a 300-character header, the material's room is 24000 - 300 -
// instructions - 200. Room 21500 comes from 2000 instructions, 23400 leaves room 100 and 22999
// leaves 501. Material is added only when its room is above 500. Instructions are clipped to 24000
// - 300 - 200 = 23500.
TEST_F(StudyTest, MaterialFitsTheBudget) {
  auto c = client(24000);
  Assignment a = sample();
  a.content_text = std::string(30000, 'm');
  // Pad the course name so the header is exactly 300 characters.
  a.course_name += std::string(300 - count_chars(study::_header(a, c.clock->now())), 'c');
  ASSERT_EQ(count_chars(study::_header(a, c.clock->now())), 300u);
  const std::string marker = "\n\nATTACHED / LINKED MATERIAL:\n";
  struct Case {
    const char* name;
    size_t description;
    long long material;  // -1: none added
    size_t instructions;
  } cases[] = {
      {"room for the material", 2000, 21500, 2000},
      {"room 100 is not above 500", 23400, -1, 23400},
      {"room 501 is", 22999, 501, 22999},
      // Instructions alone over the budget are clipped to what it leaves.
      {"instructions too long", 40000, -1, 23500},
  };
  for (const auto& k : cases) {
    a.description_text = std::string(k.description, 'd');
    std::string text = study::_context(a, c);
    // When no material section is present, at is npos and the instructions run to the end of the
    // text.
    size_t at = text.find(marker);
    if (k.material < 0) {
      EXPECT_EQ(at, std::string::npos) << k.name;
    } else {
      ASSERT_NE(at, std::string::npos) << k.name;
      // The material sent is the content clipped to exactly the room computed for that row.
      EXPECT_EQ(text.substr(at + marker.size()), ai::clip(a.content_text, k.material)) << k.name;
    }
    std::string instructions_head = "INSTRUCTIONS FROM THE PROFESSOR:\n";
    size_t from = text.find(instructions_head) + instructions_head.size();
    std::string instructions = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
    // Instructions longer than their limit are expected clipped; shorter ones must appear whole.
    std::string expected = k.description > k.instructions ? ai::clip(a.description_text, k.instructions)
                                                          : a.description_text;
    EXPECT_EQ(instructions, expected) << k.name;
  }
}

TEST_F(StudyTest, HeaderListsWhatTheAssignmentHas) {
  // Noon UTC on Sep 2 against a due time early on Sep 6 UTC is 3 days and 13.5 hours ahead, shown
  // as "in 3 days".
  const platform::TimePoint now = sys_days(year(2026) / 9 / 2) + hours(12);
  Assignment a = sample();
  a.points = 25;
  a.submission_types = {"online_upload", "online_text_entry"};
  a.allowed_extensions = {"pdf", "docx"};
  // The expected text shows the rubric rules. The first of the top-scoring ratings is named
  // (Strong, not Also top). A criterion without points shows only its name. A rating without
  // points is still named. Only the first eight of the ten links are listed.
  a.rubric = Json::array(
      {{{"criterion", "Thesis"},
        {"points", 10},
        {"description", "Clear claim"},
        {"ratings", Json::array({{{"label", "Weak"}, {"points", 2}},
                                 {{"label", "Strong"}, {"points", 10}},
                                 {{"label", "Also top"}, {"points", 10}}})}},
       {{"criterion", "Style"}, {"ratings", Json::array({{{"label", ""}, {"points", 5}}})}},
       {{"criterion", "Sources"}, {"points", 2.5}, {"ratings", Json::array({{{"label", "Any"}}})}}});
  a.attachments = {{"notes.pdf", "u1", "", 0, ""}, {"lab.docx", "u2", "", 0, ""}};
  for (int i = 1; i <= 10; ++i) a.links.push_back("https://x.test/" + std::to_string(i));
  a.due_at = "2026-09-06T01:30:00Z";  // Sat Sep 5, 9:30 PM in New York
  EXPECT_EQ(study::_header(a, now),
            "COURSE: Biology\nASSIGNMENT: Cell membranes\nDUE: Sat Sep 5 at 9:30 PM (in 3 days)\nPOINTS: 25\n"
            "SUBMISSION TYPE: online_upload, online_text_entry\nFILE TYPES ACCEPTED: pdf, docx\n"
            "GRADED ON THIS RUBRIC (the professor scores each line separately):\n"
            "- Thesis (10 pts) - full marks: Strong Clear claim\n- Style\n- Sources (2.5 pts) - full marks: Any\n"
            "ATTACHED FILES: notes.pdf, lab.docx\n"
            "LINKS: https://x.test/1, https://x.test/2, https://x.test/3, https://x.test/4, https://x.test/5, "
            "https://x.test/6, https://x.test/7, https://x.test/8");
}

TEST_F(StudyTest, DuePhrase) {
  // 12:00 UTC is 8 AM EDT. 16:59 UTC is 4 h 59 min away and shows "about 4 hours", so hours are
  // rounded down. Sep 8 04:05 UTC is 2 days and 16 hours away and shows "in 2 days". It is shown
  // as Tuesday 12:05 AM because the day and time are New York's.
  const platform::TimePoint now = sys_days(year(2026) / 9 / 5) + hours(12);  // 8 AM in New York
  struct Case {
    std::optional<std::string> due;
    const char* phrase;
  } cases[] = {
      {std::nullopt, "no due date listed"},
      {"2026-09-05T11:00:00Z", "Sat Sep 5 at 7:00 AM (already past)"},
      {"2026-09-05T16:59:00Z", "Sat Sep 5 at 12:59 PM (in about 4 hours)"},
      {"2026-09-06T11:59:00Z", "Sun Sep 6 at 7:59 AM (in about 23 hours)"},
      {"2026-09-08T04:05:00Z", "Tue Sep 8 at 12:05 AM (in 2 days)"},
  };
  for (const auto& c : cases) EXPECT_EQ(study::due_phrase(c.due, now), c.phrase) << c.phrase;
}

// Minutes fall back to 60 when absent or not a number, are clamped to 10..1200, and are cut toward
// zero (47.9 gives 47). Difficulty is trimmed and lowercased, and falls back to medium. A model
// kind of "other" or one outside the list gives way to the assignment's own kind.
TEST_F(StudyTest, SummaryNormalisation) {
  struct Case {
    const char* name;
    Json reply;
    std::string own_kind;
    const char* key;
    Json expected;
  } cases[] = {
      {"minutes in words", {{"estimated_minutes", "about an hour"}}, "other", "estimated_minutes", 60},
      {"minutes absent", Json::object(), "other", "estimated_minutes", 60},
      {"minutes too few", {{"estimated_minutes", 5}}, "other", "estimated_minutes", 10},
      {"minutes too many", {{"estimated_minutes", 5000}}, "other", "estimated_minutes", 1200},
      {"minutes cut", {{"estimated_minutes", 47.9}}, "other", "estimated_minutes", 47},
      {"minutes as text", {{"estimated_minutes", " 75 "}}, "other", "estimated_minutes", 75},
      {"difficulty trimmed", {{"difficulty", " HARD "}}, "other", "difficulty", "hard"},
      {"difficulty unknown", {{"difficulty", "brutal"}}, "other", "difficulty", "medium"},
      {"difficulty absent", Json::object(), "other", "difficulty", "medium"},
      {"kind other keeps own", {{"kind", "other"}}, "essay", "kind", "essay"},
      {"kind outside the list", {{"kind", "lab"}}, "essay", "kind", "essay"},
      {"kind from the model", {{"kind", "quiz"}}, "essay", "kind", "quiz"},
      {"kind other for other", {{"kind", "other"}}, "other", "kind", "other"},
      {"steps from one text", {{"what_to_do", "Read it"}}, "other", "what_to_do", Json::array({"Read it"})},
      {"steps as texts", {{"what_to_do", Json::array({"a", 2})}}, "other", "what_to_do", Json::array({"a", "2"})},
      {"steps empty text", {{"what_to_do", ""}}, "other", "what_to_do", Json::array()},
      {"materials absent", Json::object(), "other", "materials_needed", Json::array()},
      {"tldr null", {{"tldr", nullptr}}, "other", "tldr", ""},
      {"start_by kept", {{"start_by", "Open it"}}, "other", "start_by", "Open it"},
      {"extra keys stay", {{"mood", "calm"}}, "other", "mood", "calm"},
  };
  // The extra 250 microseconds show generated_at carrying a six-digit fraction; the whole-second
  // time below has none.
  const platform::TimePoint now = sys_days(year(2026) / 9 / 5) + hours(12) + microseconds(250);
  for (const auto& c : cases) {
    Assignment a = sample();
    a.kind = c.own_kind;
    Json s = study::normalize_summary(c.reply, a, now);
    EXPECT_EQ(s[c.key], c.expected) << c.name;
    EXPECT_EQ(s["generated_at"], "2026-09-05T12:00:00.000250+00:00") << c.name;
  }
  EXPECT_EQ(study::generated_at(sys_days(year(2026) / 9 / 5)), "2026-09-05T00:00:00+00:00");
}

TEST_F(StudyTest, RepliesThatAreNotCleanJson) {
  auto c = client();
  // A fenced block with a trailing comma is still read.
  ai_.always("POST", "/v1/chat/completions", FakeReply::json(FakeAiServer::completion("Sure!\n```json\n{\"tldr\": \"Fine.\", \"estimated_minutes\": 30,}\n```")));
  EXPECT_EQ(study::summarize(sample(), c)["estimated_minutes"], 30);
  // Prose twice: the JSON sentence, after one follow-up.
  ai_.clear_log();
  ai_.always("POST", "/v1/chat/completions", FakeReply::json(FakeAiServer::completion("I think it is an essay.")));
  ai_.reply("Still prose.");
  try {
    study::summarize(sample(), c);
    ADD_FAILURE() << "prose was accepted";
  } catch (const ai::LLMError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The AI didn't return usable JSON. Try a bigger model (e.g. 70B on Groq) or re-run.");
  }
  // Two calls, the first attempt and one follow-up, show the summary gives up after a single
  // retry.
  EXPECT_EQ(ai_.chats().size(), 2u);
}

TEST_F(StudyTest, PackCleaning) {
  // The input mixes good entries with ones that must be dropped or repaired: non-object entries, a
  // term with an empty definition, a card without an answer, a null card type and unknown card
  // keys.
  Json raw = {
      {"notes", "A \u2014 B"},
      {"key_terms", Json::array({{{"term", "t1"}, {"definition", "d1"}}, {{"term", "t2"}, {"definition", ""}},
                                 "bare", {{"term", "t3"}, {"definition", 4}}})},
      {"flashcards", Json::array({{{"q", "q1"}, {"a", "a1"}},
                                  {{"q", "no answer"}},
                                  "just a string",
                                  {{"q", "q2"}, {"a", "a2"}, {"type", nullptr}, {"extra", 1}}})},
      {"practice_questions", Json::array({{{"q", "Q"}, {"a", "A \u2013 b"}, {"type", "essay"}}})},
      {"likely_exam_focus", "not a list"},
      {"mood", "calm"},
  };
  // Dashes become plain hyphens. Terms with an empty definition, cards without an answer and
  // non-object entries are dropped, and a number definition becomes text. A null type and unknown
  // keys are removed from a card, while unknown top-level keys stay. A list field that is not a
  // list becomes empty.
  Json p = study::clean_pack(raw, sys_days(year(2026) / 9 / 5));
  EXPECT_EQ(p["notes"], "A - B");
  EXPECT_EQ(p["one_page_review"], "");
  EXPECT_EQ(p["key_terms"], Json::parse(R"([{"term":"t1","definition":"d1"},{"term":"t3","definition":"4"}])"));
  EXPECT_EQ(p["flashcards"], Json::parse(R"([{"q":"q1","a":"a1"},{"q":"q2","a":"a2"}])"));
  EXPECT_EQ(p["practice_questions"], Json::parse(R"([{"q":"Q","a":"A - b","type":"essay"}])"));
  EXPECT_EQ(p["likely_exam_focus"], Json::array());
  EXPECT_EQ(p["mood"], "calm");
  EXPECT_TRUE(p.contains("generated_at"));
  // Not an object at all: every field its default.
  Json empty = study::clean_pack("nonsense", sys_days(year(2026) / 9 / 5));
  EXPECT_EQ(empty["flashcards"], Json::array());
  EXPECT_EQ(empty["notes"], "");
}

TEST_F(StudyTest, ThinMaterialGetsTheThinNote) {
  route_by_schema(ai_);
  auto c = client();
  struct Case {
    const char* name;
    std::string description;
    std::string content;
    bool thin;
  } cases[] = {
      {"nothing at all", "", "", true},
      {"a description", "Read it.", "", false},
      {"gathered content", "", "Chapter text", false},
  };
  // Only the case with neither description nor content gets the thin note; either one alone is
  // enough material.
  for (const auto& k : cases) {
    Assignment a = sample();
    a.description_text = k.description;
    a.content_text = k.content;
    ai_.clear_log();
    study::study_notes(a, c);
    study::study_drills(a, c);
    for (const auto& call : ai_.chats()) {
      EXPECT_EQ(system_text(call).ends_with(study::THIN_NOTE), k.thin) << k.name;
      EXPECT_NE(system_text(call).find("Everything must come from the provided material"), std::string::npos);
    }
  }
}

TEST_F(StudyTest, PackRunsBothHalvesAndMergesThem) {
  route_by_schema(ai_);
  auto c = client();
  Json pack = study::study_pack(sample(), c);
  EXPECT_EQ(pack["notes"], "# Notes");
  EXPECT_EQ(pack["flashcards"], DRILLS["flashcards"]);
  EXPECT_EQ(pack["practice_questions"], DRILLS["practice_questions"]);
  EXPECT_EQ(pack["key_terms"], NOTES["key_terms"]);

  // A failing half fails the pack, and only once the other has ended.
  FakeAiServer slow;
  std::atomic<int> answered{0};
  // The drills half fails with 401 at once while the notes half answers after 200 ms, so a pack
  // that threw as soon as one half failed would leave the slow call unfinished.
  slow.on("POST", "/v1/chat/completions", [&](const LoggedRequest& r) {
    FakeReply reply = user_text(r).find("\"flashcards\"") != std::string::npos
                          ? FakeReply::json({{"error", "nope"}}, 401)
                          : FakeReply::json(FakeAiServer::completion(NOTES.dump()));
    if (reply.status == 200) reply.delay = milliseconds(200);
    answered++;
    return reply;
  });
  ai::LLM sc(slow.base_url(), "key", "m");
  sc.sleep = [](milliseconds) {};
  EXPECT_THROW(study::study_pack(sample(), sc), ai::LLMError);
  // Two chats also show the 401 was not retried.
  EXPECT_EQ(slow.chats().size(), 2u);
}

TEST_F(StudyTest, AskSendsTheLastEightUsableTurnsThenTheQuestion) {
  route_by_schema(ai_);
  study::reset_overrides();
  auto c = client(10000);
  Json history = Json::array();
  // Odd turns are user and even turns assistant, so turns 8 and 10 are assistant turns.
  for (int i = 1; i <= 12; ++i) {
    history.push_back({{"role", i % 2 ? "user" : "assistant"}, {"content", "turn " + std::to_string(i)}});
  }
  history[6]["content"] = "";        // turn 7: empty
  history[8]["role"] = "system";     // turn 9: not a chat role
  std::string answer = study::ask(sample(), "What is osmosis?", history, c);
  EXPECT_EQ(answer, "An answer - plain.");

  auto calls = ai_.chats();
  ASSERT_EQ(calls.size(), 1u);
  const Json& messages = calls[0].body["messages"];
  std::vector<std::string> sent;
  for (size_t i = 1; i < messages.size(); ++i) sent.push_back(messages[i]["role"].get<std::string>() + ":" +
                                                              messages[i]["content"].get<std::string>());
  // The window is the last eight entries, turns 5 to 12, taken before the empty turn 7 and the
  // system-role turn 9 are dropped, so six turns are sent, not eight.
  EXPECT_EQ(sent, (std::vector<std::string>{"user:turn 5", "assistant:turn 6", "assistant:turn 8", "assistant:turn 10",
                                            "user:turn 11", "assistant:turn 12", "user:What is osmosis?"}));
  std::string system = messages[0]["content"];
  EXPECT_TRUE(system.starts_with(study::VOICE + study::HONOR + " Answer from the assignment material first."));
  // The material in the tutor prompt is built with 8000, four fifths of this client's 10000.
  EXPECT_TRUE(system.ends_with("\n\n=== MATERIAL ===\n" + study::_context(sample(), c, 8000)));
}

TEST_F(StudyTest, TheHistorySentStaysWithinItsBudget) {
  route_by_schema(ai_);
  auto c = client(10000);
  // Five million ASCII characters, so byte sizes below equal character counts.
  const std::string huge(5'000'000, 'q');
  struct Case {
    const char* name;
    std::vector<std::string> turns;  // oldest first, user and assistant in turn
    std::vector<size_t> sent_sizes;  // of the turns sent, oldest first
  } cases[] = {
      {"short turns all go", {"a", "b", "c"}, {1, 1, 1}},
      {"a huge old question keeps only a cut of itself",
       {huge, "answer", "next"},
       {study::HISTORY_CHARS - 10 + study::CUT_NOTE.size(), 6, 4}},
      {"a huge last turn is cut and ends the history",
       {"old", "older answer", huge},
       {study::HISTORY_CHARS + study::CUT_NOTE.size()}},
  };
  for (const auto& c_ : cases) {
    Json history = Json::array();
    for (size_t i = 0; i < c_.turns.size(); ++i)
      history.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", c_.turns[i]}});
    ai::Messages sent = study::ask_messages(sample(), "Why?", history, c);
    // Two more than the turns: the system prompt first and the question last.
    ASSERT_EQ(sent.size(), c_.sent_sizes.size() + 2) << c_.name;
    for (size_t i = 0; i < c_.sent_sizes.size(); ++i)
      EXPECT_EQ(sent[i + 1].content.size(), c_.sent_sizes[i]) << c_.name << " turn " << i;
    EXPECT_EQ(sent.back().content, "Why?") << c_.name;
  }
}

TEST_F(StudyTest, LongModelTextIsCutAtAWordWithANote) {
  // Each "wordé " is seven bytes but six characters, since é takes two bytes in UTF-8, so limits
  // counted in characters differ from byte sizes.
  auto words_of = [](size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += "word\u00e9 ";
    return out;
  };
  const std::string words = words_of(100'000);
  const Json list = Json::array({words, "short"});
  Json many = Json::array();
  for (int i = 0; i < 100; ++i) many.push_back({{"q", "q" + std::to_string(i)}, {"a", words_of(3000)}});

  Json summary = study::normalize_summary(
      Json{{"tldr", words}, {"watch_out", list}, {"what_to_do", many}, {"mood", "calm"}, {"padding", words}},
      sample(), sys_days(year(2026) / 9 / 5));
  Json pack = study::clean_pack(Json{{"notes", words},
                                     {"one_page_review", words},
                                     {"flashcards", many},
                                     {"likely_exam_focus", list},
                                     {"mood", "calm"},
                                     {"blob", words}},
                                    sys_days(year(2026) / 9 / 5));
  struct Case {
    const char* name;
    std::string text;
    size_t most;
  } cases[] = {
      {"summary field", summary["tldr"].get<std::string>(), study::SUMMARY_FIELD_CHARS},
      {"summary list item", summary["watch_out"][0].get<std::string>(), study::LIST_ITEM_CHARS},
      {"notes", pack["notes"].get<std::string>(), study::NOTES_CHARS},
      {"review", pack["one_page_review"].get<std::string>(), study::REVIEW_CHARS},
      {"card side", pack["flashcards"][0]["a"].get<std::string>(), study::ENTRY_FIELD_CHARS},
      {"exam focus item", pack["likely_exam_focus"][0].get<std::string>(), study::LIST_ITEM_CHARS},
  };
  // Every field listed must end with the cut note, keep within 10 characters of its limit, end on
  // a whole word and be a prefix of the original text.
  for (const auto& c : cases) {
    ASSERT_TRUE(c.text.ends_with(study::CUT_NOTE)) << c.name;
    std::string kept = c.text.substr(0, c.text.size() - study::CUT_NOTE.size());
    EXPECT_LE(count_chars(kept), c.most) << c.name;
    EXPECT_GT(count_chars(kept), c.most - 10) << c.name;
    EXPECT_TRUE(kept.ends_with("word\u00e9")) << c.name << ": cut inside a word";
    EXPECT_TRUE(words.starts_with(kept)) << c.name;
  }
  EXPECT_EQ(summary["watch_out"][1], "short");
  // Lists longer than LIST_ITEMS keep only that many entries; the 100 steps and 100 cards are cut.
  EXPECT_EQ(summary["what_to_do"].size(), study::LIST_ITEMS);
  EXPECT_EQ(pack["flashcards"].size(), study::LIST_ITEMS);
  // Fields beyond the schema are kept while small, dropped when they would bloat what is stored.
  EXPECT_EQ(summary["mood"], "calm");
  EXPECT_FALSE(summary.contains("padding"));
  EXPECT_EQ(pack["mood"], "calm");
  EXPECT_FALSE(pack.contains("blob"));
  // The stored summary and pack together stay under 400,000 bytes even though the input held
  // several 100,000-byte texts.
  EXPECT_LT(summary.dump().size() + pack.dump().size(), 400'000u);

  // The tutor's answer too.
  ai_.always("POST", "/v1/chat/completions", FakeReply::json(FakeAiServer::completion(words)));
  auto llm = client();
  std::string answer = study::ask(sample(), "Why?", Json::array(), llm);
  ASSERT_TRUE(answer.ends_with(study::CUT_NOTE));
  // The tutor's answer is held to ANSWER_CHARS plus the cut note.
  EXPECT_LE(count_chars(answer), study::ANSWER_CHARS + count_chars(study::CUT_NOTE));
}

TEST_F(StudyTest, OverridesRefreshAtMostHourlyAndDropBlankValues) {
  testing::FakeCloud cloud;
  // A blank value and a number are not kept, so summary_task and drills_task fall back to the
  // built-in text.
  cloud.always("GET", "/prompts",
               FakeReply::json({{"voice", "New voice."}, {"summary_task", "   "}, {"notes_task", "New notes task."},
                                {"drills_task", 5}}));
  // The trailing slash on the cloud address still reaches /prompts, as the request counts below
  // show.
  Json settings = {{"cloud", {{"url", cloud.root() + "/"}}}};
  auto start = sys_days(year(2026) / 9 / 5) + hours(8);
  auto map = study::refresh_overrides(settings, start);
  EXPECT_EQ(*map, (study::Overrides{{"notes_task", "New notes task."}, {"voice", "New voice."}}));
  EXPECT_EQ(study::P("voice", "built-in"), "New voice.");
  EXPECT_EQ(study::P("summary_task", "built-in"), "built-in");
  EXPECT_EQ(study::P("drills_task", "built-in"), "built-in");

  // The summary uses the new voice; the tutor keeps the built-in one.
  route_by_schema(ai_);
  auto c = client();
  study::summarize(sample(), c);
  study::ask(sample(), "Why?", Json::array(), c);
  auto calls = ai_.chats();
  // Only the summary takes the new voice, while the tutor's system prompt still starts with the
  // built-in VOICE.
  EXPECT_TRUE(system_text(calls[0]).starts_with("New voice." + study::HONOR));
  EXPECT_TRUE(system_text(calls[1]).starts_with(study::VOICE));

  cloud.always("GET", "/prompts", FakeReply::json({{"voice", "Third voice."}}));
  struct Step {
    const char* name;
    seconds later;
    bool force;
    size_t requests;
    const char* voice;
  } steps[] = {
      {"within the hour", seconds(3599), false, 1, "New voice."},
      {"forced", seconds(3599), true, 2, "Third voice."},
  };
  // 3599 seconds is within the hour, so no request is made; forcing fetches anyway and takes the
  // new voice.
  for (const auto& s : steps) {
    study::refresh_overrides(settings, start + s.later, s.force);
    EXPECT_EQ(cloud.requests("GET", "/prompts").size(), s.requests) << s.name;
    EXPECT_EQ(study::P("voice", "built-in"), s.voice) << s.name;
  }
  // A failed refresh keeps the map and still waits its hour.
  cloud.always("GET", "/prompts", FakeReply::text("down", 500));
  // One hour after the forced refresh a request is made and fails, and the map is kept; half an
  // hour later no request is made, so the hour counts from the failed attempt.
  study::refresh_overrides(settings, start + seconds(3599 + 3600));
  EXPECT_EQ(study::P("voice", "built-in"), "Third voice.");
  study::refresh_overrides(settings, start + seconds(3599 + 3600 + 1800));
  EXPECT_EQ(cloud.requests("GET", "/prompts").size(), 3u);
}

// Refused are Classroom assignments with the gemini or openrouter preset, or a stored or client
// address on those hosts. The match ignores case and covers subdomains, but notopenrouter.ai is
// allowed, so matching is not a plain suffix test. Canvas assignments are never refused.
TEST_F(StudyTest, ClassroomMaterialNeverReachesATrainingProvider) {
  struct Case {
    const char* name;
    std::string source;
    std::string preset;
    std::string stored_base;
    std::string client_base;  // "" = the fake engine
    bool refused;
  } cases[] = {
      {"gemini preset", "google_classroom", "gemini", "", "", true},
      {"openrouter preset", "google_classroom", "openrouter", "", "", true},
      {"hosted preset", "google_classroom", "quillmere", "", "", false},
      {"local engine", "google_classroom", "ollama", "", "", false},
      {"other classes", "canvas", "gemini", "", "", false},
      {"custom address on openrouter", "google_classroom", "custom", "https://OpenRouter.ai/api/v1", "", true},
      {"custom address on a gemini subdomain", "google_classroom", "custom",
       "https://eu.generativelanguage.googleapis.com/v1", "", true},
      {"client talks to gemini", "google_classroom", "quillmere", "", "https://generativelanguage.googleapis.com/v1",
       true},
      {"look-alike host", "google_classroom", "custom", "https://notopenrouter.ai/v1", "", false},
  };
  for (const auto& k : cases) {
    // Settings are saved into this test's data folder, which the client reads through
    // stored_settings.
    Json settings = testing::load_settings();
    settings["llm"]["preset"] = k.preset;
    if (!k.stored_base.empty()) settings["llm"]["base_url"] = k.stored_base;
    testing::save_settings(settings);
    Assignment a = sample();
    a.source = k.source;
    ai::LLM c = client();
    // Changing the client's address alone is enough for a refusal, even under an allowed preset.
    if (!k.client_base.empty()) c.base_url = k.client_base;
    ai_.clear_log();
    // A valid summary is always ready, so every case that is not refused succeeds.
    ai_.always("POST", "/v1/chat/completions", FakeReply::json(FakeAiServer::completion(SUMMARY.dump())));
    bool refused = false;
    try {
      study::summarize(a, c);
    } catch (const study::TrainingPolicyError& e) {
      refused = true;
      EXPECT_EQ(std::string(e.what()), study::POLICY_MESSAGE) << k.name;
    }
    EXPECT_EQ(refused, k.refused) << k.name;
    if (refused) {
      // A refusal happens before anything is sent to the engine.
      EXPECT_TRUE(ai_.chats().empty()) << k.name;
    }
  }
}

}  // namespace
}  // namespace quillmere
