#pragma once
// The one JSON type of the program. Key order is visible everywhere (settings
// file, API answers, stored records), so objects keep insertion order.
#include <nlohmann/json.hpp>

namespace quillmere::base {
using Json = nlohmann::ordered_json;
}

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::base {

// obj[key] when it is a number; nullopt for anything else.
inline std::optional<double> number_at(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// obj[key] when it is text; "" for anything else.
inline std::string text_at(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// A JSON number as a whole number, a fraction cut toward zero; nullopt for
// anything else and for numbers beyond long long.
inline std::optional<long long> whole_number(const Json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (!v.is_number_float()) return std::nullopt;
  double x = std::trunc(v.get<double>());
  if (!std::isfinite(x) || std::fabs(x) >= 9.2e18) return std::nullopt;
  return static_cast<long long>(x);
}

// obj[key] as whole_number.
inline std::optional<long long> whole_at(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  return it == obj.end() ? std::nullopt : whole_number(*it);
}

// Not null, and not an empty text, list or object: a number or flag is a value.
inline bool filled(const Json& v) {
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.is_null() && !((v.is_object() || v.is_array()) && v.empty());
}

// value.dump(-1, ' ', false, Json::error_handler_t::replace), the compact
// text every answer goes out as, written without the per-character work for
// text that needs no escaping. The same text for every value.
std::string compact_text(const Json& value);

// The value, or JSON null when there is none.
template <typename T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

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

}  // namespace quillmere::base
