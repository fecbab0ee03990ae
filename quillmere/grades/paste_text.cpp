#include "quillmere/grades/paste_text.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "quillmere/grades/values.h"
#include "quillmere/base/text.h"
#include "quillmere/base/utf8.h"

namespace quillmere::grades::manual::text {
using quillmere::base::count_chars;
namespace utf8 = quillmere::base::utf8;
namespace {

constexpr size_t MAX_TITLE_LINE = 140;

struct CodePoint {
  int32_t cp;  // -1 for a byte that does not start valid UTF-8
  size_t len;
};

CodePoint decode(std::string_view s, size_t i) {
  auto c = utf8::decode(s, i);
  return {c.valid ? static_cast<int32_t>(c.cp) : -1, c.len};
}

// The code point that ends just before byte i (i > 0).
int32_t decode_before(std::string_view s, size_t i) {
  auto c = utf8::decode_before(s, i);
  return c.valid ? static_cast<int32_t>(c.cp) : -1;
}

bool is_line_break(int32_t cp) { return cp >= 0 && utf8::is_line_break(static_cast<char32_t>(cp)); }

// White space within a line.
bool is_space(int32_t cp) { return cp >= 0 && utf8::is_space(static_cast<char32_t>(cp)) && !is_line_break(cp); }

bool is_dash(int32_t cp) { return cp == '-' || (cp >= 0x2010 && cp <= 0x2015) || cp == 0x2212; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Letters and digits of any script count as word characters; punctuation,
// symbols and white space of the common blocks do not.
bool is_word(int32_t cp) {
  if (cp < 0) return false;
  if (cp < 0x80) return is_digit(static_cast<char>(cp)) || is_ascii_letter(static_cast<char>(cp)) || cp == '_';
  if (cp <= 0xBF) {
    return cp == 0xAA || cp == 0xB2 || cp == 0xB3 || cp == 0xB5 || cp == 0xB9 || cp == 0xBA || (cp >= 0xBC && cp <= 0xBE);
  }
  if (cp == 0xD7 || cp == 0xF7) return false;
  if (cp >= 0x0300 && cp <= 0x036F) return false;  // combining marks
  if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x206F) || (cp >= 0x20A0 && cp <= 0x20CF)) return false;
  if ((cp >= 0x2190 && cp <= 0x2BFF) || (cp >= 0x2E00 && cp <= 0x2E7F) || (cp >= 0x3000 && cp <= 0x303F)) return false;
  if ((cp >= 0xFE10 && cp <= 0xFE1F) || (cp >= 0xFE30 && cp <= 0xFE6F)) return false;
  if ((cp >= 0xFF00 && cp <= 0xFF0F) || (cp >= 0xFF1A && cp <= 0xFF20) || (cp >= 0xFF3B && cp <= 0xFF3E) ||
      cp == 0xFF40 || (cp >= 0xFF5B && cp <= 0xFF65)) {
    return false;
  }
  if (cp >= 0xFFF0 && cp <= 0xFFFF) return false;
  if (cp >= 0x1F000 && cp <= 0x1FAFF) return false;  // emoji and pictographs
  return true;
}

bool word_before(std::string_view s, size_t i) { return i > 0 && is_word(decode_before(s, i)); }
bool word_at(std::string_view s, size_t i) { return i < s.size() && is_word(decode(s, i).cp); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `lit` (lower case) sits at byte i of s, letter case ignored.
bool at(std::string_view s, size_t i, std::string_view lit) {
  if (i > s.size() || s.size() - i < lit.size()) return false;
  for (size_t k = 0; k < lit.size(); ++k) {
    if (lower(s[i + k]) != lit[k]) return false;
  }
  return true;
}

bool equals(std::string_view s, std::string_view lit) { return s.size() == lit.size() && at(s, 0, lit); }

template <size_t N>
bool equals_any(std::string_view s, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (equals(s, w)) return true;
  }
  return false;
}

bool whole_word_at(std::string_view s, size_t i, std::string_view word) {
  return at(s, i, word) && !word_before(s, i) && !word_at(s, i + word.size());
}

size_t skip_spaces(std::string_view s, size_t i) {
  while (i < s.size() && s[i] == ' ') ++i;
  return i;
}

struct NumberToken {
  size_t end;
  double value;  // +inf when the digits do not fit a double
};

// digits, optionally "." and more digits.
std::optional<NumberToken> number_at(std::string_view s, size_t i) {
  size_t j = i;
  while (j < s.size() && is_digit(s[j])) ++j;
  if (j == i) return std::nullopt;
  if (j + 1 < s.size() && s[j] == '.' && is_digit(s[j + 1])) {
    j += 2;
    while (j < s.size() && is_digit(s[j])) ++j;
  }
  auto v = grades::parse_decimal(s.substr(i, j - i));
  return NumberToken{j, v ? *v : std::numeric_limits<double>::infinity()};
}

bool starts_token(std::string_view s, size_t i) { return i == 0 || s[i - 1] == ' '; }

constexpr std::array<std::string_view, 5> TOTAL_WORDS = {"total", "overall", "final grade", "current grade",
                                                         "weighted total"};

constexpr std::array<std::string_view, 23> NOISE_LINES = {
    "score",   "grade",   "due",      "submitted", "status",      "name",         "assignment", "arrange by",
    "show all details",   "total",    "points",    "out of",      "click to test", "instructor", "comment",
    "comments", "rubric", "late",     "missing",   "excused",     "graded",       "not graded", "no due date"};

constexpr std::array<std::string_view, 5> DUE_WORDS = {"due", "submitted", "score", "status", "graded"};

constexpr std::array<std::string_view, 20> STATUS_LINES = {
    "graded",   "not graded", "submitted", "late",      "missing",        "excused",   "complete",
    "incomplete", "pending",  "returned",  "on time",   "turned in",      "turned in late", "handed in",
    "assigned", "done late",  "done",      "resubmitted", "no due date",  "your work"};

// The statuses that may also end a title line: the first fourteen.
constexpr std::span<const std::string_view> STATUS_TAIL = std::span(STATUS_LINES).first<14>();

bool is_noise(std::string_view line) {
  if (line.empty() || equals_any(line, NOISE_LINES)) return true;
  CodePoint first = decode(line, 0);
  if (first.len == line.size() && is_dash(first.cp)) return true;
  size_t digits = 0;
  while (digits < line.size() && is_digit(line[digits])) ++digits;
  return digits > 0 && (digits == line.size() || (digits + 1 == line.size() && line.back() == '%'));
}

bool is_due_line(std::string_view line) {
  for (std::string_view w : DUE_WORDS) {
    if (at(line, 0, w) && !word_at(line, w.size())) return true;
  }
  return false;
}

bool only_number_marks(std::string_view line) {
  for (char c : line) {
    if (!is_digit(c) && std::string_view(" .,:/%-").find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool has_two_letters(std::string_view line) {
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (is_ascii_letter(line[i]) && is_ascii_letter(line[i + 1])) return true;
  }
  return false;
}

// Where the status tail of `s` begins (s.size() when there is none). The
// earliest start wins, as the separators before a status go with it.
size_t status_tail_start(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
  size_t best = s.size();
  for (std::string_view w : STATUS_TAIL) {
    if (end < w.size()) continue;
    size_t start = end - w.size();
    if (!at(s, start, w) || word_before(s, start)) continue;
    while (start > 0 && std::string_view(" \t,-|").find(s[start - 1]) != std::string_view::npos) --start;
    best = std::min(best, start);
  }
  return best;
}

std::string_view trim_chars(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

// The rest of a group line after its name: separators, a number, "%", and
// optionally "of grade" / "of final grade". Returns the number.
std::optional<double> group_tail(std::string_view s, size_t i) {
  i = skip_spaces(s, i);
  if (i < s.size() && (s[i] == ':' || s[i] == '-')) ++i;
  i = skip_spaces(s, i);
  auto number = number_at(s, i);
  if (!number) return std::nullopt;
  i = skip_spaces(s, number->end);
  if (i >= s.size() || s[i] != '%') return std::nullopt;
  i = skip_spaces(s, i + 1);
  if (at(s, i, "of")) {
    size_t k = skip_spaces(s, i + 2);
    if (at(s, k, "final")) k = skip_spaces(s, k + 5);
    if (at(s, k, "grade")) i = skip_spaces(s, k + 5);
  }
  if (i != s.size()) return std::nullopt;
  return number->value;
}

// Cleans text from `pos` up to the next line break into `out`; returns where
// that break (or the end) is.
size_t clean_until_break(std::string_view text, size_t pos, std::string& out) {
  out.clear();
  bool pending_space = false;
  while (pos < text.size()) {
    CodePoint c = decode(text, pos);
    if (is_line_break(c.cp)) break;
    if (is_space(c.cp)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(text.substr(pos, c.len));
    }
    pos += c.len;
  }
  return pos;
}

}  // namespace

bool CleanLines::next(std::string& line) {
  if (pos_ >= text_.size()) return false;
  pos_ = clean_until_break(text_, pos_, line);
  if (pos_ < text_.size()) {
    bool crlf = text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n';
    pos_ += crlf ? 2 : decode(text_, pos_).len;
  }
  return true;
}

std::string clean(std::string_view line) {
  std::string out;
  clean_until_break(line, 0, out);
  return out;
}

std::optional<ScoreMatch> find_score(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (!starts_token(line, i)) continue;
    size_t j;
    std::optional<double> value;
    if (auto score = number_at(line, i)) {
      if (!std::isfinite(score->value)) continue;
      value = score->value;
      j = score->end;
    } else if (CodePoint c = decode(line, i); is_dash(c.cp)) {
      j = i + c.len;
    } else {
      continue;
    }
    j = skip_spaces(line, j);
    if (j < line.size() && line[j] == '/') {
      ++j;
    } else if (at(line, j, "out")) {
      size_t k = skip_spaces(line, j + 3);
      if (k == j + 3 || !at(line, k, "of")) continue;
      j = k + 2;
    } else {
      continue;
    }
    auto total = number_at(line, skip_spaces(line, j));
    if (!total || !std::isfinite(total->value)) continue;
    if (total->end < line.size() && line[total->end] != ' ') continue;
    return ScoreMatch{i, total->end, value, total->value};
  }
  return std::nullopt;
}

std::optional<GroupLine> match_group_line(std::string_view line) {
  if (line.empty() || !is_ascii_letter(line[0])) return std::nullopt;
  // The shortest name (3 to 41 characters) with which the rest fits.
  size_t pos = 0;
  for (size_t count = 1; count <= 41 && pos < line.size(); ++count) {
    CodePoint c = decode(line, pos);
    bool name_mark = c.cp > 0 && c.cp < 0x80 && std::string_view(" &/'-").find(static_cast<char>(c.cp)) != std::string_view::npos;
    if (!is_word(c.cp) && !name_mark) break;
    pos += c.len;
    if (count < 3) continue;
    if (auto weight = group_tail(line, pos); weight && std::isfinite(*weight)) {
      return GroupLine{std::string(trim_chars(line.substr(0, pos), " ")), *weight};
    }
  }
  return std::nullopt;
}

bool has_total_words(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    for (std::string_view w : TOTAL_WORDS) {
      if (whole_word_at(line, i, w)) return true;
    }
  }
  return false;
}

bool looks_like_title(std::string_view line) {
  if (line.empty() || line.size() > 4 * MAX_TITLE_LINE || count_chars(line) > MAX_TITLE_LINE) {
    return false;
  }
  if (is_noise(line) || is_due_line(line) || equals_any(line, STATUS_LINES) || has_total_words(line)) return false;
  return !only_number_marks(line) && has_two_letters(line);
}

std::string_view strip_status(std::string_view s) {
  while (true) {
    const size_t before = s.size();
    s = trim_chars(s.substr(0, status_tail_start(s)), " \t-|,:");
    if (s.size() == before) return s;
  }
}

std::optional<double> probe_percent(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (!starts_token(line, i)) continue;
    auto number = number_at(line, i);
    if (!number) continue;
    size_t j = skip_spaces(line, number->end);
    if (j < line.size() && line[j] == '%') return number->value;
  }
  auto whole = number_at(line, 0);
  if (whole && whole->end == line.size()) return whole->value;
  return std::nullopt;
}

std::optional<size_t> find_month_day(std::string_view line) {
  static constexpr std::array<std::string_view, 24> MONTHS = {
      "january", "february", "march", "april", "may",  "june", "july", "august", "september", "october", "november",
      "december", "jan",   "feb",   "mar",   "apr",  "jun",  "jul",  "aug",    "sept",      "sep",     "oct",
      "nov",      "dec"};
  for (size_t i = 0; i < line.size(); ++i) {
    if (!starts_token(line, i) || !is_ascii_letter(line[i])) continue;
    for (std::string_view month : MONTHS) {
      if (!at(line, i, month) || word_at(line, i + month.size())) continue;
      size_t j = i + month.size();
      if (j < line.size() && line[j] == '.') ++j;
      j = skip_spaces(line, j);
      size_t digits = 0;
      while (j + digits < line.size() && is_digit(line[j + digits])) ++digits;
      if (digits >= 1 && digits <= 2 && !word_at(line, j + digits)) return i;
    }
  }
  return std::nullopt;
}

bool starts_with_words(std::string_view line, std::string_view prefix) {
  if (prefix.empty() || line.size() < prefix.size() || word_at(line, prefix.size())) return false;
  for (size_t k = 0; k < prefix.size(); ++k) {
    if (lower(line[k]) != lower(prefix[k])) return false;
  }
  return true;
}

Flags find_flags(std::string_view s) {
  Flags flags;
  for (size_t i = 0; i < s.size(); ++i) {
    flags.missing = flags.missing || whole_word_at(s, i, "missing");
    flags.late = flags.late || whole_word_at(s, i, "late");
  }
  return flags;
}

bool is_status_line(std::string_view line) { return equals_any(trim_chars(line, " "), STATUS_LINES); }

}  // namespace quillmere::grades::manual::text
