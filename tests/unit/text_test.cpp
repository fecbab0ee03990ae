// Making outside bytes valid UTF-8, cutting long text and removing secrets.
#include "quillmere/base/text.h"

#include <gtest/gtest.h>

namespace quillmere {
using quillmere::base::cut_at_word;
using quillmere::base::redact;
using quillmere::base::valid_utf8;
namespace {

// Checks three text helpers against tables. valid_utf8 replaces each invalid byte with U+FFFD or a
// given string, and an empty string drops the byte. cut_at_word shortens text to a character
// count, ends at a blank when one is near enough, and drops trailing white space. redact swaps
// every copy of a secret for a fixed marker.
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
  // Invalid bytes are handled one at a time. The cut-off euro sign yields two replacements, the
  // value past U+10FFFF yields four, and a lead byte before é loses only that lead byte.
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.in), c.replaced) << c.name;
    EXPECT_EQ(valid_utf8(c.in, ""), c.dropped) << c.name;
  }
}

TEST(CutAtWord, EndsAtAWordAndNeverInsideACharacter) {
  struct Case {
    const char* name;
    std::string in;
    size_t n;
    std::string out;
  } cases[] = {
      {"short text whole", "one two", 20, "one two"},
      {"cut back to the last blank", "one two three", 10, "one two"},
      {"a cut right before a blank keeps the word", "one two three", 7, "one two"},
      {"one long word is cut in it", "abcdefghijkl", 5, "abcde"},
      {"a blank too early is not used", "a bcdefghijkl", 8, "a bcdefg"},
      {"multi-byte characters stay whole", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"trailing blanks dropped", "one two  \n three", 9, "one two"},
      {"nothing kept", "abc", 0, ""},
  };
  // The limit counts characters, not bytes, so three é fit in n = 3 although they take six bytes.
  // With n = 10, one two three is cut inside three and steps back to the blank.
  for (const auto& c : cases) EXPECT_EQ(cut_at_word(c.in, c.n), c.out) << c.name;
}

TEST(Redact, EveryOccurrenceOfTheSecretGoes) {
  struct Case {
    const char* name;
    std::string text, secret, out;
  } cases[] = {
      {"echoed twice", "bad key sk-123 (sk-123)", "sk-123", "bad key [key removed] ([key removed])"},
      {"absent", "bad key", "sk-123", "bad key"},
      {"no secret to remove", "bad key", "", "bad key"},
      {"whole text", "sk-1", "sk-1", "[key removed]"},
  };
  // An empty secret leaves the text unchanged rather than matching everywhere.
  for (const auto& c : cases) EXPECT_EQ(redact(c.text, c.secret), c.out) << c.name;
}

}  // namespace
}  // namespace quillmere
