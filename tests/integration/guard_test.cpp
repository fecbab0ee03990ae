// The guards in front of the real server: what a web page in the student's
// browser may not do, and what Quillmere's own page must still be able to do.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace quillmere {
namespace {

class GuardServerTest : public testing::DataFolderTest {};

TEST_F(GuardServerTest, RefusalsAndTheOwnPage) {
  testing::RunningServer server;
  std::string own = "127.0.0.1:" + std::to_string(server.port());
  std::string origin = "http://" + own;

  EXPECT_EQ(server.get("/api/health", {{"Host", "attacker.example:" + std::to_string(server.port())}}).status, 403);
  EXPECT_EQ(server.post("/api/health", "{}", {{"Origin", "https://attacker.example"}}).status, 403);
  EXPECT_EQ(server.post("/api/health", "{}", {{"Sec-Fetch-Site", "cross-site"}}).status, 403);
  EXPECT_EQ(server.del("/api/health", {{"Sec-Fetch-Site", "same-site"}}).status, 403);
  auto refused = server.post("/api/health", "{}", {{"Origin", "null"}});
  EXPECT_EQ(refused.json()["detail"], "Quillmere only takes changes from its own page.");

  // The page and its own requests, as a browser sends them, pass every check.
  std::map<std::string, std::string> page{{"Host", own}, {"Sec-Fetch-Site", "none"}};
  EXPECT_EQ(server.get("/", page).status, 200);
  std::map<std::string, std::string> api{{"Host", own}, {"Origin", origin}, {"Sec-Fetch-Site", "same-origin"}};
  EXPECT_EQ(server.get("/api/health", api).status, 200);
  EXPECT_EQ(server.post("/api/health", "{}", api).status, 405) << "past the guards, into routing";
  std::map<std::string, std::string> by_name{{"Host", "localhost:" + std::to_string(server.port())},
                                             {"Origin", "http://localhost:" + std::to_string(server.port())}};
  EXPECT_EQ(server.post("/api/health", "{}", by_name).status, 405);
}

}  // namespace
}  // namespace quillmere
