/*
 * Tests http_send and the URL helpers against a LocalHttpServer whose routes SetUp registers
 * before starting it. The fixture's send turns a bare path into a full URL on that server, so most
 * cases pass only a path. /stall and /stop-me block on cv_ under mu_ until TearDown sets released_
 * and notifies, so only the client's timeout or stop can end a wait for them. /stop-me also calls
 * request_stop on the fixture's stop_source while the request is under way. /away and
 * /away-and-back redirect to elsewhere_, which a test sets through send_elsewhere_to.
 */
#include "quillmere/platform/http_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "quillmere/base/stop.h"

#include "tests/support/local_http_server.h"

namespace quillmere::platform {
using quillmere::base::Json;
namespace {

using namespace std::chrono_literals;

// Answers with what it was sent, redirects, big and endless bodies, and one
// path that does not answer until the test ends.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = web_.server();
    // Echoes the method, raw body and three request headers so a test can see what the client put
    // on the wire. form holds the decoded parameters only for url-encoded bodies and is an empty
    // object for any other content type.
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      Json form = Json::object();
      if (req.get_header_value("Content-Type") == "application/x-www-form-urlencoded")
        for (const auto& [k, v] : req.params) form[k] = v;
      Json out = {{"method", req.method},
                  {"body", req.body},
                  {"content_type", req.get_header_value("Content-Type")},
                  {"cookie", req.get_header_value("Cookie")},
                  {"x_test", req.get_header_value("X-Test")},
                  {"form", form}};
      res.set_content(out.dump(), "application/json");
    };
    // One handler serves all four methods, so each case in MethodsCarryTheirBodies is checked
    // against the same reply shape.
    s.Get("/echo", echo);
    s.Post("/echo", echo);
    s.Put("/echo", echo);
    s.Delete("/echo", echo);
    // The Location is relative, so a client that follows it must resolve it against the request
    // URL, while a held answer shows the raw /echo.
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
    // Sends the client to a non-HTTP scheme, which RedirectToAnotherProtocolIsRefused and
    // CredentialsStayWithTheirOrigin expect to end in failure.
    s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });
    s.Get("/headers", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Thing", "yes");
      // emplace rather than set_header keeps both Set-Cookie lines, so get_all can be checked for
      // a repeated header in its order.
      res.headers.emplace("Set-Cookie", "a=1; Path=/");
      res.headers.emplace("Set-Cookie", "b=2; Path=/");
      res.set_content("", "text/plain");
    });
    // Exactly 1000 bytes, a size that HeadReportsLengthWithoutBody, ByteCapStopsReading and
    // StreamedBodyGoesToTheCallback each compare against.
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1000, 'x'), "text/plain");
    });
    s.Get("/declared", [](const httplib::Request&, httplib::Response& res) {
      // Declares 30 MB; sends until the client hangs up.
      res.set_content_provider(30000000, "text/plain", [](size_t, size_t length, httplib::DataSink& sink) {
        // Writes at most the length asked for, in chunks of up to 65536 bytes; returning the
        // sink's result lets the server stop once the client hangs up.
        std::string chunk(std::min<size_t>(length, 65536), 'y');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      // Chunked with no declared length and no last chunk, so only the client's byte cap or its
      // hang-up ends the transfer.
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        std::string chunk(65536, 'z');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      // The predicate covers spurious wakeups and a release that comes before this handler starts
      // waiting.
      cv_.wait(lock, [this] { return released_; });
      res.set_content("late", "text/plain");
    });
    // Routes are all in place before the server runs; where they send is set by a test.
    s.Get("/away", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(elsewhere("/echo")); });
    s.Get("/away-and-back", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(elsewhere("/back"));
    });
    // Asks the test's stop source to stop once the request is under way.
    s.Get("/stop-me", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      // Called under mu_ because a test replaces stop_ under the same lock between cases. The
      // handler then waits like /stall, so only the stop can end the client's wait before its
      // timeout.
      stop_.request_stop();
      cv_.wait(lock, [this] { return released_; });
      res.set_content("late", "text/plain");
    });
    web_.start();
  }

  // Locked because the handler reads this on a server thread while the test thread may be writing
  // it through send_elsewhere_to.
  std::string elsewhere(const std::string& path) {
    std::lock_guard lock(mu_);
    return elsewhere_ + path;
  }
  void send_elsewhere_to(const std::string& base) {
    std::lock_guard lock(mu_);
    elsewhere_ = base;
  }

  // Releasing the blocked handlers lets them return before the server is stopped and the members
  // they use are destroyed.
  void TearDown() override {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

  HttpResult send(HttpRequest request) {
    if (request.url.starts_with("/")) request.url = web_.url(request.url);
    return http_send(request);
  }

  std::mutex mu_;
  std::string elsewhere_;
  std::condition_variable cv_;
  bool released_ = false;
  std::stop_source stop_;
  // Declared last so it is destroyed first, while the mutex, condition variable and stop source
  // its handlers use still exist.
  testing::LocalHttpServer web_;
};

// Includes DELETE both with and without a body. The echoed body must match what was sent exactly,
// including when it is empty.
TEST_F(HttpClientTest, MethodsCarryTheirBodies) {
  struct Case {
    const char* name;
    std::string method;
    std::string body;
  } cases[] = {
      {"get", "GET", ""},
      {"post", "POST", "posted"},
      {"put", "PUT", "replaced"},
      {"delete without body", "DELETE", ""},
      {"delete with body", "DELETE", "gone"},
  };
  for (const auto& c : cases) {
    HttpRequest request{.method = c.method, .url = "/echo", .body = c.body};
    HttpResult r = send(request);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.failure().message;
    EXPECT_EQ(r->status, 200) << c.name;
    Json echoed = Json::parse(r->body);
    EXPECT_EQ(echoed["method"], c.method) << c.name;
    EXPECT_EQ(echoed["body"], c.body) << c.name;
  }
}

// A HEAD answer gives content_length from the header, here 1000, while body stays empty.
TEST_F(HttpClientTest, HeadReportsLengthWithoutBody) {
  // Uncompressed, so that the declared length is the page's own.
  HttpResult r = send({.method = "HEAD", .url = "/big", .headers = {{"Accept-Encoding", "identity"}}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(r->content_length, 1000u);
}

// Each body helper sets both the payload and the Content-Type. JSON keeps escaped quotes, and the
// form helper percent-encodes reserved characters (space as +, & as %26, = as %3D, + as %2B),
// which the server decodes back. The cookie helper joins pairs with "; " in the order given,
// alongside an ordinary header.
TEST_F(HttpClientTest, JsonFormAndCookieBodiesArriveAsSent) {
  HttpRequest json_request{.method = "POST", .url = "/echo"};
  json_request.json({{"q", "a \"quoted\" value"}, {"n", 3}});
  Json echoed = Json::parse(send(json_request)->body);
  EXPECT_EQ(echoed["content_type"], "application/json");
  EXPECT_EQ(Json::parse(echoed["body"].get<std::string>())["q"], "a \"quoted\" value");

  HttpRequest form_request{.method = "POST", .url = "/echo"};
  form_request.form({{"user name", "ann & bob"}, {"pass", "p=1+2"}});
  echoed = Json::parse(send(form_request)->body);
  EXPECT_EQ(echoed["body"], "user+name=ann+%26+bob&pass=p%3D1%2B2");
  EXPECT_EQ(echoed["form"]["user name"], "ann & bob");
  EXPECT_EQ(echoed["form"]["pass"], "p=1+2");

  HttpRequest cookie_request{.url = "/echo", .headers = {{"X-Test", "sent"}}};
  cookie_request.cookies({{"session", "abc"}, {"token", "xyz"}});
  echoed = Json::parse(send(cookie_request)->body);
  EXPECT_EQ(echoed["cookie"], "session=abc; token=xyz");
  EXPECT_EQ(echoed["x_test"], "sent");
}

// Lookups ignore case, get_all keeps repeated values in order, and has is false for a header that
// is absent.
TEST_F(HttpClientTest, ResponseHeadersMatchWhateverTheCase) {
  HttpResult r = send({.url = "/headers"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->headers.get("x-thing"), "yes");
  EXPECT_EQ(r->headers.get("X-THING"), "yes");
  EXPECT_EQ(r->headers.get_all("set-cookie"), (std::vector<std::string>{"a=1; Path=/", "b=2; Path=/"}));
  EXPECT_FALSE(r->headers.has("x-missing"));
}

// Following a redirect replaces url and headers with those of the final answer. Holding it returns
// the 302 with the Location exactly as the server sent it, and url stays the one requested.
TEST_F(HttpClientTest, RedirectsFollowedOrReportedPerRequest) {
  HttpResult followed = send({.url = "/redirect", .follow_redirects = true});
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->url, web_.url("/echo"));
  EXPECT_FALSE(followed->headers.has("Location")) << "headers are the final answer's";

  HttpResult held = send({.url = "/redirect", .follow_redirects = false});
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(held->status, 302);
  EXPECT_EQ(held->headers.get("location"), "/echo");
  EXPECT_EQ(held->url, web_.url("/redirect"));
}

// The local server is on this machine, so with public_only both a direct request and one that
// would redirect fail as private_address.
TEST_F(HttpClientTest, PublicOnlyRefusesThisMachine) {
  for (const char* path : {"/echo", "/redirect"}) {
    HttpResult refused = send({.url = path, .public_only = true});
    ASSERT_FALSE(refused.ok()) << path;
    EXPECT_EQ(refused.failure().kind, HttpFailure::Kind::private_address) << path;
  }
  EXPECT_TRUE(send({.url = "/redirect"}).ok()) << "the refusal is the request's own choice";
}

TEST(PublicAddress, OnlyAddressesOutsideThisMachineAndNetwork) {
  struct Case {
    const char* ip;
    bool is_public;
  };
  const Case cases[] = {
      {"127.0.0.1", false},   {"127.255.0.9", false}, {"10.1.2.3", false},       {"172.16.0.1", false},
      {"172.31.255.1", false}, {"192.168.1.1", false}, {"169.254.169.254", false}, {"0.0.0.0", false},
      {"224.0.0.1", false},   {"::1", false},         {"::", false},             {"fc00::1", false},
      {"fd12:3456::1", false}, {"fe80::1", false},    {"ff02::1", false},        {"::ffff:127.0.0.1", false},
      {"::ffff:192.168.0.1", false}, {"not an ip", false}, {"", false},
      {"172.32.0.1", true},   {"172.15.0.1", true},   {"8.8.8.8", true},         {"192.169.0.1", true},
      {"2001:4860::8888", true}, {"::ffff:8.8.8.8", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_address(c.ip), c.is_public) << c.ip;
}

// Under the cap the whole body is kept and cap_hit is false. Over it exactly cap bytes are kept
// and the result is still ok, so hitting the cap is not a failure. The endless route stops at 1 <<
// 20 bytes.
TEST_F(HttpClientTest, ByteCapStopsReading) {
  struct Case {
    const char* name;
    std::string path;
    std::uint64_t cap;
    bool hit;
    size_t kept;
  } cases[] = {
      {"under the cap", "/big", 1000, false, 1000},
      {"over the cap", "/big", 100, true, 100},
      {"a body that never ends", "/endless", 1 << 20, true, 1 << 20},
  };
  for (const auto& c : cases) {
    // max_body_bytes limits only what is read; the transfer itself is not counted as failed.
    HttpResult r = send({.url = c.path, .max_body_bytes = c.cap});
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.failure().message;
    EXPECT_EQ(r->cap_hit, c.hit) << c.name;
    EXPECT_EQ(r->body.size(), c.kept) << c.name;
  }
}

// An on_head that returns false ends the transfer before any body is read. content_length still
// comes from the declared header (30000000), and the result is ok with stopped set and an empty
// body.
TEST_F(HttpClientTest, DeclaredLengthSeenBeforeTheBody) {
  std::optional<std::uint64_t> seen;
  HttpRequest request{.url = "/declared"};
  request.on_head = [&](const HttpResponse& head) {
    seen = head.content_length;
    return false;
  };
  HttpResult r = send(request);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(seen, 30000000u);
  EXPECT_TRUE(r->stopped);
  EXPECT_TRUE(r->body.empty());
}

// When on_data is set, chunks go to it rather than into body; for /big their sizes add up to 1000.
TEST_F(HttpClientTest, StreamedBodyGoesToTheCallback) {
  size_t streamed = 0;
  HttpRequest request{.url = "/big"};
  request.on_data = [&](std::string_view chunk) {
    streamed += chunk.size();
    return true;
  };
  HttpResult r = send(request);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(streamed, 1000u);
  EXPECT_TRUE(r->body.empty());
}

// Against a handler that never answers, a 200ms total timeout gives a failed result for which
// timed_out is true.
TEST_F(HttpClientTest, SilentServerTimesOut) {
  HttpResult r = send({.url = "/stall", .timeout = 200ms});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.timed_out()) << r.failure().message;
}

// The stop may come through request.stop or, with a base::StopScope, through the calling thread's
// token. Either way it ends the blocked /stop-me request as stopped long before its 120s timeout.
// stop_ is replaced each case because a std::stop_source cannot be un-stopped.
TEST_F(HttpClientTest, AskingToStopEndsATransferUnderWay) {
  struct Case {
    const char* name;
    bool own_token;  // else the token the calling thread works under
  } cases[] = {{"the request's own token", true}, {"the thread's token", false}};
  for (const auto& c : cases) {
    {
      // The previous case's handler reads it under the lock.
      std::lock_guard lock(mu_);
      stop_ = std::stop_source();
    }
    HttpRequest request{.url = "/stop-me", .timeout = 120s};
    if (c.own_token) request.stop = stop_.get_token();
    auto began = std::chrono::steady_clock::now();
    std::optional<base::StopScope> scope;
    if (!c.own_token) scope.emplace(stop_.get_token());
    HttpResult r = send(request);
    // Ending the scope here limits the thread-wide token to the call under test.
    scope.reset();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.stopped()) << c.name << ": " << r.failure().message;
    // 30s is well under the 120s timeout, so passing shows the stop ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << c.name;
    // A request that starts after the stop is not sent at all.
    EXPECT_TRUE(send(HttpRequest{.url = "/echo", .stop = stop_.get_token()}).stopped()) << c.name;
  }
}

// stall_timeout bounds the wait for bytes apart from the whole timeout. The failure counts as a
// timeout and is not permanent, so sending again may help.
TEST_F(HttpClientTest, AStalledAnswerTimesOutLongBeforeTheWholeTimeout) {
  auto began = std::chrono::steady_clock::now();
  HttpResult r = send({.url = "/stall", .timeout = 120s, .stall_timeout = 300ms});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.timed_out()) << r.failure().message;
  EXPECT_FALSE(r.failure().permanent);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
}

// Non-HTTP schemes and a header value holding CR LF are refused as network failures marked
// permanent, each with a message.
TEST_F(HttpClientTest, UnusableAddressesAreNetworkFailures) {
  struct Case {
    const char* name;
    std::string url;
    HttpHeaders headers;
  } cases[] = {
      {"local file", "file:///etc/hostname", {}},
      {"other protocol", "ftp://127.0.0.1/file", {}},
      {"line break in a header", "/echo", {{"X-Test", "a\r\nX-Injected: 1"}}},
  };
  for (const auto& c : cases) {
    HttpResult r = send({.url = c.url, .headers = c.headers});
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.failure().kind, HttpFailure::Kind::network) << c.name;
    EXPECT_FALSE(r.failure().message.empty()) << c.name;
    EXPECT_TRUE(r.failure().permanent) << c.name << ": sending it again cannot help";
  }
}

TEST_F(HttpClientTest, RedirectToAnotherProtocolIsRefused) {
  HttpResult r = send({.url = "/to-file"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().kind, HttpFailure::Kind::network);
}

// Unlike ordinary headers, credentials go only to the request's own origin, and another port on
// the same host is another origin. A chain that leaves and comes back carries them again on the
// return hop.
TEST_F(HttpClientTest, CredentialsStayWithTheirOrigin) {
  // A second origin: same host, another port, answering with what it was sent.
  testing::LocalHttpServer other;
  other.server().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(Json{{"cookie", req.get_header_value("Cookie")}, {"x_test", req.get_header_value("X-Test")},
                         {"auth", req.get_header_value("Authorization")}}
                        .dump(),
                    "application/json");
  });
  other.server().Get("/back", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(web_.url("/echo"));
  });
  other.start();
  // Runs after other.start so base() has its bound port. The /away handlers read this value when
  // each request arrives.
  send_elsewhere_to(other.base());

  struct Case {
    const char* name;
    std::string url;
    bool carried;
  } cases[] = {
      {"own origin", "/echo", true},
      {"redirect within the origin", "/redirect", true},
      {"redirect to another port", "/away", false},
      {"back on the own origin after a foreign hop", "/away-and-back", true},
  };
  for (const auto& c : cases) {
    // X-Plain is an ordinary header and goes to every hop; only the credentials entries are
    // checked for being withheld.
    HttpRequest req{.url = c.url, .headers = {{"X-Plain", "1"}}, .credentials = {{"Cookie", "s=1"}, {"X-Test", "secret"}}};
    HttpResult r = send(req);
    ASSERT_TRUE(r.ok()) << c.name;
    Json got = Json::parse(r->body);
    EXPECT_EQ(got["cookie"], c.carried ? "s=1" : "") << c.name;
    EXPECT_EQ(got["x_test"], c.carried ? "secret" : "") << c.name;
  }

  HttpResult held = send({.url = "/away", .credentials = {{"Cookie", "s=1"}}, .follow_redirects = false});
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(held->status, 302);
  HttpResult refused = send({.url = "/to-file", .credentials = {{"Cookie", "s=1"}}});
  EXPECT_FALSE(refused.ok());
}

// The host is lowercased and the scheme's default port filled in; text before @ is user info, not
// the host. Relative URLs, non-HTTP schemes and URLs with CR LF have no origin. Resolving an
// absolute path replaces the base's whole path.
TEST(HttpUrls, OriginsCompareSchemeHostAndPort) {
  struct Case {
    const char* url;
    std::optional<UrlOrigin> expected;
  } cases[] = {
      {"https://School.Instructure.com/courses/1", UrlOrigin{"https", "school.instructure.com", 443}},
      {"http://127.0.0.1:8080/x", UrlOrigin{"http", "127.0.0.1", 8080}},
      {"https://school.edu.evil.com/files/1", UrlOrigin{"https", "school.edu.evil.com", 443}},
      {"https://school.edu@evil.com/", UrlOrigin{"https", "evil.com", 443}},
      {"/courses/1", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"https://a.edu/\r\nX: y", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.expected) << c.url;
  EXPECT_EQ(resolve_url("https://a.edu/x/y", "/files/1"), "https://a.edu/files/1");
}

// For each redirect hop that stays on the origin, resign gets the method and full URL, and the
// headers it returns are sent on that hop. The first request carries the credentials as given
// (n0). A hop to another origin is neither signed again nor sent the credentials.
TEST(HttpCredentials, EachHopOnTheOriginIsSignedAfresh) {
  // A school that checks a one-time signature on every hop: /a -> /b -> /c on
  // its own origin, and /away -> another origin. It remembers what each path got.
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> seen;  // path, Authorization
  auto record = [&](const httplib::Request& req) {
    std::lock_guard lock(mu);
    seen.emplace_back(req.path, req.get_header_value("Authorization"));
  };
  testing::LocalHttpServer other;
  other.server().Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content("foreign", "text/plain");
  });
  other.start();
  testing::LocalHttpServer school;
  school.server().Get("/a", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_redirect("/b");
  });
  school.server().Get("/b", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_redirect(school.url("/c"));
  });
  school.server().Get("/c", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content("done", "text/plain");
  });
  school.server().Get("/away", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_redirect(other.url("/landing"));
  });
  school.start();

  // Pre-incremented from 0, so the hops after the initial n0 get n1, then n2.
  int counter = 0;
  std::vector<std::string> signed_for;
  auto sign = [&](const std::string& method, const std::string& url) {
    signed_for.push_back(method + " " + url);
    return HttpHeaders{{"Authorization", "OAuth oauth_nonce=\"n" + std::to_string(++counter) + "\""}};
  };
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::pair<std::string, std::string>> seen;
    std::vector<std::string> signed_for;
  } cases[] = {
      {"two hops on the origin, each with its own nonce", "/a",
       {{"/a", "OAuth oauth_nonce=\"n0\""}, {"/b", "OAuth oauth_nonce=\"n1\""}, {"/c", "OAuth oauth_nonce=\"n2\""}},
       {"GET " + school.url("/b"), "GET " + school.url("/c")}},
      {"a hop to another origin is neither signed nor credentialed", "/away",
       {{"/away", "OAuth oauth_nonce=\"n0\""}, {"/landing", ""}}, {}},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mu);  // the servers' threads write it
      seen.clear();
    }
    signed_for.clear();
    counter = 0;
    HttpRequest req{.url = school.url(c.path), .credentials = {{"Authorization", "OAuth oauth_nonce=\"n0\""}}};
    req.resign = sign;
    // The URL is already absolute on the school server, so http_send is called directly rather
    // than through a fixture.
    HttpResult r = http_send(req);
    ASSERT_TRUE(r.ok()) << c.name;
    // Held while comparing because seen is appended to from the servers' threads.
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, c.seen) << c.name;
    EXPECT_EQ(signed_for, c.signed_for) << c.name;
  }
}

// The whole host is judged: any 127.x.y.z, localhost in any case, ::1 with or without brackets and
// the IPv4-mapped 127 form count. Names that only begin with 127. or localhost, other addresses,
// and empty do not.
TEST(HttpUrls, LoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},          {"127.8.9.10", true},       {"localhost", true},
      {"LocalHost", true},          {"[::1]", true},            {"::1", true},
      {"[::ffff:127.0.0.1]", true}, {"127.0.0.1.evil.example", false}, {"127.school.edu", false},
      {"localhost.evil.example", false}, {"10.0.0.1", false}, {"[::2]", false},
      {"0.0.0.0", false},           {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace quillmere::platform
