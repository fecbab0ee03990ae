// The text rules adapters share: what sort of work an assignment is, and the
// human and short names of a class. Small hand-written matchers: they run on
// whatever an LMS sends, so they must stay linear and never recurse.
#include <algorithm>
#include <initializer_list>

#include "quillmere/model/records.h"
#include "quillmere/base/text.h"
#include "quillmere/base/utf8.h"

namespace quillmere::model {
using quillmere::base::ascii_lower;
namespace utf8 = quillmere::base::utf8;
namespace {

// ---- UTF-8, one code point at a time; a broken byte stands for itself ----

constexpr char32_t BAD = utf8::REPLACEMENT;

char32_t decode(std::string_view s, size_t i, size_t& len) {
  auto c = utf8::decode(s, i);
  len = c.len;
  return c.cp;
}

char32_t at(std::string_view s, size_t i) { return utf8::decode(s, i).cp; }

// The code point that ends just before byte i (i > 0).
char32_t before(std::string_view s, size_t i) { return utf8::decode_before(s, i).cp; }

// Unlike count_chars, each broken byte counts as a character of its own.
size_t count_code_points(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0, len = 0; i < s.size(); i += len, ++n) decode(s, i, len);
  return n;
}

// The first `n` code points.
std::string_view first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t len = 0; i < s.size() && n > 0; i += len, --n) decode(s, i, len);
  return s.substr(0, i);
}

bool in_ranges(char32_t c, std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
  for (auto [lo, hi] : ranges)
    if (c >= lo && c <= hi) return true;
  return false;
}

bool is_space(char32_t c) { return utf8::is_space(c); }

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Outside ASCII, a letter of any alphabet: everything but the punctuation,
// symbol, space and emoji blocks.
bool is_other_letter(char32_t c) {
  if (c < 0x80 || c == BAD || is_space(c)) return false;
  if (c <= 0xBF) return c == 0xAA || c == 0xB5 || c == 0xBA;
  return !in_ranges(c, {{0xD7, 0xD7}, {0xF7, 0xF7}, {0x2000, 0x206F}, {0x20A0, 0x20CF}, {0x2190, 0x245F},
                        {0x2500, 0x2BFF}, {0x2E00, 0x2E7F}, {0x3000, 0x3004}, {0x3008, 0x3020}, {0xE000, 0xF8FF},
                        {0xFE10, 0xFE1F}, {0xFE30, 0xFE6F}, {0xFF01, 0xFF0F}, {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40},
                        {0xFF5B, 0xFF65}, {0xFFE0, 0xFFFF}, {0x1F000, 0x1FAFF}});
}

bool is_letter(char32_t c) { return is_ascii_letter(c) || is_other_letter(c); }
bool is_alnum(char32_t c) { return is_letter(c) || is_ascii_digit(c); }
// A character that continues a word: a letter, digit or underscore.
bool is_word(char32_t c) { return is_alnum(c) || c == '_'; }

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

// Every Unicode space, not only ASCII and no-break ones.
std::string_view trim_spaces(std::string_view s) {
  size_t b = 0, len = 0;
  while (b < s.size() && is_space(decode(s, b, len))) b += len;
  size_t e = s.size();
  while (e > b && is_space(before(s, e))) {
    --e;
    while (e > b && (static_cast<unsigned char>(s[e]) & 0xC0) == 0x80) --e;
  }
  return s.substr(b, e - b);
}

// Pieces between runs of white space and the given ASCII separators; no empty ones.
std::vector<std::string_view> split_pieces(std::string_view s, std::string_view seps) {
  std::vector<std::string_view> out;
  size_t start = 0, i = 0, len = 0;
  for (; i < s.size(); i += len) {
    char32_t c = decode(s, i, len);
    if (is_space(c) || (c < 0x80 && seps.find(static_cast<char>(c)) != std::string_view::npos)) {
      if (i > start) out.push_back(s.substr(start, i - start));
      start = i + len;
    }
  }
  if (i > start) out.push_back(s.substr(start, i - start));
  return out;
}

bool all_letters(std::string_view s) {
  for (size_t i = 0, len = 0; i < s.size(); i += len)
    if (!is_letter(decode(s, i, len))) return false;
  return !s.empty();
}

// ---- guess_kind ----

// "final" is no exam word in "final paper", "final  project" and the like.
bool final_names_other_work(std::string_view s, size_t after) {
  size_t i = after, len = 0;
  while (i < s.size() && is_space(decode(s, i, len))) i += len;
  if (i == after) return false;
  std::string_view rest = s.substr(i);
  for (std::string_view w : {"paper", "essay", "project", "draft", "report", "presentation"})
    if (rest.substr(0, w.size()) == w) return true;
  return false;
}

// `word` as a whole word of `s` (already lower case). A word ending in "."
// ("ch.", "pp.") must be followed directly by a letter or digit instead.
bool has_word(std::string_view s, std::string_view word) {
  for (size_t i = s.find(word); i != std::string_view::npos; i = s.find(word, i + 1)) {
    if (i > 0 && is_word(before(s, i))) continue;
    size_t end = i + word.size();
    if (word.back() == '.') {
      if (end < s.size() && is_alnum(at(s, end))) return true;
      continue;
    }
    if (end < s.size() && is_word(at(s, end))) continue;
    if (word == "final" && final_names_other_work(s, end)) continue;
    return true;
  }
  return false;
}

struct KindRule {
  const char* kind;
  std::initializer_list<std::string_view> words;
};

// In order; the first rule with a word present decides.
const KindRule KIND_RULES[] = {
    {"quiz", {"quiz", "exam", "test", "midterm", "final"}},
    {"discussion", {"discussion", "forum", "reply", "respond to", "post"}},
    {"reading", {"read", "reading", "chapter", "chapters", "article", "pages", "ch.", "pp."}},
    {"essay", {"essay", "paper", "write", "writing", "reflection", "report", "memo", "analysis"}},
    {"presentation", {"presentation", "present", "slides", "pitch"}},
    {"project", {"project", "lab", "build", "prototype", "case study"}},
    {"problem_set", {"problem set", "pset", "homework", "hw", "exercises", "worksheet", "questions"}},
};

// ---- course codes ----

struct CourseCode {
  std::string dept;    // upper case
  std::string number;  // upper case
  std::string_view rest;
};

// 2-5 ASCII letters, one optional separator, 2-4 digits and an optional
// letter, then the end or a character that does not continue a word.
std::optional<CourseCode> course_code(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_ascii_space(s[i])) ++i;
  size_t d0 = i;
  while (i < s.size() && is_ascii_letter(static_cast<unsigned char>(s[i]))) ++i;
  if (i - d0 < 2 || i - d0 > 5) return std::nullopt;
  size_t d1 = i;
  if (i < s.size() && (s[i] == '-' || s[i] == '_' || is_ascii_space(s[i]))) ++i;
  size_t n0 = i;
  while (i < s.size() && is_ascii_digit(static_cast<unsigned char>(s[i]))) ++i;
  if (i - n0 < 2 || i - n0 > 4) return std::nullopt;
  if (i < s.size() && is_ascii_letter(static_cast<unsigned char>(s[i]))) ++i;
  if (i < s.size() && is_word(at(s, i))) return std::nullopt;
  return CourseCode{ascii_upper(s.substr(d0, d1 - d0)), ascii_upper(s.substr(n0, i - n0)), s.substr(i)};
}

// Section numbers, term stamps and delivery words that say nothing about the subject.
bool is_junk(std::string_view piece) {
  std::string p = ascii_lower(piece);
  size_t letters = 0;
  while (letters < p.size() && is_ascii_letter(static_cast<unsigned char>(p[letters]))) ++letters;
  size_t nums = 0;
  while (letters + nums < p.size() && is_ascii_digit(static_cast<unsigned char>(p[letters + nums]))) ++nums;
  bool letters_then_digits = letters + nums == p.size();
  if (letters_then_digits && letters <= 3 && nums >= 1 && nums <= 6) return true;  // 123, ab12345
  if (letters_then_digits && letters == 1 && nums <= 1) return true;               // a, a1
  auto is_term = [](std::string_view t) { return t == "fa" || t == "sp" || t == "su" || t == "wi"; };
  if (p.size() == 6 && letters == 0 && nums == 4 && is_term(std::string_view(p).substr(4))) return true;  // 2026fa
  for (std::string_view head : {"section", "sec"}) {
    if (p.compare(0, head.size(), head) == 0 &&
        std::all_of(p.begin() + static_cast<long>(head.size()), p.end(),
                    [](char ch) { return is_ascii_digit(static_cast<unsigned char>(ch)); }))
      return true;
  }
  for (std::string_view w :
       {"online", "onl", "hybrid", "hyb", "lec", "lecture", "lab", "sem", "rec", "hon", "honors", "remote", "inperson"})
    if (p == w) return true;
  return false;
}

bool is_title_word(std::string_view piece) { return count_code_points(piece) >= 3 && all_letters(piece) && !is_junk(piece); }

size_t title_words(std::string_view text) {
  if (auto cc = course_code(text)) text = cc->rest;
  auto pieces = split_pieces(text, "-_:,/");
  return static_cast<size_t>(std::count_if(pieces.begin(), pieces.end(), is_title_word));
}

}  // namespace

std::string guess_kind(std::string_view title, const std::vector<std::string>& submission_types,
                       std::string_view text) {
  auto has_type = [&](std::string_view t) {
    return std::find(submission_types.begin(), submission_types.end(), t) != submission_types.end();
  };
  if (has_type("online_quiz")) return "quiz";
  if (has_type("discussion_topic")) return "discussion";
  std::string hay = ascii_lower(title) + " " + ascii_lower(first_chars(text, 400));
  for (const auto& rule : KIND_RULES)
    for (std::string_view w : rule.words)
      if (has_word(hay, w)) return rule.kind;
  return "other";
}

std::string clean_course_name(std::string_view name, std::string_view code) {
  name = trim_spaces(name);
  code = trim_spaces(code);
  if (name.empty() && code.empty()) return "Class";
  if (name.empty() || title_words(name) < title_words(code)) name = code;
  auto cc = course_code(name);
  if (!cc) return std::string(name);
  std::string out = cc->dept + " " + cc->number;
  std::vector<std::string_view> kept;
  for (auto piece : split_pieces(cc->rest, "-_:"))
    if (!is_junk(piece)) kept.push_back(piece);
  bool has_word_piece =
      std::any_of(kept.begin(), kept.end(), [](std::string_view p) { return count_code_points(p) >= 3 && all_letters(p); });
  if (!has_word_piece) return out;
  for (auto piece : kept) out.append(" ").append(piece);
  return out;
}

std::string short_course_name(std::string_view name, size_t limit) {
  name = trim_spaces(name);
  if (count_code_points(name) <= limit) return std::string(name);
  if (auto cc = course_code(name)) return cc->dept + " " + cc->number;
  std::string_view head = first_chars(name, limit);
  size_t space = head.rfind(' ');
  head = space != std::string_view::npos ? head.substr(0, space) : first_chars(name, limit > 0 ? limit - 1 : 0);
  size_t keep = head.find_last_not_of(" ,;:-");
  head = keep == std::string_view::npos ? std::string_view{} : head.substr(0, keep + 1);
  return std::string(head) + "\u2026";
}

}  // namespace quillmere::model
