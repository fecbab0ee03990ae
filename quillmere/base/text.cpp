/*
 * UTF-8 text helpers that work on bytes. Counting and cutting by code point skip continuation
 * bytes (10xxxxxx), and cut_at_word builds on cut_chars. words builds on ascii_lower, trim knows
 * ASCII blanks and U+00A0, and valid_utf8 repairs broken bytes through utf8::decode. No state is
 * kept between calls.
 */
#include "quillmere/base/text.h"

#include "quillmere/base/utf8.h"

namespace quillmere::base {

std::string_view cut_chars(std::string_view s, size_t n) {
  size_t pos = 0;
  // Each turn takes one character: for "héllo" with n = 2, pos goes past 'h' to 1, then past 0xC3
  // and its continuation 0xA9 to 3, giving "hé".
  for (size_t count = 0; count < n && pos < s.size(); ++count) {
    ++pos;  // past the lead byte, then past its continuation bytes
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  }
  return s.substr(0, pos);
}

std::string cut_text(std::string_view s, size_t n) { return std::string(cut_chars(s, n)); }

std::string cut_at_word(std::string_view s, size_t n) {
  std::string_view head = cut_chars(s, n);
  // The whole text fits, so there is no word boundary to look for.
  if (head.size() == s.size()) return std::string(s);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t end = head.size();
  // The next character starts a word when it is a blank itself: nothing is cut.
  if (!blank(s[end])) {
    // Cuts back to the last blank only when it lies in the second half of head, measured in bytes:
    // with a 10-byte head and its last space at byte 3, all 10 bytes stay, since 3 < 5.
    size_t space = head.find_last_of(" \t\n\r");
    if (space != std::string_view::npos && space >= head.size() / 2) end = space;
  }
  while (end > 0 && blank(head[end - 1])) --end;
  // Trailing blanks were dropped above, so "ab cd" cut at its space gives "ab".
  return std::string(head.substr(0, end));
}

std::string redact(std::string_view text, std::string_view secret, std::string_view mark) {
  if (secret.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  // The search resumes after each match, so matches never overlap: "aaa" with secret "aa" gives
  // the mark followed by "a".
  for (size_t at = text.find(secret); at != std::string_view::npos; at = text.find(secret, from)) {
    out.append(text.substr(from, at - from)).append(mark);
    from = at + secret.size();
  }
  out.append(text.substr(from));
  return out;
}

size_t count_chars(std::string_view s) {
  size_t n = 0;
  // Counts every byte that is not 10xxxxxx, so a stray continuation byte counts as nothing and a
  // lone lead byte counts as one.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::set<std::string> words(std::string_view text, const std::set<std::string>& stop) {
  std::set<std::string> out;
  std::string word;
  auto flush = [&] {
    // Runs shorter than three bytes are dropped after lowering: "Go to NYC2024!" yields only
    // "nyc2024".
    if (word.size() >= 3 && !stop.count(word)) out.insert(word);
    word.clear();
  };
  for (char c : ascii_lower(text)) {
    // Any other byte, including every byte of a UTF-8 character, ends a word, so "café" gives
    // "caf".
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word += c;
    } else {
      flush();
    }
  }
  flush();
  return out;
}

std::string trim(std::string_view s) {
  auto is_space = [&](size_t i, size_t& len) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // len tells the caller how many bytes the blank took: 1 for ASCII, 2 for the no-break space C2
    // A0.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return len = 1, true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) return len = 2, true;
    return false;
  };
  size_t b = 0, len = 0;
  while (b < s.size() && is_space(b, len)) b += len;
  size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last character.
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // Stops when the last character is not a blank, or when the bytes from start are not exactly
    // one blank, such as an A0 byte that no C2 comes before.
    if (!is_space(start, len) || start + len != e) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

std::string valid_utf8(std::string_view bytes, std::string_view replacement) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    // A broken byte has len 1, so decoding resumes at the next byte and each broken byte gets its
    // own replacement.
    utf8::CodePoint c = utf8::decode(bytes, i);
    if (c.valid) out.append(bytes.substr(i, c.len));
    else out += replacement;
    i += c.len;
  }
  return out;
}

}  // namespace quillmere::base
