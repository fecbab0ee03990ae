// What a school's answer means: usable, sign-in over, one resource refused,
// or no usable answer. Every adapter's table joins the one below.
#include "quillmere/sources/answers.h"

#include <gtest/gtest.h>

#include "quillmere/sources/adapter.h"
#include "quillmere/sources/canvas/canvas.h"
#include "quillmere/sources/listing.h"

namespace quillmere::sources {
namespace {

// Describes one HTTP answer; the defaults are a 200 empty JSON list from a courses API address.
// Brace-initialized rows override the fields in declaration order: status, content type, body,
// url, headers.
struct Answer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body = "[]";
  std::string url = "https://school.example/api/v1/courses";
  std::vector<std::pair<std::string, std::string>> headers;
};

platform::HttpResponse response(const Answer& a) {
  platform::HttpResponse r;
  r.status = a.status;
  // An empty content type leaves the header out entirely, which the untyped rows depend on.
  if (!a.content_type.empty()) r.headers.set("Content-Type", a.content_type);
  // add rather than set, so a row may carry the same header name more than once.
  for (const auto& [k, v] : a.headers) r.headers.add(k, v);
  r.body = a.body;
  r.url = a.url;
  return r;
}

// A page with a password input, which a session reading pages must recognise as a sign-in form.
const std::string LOGIN_FORM = "<html><form><input type=\"password\" name=\"pw\"></form></html>";

TEST(Answers, SharedDefaults) {
  struct Case {
    const char* name;
    Answer answer;
    AnswerContext context;
    AnswerKind want;
  };
  // The first flag marks a cookie session rather than a token, and the second marks whether JSON
  // is expected rather than a page. session_page is a session reading an HTML page.
  const AnswerContext token{false, true}, session{true, true}, session_page{true, false};
  // Under the default rules, 401 ends sign-in, and other 4xx answers refuse one resource except
  // 408 and 429, which fail like 5xx and unfollowed redirects. HTML where JSON is expected is a
  // failure for a token but an expired sign-in for a session. A sign-in path in the final address
  // counts only for sessions, and only in the path, not the query.
  const Case cases[] = {
      {"a list", {}, token, AnswerKind::Usable},
      {"401 ends the sign-in", {401, "application/json", "{}"}, token, AnswerKind::SignInOver},
      {"403 refuses one resource", {403, "application/json", "{}"}, token, AnswerKind::Refused},
      {"404 refuses one resource", {404}, token, AnswerKind::Refused},
      {"another 4xx refuses too", {400}, token, AnswerKind::Refused},
      {"408 is a failure", {408}, token, AnswerKind::Failed},
      {"429 is a failure", {429}, token, AnswerKind::Failed},
      {"500 is a failure", {500}, token, AnswerKind::Failed},
      {"503 is a failure", {503, "text/html", "<html>busy</html>"}, token, AnswerKind::Failed},
      {"an unfollowed redirect is a failure", {302, "text/html", ""}, token, AnswerKind::Failed},
      {"HTML where JSON was expected is a failure", {200, "text/html", "<html></html>"}, token, AnswerKind::Failed},
      {"untyped HTML where JSON was expected is a failure", {200, "", "  <!doctype html>"}, token, AnswerKind::Failed},
      {"untyped JSON is usable", {200, "", "[1]"}, token, AnswerKind::Usable},
      {"a session meeting HTML on an API path has expired", {200, "text/html", "<html>Welcome</html>"}, session,
       AnswerKind::SignInOver},
      {"a session sent to the sign-in page has expired",
       {200, "text/html", "<html>x</html>", "https://school.example/login/canvas"}, session, AnswerKind::SignInOver},
      {"a session sent to the sign-in page, even as JSON",
       {200, "application/json", "{}", "https://school.example/login?x=1"}, session, AnswerKind::SignInOver},
      {"a token sent to a page named login is not signed out",
       {200, "application/json", "[]", "https://school.example/login"}, token, AnswerKind::Usable},
      {"a sign-in path only counts in the path", {200, "application/json", "[]", "https://school.example/a?next=/login"},
       session, AnswerKind::Usable},
      {"a session reading a page that is a sign-in form",
       {200, "text/html", LOGIN_FORM, "https://school.example/courses/1/pages/x"}, session_page, AnswerKind::SignInOver},
      {"a session reading an ordinary page", {200, "text/html", "<p>Week 1</p>", "https://school.example/p"},
       session_page, AnswerKind::Usable},
      {"a session's 500 is still a failure", {500, "application/json", "{}"}, session, AnswerKind::Failed},
  };
  // Comparing kind names makes a mismatch print readable names instead of enum values.
  for (const auto& c : cases)
    EXPECT_STREQ(answer_kind_name(classify_answer(response(c.answer), AnswerRules{}, c.context)),
                 answer_kind_name(c.want))
        << c.name;
}

// One row per answer a school system gives; each adapter has its own column
// of what that answer means for it.
TEST(Answers, EachSchoolSystemsTable) {
  struct Case {
    const char* name;
    Answer answer;
    bool session;
    AnswerKind canvas;
  };
  // Canvas can prefix JSON bodies with this guard, so rules that read the error message must see
  // past it.
  const std::string guard = "while(1);";
  // Canvas's rules differ from the defaults in two ways. A 401 whose message says the user is not
  // authorized refuses one class, for a token or a session, and a 403 whose text names a rate
  // limit fails instead of refusing. An invalid-token 401 still ends sign-in even behind the
  // guard, and so does a bare Bearer challenge with no body.
  const Case cases[] = {
      {"invalid token", {401, "application/json", R"({"errors":[{"message":"Invalid access token."}]})"}, false,
       AnswerKind::SignInOver},
      {"invalid token behind the guard",
       {401, "application/json", guard + R"({"errors":[{"message":"Invalid access token."}]})"}, false,
       AnswerKind::SignInOver},
      {"a bearer challenge with no body", {401, "", "", "https://school.example/api/v1/x", {{"WWW-Authenticate", "Bearer"}}},
       false, AnswerKind::SignInOver},
      {"401 for one class the student may not open",
       {401, "application/json", R"({"status":"unauthorized","errors":[{"message":"user not authorized to perform that action"}]})"},
       false, AnswerKind::Refused},
      {"the same for a session", 
       {401, "application/json", R"({"status":"unauthorized","errors":[{"message":"user not authorized to perform that action"}]})"},
       true, AnswerKind::Refused},
      {"403", {403, "application/json", R"({"message":"forbidden"})"}, false, AnswerKind::Refused},
      {"403 throttled", {403, "text/plain", "403 Forbidden (Rate Limit Exceeded)"}, false, AnswerKind::Failed},
      {"404", {404}, false, AnswerKind::Refused},
      {"500", {500}, false, AnswerKind::Failed},
      {"a session meeting the single-sign-on page", {200, "text/html", "<html>SSO</html>"}, true, AnswerKind::SignInOver},
      {"a session sent to /login", {200, "text/html", "<html></html>", "https://school.example/login/canvas"}, true,
       AnswerKind::SignInOver},
  };
  for (const auto& c : cases) {
    // Every row here expects JSON; only the session flag varies.
    AnswerContext context{c.session, true};
    EXPECT_STREQ(answer_kind_name(classify_answer(response(c.answer), canvas::canvas_answer_rules(), context)),
                 answer_kind_name(c.canvas))
        << "Canvas: " << c.name;
  }
}

}  // namespace
}  // namespace quillmere::sources

namespace quillmere::sources {
namespace {

// first_usable asks each candidate address in order and returns the first answer. A refusal
// (StatusError), a failure (AnswerFailed) or an unreadable listing (ListingError) moves it on to
// the next candidate. When none answers, it throws AnswerFailed naming the label, with the message
// of the last candidate tried; an empty list gives 'nothing to ask' instead.
TEST(Answers, FirstUsableOfSeveralCandidates) {
  struct Case {
    const char* name;
    std::vector<std::string> candidates;
    std::optional<Json> want;  // nullopt: AnswerFailed
    std::string reason;        // in the failure's sentence
  };
  // "ok..." answers, "refused..." is refused, "down..." fails, "odd..." is no list.
  auto fetch = [](const std::string& address) -> Json {
    // rfind from position 0 only matches at the start, so these are prefix tests.
    if (address.rfind("ok", 0) == 0) return Json::array({address});
    if (address.rfind("refused", 0) == 0) throw StatusError(403, "HTTP 403 for " + address);
    if (address.rfind("down", 0) == 0) throw AnswerFailed("HTTP 503 for " + address);
    if (address.rfind("odd", 0) == 0) throw ListingError("not a list at " + address);
    // Any other address, such as signed-out, raises a plain AdapterError, as an expired session
    // does.
    throw base::AdapterError("Your session expired.");
  };
  const Case cases[] = {
      {"the first answers", {"ok-1", "ok-2"}, Json::array({"ok-1"}), ""},
      {"past a refusal and a failure", {"refused-1", "down-1", "ok-3"}, Json::array({"ok-3"}), ""},
      {"every candidate failed", {"refused-1", "down-2"}, std::nullopt, "HTTP 503 for down-2"},
      {"an unreadable listing is no answer", {"odd-1"}, std::nullopt, "not a list at odd-1"},
      {"no candidates", {}, std::nullopt, "nothing to ask"},
  };
  for (const auto& c : cases) {
    if (c.want) {
      EXPECT_EQ(first_usable(c.candidates, "Courses", fetch), *c.want) << c.name;
      continue;
    }
    try {
      first_usable(c.candidates, "Courses", fetch);
      // ADD_FAILURE records the error and carries on, so the loop still checks the remaining rows.
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const AnswerFailed& e) {
      EXPECT_EQ(std::string(e.what()), "Courses: no usable answer (" + c.reason + ")") << c.name;
    }
  }
  // An ended sign-in is not a reason to try elsewhere.
  EXPECT_THROW(first_usable({"signed-out", "ok-1"}, "Courses", fetch), base::AdapterError);
  // EXPECT_THROW with the broad type would also pass for an AnswerFailed caught as AdapterError.
  // Catching AnswerFailed first tells the two outcomes apart.
  try {
    first_usable({"signed-out", "ok-1"}, "Courses", fetch);
  } catch (const AnswerFailed&) {
    ADD_FAILURE() << "an ended sign-in is not a failed answer";
  } catch (const base::AdapterError&) {
  }
}

// refusal_note builds one sentence from the system, the resource and the class names. None gives
// an empty string, and up to four names are all listed, joined with commas and a final 'and'.
// Beyond four it names the first three and counts the rest, so six names give 'A, B, C and 3 more
// classes'.
TEST(Answers, RefusedResourcesMakeOneLine) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::string line;
  };
  const std::vector<Case> cases{
      {"none", {}, ""},
      {"one", {"Art"}, "Canvas refused the assignments of Art."},
      {"two", {"Art", "Biology"}, "Canvas refused the assignments of Art and Biology."},
      {"four are all named", {"A", "B", "C", "D"}, "Canvas refused the assignments of A, B, C and D."},
      {"many are counted", {"A", "B", "C", "D", "E", "F"}, "Canvas refused the assignments of A, B, C and 3 more classes."},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_note("Canvas", "assignments", c.names), c.line) << c.name;
}

}  // namespace
}  // namespace quillmere::sources
