// Gathering an assignment's material through the real server.
#include <gtest/gtest.h>

#include "quillmere/base/text.h"
#include "quillmere/settings/settings.h"
#include "quillmere/store/db.h"
#include "quillmere/study/study.h"
#include "tests/fakes/fake_ai.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using quillmere::base::count_chars;
using quillmere::base::cut_chars;
namespace {

// Each test gets a running server with the demo data loaded.
class AssignmentAiApiTest : public testing::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    load_demo();
  }
};

TEST_F(AssignmentAiApiTest, EnrichStoresTheReadingAndReportsItsLength) {
  Json started = server_->post("/api/assignments/demo%3Aa1/enrich", "").json();
  EXPECT_EQ(started["kind"], "enrich");
  Json job = server_->wait_job(started);
  ASSERT_EQ(job["status"], "done") << job.dump();

  Json a = server_->get("/api/assignments/demo%3Aa1").json();
  const std::string content = a["content_text"];
  EXPECT_TRUE(content.starts_with("### FILE: ")) << content;
  EXPECT_NE(content.find("The Bullwhip Effect"), std::string::npos);
  // The reported length is counted in characters, not bytes, so it matches `count_chars` even for
  // multi-byte text.
  EXPECT_EQ(job["result"]["chars"], count_chars(content));
  const std::string title = a["title"];
  // The first log line shows at most 40 characters of the title, followed by an ellipsis.
  EXPECT_EQ(job["log"][0], "Pulling files and links for " + std::string(cut_chars(title, 40)) + "\u2026");

  // The week's light form now says the assignment has material.
  Json week = server_->get("/api/week").json();
  // The check runs only on the demo:a1 row; if that row is missing, nothing here fails.
  for (const auto& row : week["assignments"]) {
    if (row["id"] == "demo:a1") {
      EXPECT_EQ(row["has_content"], true);
    }
  }
}

TEST_F(AssignmentAiApiTest, WorkWithNothingAttachedEndsWithNoMaterialAndUnknownIdsAre404) {
  // demo:a2 points at nothing and the sample school has no class files.
  Json job = server_->wait_job(server_->post("/api/assignments/demo%3Aa2/enrich", "").json());
  ASSERT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(job["result"]["chars"], 0);
  EXPECT_EQ(job["message"], "Done.");

  // An unknown id is refused before any job starts, with the detail as shown.
  auto missing = server_->post("/api/assignments/demo%3Anope/enrich", "");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["detail"], "Assignment not found");
}

// Canned bodies the fake model returns for notes requests and for drills requests.
const Json NOTES = {{"notes", "# Cells"}, {"key_terms", Json::array({{{"term", "cell"}, {"definition", "unit"}}})}};
const Json DRILLS = {{"flashcards", Json::array({{{"q", "new front"}, {"a", "new back"}}})},
                     {"practice_questions", Json::array({{{"q", "Why?"}, {"a", "Because."}}})}};

// Gives the content of the first user message in a logged chat request, or "" when there is none.
std::string user_text(const testing::LoggedRequest& r) {
  for (const auto& m : r.body["messages"]) {
    if (m["role"] == "user") return m["content"];
  }
  return "";
}

// The engine the server talks to, answering by the schema key in each prompt.
class AssignmentAiJobsTest : public AssignmentAiApiTest {
 protected:
  void SetUp() override {
    AssignmentAiApiTest::SetUp();
    Json settings = testing::load_settings();
    // Points the server at the fake engine through a custom preset, so every model call lands on
    // `ai_`.
    settings["llm"] = {{"preset", "custom"}, {"base_url", ai_.base_url()}, {"api_key", "k"}, {"model", "m"}};
    testing::save_settings(settings);
    route();
  }
  void route(testing::FakeReply notes = testing::FakeReply::json(testing::FakeAiServer::completion(NOTES.dump())),
             testing::FakeReply drills = testing::FakeReply::json(testing::FakeAiServer::completion(DRILLS.dump()))) {
    // Picks an answer by which schema key the user prompt names. "flashcards" is checked before
    // "notes", so a prompt naming both gets the drills. The replies are copied into the lambda,
    // and a later `route` call replaces this responder.
    ai_.on("POST", "/v1/chat/completions", [=](const testing::LoggedRequest& r) {
      std::string u = user_text(r);
      if (u.find("\"flashcards\"") != std::string::npos) return drills;
      if (u.find("\"notes\"") != std::string::npos) return notes;
      if (u.find("\"tldr\"") != std::string::npos) {
        return testing::FakeReply::json(testing::FakeAiServer::completion(
            R"({"tldr": "Read — then write.", "kind": "essay", "estimated_minutes": 5000})"));
      }
      return testing::FakeReply::json(testing::FakeAiServer::completion(" Osmosis — water moving. "));
    });
  }
  // A 401 with an error message, for a model call that fails.
  testing::FakeReply fails() { return testing::FakeReply::json({{"error", {{"message", "bad key"}}}}, 401); }
  std::vector<std::string> log_of(const Json& job) { return job["log"].get<std::vector<std::string>>(); }

  testing::FakeAiServer ai_;
};

TEST_F(AssignmentAiJobsTest, SummaryGathersMaterialOnlyWhenThereIsNone) {
  Json job = server_->wait_job(server_->post("/api/assignments/demo%3Aa1/summarize", "").json());
  ASSERT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(log_of(job), (std::vector<std::string>{"Finding the material for this assignment\u2026",
                                                   "Reading it and writing the human version\u2026", "Done."}));
  // The stored summary has the long dash turned into a hyphen and the estimate capped at 1200.
  EXPECT_EQ(job["result"]["tldr"], "Read - then write.");
  EXPECT_EQ(job["result"]["estimated_minutes"], 1200);
  Json a = server_->get("/api/assignments/demo%3Aa1").json();
  EXPECT_EQ(a["summary"]["tldr"], "Read - then write.");
  EXPECT_EQ(a["kind"], "essay");
  EXPECT_FALSE(a["content_text"].get<std::string>().empty());
  // The material the model read is the gathered one.
  EXPECT_NE(user_text(ai_.chats().back()).find("ATTACHED / LINKED MATERIAL:"), std::string::npos);

  // Now it has material: no second gathering.
  Json again = server_->wait_job(server_->post("/api/assignments/demo%3Aa1/summarize", "").json());
  // With material already stored, the second run starts straight at the reading step.
  EXPECT_EQ(log_of(again).front(), "Reading it and writing the human version\u2026");
}

TEST_F(AssignmentAiJobsTest, StudyStoresNotesThenDrills) {
  Json job = server_->wait_job(server_->post("/api/assignments/demo%3Aa1/study", "").json());
  ASSERT_EQ(job["status"], "done") << job.dump();
  auto log = log_of(job);
  EXPECT_NE(std::find(log.begin(), log.end(), "Writing your notes\u2026"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Notes are up. Adding flashcards and practice questions\u2026"),
            log.end());
  Json pack = server_->get("/api/assignments/demo%3Aa1").json()["study_pack"];
  EXPECT_EQ(pack["notes"], "# Cells");
  EXPECT_EQ(pack["flashcards"], DRILLS["flashcards"]);
  EXPECT_EQ(pack["practice_questions"], DRILLS["practice_questions"]);
  EXPECT_EQ(job["result"], pack);
}

TEST_F(AssignmentAiJobsTest, FailedHalvesOfAStudyJob) {
  // An earlier pack whose cards must survive a failed drills run.
  Json old_pack = {{"notes", "old"},
                   {"flashcards", Json::array({{{"q", "old front"}, {"a", "old back"}}})},
                   {"practice_questions", Json::array({{{"q", "old q"}, {"a", "old a"}}})}};
  // Seeds a prior pack and material straight in the store, so no gathering precedes the model
  // calls.
  server_->context().db.update_fields("demo:a1", Json{{"study_pack", old_pack}, {"content_text", "Cells are small."}});

  route(testing::FakeReply::json(testing::FakeAiServer::completion(NOTES.dump())), fails());
  Json job = server_->wait_job(server_->post("/api/assignments/demo%3Aa1/study", "").json());
  ASSERT_EQ(job["status"], "done") << job.dump();
  auto log = log_of(job);
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.starts_with("Notes are ready. Couldn't build the drills: ");
  })) << job.dump();
  Json pack = server_->get("/api/assignments/demo%3Aa1").json()["study_pack"];
  EXPECT_EQ(pack["notes"], "# Cells");
  EXPECT_EQ(pack["flashcards"], old_pack["flashcards"]);
  EXPECT_EQ(pack["practice_questions"], old_pack["practice_questions"]);

  // Notes failing fail the job; drills that arrive later store nothing.
  auto slow_drills = testing::FakeReply::json(testing::FakeAiServer::completion(DRILLS.dump()));
  slow_drills.delay = std::chrono::milliseconds(300);
  // Notes fail while the drills answer is delayed by 300 ms. The count of 4 requests is 2 from the
  // first run plus 2 from this one, showing the job ended only after the slower drills half had
  // also run. The pack still equals the one from the first run.
  route(fails(), slow_drills);
  Json failed = server_->wait_job(server_->post("/api/assignments/demo%3Aa1/study", "").json());
  EXPECT_EQ(failed["status"], "error") << failed.dump();
  EXPECT_EQ(ai_.requests("POST", "/v1/chat/completions").size(), 4u);  // both halves had ended
  Json after = server_->get("/api/assignments/demo%3Aa1").json()["study_pack"];
  EXPECT_EQ(after, pack);
}

TEST_F(AssignmentAiJobsTest, UnknownAssignmentsAre404BeforeAnyJob) {
  for (const char* path : {"/api/assignments/demo%3Anope/summarize", "/api/assignments/demo%3Anope/study",
                           "/api/assignments/demo%3Anope/ask"}) {
    auto res = server_->post(path, R"({"question": "Why?"})");
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.json()["detail"], "Assignment not found") << path;
  }
  // None of the three routes reached the model.
  EXPECT_TRUE(ai_.chats().empty());
}

TEST_F(AssignmentAiJobsTest, TutorChat) {
  const std::string ask = "/api/assignments/demo%3Aa1/ask";
  // A null `detail` skips the detail check; a body without a question fails validation with 422.
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* detail;
  } refused[] = {
      {"blank question", R"({"question": "   "})", 400, "Ask something."},
      {"no question", R"({})", 422, nullptr},
      {"question too long", Json{{"question", std::string(study::QUESTION_CHARS + 1, 'w')}}.dump(), 422,
       "That question is too long. Keep it under 4000 characters, or ask it in parts."},
  };
  for (const auto& c : refused) {
    auto res = server_->post(ask, c.body);
    EXPECT_EQ(res.status, c.status) << c.name;
    if (c.detail) {
      EXPECT_EQ(res.json()["detail"], c.detail) << c.name;
    }
  }
  EXPECT_TRUE(ai_.chats().empty());
  EXPECT_TRUE(server_->context().db.chats("demo:a1").empty());
  // At the limit, with blanks around it, a question is still asked.
  EXPECT_EQ(server_->post(ask, Json{{"question", " " + std::string(study::QUESTION_CHARS, 'w') + " "}}.dump()).status,
            200);
  EXPECT_EQ(server_->del("/api/assignments/demo%3Aa1/chat").json()["ok"], true);

  auto res = server_->post(ask, R"({"question": "  What is osmosis? "})");
  ASSERT_EQ(res.status, 200) << res.body;
  Json body = res.json();
  EXPECT_EQ(body["answer"], "Osmosis - water moving.");
  ASSERT_EQ(body["chats"].size(), 2u);
  EXPECT_EQ(body["chats"][0]["role"], "user");
  EXPECT_EQ(body["chats"][0]["content"], "What is osmosis?");
  EXPECT_EQ(body["chats"][1]["content"], "Osmosis - water moving.");

  // The next question carries the earlier pair as history.
  server_->post(ask, R"({"question": "And diffusion?"})");
  const Json messages = ai_.chats().back().body["messages"];
  // Four messages, with the earlier question at index 1.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1]["content"], "What is osmosis?");

  // A failing model stores nothing.
  ai_.always("POST", "/v1/chat/completions", fails());
  auto failed = server_->post(ask, R"({"question": "Third?"})");
  EXPECT_EQ(failed.status, 502);
  // Still only the two earlier pairs; the failed question left no row.
  EXPECT_EQ(server_->context().db.chats("demo:a1").size(), 4u);

  EXPECT_EQ(server_->del("/api/assignments/demo%3Aa1/chat").json()["ok"], true);
  EXPECT_TRUE(server_->context().db.chats("demo:a1").empty());
  // Clearing the chat of an unknown assignment still reports ok rather than 404.
  EXPECT_EQ(server_->del("/api/assignments/demo%3Anope/chat").json()["ok"], true);
}

}  // namespace
}  // namespace quillmere
