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

TEST_F(GuardServerTest, EveryRequestNeedsThePairingToken) {
  testing::RunningServer server;
  const std::map<std::string, std::string> none{{"Authorization", ""}};
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
    int status;
  } cases[] = {
      {"grades without token", "GET", "/api/grades", none, 403},
      {"phone link without token", "GET", "/api/lan", none, 403},
      {"sync without token", "POST", "/api/sync", none, 403},
      {"wrong bearer", "GET", "/api/grades", {{"Authorization", "Bearer 00000000000000000000000000000000"}}, 403},
      {"bearer", "GET", "/api/grades", {}, 200},
      {"cookie", "GET", "/api/grades", {{"Authorization", ""}, {"Cookie", "quillmere_pair=" + server.token()}}, 200},
      {"health is open", "GET", "/api/health", none, 200},
  };
  for (const auto& c : cases) {
    auto r = server.request(c.method, c.path, c.method == "POST" ? "{}" : "", c.headers);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
  }

  // The page without the token points to the launcher; the launcher's link
  // sets the cookie that the page's own requests then carry.
  auto plain = server.get("/", none);
  EXPECT_EQ(plain.status, 403);
  EXPECT_NE(plain.body.find("Open Quillmere from its launcher to continue."), std::string::npos) << plain.body;
  EXPECT_EQ(plain.headers["content-type"].rfind("text/html", 0), 0u);
  auto linked = server.get("/?v=1&pair=" + server.token(), none);
  EXPECT_EQ(linked.status, 200);
  EXPECT_NE(linked.headers["set-cookie"].find("quillmere_pair=" + server.token()), std::string::npos);
}

TEST_F(GuardServerTest, AnswersForbidSniffingAndFraming) {
  testing::RunningServer server;
  auto api = server.get("/api/week");
  EXPECT_EQ(api.headers["x-content-type-options"], "nosniff");
  auto page = server.get("/");
  EXPECT_EQ(page.headers["x-content-type-options"], "nosniff");
  EXPECT_NE(page.headers["content-security-policy"].find("frame-ancestors 'none'"), std::string::npos);
  // A picture tag on another site reaches no API path, not even with the cookie.
  EXPECT_EQ(server.get("/api/insights?days=7", {{"Sec-Fetch-Site", "cross-site"}}).status, 403);
  EXPECT_EQ(server.get("/api/week", {{"Sec-Fetch-Site", "same-site"}}).status, 403);
}

}  // namespace
}  // namespace quillmere
