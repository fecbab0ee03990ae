#pragma once
// The school's address as the student typed it, and the one test of whether
// a link belongs to that school. Every adapter cleans its base address and
// tells the school's own links from foreign ones here, so a token never
// follows a link on a look-alike host.
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/platform/http_client.h"

namespace quillmere::sources {

// Trimmed, trailing "/" removed, "https://" in front when no scheme was
// given ("school.edu", "school.edu:8443").
std::string clean_base_address(std::string_view entered);

struct SchoolAddress {
  std::string base;                         // cleaned; "" when nothing was entered
  std::optional<platform::UrlOrigin> origin;  // nullopt when `base` is empty or not a web address
  // Why the address cannot be used, naming the system; "" when it can.
  std::string refusal;
};

// The cleaned address and its origin. Plain http is refused (credentials
// would cross the network in clear) except on this machine's loopback, where
// tests and local stand-ins run.
SchoolAddress school_address(std::string_view entered, std::string_view system_label);

// Whether `url` is on the school's scheme, host and port, by a parsed
// comparison: "https://school.edu.evil.example", "https://school.edu@evil.example"
// and "https://evil.example/?u=school.edu" are not the school.
bool same_school(const std::optional<platform::UrlOrigin>& school, std::string_view url);

}  // namespace quillmere::sources
