// Making outside bytes valid UTF-8.
#include "quillmere/base/text.h"

#include <gtest/gtest.h>

namespace quillmere {
using quillmere::base::valid_utf8;
namespace {

TEST(ValidUtf8, BadBytesReplacedOrDropped) {
  struct Case {
    const char* name;
    std::string in;
    std::string replaced;  // with the default U+FFFD
    std::string dropped;   // with "" as the replacement
  } cases[] = {
      {"plain and multi-byte kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"stray continuation and invalid lead bytes", "a\x80\xFF" "b", "a\uFFFD\uFFFD" "b", "ab"},
      {"overlong two-byte form", "\xC0\xAF", "\uFFFD\uFFFD", ""},
      {"overlong three-byte form", "\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD", ""},
      {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", ""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", ""},
      {"cut off at the end", "ok\xE2\x82", "ok\uFFFD\uFFFD", "ok"},
      {"lead byte before a good character", "\xC3\xC3\xA9", "\uFFFD\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.in), c.replaced) << c.name;
    EXPECT_EQ(valid_utf8(c.in, ""), c.dropped) << c.name;
  }
}

}  // namespace
}  // namespace quillmere
