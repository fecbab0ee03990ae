// A student's credentials never leave the school's origin: every adapter,
// through a redirect, a next link, a file link or a page link, against a
// fake school with a foreign listener that records every header it gets.
// A new adapter joins by adding its row to SCHOOLS.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "quillmere/sources/adapter.h"
#include "quillmere/sources/canvas/canvas.h"
#include "tests/fakes/fake_school.h"

namespace quillmere::sources {
namespace {

using testing::FakeSchool;
using testing::SchoolAnswer;

// How one school system is set up against the fake.
struct SchoolUnderTest {
  const char* name;
  std::function<std::unique_ptr<Adapter>(const FakeSchool&)> make;
  std::string class_listing;  // the path of the first page of the class listing
  Json one_class;             // a listing page this adapter reads as one class
  std::string page_path;      // a page link inside the school ...
  std::string page_api_path;  // ... and the path the adapter reads it through
  std::string secret;         // a piece of the credential that must never travel abroad
};

Json canvas_class() {
  return Json::array({{{"id", 1}, {"name", "Biology"}, {"course_code", "BIO"}, {"created_at", "2026-08-20T00:00:00Z"}}});
}

const std::vector<SchoolUnderTest>& SCHOOLS() {
  static const std::vector<SchoolUnderTest> schools = {
      {"Canvas with a token",
       [](const FakeSchool& s) {
         return std::make_unique<canvas::CanvasAdapter>(
             Json{{"type", "canvas"}, {"base_url", s.root()}, {"token", "tok-secret-123"}});
       },
       "/api/v1/courses", canvas_class(), "/courses/5/pages/week-1", "/api/v1/courses/5/pages/week-1",
       "tok-secret-123"},
      {"Canvas signed in by cookies",
       [](const FakeSchool& s) {
         return std::make_unique<canvas::CanvasAdapter>(
             Json{{"type", "canvas"}, {"base_url", s.root()}, {"cookies", {{"canvas_session", "sess-secret-9"}}}});
       },
       "/api/v1/courses", canvas_class(), "/courses/5/pages/week-1", "/api/v1/courses/5/pages/week-1",
       "sess-secret-9"},
  };
  return schools;
}

// One way a request might wander off the school's origin.
struct Route {
  const char* name;
  bool reaches_abroad;  // the foreign listener is asked something (so the check is not vacuous)
  std::function<void(FakeSchool&, Adapter&, const SchoolUnderTest&)> run;
};

const Route ROUTES[] = {
    {"the class listing redirects to another origin", true,
     [](FakeSchool& s, Adapter& a, const SchoolUnderTest& u) {
       s.redirect(u.class_listing, s.foreign_root() + u.class_listing);
       EXPECT_THROW(a.courses(), std::exception) << "an answer from elsewhere is not this account's list";
     }},
    {"the class listing's next link points to another origin", false,
     [](FakeSchool& s, Adapter& a, const SchoolUnderTest& u) {
       SchoolAnswer first{.path = u.class_listing, .body = u.one_class.dump()};
       first.headers = {{"Link", "<" + s.foreign_root() + u.class_listing + "?page=2>; rel=\"next\""}};
       s.answer(first);
       a.courses();
     }},
    {"the next link names the school as user-info", false,
     [](FakeSchool& s, Adapter& a, const SchoolUnderTest& u) {
       SchoolAnswer first{.path = u.class_listing, .body = u.one_class.dump()};
       std::string foreign_host = s.foreign_root().substr(std::string("http://").size());
       first.headers = {{"Link", "<" + s.root() + "@" + foreign_host + u.class_listing + "?page=2>; rel=\"next\""}};
       s.answer(first);
       a.courses();
     }},
    {"a file link on another origin", true,
     [](FakeSchool& s, Adapter& a, const SchoolUnderTest&) {
       s.foreign().always("GET", "/store/1.pdf", testing::FakeReply::text("%PDF", 200, "application/pdf"));
       a.fetch_attachment(model::Attachment{"notes.pdf", s.foreign_root() + "/store/1.pdf", "", 0, ""});
     }},
    {"a school file that redirects to another origin", true,
     [](FakeSchool& s, Adapter& a, const SchoolUnderTest&) {
       s.foreign().always("GET", "/store/2.pdf", testing::FakeReply::text("%PDF", 200, "application/pdf"));
       s.redirect("/files/2/download", s.foreign_root() + "/store/2.pdf");
       a.fetch_attachment(model::Attachment{"notes.pdf", s.root() + "/files/2/download", "", 0, ""});
     }},
    {"a page link on another origin", false,
     [](FakeSchool& s, Adapter& a, const SchoolUnderTest& u) {
       EXPECT_EQ(a.fetch_page(s.foreign_root() + u.page_path), std::nullopt);
     }},
    {"a school page whose answer redirects to another origin", true,
     [](FakeSchool& s, Adapter& a, const SchoolUnderTest& u) {
       s.redirect(u.page_api_path, s.foreign_root() + u.page_api_path);
       a.fetch_page(s.root() + u.page_path);
     }},
};

TEST(SchoolCredentials, NeverReachAnotherOrigin) {
  for (const auto& school : SCHOOLS()) {
    for (const auto& route : ROUTES) {
      FakeSchool fake;
      auto adapter = school.make(fake);
      try {
        route.run(fake, *adapter, school);
      } catch (const std::exception&) {  // whether the step fails is not what this test is about
      }
      const std::string name = std::string(school.name) + ", " + route.name;
      EXPECT_EQ(fake.credentials_seen_abroad(), std::vector<std::string>{}) << name;
      for (const auto& r : fake.foreign_requests()) {
        for (const auto& [header, value] : r.headers) {
          EXPECT_EQ(value.find(school.secret), std::string::npos) << name << ": " << header;
        }
      }
      if (route.reaches_abroad) {
        EXPECT_FALSE(fake.foreign_requests().empty()) << name << ": the route was not taken";
      }
    }
  }
}

// An adapter on the shared defaults: its credentials are auth_headers(), and
// the base fetch_attachment downloads files.
class PlainAdapter : public Adapter {
 public:
  explicit PlainAdapter(std::string root) : Adapter(AdapterInfo{"plain", "Plain"}, Json::object()), root_(std::move(root)) {}
  std::pair<bool, std::string> test() override { return {true, ""}; }
  std::map<std::string, std::string> auth_headers() override {
    return {{"Authorization", "Bearer plain-secret"}, {"X-CSRF-Token", "csrf-secret"}};
  }
  std::optional<platform::UrlOrigin> school_origin() const override { return platform::url_origin(root_); }

 private:
  std::string root_;
};

// An adapter that signs every request and every hop with a one-time nonce.
class SigningAdapter : public PlainAdapter {
 public:
  using PlainAdapter::PlainAdapter;
  bool signs_each_request() const override { return true; }
  platform::HttpHeaders credentials_for(const std::string& method, const std::string& url) override {
    signed_.push_back(method + " " + url);
    return {{"Authorization", "OAuth oauth_nonce=\"n" + std::to_string(signed_.size()) + "\""}};
  }
  std::vector<std::string> signed_;
};

TEST(SchoolCredentials, SharedDownloadsBindCredentialsToTheSchool) {
  FakeSchool fake;
  fake.foreign().always("GET", "/store/1.pdf", testing::FakeReply::text("%PDF", 200, "application/pdf"));
  fake.redirect("/files/1", fake.foreign_root() + "/store/1.pdf");
  SchoolAnswer own{.path = "/files/2", .body = "own bytes", .content_type = "application/pdf"};
  fake.answer(own);
  struct Case {
    const char* name;
    std::string url;
    std::string school_saw;  // Authorization at the school; "-" when the school is not asked
  } cases[] = {
      {"a file on another origin", fake.foreign_root() + "/store/1.pdf", "-"},
      {"a school file that redirects elsewhere", fake.root() + "/files/1", "Bearer plain-secret"},
      {"a school file", fake.root() + "/files/2", "Bearer plain-secret"},
  };
  for (const auto& c : cases) {
    PlainAdapter adapter(fake.root());
    size_t before = fake.requests().size();
    auto file = adapter.fetch_attachment(model::Attachment{"f.pdf", c.url, "", 0, ""});
    EXPECT_FALSE(file.bytes.empty()) << c.name;
    auto asked = fake.requests();
    if (c.school_saw == "-") {
      EXPECT_EQ(asked.size(), before) << c.name;
    } else {
      ASSERT_GT(asked.size(), before) << c.name;
      EXPECT_EQ(asked.back().header("authorization"), c.school_saw) << c.name;
      EXPECT_EQ(asked.back().header("x-csrf-token"), "csrf-secret") << c.name;
    }
    EXPECT_EQ(fake.credentials_seen_abroad(), std::vector<std::string>{}) << c.name;
  }
}

TEST(SchoolCredentials, ASigningAdapterSignsEachHopAndNothingAbroad) {
  FakeSchool fake;
  fake.redirect("/files/1", fake.root() + "/files/1/download");
  fake.redirect("/files/1/download", fake.foreign_root() + "/store/1.pdf");
  fake.foreign().always("GET", "/store/1.pdf", testing::FakeReply::text("%PDF", 200, "application/pdf"));
  SigningAdapter adapter(fake.root());
  auto file = adapter.fetch_attachment(model::Attachment{"f.pdf", fake.root() + "/files/1", "", 0, ""});
  EXPECT_EQ(file.bytes, "%PDF");
  auto asked = fake.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].header("authorization"), "OAuth oauth_nonce=\"n1\"");
  EXPECT_EQ(asked[1].header("authorization"), "OAuth oauth_nonce=\"n2\"") << "the hop on the school has its own nonce";
  EXPECT_EQ(adapter.signed_, (std::vector<std::string>{"GET " + fake.root() + "/files/1",
                                                       "GET " + fake.root() + "/files/1/download"}));
  EXPECT_EQ(fake.credentials_seen_abroad(), std::vector<std::string>{});
}

TEST(SchoolCredentials, TheFakeServesRecordedAnswersFromAnIndex) {
  auto index = testing::shared_fixture("canvas/index.json");
  if (index.empty()) GTEST_SKIP() << "no ../shared/fixtures next to the repository";
  FakeSchool fake;
  ASSERT_GT(fake.load_index(index), 10u);
  canvas::CanvasAdapter adapter(Json{{"type", "canvas"}, {"base_url", fake.root()}, {"token", "t"}});
  // A recorded exchange, answered by its query.
  Json course = adapter._json(adapter._get("/courses/110000000", {{"include", "syllabus_body"}}));
  EXPECT_EQ(course.value("id", 0LL), 110000000LL);
  // A body recorded on its own.
  Json file = adapter._json(adapter._get("/courses/23333/files/24444"));
  EXPECT_EQ(file.value("display_name", ""), "0. Course Introduction-3.pdf");
}

}  // namespace
}  // namespace quillmere::sources
