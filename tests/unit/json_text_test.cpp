// The answers' compact text: byte for byte what the JSON library writes.
#include "quillmere/base/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quillmere::base {
namespace {

// Indent -1 gives compact text, and false keeps non-ASCII bytes as they are. replace swaps invalid
// UTF-8 for the replacement character instead of throwing, which gives the broken-text cases a
// reference to compare with.
std::string library(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(CompactText, SameTextAsTheLibrary) {
  struct Case {
    const char* name;
    Json value;
  } cases[] = {
      {"empty object", Json::object()},
      {"empty list", Json::array()},
      {"scalars", Json{{"t", true}, {"f", false}, {"n", nullptr}}},
      {"integers", Json::array({0, -1, std::numeric_limits<long long>::min(), std::numeric_limits<unsigned long long>::max()})},
      {"reals", Json::array({0.1, -0.0, 1.0, 1e300, 2.5e-8, 20.0})},
      {"key order kept", Json{{"z", 1}, {"a", 2}, {"m", Json{{"y", 1}, {"b", 2}}}}},
      {"nested lists", Json::array({Json::array({1, Json::array()}), Json::object()})},
      {"escapes", "quote \" backslash \\ slash / \b\f\n\r\t"},
      {"other control bytes", std::string("nul \0 unit \x1f del \x7f", 18)},
      {"escaped key", Json{{"a\"b\n", "v"}}},
      {"whole characters kept", "caf\xC3\xA9 \xE2\x80\xA2 \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
      {"stray continuation byte", "a\x80z"},
      {"cut-short sequence at the end", "ab\xE2\x82"},
      {"overlong form", "\xC0\xAF"},
      {"surrogate", "x\xED\xA0\x80y"},
      {"broken key", Json{{"k\xFF", "\xFE"}}},
      {"broken text deep inside", Json{{"list", Json::array({"fine", "bad \xC3 here", 3})}}},
  };
  // compact_text must match byte for byte in every case, including key order, escapes and broken
  // text. The control-byte case gives its length so the embedded NUL stays in the string.
  for (const auto& c : cases) EXPECT_EQ(compact_text(c.value), library(c.value)) << c.name;
}

}  // namespace
}  // namespace quillmere::base
