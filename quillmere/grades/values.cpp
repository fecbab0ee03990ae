/*
 * Turns the loosely typed numbers, flags, texts and lists of raw grade data into plain values.
 * parse_decimal first checks the text against a strict decimal grammar and only then converts it.
 * lenient_number and strict_number build on parse_decimal and differ only in whether an unreadable
 * value is none or an error. whole_number reads drop counts. The remaining helpers read fields and
 * lists, returning a shared static null or empty list when a value is absent.
 */
#include "quillmere/grades/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quillmere::grades {
using quillmere::base::Json;
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only text can be blank, so a number 0 or false is never treated as absent.
bool is_blank_text(const Json& v) {
  return v.is_string() && trim_blanks(v.get_ref<const std::string&>()).empty();
}

}  // namespace

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<double> parse_decimal(std::string_view text) {
  // The sign is taken off by hand because from_chars rejects a leading '+'; it is applied again on
  // return.
  std::string_view s = trim_blanks(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // [digits][.digits][e[+-]digits] with at least one mantissa digit.
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  const size_t int_end = i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // A lone "." or a bare "e5" has no mantissa digit and is no number.
  if (int_digits + frac_digits == 0) return std::nullopt;
  const size_t mantissa_end = i;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    if (i == s.size() || !is_digit(s[i])) return std::nullopt;
    // Capping at 100000 keeps the sum from overflowing; the exponent is only used for the
    // magnitude check below.
    for (; i < s.size() && is_digit(s[i]); ++i) exponent = std::min(exponent * 10 + (s[i] - '0'), 100000LL);
    if (exp_negative) exponent = -exponent;
  }
  // Leftovers such as "12abc", "inf" or "0x1" fail here, before from_chars could read them.
  if (i != s.size()) return std::nullopt;
  double value = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // The magnitude is the place of the first non-zero digit moved by the
    // exponent: above zero it overflowed, below it underflowed to zero.
    size_t first = s.find_first_not_of("0.");
    // A mantissa of zeros only, as in "0.00e-999", has no such digit and falls through to zero.
    if (first != std::string_view::npos && first < mantissa_end) {
      // For "0.00123e-400", first is 4 and int_end is 1, so place is -3 and -403 underflows to 0;
      // for "12e400", place is 1 and 401 overflows to nullopt.
      long long place = first < int_end ? static_cast<long long>(int_end - first) - 1
                                        : -static_cast<long long>(first - int_end);
      if (place + exponent > 0) return std::nullopt;
    }
    value = 0;
  } else if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

std::optional<double> lenient_number(const Json& value) {
  if (value.is_number()) {
    double v = value.get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  if (value.is_string()) return parse_decimal(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<double> strict_number(const Json& value, const char* what) {
  // Absence is checked before reading, so blank text is none rather than an error.
  if (value.is_null() || is_blank_text(value)) return std::nullopt;
  if (value.is_number() || value.is_string()) {
    if (auto v = lenient_number(value)) return v;
  }
  throw GradeDataError(std::string(what) + " is not a number");
}

long long whole_number(const Json& value, const char* what) {
  constexpr long long LIMIT = 1'000'000'000'000LL;  // far beyond any real count
  if (value.is_null() || is_blank_text(value)) return 0;
  // Unsigned values are read separately because those above the long long range could not be read
  // as long long.
  if (value.is_number_unsigned()) {
    return static_cast<long long>(std::min<unsigned long long>(value.get<unsigned long long>(), LIMIT));
  }
  if (value.is_number_integer()) return std::clamp(value.get<long long>(), -LIMIT, LIMIT);
  // NaN falls through to the error, while infinities clamp to plus or minus LIMIT.
  if (value.is_number_float() && !std::isnan(value.get<double>())) {
    double v = std::clamp(std::trunc(value.get<double>()), -static_cast<double>(LIMIT), static_cast<double>(LIMIT));
    return static_cast<long long>(v);
  }
  if (value.is_string()) {
    std::string_view s = trim_blanks(value.get_ref<const std::string&>());
    // s is not empty here because blank text already returned 0; a lone "-" empties it and throws
    // below.
    bool negative = s.front() == '-';
    if (s.front() == '+' || s.front() == '-') s.remove_prefix(1);
    if (!s.empty() && std::all_of(s.begin(), s.end(), is_digit)) {
      long long v = 0;
      // Clamping after each digit keeps v at most LIMIT, so v * 10 cannot overflow.
      for (char c : s) v = std::min(v * 10 + (c - '0'), LIMIT);
      return negative ? -v : v;
    }
  }
  throw GradeDataError(std::string(what) + " is not a whole number");
}

const Json& field(const Json& obj, const char* key) {
  // A static null keeps the returned reference valid after the call.
  static const Json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

bool truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  // Only the empty string is false, so "0" and "false" count as set.
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return v.is_structured() && !v.empty();
}

Json scalar(const Json& v, const char* what) {
  // Copying nested data would also recurse as deep as the input goes.
  if (!v.is_primitive()) throw GradeDataError(std::string(what) + " is not a single value");
  return v;
}

std::string text_of(const Json& v, const char* what) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  // Numbers and flags come out as JSON, e.g. 3.5 as "3.5" and true as "true".
  return scalar(v, what).dump();
}

std::string text_or(const Json& v, const char* fallback, const char* what) {
  std::string s = text_of(v, what);
  return s.empty() ? fallback : s;
}

const Json& list_of(const Json& v, const char* what) {
  // Static, so the reference returned for null stays valid.
  static const Json empty = Json::array();
  if (v.is_null()) return empty;
  if (!v.is_array()) throw GradeDataError(std::string(what) + " is not a list");
  return v;
}

}  // namespace quillmere::grades
