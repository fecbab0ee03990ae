#pragma once
// The one JSON type of the program. Key order is visible everywhere (settings
// file, API answers, stored records), so objects keep insertion order.
#include <nlohmann/json.hpp>

namespace quillmere {
using Json = nlohmann::ordered_json;
}

#include <string_view>

namespace quillmere {

// True when `text` nests arrays and objects at most `max_depth` deep. The
// parser and the value type recurse once per level, so deeper text from
// outside must be refused before parsing.
inline bool json_depth_ok(std::string_view text, int max_depth = 256) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Parses text from outside: nullopt-like `discarded` for bad or too-deep text.
inline Json parse_untrusted(std::string_view text) {
  if (!json_depth_ok(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

}  // namespace quillmere
