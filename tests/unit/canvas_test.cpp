// The Canvas adapter against a fake Canvas on 127.0.0.1.
#include "quillmere/sources/canvas/canvas.h"

#include <gtest/gtest.h>

#include "quillmere/model/records.h"
#include "tests/fakes/fake_canvas.h"
#include "tests/support/test_support.h"

namespace quillmere::sources::canvas {
using quillmere::base::AdapterError;
using quillmere::model::parse_iso;
namespace {

using testing::FakeAnswer;
using testing::FakeCanvas;

// parse_iso returns an optional; every literal passed here is well formed, so it is dereferenced
// directly.
platform::TimePoint at(const char* iso) { return *parse_iso(iso); }

// Builds one Canvas course object with a fixed creation time; keys in extra are added or replace
// the defaults.
Json course(long long id, const std::string& name, const std::string& code, Json extra = Json::object()) {
  Json c{{"id", id}, {"name", name}, {"course_code", code}, {"created_at", "2026-08-20T00:00:00Z"}};
  for (auto& [k, v] : extra.items()) c[k] = v;
  return c;
}

// Every test gets its own fake Canvas server and a clock pinned to 2026-09-20 noon UTC, under
// which fall 2026 terms are current. clock_ is declared before fake_, so it is set before the
// server starts and outlives it.
class CanvasTest : public ::testing::Test {
 protected:
  CanvasAdapter adapter(Json extra = Json::object()) {
    // The token is padded with spaces; the headers test shows the adapter trims it to 'Bearer
    // tok-123'.
    Json cfg{{"type", "canvas"}, {"base_url", fake_.base()}, {"token", " tok-123 "}};
    // Keys in extra override the defaults, so a test can swap the address or add cookies.
    for (auto& [k, v] : extra.items()) cfg[k] = v;
    return CanvasAdapter(cfg);
  }
  CanvasAdapter session_adapter() {
    // A cookie-only config with no token, so its requests carry a Cookie header instead of
    // Authorization.
    return CanvasAdapter(Json{{"type", "canvas"}, {"base_url", fake_.base()}, {"cookies", {{"canvas_session", "s1"}}}});
  }
  // Two current classes (fall 2026 codes) and one of last spring.
  void three_courses() {
    // The fake answers this body only for a courses request with these query parameters, so grade
    // listings registered with other parameters get their own body. The codes mark two fall 2026
    // classes, current under the pinned clock, and one spring 2025 class that is not.
    fake_.api("/courses",
              Json::array({course(1, "Biology", "BIO-FA2026"), course(2, "Chemistry", "CHM-FA2026"),
                           course(3, "Old History", "HIS-SP2025")}),
              {{"enrollment_state", "active"}, {"include[]", "term"}});
  }

  platform::ScopedClock clock_{at("2026-09-20T12:00:00Z")};
  FakeCanvas fake_;
};

TEST(CanvasBasics, AddressCleanUp) {
  const std::pair<const char*, const char*> cases[] = {
      {"school.instructure.com", "https://school.instructure.com"},
      {" https://school.instructure.com/// ", "https://school.instructure.com"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9"},
      {"", ""},
  };
  for (const auto& [entered, expected] : cases) EXPECT_EQ(_clean_base_url(entered), expected) << entered;
}

TEST(CanvasBasics, GuardPrefixAndNextLink) {
  // Only a guard at the start, after optional whitespace, is removed; a guard after other text is
  // part of the body.
  const std::pair<const char*, const char*> guards[] = {
      {"while(1);[1,2]", "[1,2]"}, {"  \n while(1);{\"a\":1}", "{\"a\":1}"}, {"[3]", "[3]"}, {"x while(1);[]", "x while(1);[]"}};
  for (const auto& [body, expected] : guards) EXPECT_EQ(_strip_guard(body), expected) << body;

  // _next_link returns the URL marked rel="next" wherever it sits in the header. It returns an
  // empty string when there is no such link or the header cannot be parsed.
  const std::pair<const char*, const char*> links[] = {
      {"<https://s.edu/api/v1/x?page=1>; rel=\"current\",<https://s.edu/api/v1/x?page=2>; rel=\"next\","
       "<https://s.edu/api/v1/x?page=1>; rel=\"first\"",
       "https://s.edu/api/v1/x?page=2"},
      {"<https://s.edu/a?page=2>; rel=\"next\", <https://s.edu/a?page=9>; rel=\"last\"", "https://s.edu/a?page=2"},
      {"<https://s.edu/a?page=1>; rel=\"current\",<https://s.edu/a?page=1>; rel=\"last\"", ""},
      {"", ""},
      {"<broken", ""},
  };
  for (const auto& [header, expected] : links) EXPECT_EQ(_next_link(header), expected) << header;
}

// Canvas's _rank differs from the shared one. Quiz is not a chapter word here, so 'Quiz 2 review'
// against 'Quiz 2' ranks 3, where the shared ranker's similar row gives 0. Three digits are no
// chapter either, so 'Lecture 123' against 'Lecture 12' also ranks 3.
TEST(CanvasBasics, RankWithChapterWords) {
  struct Case {
    const char* name;
    const char* hint;
    int expected;
  } cases[] = {
      {"Chapter 5 - Inventory.pdf", "Ch. 5 Homework", 0},
      {"Chapter 6 - Costs.pdf", "Ch. 5 Homework", 5},
      {"week 03 slides", "Week 3 reading", 0},
      {"Lecture 123 notes", "Lecture 12 quiz", 3},  // three digits are no chapter; "lecture" is shared
      {"Quiz 2 review.pdf", "Quiz 2", 3},           // quiz is no chapter word here
      {"photosynthesis light reactions.pdf", "Photosynthesis and light lab", 2},
      {"syllabus.pdf", "Essay on Hamlet", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(_rank(c.name, c.hint), c.expected) << c.name << " / " << c.hint;
}

TEST_F(CanvasTest, HeadersForTokenCookiesAndNeither) {
  using Headers = std::map<std::string, std::string>;
  // Accept is always sent, and the bearer token is the trimmed one.
  EXPECT_EQ(adapter().auth_headers(), (Headers{{"Accept", "application/json"}, {"Authorization", "Bearer tok-123"}}));
  // When a config has both a token and cookies, the token is used.
  EXPECT_EQ(adapter(Json{{"cookies", {{"a", "1"}}}}).auth_headers()["Authorization"], "Bearer tok-123")
      << "the token wins over cookies";
  // Cookies are joined as name=value pairs separated by '; '.
  CanvasAdapter session(Json{{"base_url", fake_.base()}, {"cookies", {{"canvas_session", "s1"}, {"_csrf", "c2"}}}});
  EXPECT_EQ(session.auth_headers(), (Headers{{"Accept", "application/json"}, {"Cookie", "canvas_session=s1; _csrf=c2"}}));
  // With neither credential, only Accept is sent.
  EXPECT_EQ(CanvasAdapter(Json{{"base_url", fake_.base()}}).auth_headers(), (Headers{{"Accept", "application/json"}}));

  fake_.api("/users/self", Json{{"name", "Ada Lovelace"}});
  // test() reads /users/self and names the user in its message.
  EXPECT_EQ(adapter().test(), std::make_pair(true, std::string("Connected as Ada Lovelace.")));
  EXPECT_EQ(session.test().second, "Connected as Ada Lovelace.");
  // The fake records every request. The two test() calls made two: the first with the bearer
  // token, the second with cookies and no Authorization.
  auto seen = fake_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].authorization, "Bearer tok-123");
  EXPECT_EQ(seen[1].cookie, "canvas_session=s1; _csrf=c2");
  EXPECT_EQ(seen[1].authorization, "");
}

// Each row sets the answer to /users/self and checks test()'s message. Names fall back from name
// to short_name to 'student'; 'A..' is short_name 'A.' plus the sentence's period. Every
// token-rejection variant gives the reconnect message, and for a session a 401, a sign-in page or
// a redirect to one gives the expired message. Other failures are prefixed 'Could not reach
// Canvas: '.
TEST_F(CanvasTest, TestMessagesForEveryFailure) {
  QUILLMERE_NEEDS_SHARED_FIXTURES();
  struct Case {
    const char* name;
    FakeAnswer answer;
    bool session;
    std::string expected;
  };
  const std::string token = "Canvas rejected the token (401). Reconnect in Settings.";
  const std::string expired = "Your Canvas session expired. Click 'Reconnect' in Settings to sign in again.";
  const Case cases[] = {
      {"named user", FakeAnswer::json(Json{{"name", "Ada"}}), false, "Connected as Ada."},
      {"short name only", FakeAnswer::json(Json{{"name", nullptr}, {"short_name", "A."}}), false, "Connected as A.."},
      {"no name", FakeAnswer::json(Json::object()), false, "Connected as student."},
      {"guarded body", {200, "while(1);{\"name\":\"Ada\"}"}, false, "Connected as Ada."},
      {"invalid token", FakeCanvas::invalid_token(), false, token},
      {"invalid token behind the guard", FakeCanvas::invalid_token_guarded(), false, token},
      {"authorization required", FakeCanvas::authorization_required(), false, token},
      {"scopes", FakeCanvas::insufficient_scopes(), false, token},
      {"challenge header", FakeCanvas::www_authenticate(), false, token},
      {"session 401", FakeCanvas::invalid_token(), true, expired},
      {"session on a sign-in page", {200, "<html><body>Sign in with your school</body></html>", {}, "text/html"}, true, expired},
      {"session sent to /login", FakeAnswer::redirect("/login/canvas"), true, expired},
      {"404", {404, "{}"}, false, "Could not reach Canvas: Canvas answered HTTP 404 for /users/self."},
      {"token answer not JSON", {200, "<html>"}, false, "Could not reach Canvas: Canvas sent an answer that is not JSON"},
  };
  // The redirect row sends the session to /login/canvas, so that page must answer.
  fake_.on("/login/canvas", FakeAnswer{200, "<html>login</html>", {}, "text/html"});
  for (const auto& c : cases) {
    // on() replaces the previous row's answer for the same path.
    fake_.on("/api/v1/users/self", c.answer);
    auto got = c.session ? session_adapter().test() : adapter().test();
    EXPECT_EQ(got.second, c.expected) << c.name;
    // test() reports success exactly when its message starts with 'Connected'.
    EXPECT_EQ(got.first, c.expected.rfind("Connected", 0) == 0) << c.name;
  }
}

// These configs are rejected by test(). A missing address, a missing credential or a blank token
// reads as not connected. Plain http is refused so the token is never sent, and an unreachable
// port fails to connect.
TEST_F(CanvasTest, AddressesThatCannotBeUsed) {
  struct Case {
    const char* name;
    Json cfg;
    std::string expected;
  };
  const std::string not_connected = "Not connected yet - click 'Sign in to Canvas' (or paste a token).";
  const Case cases[] = {
      {"no address", Json{{"token", "t"}}, not_connected},
      {"no credential", Json{{"base_url", "https://s.instructure.com"}}, not_connected},
      {"blank token", Json{{"base_url", "https://s.instructure.com"}, {"token", "  "}}, not_connected},
      {"plain http", Json{{"base_url", "http://s.instructure.com"}, {"token", "t"}},
       "Your Canvas address must start with https:// - change it in Settings (the token is never sent over plain "
       "http)."},
      {"unreachable", Json{{"base_url", "http://127.0.0.1:1"}, {"token", "t"}}, "Could not reach Canvas: "},
  };
  for (const auto& c : cases) {
    auto got = CanvasAdapter(c.cfg).test();
    EXPECT_FALSE(got.first) << c.name;
    // Only the prefix is compared, since the unreachable row's message continues with error text
    // after it.
    EXPECT_EQ(got.second.substr(0, c.expected.size()), c.expected) << c.name << ": " << got.second;
  }
  // courses() throws on the plain-http config rather than returning a message.
  EXPECT_THROW(CanvasAdapter(Json{{"base_url", "http://s.instructure.com"}, {"token", "t"}}).courses(), AdapterError);
}

// _get_all follows rel="next" links page by page and concatenates the lists. It sends per_page=100
// on the first request, so pages of 2 + 1 + 1 items give 4 items in 3 requests.
TEST_F(CanvasTest, PagingFollowsTheNextLinkAndEnds) {
  fake_.api_pages("/courses/1/files", {Json::array({{{"id", 1}}, {{"id", 2}}}), Json::array({{{"id", 3}}}),
                                       Json::array({{{"id", 4}}})});
  auto got = adapter()._get_all("/courses/1/files");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3]["id"], 4);
  auto seen = fake_.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0].query.find("per_page=100"), std::string::npos);
  EXPECT_NE(seen[1].query.find("page=2"), std::string::npos) << "the page marked next, not the first link";
  // The third argument caps the items returned, here 3 of the 4.
  EXPECT_EQ(adapter()._get_all("/courses/1/files", {}, 3).size(), 3u) << "a limit stops the listing";

  // A next link that repeats an earlier page ends the listing.
  FakeAnswer loop = FakeAnswer::json(Json::array({{{"id", 9}}}));
  // The first request carries only per_page, and its next link points at page=1, which differs and
  // is fetched, adding a second copy of item 9. That page names page=1 again, a repeat, so the
  // listing stops at 2 items.
  loop.headers.emplace_back("Link", "<" + fake_.base() + "/api/v1/loop?page=1>; rel=\"next\"");
  fake_.on("/api/v1/loop", loop);
  EXPECT_EQ(adapter()._get_all("/loop").size(), 2u);

  // A next link to another host ends the listing; nothing goes there.
  FakeAnswer away = FakeAnswer::json(Json::array({{{"id", 7}}}));
  // files_base is a second host on the fake; a next link to it is not followed, which leaves the
  // first page's single item.
  away.headers.emplace_back("Link", "<" + fake_.files_base() + "/api/v1/away?page=2>; rel=\"next\"");
  fake_.on("/api/v1/away", away);
  EXPECT_EQ(adapter()._get_all("/away").size(), 1u);
  for (const auto& s : fake_.seen()) EXPECT_NE(s.server, "files");

  // A body that is not a list fails the listing (ListingsThatCannotBeReadFail).
  fake_.api("/single", Json{{"id", 5}});
  // An object where a list is expected throws ListingError rather than being read as empty.
  EXPECT_THROW(adapter()._get_all("/single"), sources::ListingError);
}

TEST_F(CanvasTest, ListingsThatCannotBeReadFail) {
  // Canvas answering something that is not this account's list is a failure,
  // never an empty list: an empty list retires classes and deletes grades.
  fake_.on("/elsewhere/courses", FakeAnswer::json(Json::array()));
  // Each row replaces the courses answer: with an object, with null, or with a redirect to another
  // origin that would answer an empty list if followed.
  struct Case {
    const char* name;
    FakeAnswer answer;
  };
  const Case cases[] = {
      {"an object instead of a list", FakeAnswer::json(Json{{"courses", Json::array({course(1, "Biology", "BIO")})}})},
      {"null", FakeAnswer::json(Json(nullptr))},
      {"a redirect to another origin that answers an empty list",
       FakeAnswer::redirect(fake_.files_base() + "/elsewhere/courses")},
  };
  for (const auto& c : cases) {
    fake_.on("/api/v1/courses", c.answer);
    EXPECT_THROW(adapter().courses(), sources::ListingError) << c.name;
    EXPECT_THROW(adapter().grades(), sources::ListingError) << c.name;
    // assignments() is only required to throw some AdapterError here.
    EXPECT_THROW(adapter().assignments(at("2026-09-19T00:00:00Z"), at("2026-09-30T00:00:00Z")), AdapterError)
        << c.name;
  }

  // A later page of the wrong shape fails the whole listing too.
  fake_.api_pages("/courses/1/files", {Json::array({{{"id", 1}}}), Json{{"id", 2}}});
  // The first page is a list and the second an object; nothing from the first page is returned.
  EXPECT_THROW(adapter()._get_all("/courses/1/files"), sources::ListingError);

  // One class's grade groups of the wrong shape fail the grade step rather
  // than storing the class with no groups.
  three_courses();
  // Registered with the grades query so that grades() reaches course 1's group listing, whose
  // object body must then fail the whole step.
  fake_.api("/courses",
            Json::array({course(1, "Biology", "BIO-FA2026", {{"enrollments", Json::array({{{"type", "student"}}})}})}),
            {{"include[]", "total_scores"}});
  fake_.api("/courses/1/assignment_groups", Json{{"message", "maintenance"}});
  EXPECT_THROW(adapter().grades(), sources::ListingError);
}

TEST_F(CanvasTest, CoursesCarryTheTermFilter) {
  three_courses();
  // courses() keeps all three classes and marks each one current or not, rather than dropping the
  // past one.
  auto got = adapter().courses();
  ASSERT_EQ(got.size(), 3u);
  // Id and source carry the canvas prefix, and the URL is built from the cleaned base address.
  EXPECT_EQ(got[0].id, "canvas:1");
  EXPECT_EQ(got[0].source, "canvas");
  EXPECT_EQ(got[0].url, fake_.base() + "/courses/1");
  EXPECT_EQ(got[0].code, "BIO-FA2026");
  // Under the 2026-09-20 clock the FA2026 codes are current and HIS-SP2025 is not.
  EXPECT_TRUE(got[0].current);
  EXPECT_TRUE(got[1].current);
  EXPECT_FALSE(got[2].current);

  // Term objects give the dates; a restricted or unnamed course is skipped.
  fake_.api("/courses",
            Json::array({course(4, "Now", "", {{"term", {{"id", 9}, {"start_at", "2026-08-25T00:00:00Z"}, {"end_at", "2026-12-20T00:00:00Z"}}}}),
                         course(5, "Past", "", {{"term", {{"id", 8}, {"start_at", "2025-08-25T00:00:00Z"}, {"end_at", "2025-12-20T00:00:00Z"}}}}),
                         course(6, "Locked", "", {{"access_restricted_by_date", true}}),
                         Json{{"id", 7}}}),
            {{"enrollment_state", "active"}});
  got = adapter().courses();
  // Course 6 (restricted by date) and course 7 (no name) are dropped. Course 4's term spans the
  // clock's date, while course 5's term ended in 2025.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].current);
  EXPECT_FALSE(got[1].current);
}

TEST_F(CanvasTest, RecordedCoursesAndAssignmentsRead) {
  QUILLMERE_NEEDS_SHARED_FIXTURES();
  // A live recording: teacher enrollments, no term, undated "none" assignments.
  fake_.api("/courses", FakeCanvas::recorded_body("lms-docker-canvas-testdata/courses.json"));
  // Course 110000000's recorded assignments are undated and have submission type none.
  fake_.api("/courses/110000000/assignments", FakeCanvas::recorded_body("lms-docker-canvas-testdata/courses_110000000_assignments.json"));
  auto courses = adapter().courses();
  ASSERT_EQ(courses.size(), 3u);
  EXPECT_EQ(courses[0].name, "Course 101");
  for (const auto& c : courses) EXPECT_TRUE(c.current) << c.id;  // nothing tells them apart: all kept
  EXPECT_TRUE(adapter().assignments(at("2026-09-19T00:00:00Z"), at("2026-09-30T00:00:00Z")).empty())
      << "undated assignments with submission type none are left out";
}

// Builds a minimal Canvas assignment named 'Work <id>' with an html_url; extra keys add or
// override.
Json assignment(long long id, Json extra) {
  Json a{{"id", id}, {"name", "Work " + std::to_string(id)}, {"html_url", "https://x/" + std::to_string(id)}};
  for (auto& [k, v] : extra.items()) a[k] = v;
  return a;
}

TEST_F(CanvasTest, AssignmentRules) {
  // The window runs from 2026-09-19T12:00Z to 2026-09-30. Kept are 10 (dated upload), 13 (undated
  // upload), 16 (undated, but on_paper beside none), 17 (offset time within range) and 18
  // (unreadable time, kept undated as a text entry). Also kept are 19 (due on the start instant,
  // so the start is inclusive) and 20 to 23. Dropped are 11 (unpublished), 12 (due in December),
  // 14 (undated none) and 15 (not_graded).
  three_courses();
  fake_.api("/courses/1/assignments",
            Json::array({
                assignment(10, {{"due_at", "2026-09-22T23:59:00Z"}, {"submission_types", {"online_upload"}}}),
                assignment(11, {{"due_at", "2026-09-22T23:59:00Z"}, {"published", false}}),
                assignment(12, {{"due_at", "2026-12-01T00:00:00Z"}}),
                assignment(13, {{"due_at", nullptr}, {"submission_types", {"online_upload"}}}),
                assignment(14, {{"due_at", nullptr}, {"submission_types", {"none"}}}),
                assignment(15, {{"submission_types", {"not_graded"}}}),
                assignment(16, {{"submission_types", {"none", "on_paper"}}}),
                assignment(17, {{"due_at", "2026-09-23T01:00:00.000+02:00"}}),
                assignment(18, {{"due_at", "next tuesday"}, {"submission_types", {"online_text_entry"}}}),
                assignment(19, {{"due_at", "2026-09-19T12:00:00Z"}}),  // on the window's first instant
                assignment(20, {{"due_at", "2026-09-21T00:00:00Z"}, {"submission", {{"submitted_at", "2026-09-20T01:00:00Z"}}}}),
                assignment(21, {{"due_at", "2026-09-21T00:00:00Z"}, {"submission", {{"workflow_state", "graded"}}}}),
                assignment(22, {{"due_at", "2026-09-21T00:00:00Z"}, {"submission", {{"workflow_state", "submitted"}}}}),
                assignment(23, {{"due_at", "2026-09-21T00:00:00Z"}, {"submission", {{"workflow_state", "unsubmitted"}, {"submitted_at", nullptr}}}}),
            }),
            {{"include[]", "submission"}, {"order_by", "due_at"}});
  // Course 2 is listed but empty; course 3's past term keeps it from being asked at all.
  fake_.api("/courses/2/assignments", Json::array());
  auto got = adapter().assignments(at("2026-09-19T12:00:00Z"), at("2026-09-30T00:00:00Z"));
  std::map<std::string, Assignment> by_id;
  std::vector<std::string> order;
  for (const auto& a : got) {
    by_id[a.id] = a;
    // substr(7) drops the seven characters of 'canvas:' to leave the native id.
    order.push_back(a.id.substr(7));
  }
  // Order follows Canvas's listing, not due time: 10, due on the 22nd, stays ahead of 19, due on
  // the 19th.
  EXPECT_EQ(order, (std::vector<std::string>{"10", "13", "16", "17", "18", "19", "20", "21", "22", "23"}));
  EXPECT_EQ(by_id["canvas:10"].due_at, "2026-09-22T23:59:00Z");
  EXPECT_EQ(by_id["canvas:10"].course_id, "canvas:1");
  EXPECT_EQ(by_id["canvas:10"].course_name, "Biology");
  EXPECT_EQ(by_id["canvas:10"].url, "https://x/10");
  EXPECT_FALSE(by_id["canvas:13"].due_at) << "undated upload";
  // 01:00 at +02:00 on the 23rd is 23:00 UTC on the 22nd.
  EXPECT_EQ(by_id["canvas:17"].due_at, "2026-09-22T23:00:00Z") << "fraction and offset stored as UTC";
  EXPECT_FALSE(by_id["canvas:18"].due_at) << "unreadable due time counts as undated";
  // A submission counts as submitted when it has a submitted_at time or its workflow_state is
  // graded or submitted. Assignment 10 has no submission, and 23 is unsubmitted with a null time.
  const std::pair<const char*, bool> submitted[] = {
      {"canvas:10", false}, {"canvas:20", true}, {"canvas:21", true}, {"canvas:22", true}, {"canvas:23", false}};
  for (const auto& [id, expected] : submitted) EXPECT_EQ(by_id[id].submitted, expected) << id;
  EXPECT_EQ(fake_.count("/api/v1/courses/3/assignments"), 0u) << "a class of a past term is not listed";
}

// Canvas may send ids, points and types in looser forms. Row 1's id arrives as text and its points
// as '40.000000000', read as 40; row 2's id exceeds 2^31 and its points are '100'. Rows 3 and 4
// are skipped with numbered notes. Row 5's due time has no offset, so it is read in the course's
// time zone.
TEST_F(CanvasTest, LooselyTypedFieldsAndWallTimesAreRead) {
  fake_.api("/courses",
            Json::array({course(1, "Biology", "BIO-FA2026", {{"time_zone", "America/Chicago"}}),
                         course(2, "Chemistry", "CHM-FA2026"), course(3, "Art", "ART-FA2026")}),
            {{"enrollment_state", "active"}});
  fake_.api("/courses/1/assignments",
            Json::array({
                Json{{"id", "110000000000000123"}, {"name", "Id as text"}, {"due_at", "2026-09-22T23:59:00Z"},
                     {"points_possible", "40.000000000"}, {"submission_types", Json::object()}},
                Json{{"id", 4294967297LL}, {"name", "Beyond 2^31"}, {"due_at", "2026-09-22T23:59:00Z"},
                     {"points_possible", "100"}},
                Json{{"id", 12}, {"name", "Types as text"}, {"submission_types", "online_upload"}},
                Json{{"id", nullptr}, {"name", "No id"}, {"due_at", "2026-09-22T23:59:00Z"}},
                Json{{"id", 14}, {"name", "Wall time in the class's zone"}, {"due_at", "2026-09-22T23:59:00"}},
            }));
  fake_.api("/courses/2/assignments", Json::array());
  fake_.api("/courses/3/assignments", Json::array());
  auto a = adapter();
  auto got = a.assignments(at("2026-09-19T00:00:00Z"), at("2026-09-30T00:00:00Z"));
  std::map<std::string, Assignment> by_id;
  for (const auto& x : got) by_id[x.id] = x;
  // Rows 1, 2 and 5 survive; row 3, whose types are a single string, and row 4, whose id is null,
  // are dropped.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(by_id["canvas:110000000000000123"].points, 40.0);
  EXPECT_EQ(by_id["canvas:4294967297"].points, 100.0);
  // 23:59 in Chicago, five hours behind UTC in September, is 04:59 UTC on the 23rd.
  EXPECT_EQ(by_id["canvas:14"].due_at, "2026-09-23T04:59:00Z") << "read in America/Chicago, as the class names";
  // Notes count rows from 1 and name the listing and the class.
  EXPECT_EQ(a.take_notes(), (std::vector<std::string>{
                                "Canvas assignments of Biology: skipped row 3 (submission_types is not a list)",
                                "Canvas assignments of Biology: skipped row 4 (no usable id)"}));
}

// Course 1's assignments get each failing answer in turn. The whole call must throw AnswerFailed,
// because returning course 2's work alone would read as Biology having none.
TEST_F(CanvasTest, AClassListingWithNoUsableAnswerFailsTheStep) {
  three_courses();
  fake_.api("/courses/2/assignments", Json::array({assignment(30, {{"due_at", "2026-09-21T00:00:00Z"}})}));
  struct Case {
    const char* name;
    FakeAnswer answer;
  };
  const Case cases[] = {
      {"500", {500, "{}"}},
      {"503 as a page", {503, "<html>down</html>", {}, "text/html"}},
      {"429", {429, "{}"}},
      {"throttled with 403", {403, "403 Forbidden (Rate Limit Exceeded)", {}, "text/plain"}},
      {"a page where JSON was expected", {200, "<html><body>Maintenance</body></html>", {}, "text/html"}},
  };
  for (const auto& c : cases) {
    fake_.on("/api/v1/courses/1/assignments", c.answer);
    EXPECT_THROW(adapter().assignments(at("2026-09-19T00:00:00Z"), at("2026-09-30T00:00:00Z")), AnswerFailed)
        << c.name << ": never an empty class";
  }
  // A refusal skips that class alone, with a note.
  fake_.on("/api/v1/courses/1/assignments", {403, R"({"message":"forbidden"})"});
  auto a = adapter();
  auto got = a.assignments(at("2026-09-19T00:00:00Z"), at("2026-09-30T00:00:00Z"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, "canvas:30");
  // The note has the form refusal_note builds for one refused class.
  EXPECT_EQ(a.take_notes(), std::vector<std::string>{"Canvas refused the assignments of Biology."});
}

TEST_F(CanvasTest, OneClassWhoseGradesCannotBeReadIsSkippedNotEmptied) {
  fake_.api("/courses",
            Json::array({course(1, "Biology", "BIO-FA2026", {{"enrollments", Json::array({{{"type", "student"}}})}}),
                         course(2, "Chemistry", "CHM-FA2026", {{"enrollments", Json::array({{{"type", "student"}}})}})}),
            {{"include[]", "total_scores"}});
  // Biology's groups send the weight and the drop count as text, and an object where the
  // assignment list belongs.
  fake_.api("/courses/1/assignment_groups", Json::array({{{"id", 5}, {"name", "Labs"}, {"group_weight", "40"},
                                                          {"rules", {{"drop_lowest", "1"}}},
                                                          {"assignments", Json::object()}}}));
  // Chemistry's group listing fails with a 502 page.
  fake_.on("/api/v1/courses/2/assignment_groups", {502, "<html>bad gateway</html>", {}, "text/html"});
  auto got = adapter().grades();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  // '40' is read as 40.0, and drop_lowest '1' is read as 1.
  EXPECT_EQ((*got)[0]["groups"][0]["weight"], 40.0) << "a number sent as text";
  EXPECT_EQ((*got)[0]["groups"][0]["drop_lowest"], 1);
  // The failed class keeps an entry with its ids and a skipped reason, rather than an empty group
  // list.
  EXPECT_EQ((*got)[1], (Json{{"course_id", "canvas:2"}, {"source", "canvas"}, {"course_name", "Chemistry"},
                             {"skipped", "Canvas answered HTTP 502 for /courses/2/assignment_groups."}}));

  // An ended sign-in is not one class's problem: the whole grade step fails.
  fake_.on("/api/v1/courses/2/assignment_groups", FakeCanvas::invalid_token());
  // An invalid-token 401 for one class makes the whole grade step throw.
  EXPECT_THROW(adapter().grades(), AdapterError);
}

// Some failures concern course 1 alone: a not-authorized 401, a 403 or a 404. These skip that
// course and keep course 2's assignment 30. An ended token, a challenge or an unreadable listing
// makes the whole call throw.
TEST_F(CanvasTest, ALockedClassSkipsOnlyItself) {
  QUILLMERE_NEEDS_SHARED_FIXTURES();
  three_courses();
  struct Case {
    const char* name;
    FakeAnswer answer;
    bool whole_call_fails;
  };
  const Case cases[] = {
      {"401 for an action the student may not take", FakeCanvas::not_authorized_resource(401), false},
      {"403", FakeCanvas::not_authorized_resource(403), false},
      {"404", {404, "{}"}, false},
      {"invalid token", FakeCanvas::invalid_token(), true},
      {"an object instead of a list", FakeAnswer::json(Json{{"status", "ok"}}), true},
      {"challenge", FakeCanvas::www_authenticate(), true},
  };
  fake_.api("/courses/2/assignments", Json::array({assignment(30, {{"due_at", "2026-09-21T00:00:00Z"}})}));
  for (const auto& c : cases) {
    fake_.on("/api/v1/courses/1/assignments", c.answer);
    if (c.whole_call_fails) {
      EXPECT_THROW(adapter().assignments(at("2026-09-19T00:00:00Z"), at("2026-09-30T00:00:00Z")), AdapterError) << c.name;
      continue;
    }
    auto got = adapter().assignments(at("2026-09-19T00:00:00Z"), at("2026-09-30T00:00:00Z"));
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].id, "canvas:30") << c.name;
  }
}

TEST_F(CanvasTest, DescriptionsDiscussionsAndRubrics) {
  three_courses();
  Json rubric = Json::array({
      {{"description", " Thesis "}, {"points", 10}, {"long_description", " Clear claim "},
       {"ratings", Json::array({{{"description", "Full"}, {"points", 10}}, {{"description", "Half"}, {"points", 5}},
                               {{"description", "r3"}, {"points", 4}}, {{"description", "r4"}, {"points", 3}},
                               {{"description", "r5"}, {"points", 2}}, {{"description", "r6"}, {"points", 1}},
                               {{"description", "r7"}, {"points", 0}}})}},
      {{"description", nullptr}, {"points", 5}, {"long_description", nullptr}},
  });
  // One discussion assignment with an empty description, a rubric, mixed extension types and three
  // discussion attachments.
  fake_.api("/courses/1/assignments",
            Json::array({assignment(40, {{"due_at", "2026-09-21T00:00:00Z"},
                                         {"description", ""},
                                         {"submission_types", {"discussion_topic"}},
                                         {"rubric", rubric},
                                         {"allowed_extensions", {"pdf", 7}},
                                         {"quiz_id", 77},
                                         {"points_possible", 15},
                                         {"discussion_topic",
                                          {{"message", "<p>Discuss <b>chapter 2</b></p>"},
                                           {"attachments", Json::array({{{"id", 501}, {"display_name", "prompt.pdf"},
                                                                        {"url", fake_.base() + "/files/501/download"},
                                                                        {"content-type", "application/pdf"},
                                                                        {"size", 1200}},
                                                                       {{"id", 502}, {"filename", "raw.txt"}},
                                                                       Json::object()})}}}})}));
  fake_.api("/courses/2/assignments", Json::array());
  auto got = adapter().assignments(at("2026-09-19T00:00:00Z"), at("2026-09-30T00:00:00Z"));
  ASSERT_EQ(got.size(), 1u);
  const Assignment& a = got[0];
  // The empty description gives way to the discussion topic's message, and the text form drops the
  // tags.
  EXPECT_EQ(a.description_html, "<p>Discuss <b>chapter 2</b></p>");
  EXPECT_NE(a.description_text.find("Discuss chapter 2"), std::string::npos) << a.description_text;
  EXPECT_EQ(a.kind, "discussion");
  // Numbers become strings for quiz_id and allowed_extensions: 77 as '77' and 7 as '7'.
  EXPECT_EQ(a.quiz_id, "77");
  EXPECT_EQ(a.points, 15);
  EXPECT_EQ(a.allowed_extensions, (std::vector<std::string>{"pdf", "7"}));
  // Attachment names fall back from display_name to filename to 'file', so even an empty object
  // yields an entry.
  ASSERT_EQ(a.attachments.size(), 3u);
  EXPECT_EQ(a.attachments[0].name, "prompt.pdf");
  EXPECT_EQ(a.attachments[0].native_id, "501");
  EXPECT_EQ(a.attachments[0].size, 1200);
  EXPECT_EQ(a.attachments[1].name, "raw.txt");
  EXPECT_EQ(a.attachments[2].name, "file");
  // Criterion and description come from the trimmed description and long_description. Ratings are
  // relabelled and capped at six, so r7 is dropped. Null fields become empty strings, with an
  // empty rating list.
  Json expected_rubric = Json::array({
      {{"criterion", "Thesis"}, {"points", 10}, {"description", "Clear claim"},
       {"ratings", Json::array({{{"label", "Full"}, {"points", 10}}, {{"label", "Half"}, {"points", 5}},
                               {{"label", "r3"}, {"points", 4}}, {{"label", "r4"}, {"points", 3}},
                               {{"label", "r5"}, {"points", 2}}, {{"label", "r6"}, {"points", 1}}})}},
      {{"criterion", ""}, {"points", 5}, {"description", ""}, {"ratings", Json::array()}},
  });
  EXPECT_EQ(a.rubric, expected_rubric);
}

// Links in description HTML are sorted into attachments and plain links. File links on the school
// host, absolute or relative and in either tag case, become attachments through one
// /api/v1/files/<id> lookup each, and files Canvas refuses are dropped. Other http(s) links are
// kept as absolute addresses with &amp; decoded: look-alike hosts, foreign files, and this host's
// pages and modules. Anchors, mailto links and bare relative names are dropped.
TEST_F(CanvasTest, LinkExtraction) {
  QUILLMERE_NEEDS_SHARED_FIXTURES();
  Json file_meta = FakeCanvas::recorded("kanbasu/courses_23333_files_24444.json");
  file_meta["url"] = fake_.base() + "/files/24444/download";
  fake_.api("/files/24444", file_meta);
  fake_.on("/api/v1/files/999", FakeCanvas::not_authorized_resource());
  const std::string host = fake_.base();
  std::string html =
      "<a href=\"" + host + "/courses/1/files/24444/download?wrap=1&amp;verifier=x\">a</a>"
      "<A HREF='/courses/1/files/24444'>again</A>"
      "<a href=\"/files/999\">locked</a>"
      "<a href=\"https://other.edu/files/123\">foreign file</a>"
      "<a href=\"" + host + ".evil.com/files/55\">look-alike</a>"
      "<a href=\"/courses/5/pages/week-1\">page</a>"
      "<a href=\"https://other.edu/courses/5/pages/intro\">foreign page</a>"
      "<a href=\"/courses/5/modules\">local</a>"
      "<a href=\"#top\">anchor</a><a href=\"mailto:t@s.edu\">mail</a>"
      "<a href=\"notes.html\">relative</a>"
      "<a href=\"https://news.example/a?x=1&amp;y=2\">news</a>"
      "<a href=\"https://news.example/a?x=1&amp;y=2\">news again</a>";
  std::vector<Attachment> attachments;
  std::vector<std::string> links;
  // files maps each file id to the optional attachment its lookup produced; the same map is passed
  // to both calls.
  std::map<std::string, std::optional<Attachment>> files;
  auto a = adapter();
  a._extract_links(html, attachments, links, files);
  ASSERT_EQ(attachments.size(), 1u);
  // Name, id, type and size come from the recorded file metadata.
  EXPECT_EQ(attachments[0].name, "0. Course Introduction-3.pdf");
  EXPECT_EQ(attachments[0].native_id, "24444");
  EXPECT_EQ(attachments[0].content_type, "application/pdf");
  EXPECT_EQ(attachments[0].size, 2538172);
  EXPECT_EQ(fake_.count("/api/v1/files/24444"), 1u) << "one lookup per file id";
  // Both news links are kept, because links are not deduplicated.
  EXPECT_EQ(links, (std::vector<std::string>{"https://other.edu/files/123", host + ".evil.com/files/55",
                                             host + "/courses/5/pages/week-1", "https://other.edu/courses/5/pages/intro",
                                             host + "/courses/5/modules", "https://news.example/a?x=1&y=2",
                                             "https://news.example/a?x=1&y=2"}));
  for (const auto& s : fake_.seen()) EXPECT_EQ(s.path.find("evil"), std::string::npos);

  // A pasted image as a data: link and a 40 KB address: read in-process,
  // where a pattern matcher that recursed per character overflowed the stack.
  const std::string long_link = "https://news.example/a?q=" + std::string(40 * 1024, 'q') + "&amp;r=1";
  attachments.clear();
  links.clear();
  a._extract_links("<p><a href=\"data:image/png;base64," + std::string(40 * 1024, 'A') + "\">pic</a><a href=\"" +
                       long_link + "\">long</a></p>",
                   attachments, links, files);
  // The data: link yields neither an attachment nor a link.
  EXPECT_TRUE(attachments.empty());
  EXPECT_EQ(links, (std::vector<std::string>{"https://news.example/a?q=" + std::string(40 * 1024, 'q') + "&r=1"}));

  // The page link resolves through the pages API; foreign ones are not this adapter's.
  fake_.api("/courses/5/pages/week-1", Json{{"body", "<p>Week one</p>"}});
  // A page on this host is read through the pages API, which returns its body.
  EXPECT_EQ(a.fetch_page(host + "/courses/5/pages/week-1"), "<p>Week one</p>");
  EXPECT_EQ(a.fetch_page("https://other.edu/courses/5/pages/intro"), std::nullopt);
  // A page the fake does not know gives nullopt, and a page with no body gives an empty string.
  EXPECT_EQ(a.fetch_page(host + "/courses/5/pages/missing"), std::nullopt);
  fake_.api("/courses/5/pages/empty", Json::object());
  EXPECT_EQ(a.fetch_page(host + "/courses/5/pages/empty"), "");
}

// Materials for a hint come from the course files, newest first, and from the modules. Hidden,
// locked and unnamed files are skipped. The module is renamed 'Chapter 5', and its item '1.
// Introduction to SE.pdf' is chosen, though that name alone shares nothing with the hint. Canvas
// sent the module without items, so they are read from items_url.
TEST_F(CanvasTest, MaterialsRankedWithChapterWords) {
  QUILLMERE_NEEDS_SHARED_FIXTURES();
  fake_.api("/courses/7/files",
            Json::array({{{"id", 1}, {"display_name", "Chapter 6 - Costs.pdf"}, {"size", 900}},
                         {{"id", 2}, {"display_name", "Chapter 5 - Inventory.pdf"}, {"size", 100}},
                         {{"id", 3}, {"display_name", "Hidden ch 5.pdf"}, {"hidden", true}},
                         {{"id", 4}, {"display_name", "Locked ch 5.pdf"}, {"locked_for_user", true}},
                         {{"id", 5}}}),
            {{"sort", "created_at"}, {"order", "desc"}});
  Json module = FakeCanvas::recorded("kanbasu/courses_23333_modules_89728.json");  // a module Canvas sent without items
  module["name"] = "Chapter 5";
  module["items_url"] = fake_.base() + "/api/v1/courses/7/modules/89728/items";
  Json items = FakeCanvas::recorded("kanbasu/courses_23333_modules_89729_items.json");
  items.push_back({{"type", "Page"}, {"title", "Ch 5 notes"}, {"page_url", "ch-5-notes"}});
  fake_.api("/courses/7/modules/89728/items", items);
  fake_.api("/courses/7/modules", Json::array({module}), {{"include[]", "items"}});
  auto got = adapter().course_materials("canvas:7", "Ch. 5 Homework");
  std::vector<std::string> names;
  for (const auto& a : got) names.push_back(a.name);
  // Chapter 6 ranks 5: once something is chosen, a poor match ends the list.
  EXPECT_EQ(names, (std::vector<std::string>{"Chapter 5 - Inventory.pdf", "1. Introduction to SE.pdf", "Ch 5 notes"}));
  // The module item's native id comes from the recorded item.
  EXPECT_EQ(got[1].native_id, "2262959");
  // Page items become text/html links under /courses/7/pages.
  EXPECT_EQ(got[2].url, fake_.base() + "/courses/7/pages/ch-5-notes");
  EXPECT_EQ(got[2].content_type, "text/html");

  // When nothing matches, exactly one item: the largest file.
  fake_.api("/courses/8/files", Json::array({{{"id", 1}, {"display_name", "a.pdf"}, {"size", 10}},
                                             {{"id", 2}, {"display_name", "b.pdf"}, {"size", 99}}}));
  fake_.on("/api/v1/courses/8/modules", {500, "{}"});
  // a.pdf (10 bytes) and b.pdf (99 bytes) don't match the hint, and the module listing fails with
  // 500, so the single fallback is the larger file.
  got = adapter().course_materials("canvas:8", "Essay on Hamlet");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "b.pdf");
}

TEST_F(CanvasTest, DownloadsLeaveTheTokenAtTheSchool) {
  // store_file serves the bytes from the fake's separate files host and returns the download
  // address.
  std::string download = fake_.store_file("41", "%PDF-1.4 bytes", "application/pdf");
  // The fields here are name, url, content type, size and native id.
  Attachment att{"notes.pdf", download, "", 0, "41"};
  auto file = adapter().fetch_attachment(att);
  EXPECT_EQ(file.bytes, "%PDF-1.4 bytes");
  EXPECT_EQ(file.content_type, "application/pdf");
  bool reached_store = false;
  for (const auto& s : fake_.seen()) {
    // Requests to the files host must carry no credentials, while API requests carry the bearer
    // token.
    if (s.server == "files") {
      reached_store = true;
      EXPECT_EQ(s.authorization, "") << "the file store gets no token";
    } else {
      EXPECT_EQ(s.authorization, "Bearer tok-123");
    }
  }
  EXPECT_TRUE(reached_store);

  // Cookies stay home as well; an address without url is looked up first.
  fake_.api("/files/41", Json{{"url", download}});
  // An attachment with no url is first resolved through /files/41 on the API, then downloaded
  // without the cookie.
  auto by_id = session_adapter().fetch_attachment(Attachment{"notes.pdf", "", "text/plain", 0, "41"});
  EXPECT_EQ(by_id.bytes, "%PDF-1.4 bytes");
  for (const auto& s : fake_.seen()) {
    if (s.server == "files") {
      EXPECT_EQ(s.cookie, "");
    }
  }

  // A file address on another host gets no credentials at all.
  fake_.on("/elsewhere.pdf", FakeAnswer{200, "x", {}, "application/pdf"});
  // An address off the school host is fetched without Authorization.
  adapter().fetch_attachment(Attachment{"x.pdf", fake_.files_base() + "/elsewhere.pdf", "", 0, ""});
  for (const auto& s : fake_.seen()) {
    if (s.path == "/elsewhere.pdf") {
      EXPECT_EQ(s.authorization, "");
    }
  }

  fake_.on("/files/gone/download", {404, "{}"});
  // A 404 from the download surfaces as StatusError.
  EXPECT_THROW(adapter().fetch_attachment(Attachment{"gone", fake_.base() + "/files/gone/download", "", 0, ""}),
               StatusError);
}

TEST_F(CanvasTest, GradesWithWeightsDropsAndTheOfficialScore) {
  QUILLMERE_NEEDS_SHARED_FIXTURES();
  // Each course gets one enrollment of the given type, with an official score of 91.5 and grade
  // A-.
  auto with_enrollment = [](long long id, const std::string& name, const std::string& type, Json extra = Json::object()) {
    Json c = course(id, name, "", extra);
    c["enrollments"] = Json::array({{{"type", type}, {"computed_current_score", 91.5}, {"computed_current_grade", "A-"}}});
    return c;
  };
  // Courses 1 and 4 are student enrollments, spelled 'student' and 'StudentEnrollment'. Courses 2
  // and 3 are teacher and observer enrollments, which grades() leaves out.
  fake_.api("/courses",
            Json::array({with_enrollment(1, "Biology", "student", {{"apply_assignment_group_weights", true}, {"hide_final_grades", true}}),
                         with_enrollment(2, "Teaching", "teacher"), with_enrollment(3, "Observed", "observer"),
                         with_enrollment(4, "Hidden groups", "StudentEnrollment")}),
            {{"include[]", "total_scores"}});
  fake_.api("/courses/1/assignment_groups",
            Json::array({{{"id", 11},
                          {"name", "Labs"},
                          {"group_weight", 40},
                          {"rules", {{"drop_lowest", 1}, {"never_drop", {101}}}},
                          {"assignments",
                           Json::array({{{"id", 101}, {"name", "Lab 1"}, {"points_possible", 10}, {"omit_from_final_grade", false},
                                         {"due_at", "2026-09-01T00:00:00Z"}, {"html_url", "https://x/101"},
                                         {"submission", {{"score", 9}, {"excused", false}, {"missing", false}, {"late", true}}}},
                                        {{"id", 102}, {"name", "Lab 2"}, {"points_possible", 10}, {"published", false}},
                                        {{"id", 103}, {"points_possible", 10}, {"submission", {{"score", nullptr}, {"excused", true}}}}})}},
                         {{"id", 12}, {"name", nullptr}, {"group_weight", nullptr}, {"rules", nullptr}, {"assignments", Json::array()}}}),
            {{"include[]", "assignments"}, {"exclude_response_fields[]", "rubric"}});
  // Course 4's groups are refused, so the course stays with an empty group list.
  fake_.on("/api/v1/courses/4/assignment_groups", FakeCanvas::not_authorized_resource());
  auto got = adapter().grades();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u) << "teacher and observer classes are left out";
  const Json& bio = (*got)[0];
  EXPECT_EQ(bio["course_id"], "canvas:1");
  EXPECT_EQ(bio["url"], fake_.base() + "/courses/1/grades");
  EXPECT_EQ(bio["weighted"], true);
  // The official block copies the enrollment's score and grade, and sets hidden from
  // hide_final_grades.
  EXPECT_EQ(bio["official"], (Json{{"current_score", 91.5}, {"current_grade", "A-"}, {"hidden", true}}));
  ASSERT_EQ(bio["groups"].size(), 2u);
  const Json& labs = bio["groups"][0];
  EXPECT_EQ(labs["weight"], 40.0);
  EXPECT_EQ(labs["drop_lowest"], 1);
  EXPECT_EQ(labs["drop_highest"], 0);
  // never_drop ids become strings.
  EXPECT_EQ(labs["never_drop"], Json::array({"101"}));
  ASSERT_EQ(labs["items"].size(), 2u) << "an unpublished assignment is left out";
  EXPECT_EQ(labs["items"][0], (Json{{"id", "101"}, {"title", "Lab 1"}, {"points_possible", 10}, {"score", 9},
                                    {"excused", false}, {"omit", false}, {"missing", false}, {"late", true},
                                    {"due_at", "2026-09-01T00:00:00Z"}, {"url", "https://x/101"}}));
  // Assignment 103 has no name, so it is titled Untitled; it is excused with a null score.
  EXPECT_EQ(labs["items"][1]["title"], "Untitled");
  EXPECT_EQ(labs["items"][1]["excused"], true);
  // Group 12's null name becomes 'Assignments', and its null weight becomes 0.0.
  EXPECT_EQ(bio["groups"][1]["name"], "Assignments");
  EXPECT_EQ(bio["groups"][1]["weight"], 0.0);
  EXPECT_EQ((*got)[1]["groups"], Json::array()) << "a class whose groups are locked keeps its place";
}

// Each listing is capped with a note: 105 classes give 100, 301 assignments give 300, and 203 file
// links give 200.
TEST_F(CanvasTest, ListingsAreCappedWithANote) {
  Json many = Json::array();
  for (size_t i = 1; i <= sources::MAX_CLASSES_PER_SOURCE + 5; ++i)
    many.push_back(course(static_cast<long long>(i), "Class " + std::to_string(i), "C" + std::to_string(i) + "-FA2026"));
  fake_.api("/courses", many);
  auto a = adapter();
  EXPECT_EQ(a.courses().size(), sources::MAX_CLASSES_PER_SOURCE);
  EXPECT_EQ(a.take_notes(), (std::vector<std::string>{"Canvas listed more than 100 classes; only the first 100 were read."}));

  // three_courses replaces the listing, so only Biology and Chemistry are current and asked.
  three_courses();
  Json work = Json::array();
  for (size_t i = 1; i <= sources::MAX_ASSIGNMENTS_PER_CLASS + 1; ++i)
    work.push_back(assignment(static_cast<long long>(1000 + i), {{"due_at", "2026-09-22T23:59:00Z"}}));
  fake_.api("/courses/1/assignments", work);
  fake_.api("/courses/2/assignments", Json::array());
  EXPECT_EQ(a.assignments(at("2026-09-19T00:00:00Z"), at("2026-09-30T00:00:00Z")).size(),
            sources::MAX_ASSIGNMENTS_PER_CLASS);
  EXPECT_EQ(a.take_notes(), (std::vector<std::string>{"Biology has more than 300 assignments; only the first 300 were read."}));
  // take_notes empties the notes, so a second call returns none.
  EXPECT_TRUE(a.take_notes().empty()) << "taking the notes empties them";

  // File links in descriptions: one lookup per file, up to the cap.
  std::string html;
  for (size_t i = 1; i <= sources::MAX_FILES_PER_SOURCE + 3; ++i) {
    // Each file id gets its own metadata answer, so every lookup would succeed if the cap allowed
    // it.
    fake_.api("/files/" + std::to_string(i), Json{{"id", i}, {"display_name", "f" + std::to_string(i) + ".pdf"}});
    html += "<a href=\"/courses/1/files/" + std::to_string(i) + "\">f</a>";
  }
  std::vector<Attachment> attachments;
  std::vector<std::string> links;
  std::map<std::string, std::optional<Attachment>> files;
  a._extract_links(html, attachments, links, files);
  EXPECT_EQ(attachments.size(), sources::MAX_FILES_PER_SOURCE);
  // File links past the cap are not moved into the plain link list either.
  EXPECT_TRUE(links.empty());
  EXPECT_EQ(a.take_notes(),
            (std::vector<std::string>{"Descriptions link more than 200 Canvas files; only the first 200 were read."}));
}

}  // namespace
}  // namespace quillmere::sources::canvas
