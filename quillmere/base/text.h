#pragma once
// Small text helpers shared across units. Text is UTF-8 throughout.
#include <set>
#include <string>
#include <string_view>

namespace quillmere::base {

// At most `n` characters (code points) of `s`; never splits a character.
std::string_view cut_chars(std::string_view s, size_t n);
// The same, as its own string.
std::string cut_text(std::string_view s, size_t n);
// At most `n` characters of `s`, ended at the last white space when that
// keeps at least half of them (no word cut in half), trailing blanks dropped.
std::string cut_at_word(std::string_view s, size_t n);

// `text` with every occurrence of `secret` replaced by `mark`; `text` as it
// is when `secret` is empty.
std::string redact(std::string_view text, std::string_view secret, std::string_view mark = "[key removed]");

// Characters (code points) in `s`: every byte that does not continue one.
size_t count_chars(std::string_view s);

// `s` with A-Z lowered; other bytes, UTF-8 included, stay as they are.
std::string ascii_lower(std::string_view s);
// The distinct lower-cased runs of ASCII letters and digits, three or more
// long, that are not in `stop`.
std::set<std::string> words(std::string_view text, const std::set<std::string>& stop = {});

// `s` without leading and trailing white space (ASCII and no-break space).
std::string trim(std::string_view s);

// `bytes` as UTF-8, every byte that is not part of a valid character
// replaced by `replacement` (U+FFFD unless told; "" drops such bytes).
std::string valid_utf8(std::string_view bytes, std::string_view replacement = "\uFFFD");

}  // namespace quillmere::base
