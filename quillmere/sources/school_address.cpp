/*
 * Turns what the student typed into a base address and its origin, and compares a URL with that
 * origin. school_address cleans first, then parses, then refuses any origin that is neither https
 * nor loopback.
 */
#include "quillmere/sources/school_address.h"

#include "quillmere/base/text.h"

namespace quillmere::sources {

std::string clean_base_address(std::string_view entered) {
  std::string url = base::trim(entered);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!url.empty() && url.find("://") == std::string::npos) url = "https://" + url;
  return url;
}

SchoolAddress school_address(std::string_view entered, std::string_view system_label) {
  SchoolAddress out;
  out.base = clean_base_address(entered);
  // Nothing entered gives an empty base, no origin and no refusal.
  if (out.base.empty()) return out;
  out.origin = platform::url_origin(out.base);
  std::string label(system_label);
  if (!out.origin) {
    out.refusal = "The " + label + " address \"" + out.base + "\" is not a web address - check it in Settings.";
  } else if (out.origin->scheme != "https" && !platform::is_loopback_host(out.origin->host)) {
    out.refusal = "Your " + label +
                  " address must start with https:// - change it in Settings (the token is never sent over plain "
                  "http).";
  }
  return out;
}

bool same_school(const std::optional<platform::UrlOrigin>& school, std::string_view url) {
  // Without a school origin, no URL matches.
  if (!school) return false;
  auto origin = platform::url_origin(url);
  return origin && *origin == *school;
}

}  // namespace quillmere::sources
