#pragma once
// Checks that run before routing, for every request: the Host header must be
// one of this server's own names (no DNS rebinding), requests to the API and
// state-changing ones must not come from another site, and every request
// carries the pairing token (other accounts on this computer and other
// machines reach the port too). Only the health answer and a page pointing
// to the launcher are open without it.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "quillmere/server/http.h"

namespace quillmere::server {

struct GuardContext {
  int port = 0;
  // Listening beyond loopback: the machine's own addresses are valid Host
  // names, and other machines need the pairing token.
  bool reachable_from_network = false;
  std::set<std::string> own_addresses;  // bare addresses, IPv6 without brackets
  std::string pairing_token;
};

struct GuardResult {
  bool allowed = true;
  int status = 200;
  std::string detail;
  std::optional<std::string> set_cookie;  // sent with the answer when a visit pairs
  bool paired = false;                    // the request carried the token
  bool show_launcher_page = false;        // refused page visit: answer with LAUNCHER_PAGE_TEXT
};

inline constexpr const char* PAIRING_COOKIE = "quillmere_pair";
inline constexpr const char* PAIRING_QUERY = "pair";
inline constexpr const char* LAUNCHER_PAGE_TEXT = "Open Quillmere from its launcher to continue.";

GuardResult check_request(const Request& req, const GuardContext& ctx);

// True for the addresses that only this computer reaches.
bool loopback_host(const std::string& host);

// This machine's own IPv4 and IPv6 addresses (loopback included).
std::set<std::string> machine_addresses();

// The pairing token of a data folder, created on first use (0600). The
// window, the browser and the phone link carry it as ?pair=TOKEN.
std::string pairing_token(const std::filesystem::path& folder);

}  // namespace quillmere::server
