/*
 * Decides, before any routing, whether a request may go on, and produces the token that pairs a
 * device. check_request first parses the Host header with split_host and compares it with the
 * GuardContext, then applies the Origin and Sec-Fetch-Site rules, then looks for the pairing token
 * in the cookie, a bearer header or the ?pair= query. It returns either a pass, which may carry a
 * cookie to set, or a 403 refusal. machine_addresses and pairing_token fill that context when the
 * server binds; pairing_token reads or creates a file and serializes its callers.
 */
#include "quillmere/server/guard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "quillmere/settings/settings.h"
#include "quillmere/base/crypto.h"
#include "quillmere/base/files.h"
#include "quillmere/base/text.h"

namespace quillmere::server {
using quillmere::base::ascii_lower;
using quillmere::base::constant_time_equal;
using quillmere::base::random_hex;
using quillmere::base::read_file;
using quillmere::base::write_file_atomic;
namespace {

// Splits "host:port" / "[v6]:port"; the host comes back without brackets.
bool split_host(const std::string& value, std::string& host, std::string& port) {
  // "[::1]:8765" gives host "::1" and port "8765". "[::1]" gives an empty port. Anything after the
  // bracket other than a colon is rejected.
  if (value.empty()) return false;
  if (value.front() == '[') {
    auto close = value.find(']');
    if (close == std::string::npos) return false;
    host = value.substr(1, close - 1);
    std::string rest = value.substr(close + 1);
    if (rest.empty()) port.clear();
    else if (rest.front() == ':') port = rest.substr(1);
    else return false;
    return true;
  }
  // The last colon splits, so "localhost:8765" gives host "localhost". A bare "::1" leaves host
  // "::", which still contains a colon and so is rejected by the check below.
  auto colon = value.rfind(':');
  if (colon == std::string::npos) {
    host = value;
    port.clear();
  } else {
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
  }
  return host.find(':') == std::string::npos;
}

bool host_allowed(const std::string& host_header, const GuardContext& ctx) {
  std::string host, port;
  if (!split_host(ascii_lower(host_header), host, port)) return false;
  if (port != std::to_string(ctx.port)) return false;
  if (host == "127.0.0.1" || host == "localhost" || host == "::1") return true;
  // Addresses beyond loopback count only when listening on the network. They are compared in their
  // bare form, since split_host has already stripped the brackets.
  return ctx.reachable_from_network && ctx.own_addresses.count(host) > 0;
}

// Returns the value of the first pair whose name matches exactly after leading spaces. For "a=1;
// quillmere_pair=abc" that is "abc"; a cookie named "quillmere_pair2" does not match.
std::string cookie_value(const std::string& cookies, const std::string& name) {
  size_t pos = 0;
  while (pos < cookies.size()) {
    size_t end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    std::string part = cookies.substr(pos, end - pos);
    auto first = part.find_first_not_of(' ');
    if (first != std::string::npos) part = part.substr(first);
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return "";
}

bool is_safe_method(const std::string& m) { return m == "GET" || m == "HEAD" || m == "OPTIONS"; }

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The API and the printable pages answer only Quillmere's own page, for
// reads too: a picture or script tag elsewhere must not reach them.
bool same_site_only(const std::string& path) {
  return path == "/api" || starts_with(path, "/api/") || path == "/print" || starts_with(path, "/print/");
}

bool open_without_token(const Request& req) {
  return (req.method == "GET" || req.method == "HEAD") && req.path == "/api/health";
}

std::string bearer_token(const std::string& authorization) {
  const std::string scheme = "bearer ";
  // The scheme is matched without regard to case. A header holding only the scheme gives an empty
  // token.
  if (authorization.size() <= scheme.size() || ascii_lower(authorization.substr(0, scheme.size())) != scheme)
    return "";
  return authorization.substr(scheme.size());
}

}  // namespace

GuardResult check_request(const Request& req, const GuardContext& ctx) {
  auto refuse = [](std::string detail) { return GuardResult{false, 403, std::move(detail), std::nullopt}; };
  if (!host_allowed(req.header("host"), ctx))
    return refuse("This address is not one of Quillmere's own. Open Quillmere from its window or at http://127.0.0.1:" +
                  std::to_string(ctx.port) + ".");

  std::string site = ascii_lower(req.header("sec-fetch-site"));
  // A sibling host counts as another site too. Only "same-origin", "none" or an absent header
  // pass.
  bool other_site = site == "cross-site" || site == "same-site";
  if (!is_safe_method(req.method)) {
    std::string origin = ascii_lower(req.header("origin"));
    // An absent Origin passes this check, so a browser request from another site is still caught
    // by Sec-Fetch-Site below.
    if (!origin.empty() && origin != "http://" + ascii_lower(req.header("host")))
      return refuse("Quillmere only takes changes from its own page.");
    if (other_site) return refuse("Quillmere only takes changes from its own page.");
  }
  // This applies to reads as well as changes, but only for the API and printable paths.
  if (other_site && same_site_only(req.path)) return refuse("Quillmere only answers its own page.");

  GuardResult ok;
  const std::string& token = ctx.pairing_token;
  auto q = req.query.find(PAIRING_QUERY);
  // With no token set, no request is paired, and only the health check gets through.
  if (!token.empty()) {
    if (constant_time_equal(cookie_value(req.header("cookie"), PAIRING_COOKIE), token) ||
        constant_time_equal(bearer_token(req.header("authorization")), token)) {
      ok.paired = true;
    } else if (q != req.query.end() && constant_time_equal(q->second, token)) {
      ok.paired = true;
      ok.set_cookie = std::string(PAIRING_COOKIE) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
    }
  }
  // Open without the token means GET or HEAD of /api/health only.
  if (ok.paired || open_without_token(req)) return ok;
  GuardResult refused = refuse(req.from_loopback() ? LAUNCHER_PAGE_TEXT
                                                   : "This device is not paired with Quillmere. On your computer, "
                                                     "open Settings and open the phone link from there.");
  // The launcher page is given only to loopback GETs outside the API and print paths. Every other
  // refusal gets the JSON detail with the same 403 status.
  refused.show_launcher_page = req.method == "GET" && !same_site_only(req.path) && req.from_loopback();
  return refused;
}

bool loopback_host(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

std::set<std::string> machine_addresses() {
  std::set<std::string> out{"127.0.0.1", "::1"};
  ifaddrs* list = nullptr;
  // If interfaces cannot be listed, only the two loopback addresses are known.
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr) continue;
    char buf[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
      if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) out.insert(buf);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
      // Link-local IPv6 addresses are left out, so they are never valid Host names.
      if (IN6_IS_ADDR_LINKLOCAL(&sin6->sin6_addr)) continue;  // needs a zone id in URLs
      if (inet_ntop(AF_INET6, &sin6->sin6_addr, buf, sizeof buf)) out.insert(buf);
    }
  }
  freeifaddrs(list);
  return out;
}

std::string pairing_token(const std::filesystem::path& folder) {
  // The function-wide mutex keeps two threads from each finding no valid file and writing
  // different tokens.
  static std::mutex mu;
  std::lock_guard lock(mu);
  auto path = folder / "pairing_token";
  if (auto text = read_file(path)) {
    std::string t = *text;
    t.erase(std::remove_if(t.begin(), t.end(), [](unsigned char c) { return std::isspace(c); }), t.end());
    // The stored value is kept only when it is exactly 32 hex digits once whitespace is removed.
    // Anything else is replaced by a fresh token, and the file is rewritten, owner-only.
    if (t.size() == 32 && std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isxdigit(c); })) return t;
  }
  std::string token = random_hex(16);  // 128 bits
  write_file_atomic(path, token + "\n", S_IRUSR | S_IWUSR);
  return token;
}

}  // namespace quillmere::server
