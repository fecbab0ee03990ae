#pragma once
// UTF-8 one code point at a time, and the Unicode white space. One rule for
// what is a character: overlong forms, surrogates, code points past U+10FFFF
// and cut-short sequences are not; each of their bytes stands alone.
#include <cstddef>
#include <string_view>

namespace quillmere::base::utf8 {

// What a broken byte decodes to.
inline constexpr char32_t REPLACEMENT = 0xFFFD;

struct CodePoint {
  char32_t cp = REPLACEMENT;  // REPLACEMENT when !valid
  std::size_t len = 1;        // bytes taken; 1 for a broken byte
  bool valid = false;
};

// The code point starting at byte i (i < s.size()).
CodePoint decode(std::string_view s, std::size_t i);

// The code point that ends just before byte i (0 < i <= s.size()); not valid
// when the bytes before i do not end a whole character.
CodePoint decode_before(std::string_view s, std::size_t i);

// Unicode White_Space: the ASCII blanks, U+001C..U+001F, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_space(char32_t c);

// The white space that ends a line: \n, \v, \f, \r, U+001C..U+001E, U+0085,
// U+2028, U+2029.
bool is_line_break(char32_t c);

}  // namespace quillmere::base::utf8
