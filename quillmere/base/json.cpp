#include "quillmere/base/json.h"

#include <charconv>

#include "quillmere/base/utf8.h"

namespace quillmere::base {
namespace {

std::string library_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A text as a JSON string. Whole characters are copied as they are and only
// quotes, backslashes and control characters escaped, as the library does;
// text with a broken UTF-8 sequence goes to the library for its replacement rules.
void append_string(std::string& out, const std::string& s) {
  const size_t start = out.size();
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      auto cp = utf8::decode(s, i);
      if (!cp.valid) {
        out.resize(start);
        out += library_text(Json(s));
        return;
      }
      i += cp.len;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s, run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char HEX[] = "0123456789abcdef";
        const char esc[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
    run = ++i;
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

template <typename Int>
void append_integer(std::string& out, Int n) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, end);
}

void append_value(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_value(out, item);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_value(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::string: append_string(out, v.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::number_integer: append_integer(out, v.get<Json::number_integer_t>()); return;
    case Json::value_t::number_unsigned: append_integer(out, v.get<Json::number_unsigned_t>()); return;
    default: out += library_text(v);  // reals (the library's shortest form), binary, discarded
  }
}

}  // namespace

std::string compact_text(const Json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace quillmere::base
