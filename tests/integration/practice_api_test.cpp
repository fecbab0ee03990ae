// Practice sets through the real server against a fake engine: no key before
// an attempt, marking, history and statistics.
#include <gtest/gtest.h>

#include <functional>

#include "quillmere/settings/settings.h"
#include "tests/fakes/fake_ai.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
namespace {
using testing::FakeAiServer;
using testing::FakeReply;
using testing::LoggedRequest;

// Paths to the demo assignments demo:a1 and demo:a2, with the colon percent-encoded as %3A; SetUp
// loads the demo data.
const char* const A1 = "/api/assignments/demo%3Aa1";
const char* const A2 = "/api/assignments/demo%3Aa2";

// Returns the content of the first message with this role in a logged chat request. It returns ""
// when no message has that role, so a caller's find or starts_with check fails instead of
// throwing.
std::string message(const LoggedRequest& r, const std::string& role) {
  for (const auto& m : r.body["messages"]) {
    if (m["role"] == role) return m["content"];
  }
  return "";
}

// Each secret field carries the problem's number, so a leak shows up as text like "ANSWER-2".
// Every problem gets the same id "p1", and the tests expect the server to make the ids unique.
Json problem(int n, const std::string& concept_name) {
  const std::string i = std::to_string(n);
  return Json{{"id", "p1"},  // the schema's example id, as models copy it
              {"prompt", "Problem " + i},
              {"type", "short_answer"},
              {"answer", "ANSWER-" + i},
              {"solution", "SOLUTION-" + i},
              {"hint", "hint " + i},
              {"concept", concept_name},
              {"trap", "TRAP-" + i}};
}

// Any of these keys anywhere in the value.
bool holds_key(const Json& v) {
  // Recurses through objects by key and value and through arrays by element. Strings, numbers and
  // other scalars never match.
  if (v.is_object()) {
    for (const auto& [k, x] : v.items()) {
      if (k == "answer" || k == "solution" || k == "trap" || holds_key(x)) return true;
    }
  }
  if (v.is_array()) {
    for (const auto& x : v) {
      if (holds_key(x)) return true;
    }
  }
  return false;
}

// Each test gets a running server with the demo data, an LLM setting pointed at the fake engine,
// and a default generation reply.
class PracticeApiTest : public testing::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    load_demo();
    Json settings = testing::load_settings();
    // The "custom" preset sends chat requests to the fake's base URL.
    settings["llm"] = {{"preset", "custom"}, {"base_url", ai_.base_url()}, {"api_key", "k"}, {"model", "m"}};
    testing::save_settings(settings);
    // Three problems whose concepts are ratios, units and ratios; the weak-spot expectations in
    // the attempt test rest on this mix.
    set_reply(Json{{"topic", "supply chains"},
                   {"skills", {"reading order data"}},
                   {"problems", {problem(1, "ratios"), problem(2, "units"), problem(3, "ratios")}}});
  }
  // Generation answers `generated`; marking answers `marking`.
  void set_reply(Json generated) { generated_ = std::move(generated); route(); }
  // Re-registers the route so the new marking reply takes effect, while the generation reply stays
  // as it was.
  void set_marking(Json marking) { marking_ = std::move(marking); route(); }
  // The fake answers on its own thread from copies, so a test may change its
  // replies while a job still runs.
  void route() {
    // Both replies are captured by value. A user message containing the quoted key "study_next"
    // gets the marking reply; every other request gets the generation reply.
    ai_.on("POST", "/v1/chat/completions", [generated = generated_, marking = marking_](const LoggedRequest& r) {
      const std::string u = message(r, "user");
      const Json& reply = u.find("\"study_next\"") != std::string::npos ? marking : generated;
      // The chosen JSON is serialised and returned as the content of a chat completion.
      return FakeReply::json(FakeAiServer::completion(reply.dump()));
    });
  }
  // Starts the generation job and blocks until it ends, then returns the finished job record,
  // which holds status, log and result.
  Json generate(const std::string& path, const Json& body) {
    return server_->wait_job(server_->post(path + std::string("/practice"), body.dump()).json());
  }
  // Works like generate, but starts a marking job for an attempt.
  Json attempt(const std::string& path, const Json& body) {
    return server_->wait_job(server_->post(path + std::string("/practice/attempt"), body.dump()).json());
  }

  FakeAiServer ai_;
  Json generated_;
  // Starts as an empty object so route() has a marking reply before any test calls set_marking.
  Json marking_ = Json::object();
};

TEST_F(PracticeApiTest, NoKeyReachesThePageBeforeAnAttemptIsMarked) {
  Json job = generate(A1, Json{{"count", 1}, {"difficulty", "harder"}});
  ASSERT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(job["kind"], "practice");
  EXPECT_EQ(job["log"], Json::array({"Finding the material for this assignment\u2026", "Writing practice problems\u2026",
                                     "Done."}));
  // Even with a count of 1, the prompt sent asks for 3 problems.
  EXPECT_TRUE(message(ai_.chats().back(), "user").starts_with("Write 3 practice problems"));
  const Json& result = job["result"];
  const std::string set_id = result["set_id"];
  // Set ids are 12 characters long; the "gone set" case in RefusalsComeBeforeAnyJob uses a
  // 12-character id that was never issued.
  EXPECT_EQ(set_id.size(), 12u);
  EXPECT_EQ(result["topic"], "supply chains");
  ASSERT_EQ(result["problems"].size(), 3u);
  // All three problems arrived as "p1", so the second one must have been renamed.
  EXPECT_EQ(result["problems"][1]["id"], "p2");  // ids made unique
  EXPECT_FALSE(holds_key(result)) << result.dump();

  // The stored set, as the page fetches it, must also hide the key before any attempt.
  Json current = server_->get(std::string(A1) + "/practice").json();
  EXPECT_EQ(current["set_id"], set_id);
  EXPECT_EQ(current["attempts"], Json::array());
  EXPECT_FALSE(holds_key(current)) << current.dump();
  // The whole job record, as the page polls it, and the printed sheet.
  EXPECT_FALSE(holds_key(server_->get("/api/jobs/" + job["id"].get<std::string>()).json()));
  // The printed sheet shows the prompts but none of the secret prefixes.
  const std::string printed = server_->get("/print/demo%3Aa1?what=practice").body;
  EXPECT_NE(printed.find("Problem 2"), std::string::npos);
  for (const char* secret : {"ANSWER-", "SOLUTION-", "TRAP-"}) EXPECT_EQ(printed.find(secret), std::string::npos);

  // The week marks the assignment as practised.
  const Json week = server_->get("/api/week").json();
  // Only the demo:a1 row is checked; if that row is missing, nothing fails here.
  for (const auto& row : week["assignments"]) {
    if (row["id"] == "demo:a1") {
      EXPECT_EQ(row["has_practice"], true);
    }
  }
}

TEST_F(PracticeApiTest, AnAttemptIsMarkedStoredAndCounted) {
  const std::string set_id = generate(A1, Json::object())["result"]["set_id"];
  // The model calls p2 correct, but the attempt sends no answer for p2, so the server marks it
  // wrong. That leaves 1 correct out of 3, which gives a pct of 33.
  set_marking(Json{{"results",
                    {{{"id", "p1"}, {"correct", true}, {"verdict", "Yes."}},
                     {{"id", "p2"}, {"correct", true}},  // left blank: stays wrong
                     {{"id", "p3"}, {"correct", false}, {"misconception", "Thinks x."}, {"fix", "Check units."}}}},
                   {"overall", "Mixed."},
                   {"study_next", {"ratios"}}});
  // Only p1 and p3 are answered; p2 is missing from the responses.
  Json job = attempt(A1, Json{{"set_id", set_id}, {"responses", {{"p1", "ANSWER-1"}, {"p3", "wrong"}}}});
  ASSERT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(job["kind"], "mark");
  EXPECT_EQ(job["log"][0], "Marking your answers\u2026");
  const Json& result = job["result"];
  EXPECT_EQ(result["score"], 1);
  EXPECT_EQ(result["total"], 3);
  EXPECT_EQ(result["pct"], 33);
  EXPECT_EQ(result["results"][1]["verdict"], "Left blank.");
  EXPECT_EQ(result["results"][2]["correct_answer"], "ANSWER-3");  // the key, now that they have tried
  const LoggedRequest marking_call = ai_.chats().back();
  // The marking call's system prompt must not contain the "HARD RULE" text.
  EXPECT_EQ(message(marking_call, "system").find("HARD RULE"), std::string::npos);
  // The unanswered p2 is shown to the model as left blank.
  EXPECT_NE(message(marking_call, "user").find("WHAT THE STUDENT WROTE: (left blank)"), std::string::npos);

  Json current = server_->get(std::string(A1) + "/practice").json();
  ASSERT_EQ(current["attempts"].size(), 1u);
  // Two weak spots: ratios from the wrong p3 and units from the blank p2, with ratios listed
  // first.
  EXPECT_EQ(current["weak_spots"][0]["concept"], "ratios");  // p3, plus the blank p2's "units"
  EXPECT_EQ(current["weak_spots"].size(), 2u);

  Json stats = server_->get("/api/practice/stats").json();
  EXPECT_EQ(stats["attempts"], 1);
  // Answered counts all three problems, the blank one included.
  EXPECT_EQ(stats["answered"], 3);
  EXPECT_EQ(stats["correct"], 1);
  EXPECT_EQ(stats["pct"], 33);
  EXPECT_EQ(stats["weak_spots"].size(), 2u);
}

TEST_F(PracticeApiTest, RefusalsComeBeforeAnyJob) {
  const std::string set_id = generate(A1, Json::object())["result"]["set_id"];
  // The number of chat calls after generation; none of the refusals below may add to it.
  const size_t calls = ai_.chats().size();
  struct Case {
    const char* name;
    std::string path;
    Json body;
    int status;
    std::string detail;
  } cases[] = {
      {"unknown assignment", "/api/assignments/demo%3Anope/practice/attempt", Json{{"set_id", set_id}}, 404,
       "Assignment not found"},
      {"gone set", std::string(A1) + "/practice/attempt", Json{{"set_id", "abcdefabcdef"}, {"responses", {{"p1", "x"}}}},
       404, "That practice set is gone - generate a new one."},
      {"another assignment's set", std::string(A2) + "/practice/attempt",
       Json{{"set_id", set_id}, {"responses", {{"p1", "x"}}}}, 404, "That practice set is gone - generate a new one."},
      {"nothing answered", std::string(A1) + "/practice/attempt", Json{{"set_id", set_id}}, 400,
       "Have a go at them first - even a wrong answer teaches you more than reading the solution does."},
      {"only blanks", std::string(A1) + "/practice/attempt", Json{{"set_id", set_id}, {"responses", {{"p1", "  "}}}},
       400, "Have a go at them first - even a wrong answer teaches you more than reading the solution does."},
      {"answers to no problem of the set", std::string(A1) + "/practice/attempt",
       Json{{"set_id", set_id}, {"responses", {{"zzz", "x"}}}}, 400,
       "Have a go at them first - even a wrong answer teaches you more than reading the solution does."},
      {"generating for an unknown assignment", "/api/assignments/demo%3Anope/practice", Json::object(), 404,
       "Assignment not found"},
  };
  // Each case is posted directly and not waited on: a refusal comes back as an HTTP error with a
  // detail, not as a job.
  for (const auto& c : cases) {
    auto res = server_->post(c.path, c.body.dump());
    EXPECT_EQ(res.status, c.status) << c.name << ": " << res.body;
    EXPECT_EQ(res.json()["detail"], c.detail) << c.name;
  }
  // Reading the practice set of an unknown assignment is refused as well.
  EXPECT_EQ(server_->get("/api/assignments/demo%3Anope/practice").status, 404);
  EXPECT_EQ(ai_.chats().size(), calls);
  // With no attempts stored, pct is null rather than 0.
  EXPECT_EQ(server_->get("/api/practice/stats").json()["pct"], nullptr);
}

TEST_F(PracticeApiTest, AReplyWithoutUsableProblemsStoresNothing) {
  // One problem has only a blank prompt and the other is a bare string, so neither can be used.
  set_reply(Json{{"topic", "x"}, {"problems", {Json{{"prompt", "  "}}, "text"}}});
  Json job = generate(A1, Json::object());
  EXPECT_EQ(job["status"], "error");
  EXPECT_EQ(job["error"], "Couldn't build a practice set from this material yet.") << job.dump();
  Json current = server_->get(std::string(A1) + "/practice").json();
  // The failed job leaves no set behind for the assignment.
  EXPECT_FALSE(current.contains("set_id")) << current.dump();
}

}  // namespace
}  // namespace quillmere
