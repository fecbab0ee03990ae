// The connect log: one line format, and never a secret in the file.
#include "quillmere/sources/connect_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "quillmere/platform/clock.h"
#include "tests/support/test_support.h"

namespace quillmere::sources {
namespace {

TEST(ConnectLog, SecretsAreHiddenAndTheRestStays) {
  struct Case {
    const char* name;
    std::string note;
    std::string expected;
  } cases[] = {
      {"bearer token", "GET /api/v1/courses with Bearer 7~AbCdEf0123456789", "GET /api/v1/courses with Bearer [hidden]"},
      {"authorization header", "Authorization: Bearer abc.def", "Authorization: [hidden]"},
      {"basic credentials", "sent Basic dXNlcjpwYXNz to /token", "sent Basic [hidden] to /token"},
      {"cookie header keeps nothing of the jar", "Cookie: canvas_session=s3cr3t; _csrf_token=abc",
       "Cookie: [hidden]"},
      {"set-cookie header", "answer Set-Cookie: JSESSIONID=AB12; Path=/", "answer Set-Cookie: [hidden]"},
      {"key and secret pairs", "found key=0123abcd secret=ffee99 on the page", "found key=[hidden] secret=[hidden] on the page"},
      {"password in a form", "posted username=ana&password=hunter2&remember=1",
       "posted username=ana&password=[hidden]&remember=1"},
      {"token in a query", "https://school.edu/api?access_token=xyz&page=2",
       "https://school.edu/api?access_token=[hidden]&page=2"},
      {"JSON fields", R"({"access_token": "tok", "user": "ana", "refresh_token":"r1"})",
       R"({"access_token": "[hidden]", "user": "ana", "refresh_token":"[hidden]"})"},
      {"CSRF header", "X-CSRF-Token: q1w2e3", "X-CSRF-Token: [hidden]"},
      {"OAuth 1.0 parameters",
       R"(OAuth oauth_consumer_key="ck1", oauth_nonce="n1", oauth_signature="s1%26", oauth_version="1.0")",
       R"(OAuth oauth_consumer_key="[hidden]", oauth_nonce="[hidden]", oauth_signature="[hidden]", oauth_version="1.0")"},
      {"a bare token", "captured 7~9f8e7d6c5b4a39281716aabbccddeeff0011 from the page",
       "captured [hidden] from the page"},
      {"a JSON web token", "id eyJhbGciOiJIUzI1NiJ9abc.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
       "id [hidden]"},
      {"line breaks cannot forge a line", "note\n2026-01-01 00:00:00  [canvas] forged", "note 2026-01-01 00:00:00  [canvas] forged"},
      {"hosts, paths and names stay", "GET https://learn.school.edu/api/v1/users/self -> 200 as Ana Lopez",
       "GET https://learn.school.edu/api/v1/users/self -> 200 as Ana Lopez"},
      {"words about secrets stay", "the password field was not found; token page opened",
       "the password field was not found; token page opened"},
      {"an author is not an auth value", "author: Ana", "author: Ana"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.note), c.expected) << c.name;
}

TEST(ConnectLog, AppendsLinesInLocalTimeFromTheClock) {
  testing::ScopedTimeZone zone("America/New_York");
  testing::TempDir home;
  testing::TestClock clock(*platform::parse_utc_time("2026-11-02T03:04:05Z"));
  ConnectLog log(home.path(), clock);
  log.append("blackboard", "memberships: 4 rows, 1 skipped");
  clock.advance(std::chrono::seconds(61));
  log.append("canvas", "Cookie: canvas_session=abc123");

  std::ifstream in(home.path() / "logs" / "connect.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "2026-11-01 22:04:05  [blackboard] memberships: 4 rows, 1 skipped\n"
            "2026-11-01 22:05:06  [canvas] Cookie: [hidden]\n");
  EXPECT_EQ(log.path(), home.path() / "logs" / "connect.log");
}

}  // namespace
}  // namespace quillmere::sources
