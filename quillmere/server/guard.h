#pragma once
// Checks that run before routing, for every request: the Host header must be
// one of this server's own names (no DNS rebinding), state-changing requests
// must not come from another site, and a peer on another machine must carry
// the pairing token.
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
  std::optional<std::string> set_cookie;  // sent with the answer when the phone pairs
};

inline constexpr const char* PAIRING_COOKIE = "quillmere_pair";
inline constexpr const char* PAIRING_QUERY = "pair";

GuardResult check_request(const Request& req, const GuardContext& ctx);

// This machine's own IPv4 and IPv6 addresses (loopback included).
std::set<std::string> machine_addresses();

// The pairing token of the data folder, created on first use (0600).
std::string pairing_token();

}  // namespace quillmere::server
