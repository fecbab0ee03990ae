// Gathering an assignment's material through the real server.
#include <gtest/gtest.h>

#include "quillmere/base/text.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using quillmere::base::count_chars;
using quillmere::base::cut_chars;
namespace {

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
  EXPECT_EQ(job["result"]["chars"], count_chars(content));
  const std::string title = a["title"];
  EXPECT_EQ(job["log"][0], "Pulling files and links for " + std::string(cut_chars(title, 40)) + "\u2026");

  // The week's light form now says the assignment has material.
  Json week = server_->get("/api/week").json();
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

  auto missing = server_->post("/api/assignments/demo%3Anope/enrich", "");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["detail"], "Assignment not found");
}

}  // namespace
}  // namespace quillmere
