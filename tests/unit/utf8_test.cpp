// The one UTF-8 decoder and the Unicode white space every text rule shares.
#include "quillmere/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::base::utf8 {
namespace {

// Checks the shared UTF-8 decoder and the white-space tests. decode reads one code point at a byte
// offset and reports its value, byte length and validity. decode_before reads the character that
// ends at an offset, and is_space and is_line_break classify code points. Each table fixes exact
// answers, so a change to any of these rules shows up here.
TEST(Utf8Decode, OneRuleForWhatIsACharacter) {
  struct Case {
    const char* name;
    std::string in;
    char32_t cp;
    size_t len;
    bool valid;
  } cases[] = {
      {"ASCII", "a", U'a', 1, true},
      {"two bytes", "\xC3\xA9", U'\u00E9', 2, true},
      {"three bytes", "\xE2\x82\xAC", U'\u20AC', 3, true},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"last code point", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"stray continuation", "\x80", REPLACEMENT, 1, false},
      {"overlong two-byte form", "\xC0\xAF", REPLACEMENT, 1, false},
      {"overlong three-byte form", "\xE0\x80\xAF", REPLACEMENT, 1, false},
      {"overlong four-byte form", "\xF0\x80\x80\xAF", REPLACEMENT, 1, false},
      {"surrogate", "\xED\xA0\x80", REPLACEMENT, 1, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", REPLACEMENT, 1, false},
      {"lead byte F5", "\xF5\x80\x80\x80", REPLACEMENT, 1, false},
      {"cut off", "\xE2\x82", REPLACEMENT, 1, false},
      {"lead byte before ASCII", "\xC3" "a", REPLACEMENT, 1, false},
  };
  // Every invalid sequence reports REPLACEMENT with length 1, even when its first bytes looked
  // like a longer form. A caller that advances by len therefore resumes at the very next byte.
  for (const auto& c : cases) {
    CodePoint got = decode(c.in, 0);
    EXPECT_EQ(got.cp, c.cp) << c.name;
    EXPECT_EQ(got.len, c.len) << c.name;
    EXPECT_EQ(got.valid, c.valid) << c.name;
  }
}

TEST(Utf8Decode, BeforeFindsTheCharacterEndingThere) {
  struct Case {
    const char* name;
    std::string in;
    char32_t cp;
    bool valid;
  } cases[] = {
      {"ASCII", "ab", U'b', true},
      {"multi-byte", "a\xE2\x82\xAC", U'\u20AC', true},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', true},
      {"ends in a cut-off character", "a\xE2\x82", REPLACEMENT, false},
      {"ends in a stray continuation", "ab\x80", REPLACEMENT, false},
      {"ends in a surrogate", "\xED\xA0\x80", REPLACEMENT, false},
  };
  for (const auto& c : cases) {
    // Passing the string's size reads its last character. A cut-off tail, a stray continuation or
    // a surrogate each reports invalid.
    CodePoint got = decode_before(c.in, c.in.size());
    EXPECT_EQ(got.cp, c.cp) << c.name;
    EXPECT_EQ(got.valid, c.valid) << c.name;
  }
}

TEST(Utf8Space, WhiteSpaceAndLineBreaks) {
  struct Case {
    char32_t c;
    bool space;
    bool line_break;
  } cases[] = {
      {U' ', true, false},       {U'\t', true, false},      {U'\n', true, true},       {U'\r', true, true},
      {U'\v', true, true},       {U'\f', true, true},       {0x1C, true, true},        {0x1E, true, true},
      {0x1F, true, false},       {0x85, true, true},        {0xA0, true, false},       {0x1680, true, false},
      {0x2000, true, false},     {0x200A, true, false},     {0x200B, false, false},    {0x2028, true, true},
      {0x2029, true, true},      {0x202F, true, false},     {0x205F, true, false},     {0x3000, true, false},
      {U'a', false, false},      {0x1B, false, false},      {0xFEFF, false, false},    {REPLACEMENT, false, false},
  };
  // 0x1C, 0x1E and 0x1F are white space, but 0x1F is no line break. NEL, U+2028 and U+2029 break
  // lines. The zero-width space U+200B and U+FEFF are not white space at all.
  for (const auto& c : cases) {
    // Failures print the code point in hex so the failing row can be found.
    EXPECT_EQ(is_space(c.c), c.space) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(is_line_break(c.c), c.line_break) << std::hex << static_cast<unsigned>(c.c);
  }
}

}  // namespace
}  // namespace quillmere::base::utf8
