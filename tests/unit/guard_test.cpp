#include "quillmere/server/guard.h"

#include <gtest/gtest.h>

namespace quillmere::server {
namespace {

constexpr const char* TOKEN = "0123456789abcdef0123456789abcdef";

GuardContext local_only() { return GuardContext{8765, false, {}, TOKEN}; }
GuardContext on_lan() { return GuardContext{8765, true, {"127.0.0.1", "::1", "192.168.1.20"}, TOKEN}; }

// A request that carries the token as the page's own requests do.
Request make(std::string method, std::string host, std::string remote = "127.0.0.1") {
  Request r;
  r.method = std::move(method);
  r.path = "/api/week";
  r.headers["host"] = std::move(host);
  r.headers["cookie"] = std::string("quillmere_pair=") + TOKEN;
  r.remote_addr = std::move(remote);
  return r;
}

// The same without any token.
Request bare(std::string method, std::string host, std::string remote = "127.0.0.1", std::string path = "/api/week") {
  Request r = make(std::move(method), std::move(host), std::move(remote));
  r.headers.erase("cookie");
  r.path = std::move(path);
  return r;
}

TEST(GuardTest, Table) {
  struct Case {
    const char* name;
    Request req;
    GuardContext ctx;
    bool allowed;
  };
  auto with = [](Request r, const char* header, const char* value) {
    r.headers[header] = value;
    return r;
  };
  auto with_query = [](Request r, const char* key, const char* value) {
    r.query[key] = value;
    return r;
  };
  auto at = [](Request r, const char* path) {
    r.path = path;
    return r;
  };
  const Case cases[] = {
      {"loopback host", make("GET", "127.0.0.1:8765"), local_only(), true},
      {"localhost host", make("GET", "localhost:8765"), local_only(), true},
      {"ipv6 loopback host", make("GET", "[::1]:8765"), local_only(), true},
      {"host names are case-insensitive", make("GET", "LocalHost:8765"), local_only(), true},
      {"rebinding name refused", make("GET", "evil.example:8765"), local_only(), false},
      {"wrong port refused", make("GET", "127.0.0.1:9999"), local_only(), false},
      {"host without port refused", make("GET", "127.0.0.1"), local_only(), false},
      {"missing host refused", make("GET", ""), local_only(), false},
      {"lan address refused when loopback only", make("GET", "192.168.1.20:8765"), local_only(), false},
      {"lan address allowed on lan", make("GET", "192.168.1.20:8765"), on_lan(), true},
      {"foreign address refused on lan", make("GET", "10.9.9.9:8765"), on_lan(), false},
      {"own page posts", with(make("POST", "127.0.0.1:8765"), "origin", "http://127.0.0.1:8765"), local_only(), true},
      {"curl posts without origin", make("POST", "127.0.0.1:8765"), local_only(), true},
      {"foreign origin post refused", with(make("POST", "127.0.0.1:8765"), "origin", "https://evil.example"),
       local_only(), false},
      {"other-port origin refused", with(make("DELETE", "127.0.0.1:8765"), "origin", "http://127.0.0.1:3000"),
       local_only(), false},
      {"null origin refused", with(make("PUT", "127.0.0.1:8765"), "origin", "null"), local_only(), false},
      {"cross-site fetch refused", with(make("POST", "127.0.0.1:8765"), "sec-fetch-site", "cross-site"), local_only(),
       false},
      {"same-site fetch refused", with(make("POST", "127.0.0.1:8765"), "sec-fetch-site", "same-site"), local_only(),
       false},
      {"same-origin fetch allowed", with(make("POST", "127.0.0.1:8765"), "sec-fetch-site", "same-origin"),
       local_only(), true},
      {"foreign origin may read with GET", with(make("GET", "127.0.0.1:8765"), "origin", "https://evil.example"),
       local_only(), true},
      {"cross-site read of the api refused", with(make("GET", "127.0.0.1:8765"), "sec-fetch-site", "cross-site"),
       local_only(), false},
      {"same-site read of a printable page refused",
       with(at(make("GET", "127.0.0.1:8765"), "/print/demo:a1"), "sec-fetch-site", "same-site"), local_only(), false},
      {"cross-site health read refused", with(bare("GET", "127.0.0.1:8765", "127.0.0.1", "/api/health"),
                                              "sec-fetch-site", "cross-site"),
       local_only(), false},
      {"a link from elsewhere may open the page", with(at(make("GET", "127.0.0.1:8765"), "/"), "sec-fetch-site",
                                                       "cross-site"),
       local_only(), true},
      {"phone without token refused", bare("GET", "192.168.1.20:8765", "192.168.1.30"), on_lan(), false},
      {"phone with wrong token refused", with_query(bare("GET", "192.168.1.20:8765", "192.168.1.30"), "pair", "nope"),
       on_lan(), false},
      {"phone with token in link", with_query(bare("GET", "192.168.1.20:8765", "192.168.1.30"), "pair", TOKEN),
       on_lan(), true},
      {"phone with cookie", with(bare("GET", "192.168.1.20:8765", "192.168.1.30"), "cookie",
                                 "a=b; quillmere_pair=0123456789abcdef0123456789abcdef"),
       on_lan(), true},
      {"another account on this computer without token refused", bare("GET", "127.0.0.1:8765"), local_only(), false},
      {"ipv4-mapped loopback without token refused", bare("GET", "192.168.1.20:8765", "::ffff:127.0.0.1"), on_lan(),
       false},
      {"loopback post without token refused", bare("POST", "127.0.0.1:8765"), local_only(), false},
      {"bearer token", with(bare("GET", "127.0.0.1:8765"), "authorization", "Bearer 0123456789abcdef0123456789abcdef"),
       local_only(), true},
      {"bearer scheme is case-insensitive",
       with(bare("GET", "127.0.0.1:8765"), "authorization", "bearer 0123456789abcdef0123456789abcdef"), local_only(),
       true},
      {"wrong bearer token refused", with(bare("GET", "127.0.0.1:8765"), "authorization", "Bearer 0123"), local_only(),
       false},
      {"basic credentials are not the token",
       with(bare("GET", "127.0.0.1:8765"), "authorization", "Basic 0123456789abcdef0123456789abcdef"), local_only(),
       false},
      {"token in the launcher's link", with_query(bare("GET", "127.0.0.1:8765", "127.0.0.1", "/"), "pair", TOKEN),
       local_only(), true},
      {"health open without token", bare("GET", "127.0.0.1:8765", "127.0.0.1", "/api/health"), local_only(), true},
      {"page without token refused", bare("GET", "127.0.0.1:8765", "127.0.0.1", "/"), local_only(), false},
      {"printable page without token refused", bare("GET", "127.0.0.1:8765", "127.0.0.1", "/print/demo:a1"),
       local_only(), false},
      {"no token configured opens nothing", make("GET", "127.0.0.1:8765"), GuardContext{8765, false, {}, ""}, false},
  };
  for (const auto& c : cases) {
    GuardResult g = check_request(c.req, c.ctx);
    EXPECT_EQ(g.allowed, c.allowed) << c.name;
    if (!g.allowed) {
      EXPECT_EQ(g.status, 403) << c.name;
      EXPECT_FALSE(g.detail.empty()) << c.name;
    }
  }
}

TEST(GuardTest, PairingLinkSetsAStrictHttpOnlyCookie) {
  Request r = bare("GET", "192.168.1.20:8765", "192.168.1.30");
  r.query["pair"] = TOKEN;
  GuardResult g = check_request(r, on_lan());
  ASSERT_TRUE(g.set_cookie.has_value());
  EXPECT_NE(g.set_cookie->find("quillmere_pair=" + std::string(TOKEN)), std::string::npos);
  EXPECT_NE(g.set_cookie->find("HttpOnly"), std::string::npos);
  EXPECT_NE(g.set_cookie->find("SameSite=Strict"), std::string::npos);
  // The launcher's link pairs the student's own window and browser the same way.
  Request local = bare("GET", "127.0.0.1:8765", "127.0.0.1", "/");
  local.query["pair"] = TOKEN;
  EXPECT_TRUE(check_request(local, on_lan()).set_cookie.has_value());
  // A request already paired sets nothing.
  EXPECT_FALSE(check_request(make("GET", "127.0.0.1:8765"), on_lan()).set_cookie.has_value());
}

TEST(GuardTest, UnpairedVisitsOfThePageGetThePointerToTheLauncher) {
  struct Case {
    const char* name;
    Request req;
    bool page;
  } cases[] = {
      {"page visit", bare("GET", "127.0.0.1:8765", "127.0.0.1", "/"), true},
      {"api read", bare("GET", "127.0.0.1:8765"), false},
      {"post to the page", bare("POST", "127.0.0.1:8765", "127.0.0.1", "/"), false},
  };
  for (const auto& c : cases) {
    GuardResult g = check_request(c.req, local_only());
    EXPECT_FALSE(g.allowed) << c.name;
    EXPECT_EQ(g.show_launcher_page, c.page) << c.name;
    EXPECT_EQ(g.detail, LAUNCHER_PAGE_TEXT) << c.name;
  }
}

}  // namespace
}  // namespace quillmere::server
