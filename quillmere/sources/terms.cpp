#include "quillmere/sources/terms.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <span>

#include "quillmere/model/records.h"
#include "quillmere/base/text.h"

namespace quillmere::sources {
using quillmere::base::ascii_lower;
using quillmere::base::trim;
using quillmere::model::parse_iso;

namespace {

using platform::TimePoint;
using Days = std::chrono::days;

const std::map<std::string, std::string>& season_words() {
  static const std::map<std::string, std::string> words{
      {"fa", "FA"}, {"fall", "FA"},   {"f", "FA"},      {"au", "FA"},     {"autumn", "FA"},
      {"sp", "SP"}, {"spring", "SP"}, {"s", "SP"},      {"su", "SU"},     {"summer", "SU"},
      {"sm", "SU"}, {"wi", "WI"},     {"winter", "WI"}, {"w", "WI"},      {"j", "WI"},
      {"jan", "WI"}};
  return words;
}

std::string month_season(int month) {
  if (month <= 5) return "SP";
  if (month <= 7) return "SU";
  return "FA";
}

// Course codes come from outside, so the rules below are read by hand: no
// regular expression (which recurses per character) sees outside text.

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '_' || c == '-';
}
bool digits_at(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (!is_digit(s[i])) return false;
  return true;
}
bool digit_at(std::string_view s, size_t at) { return at < s.size() && is_digit(s[at]); }
// "20" and two more digits at `at`.
bool century_year_at(std::string_view s, size_t at) { return s.substr(at, 2) == "20" && digits_at(s, at, 4); }

// The first of `words` written at `at` in the lower-cased text with no letter after it.
std::optional<std::string_view> word_at(std::string_view lower, size_t at, std::span<const std::string_view> words) {
  for (std::string_view w : words) {
    if (lower.compare(at, w.size(), w) != 0) continue;
    size_t end = at + w.size();
    if (end < lower.size() && is_letter(lower[end])) continue;
    return w;
  }
  return std::nullopt;
}

// A season word after a start of text or a non-letter, an optional
// separator, and a year of four ("2026") or two ("26") digits: "Fall2026",
// "PSY-sp_26".
std::optional<std::pair<std::string, std::string>> word_year(std::string_view lower) {
  static constexpr std::string_view WORDS[] = {"fall", "spring", "summer", "winter", "autumn", "fa",
                                               "sp",   "su",     "wi",     "au",     "sm"};
  auto year_at = [&](size_t y) -> std::optional<std::string> {
    if (century_year_at(lower, y) && !digit_at(lower, y + 4)) return std::string(lower.substr(y, 4));
    if (digits_at(lower, y, 2) && !digit_at(lower, y + 2)) return std::string(lower.substr(y, 2));
    return std::nullopt;
  };
  for (size_t w = 0; w < lower.size(); ++w) {
    if (w > 0 && is_letter(lower[w - 1])) continue;
    for (std::string_view word : WORDS) {
      if (lower.compare(w, word.size(), word) != 0) continue;
      size_t after = w + word.size();
      std::optional<std::string> year;
      if (after < lower.size() && is_separator(lower[after])) year = year_at(after + 1);
      if (!year) year = year_at(after);
      if (year) return std::pair{std::string(word), *year};
    }
  }
  return std::nullopt;
}

// A four-digit year after a start of text or a character that is neither a
// letter nor a digit, an optional separator, and a season word that no letter
// follows: "2026Fall", "BIO 2026-fa".
std::optional<std::pair<std::string, std::string>> year_word(std::string_view lower) {
  static constexpr std::string_view WORDS[] = {"fall", "spring", "summer", "winter", "fa", "sp", "su", "wi"};
  for (size_t y = 0; y + 4 <= lower.size(); ++y) {
    if (y > 0 && (is_letter(lower[y - 1]) || is_digit(lower[y - 1]))) continue;
    if (!century_year_at(lower, y)) continue;
    size_t after = y + 4;
    std::optional<std::string_view> word;
    if (after < lower.size() && is_separator(lower[after])) word = word_at(lower, after + 1, WORDS);
    if (!word) word = word_at(lower, after, WORDS);
    if (word) return std::pair{std::string(lower.substr(y, 4)), std::string(*word)};
  }
  return std::nullopt;
}

// A year and month ("202609") after a start of text or a non-digit, with no
// digit after it.
std::optional<std::pair<int, int>> year_month(std::string_view lower) {
  for (size_t y = 0; y + 6 <= lower.size(); ++y) {
    if (y > 0 && is_digit(lower[y - 1])) continue;
    if (!century_year_at(lower, y) || !digits_at(lower, y + 4, 2) || digit_at(lower, y + 6)) continue;
    int month = (lower[y + 4] - '0') * 10 + (lower[y + 5] - '0');
    if (month < 1 || month > 12) continue;
    return std::pair{std::stoi(std::string(lower.substr(y, 4))), month};
  }
  return std::nullopt;
}

// A separator, a season initial (f, s, w or j) and two digits with no digit
// after them: "PSY1_F26".
std::optional<std::pair<std::string, std::string>> initial_year(std::string_view lower) {
  for (size_t p = 0; p + 4 <= lower.size(); ++p) {
    if (!is_separator(lower[p]) || std::string_view("fswj").find(lower[p + 1]) == std::string_view::npos) continue;
    if (!digits_at(lower, p + 2, 2) || digit_at(lower, p + 4)) continue;
    return std::pair{std::string(1, lower[p + 1]), std::string(lower.substr(p + 2, 2))};
  }
  return std::nullopt;
}

int year_of(const std::string& digits) {
  int y = std::stoi(digits);
  return digits.size() == 2 ? 2000 + y : y;
}

std::string join_terms(const std::set<Term>& terms) {
  std::string out;
  for (const auto& t : terms) out += (out.empty() ? "" : "/") + t.text();
  return out;
}

void say(const NoteFn& note, const std::string& line) {
  if (note) note("term filter: " + line);
}

}  // namespace

std::optional<TimePoint> parse_dt(std::string_view text) {
  std::string s = trim(text);
  if (s.empty()) return std::nullopt;
  std::string zoned;
  for (char c : s) zoned += c == 'Z' ? std::string("+00:00") : std::string(1, c);
  if (auto t = parse_iso(zoned)) return t;
  if (zoned.size() > 19)
    if (auto t = parse_iso(std::string_view(zoned).substr(0, 19))) return t;
  if (zoned.size() > 10)
    if (auto t = parse_iso(std::string_view(zoned).substr(0, 10))) return t;
  return std::nullopt;
}

std::optional<TimePoint> parse_dt(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return parse_dt(std::string_view(value.get_ref<const std::string&>()));
}

bool registrar_code(std::string_view code) {
  const std::string lower = ascii_lower(trim(code));
  return !lower.empty() && !word_year(lower) && !year_word(lower) && year_month(lower).has_value();
}

std::optional<TimePoint> Enrollment::activity() const {
  if (seen && last_access) return std::max(*seen, *last_access);
  return seen ? seen : last_access;
}

std::optional<Term> parse_term_code(std::string_view code) {
  std::string c = trim(code);
  if (c.empty()) return std::nullopt;
  const std::string lower = ascii_lower(c);
  if (auto m = word_year(lower)) return Term{year_of(m->second), season_words().at(m->first)};
  if (auto m = year_word(lower)) return Term{std::stoi(m->first), season_words().at(m->second)};
  if (auto m = year_month(lower)) return Term{m->first, month_season(m->second)};
  if (auto m = initial_year(lower)) return Term{2000 + std::stoi(m->second), season_words().at(m->first)};
  return std::nullopt;
}

std::set<Term> current_terms(TimePoint now) {
  auto ymd = std::chrono::year_month_day{std::chrono::floor<Days>(now)};
  int y = static_cast<int>(ymd.year());
  unsigned m = static_cast<unsigned>(ymd.month());
  if (m == 1) return {{y, "SP"}, {y, "WI"}, {y - 1, "FA"}};
  if (m <= 5) return {{y, "SP"}, {y, "WI"}};
  if (m <= 7) return {{y, "SU"}, {y, "SP"}};
  if (m == 8) return {{y, "FA"}, {y, "SU"}};
  return {{y, "FA"}};
}

Enrollment Enrollment::make(std::string key, const Json& code, const Json& term_id, const Json& start,
                            const Json& end, const Json& seen) {
  Enrollment e;
  e.key = std::move(key);
  if (code.is_string()) e.code = code.get<std::string>();
  std::string id;
  if (term_id.is_string()) id = term_id.get<std::string>();
  else if (term_id.is_number_integer()) id = std::to_string(term_id.get<long long>());
  else if (term_id.is_number()) id = term_id.dump();
  if (!id.empty() && id != "0") e.term_id = id;
  e.start = parse_dt(start);
  e.end = parse_dt(end);
  e.seen = parse_dt(seen);
  return e;
}

std::set<std::string> current_keys(const std::vector<Enrollment>& rows, TimePoint now, const NoteFn& note) {
  std::set<std::string> kept;
  if (rows.empty()) return kept;
  const std::string total = std::to_string(rows.size());
  auto within = [&](const std::optional<TimePoint>& t, int days) { return t && *t >= now - Days(days); };
  auto dated = [](const Enrollment& r) { return r.start && r.end; };
  // Its own dates or the school's word put the row out of the term, whatever
  // its code or term says.
  auto ruled_out = [&](const Enrollment& r) {
    if ((r.end && *r.end + Days(GRACE_DAYS) < now) || (r.start && *r.start > now + Days(GRACE_DAYS))) return true;
    return !r.start && !r.end && r.access_ended;
  };

  // Term codes, when enough of the classes carry one.
  std::vector<std::optional<Term>> terms;
  size_t parsed = 0;
  for (const auto& r : rows) {
    terms.push_back(parse_term_code(r.code));
    parsed += terms.back() ? 1 : 0;
  }
  if (parsed >= std::max<size_t>(3, rows.size() * 6 / 10)) {
    auto current = current_terms(now);
    for (size_t i = 0; i < rows.size(); ++i) {
      const Enrollment& r = rows[i];
      if (!terms[i] || ruled_out(r)) continue;
      // Registrars number terms their own way: a dated class is placed by its
      // dates (not ruled out above, so they cover now).
      if (current.count(*terms[i]) || (dated(r) && registrar_code(r.code))) kept.insert(r.key);
    }
    if (!kept.empty()) {
      for (size_t i = 0; i < rows.size(); ++i)
        if (!terms[i] && !ruled_out(rows[i]) && within(rows[i].activity(), TAGLESS_DAYS)) kept.insert(rows[i].key);
      say(note, std::to_string(kept.size()) + " of " + total + " by term code (" + join_terms(current) + ")");
      return kept;
    }
    say(note, "term codes parsed but none are the current term - falling back");
  }

  // Term dates.
  bool any_dated = std::any_of(rows.begin(), rows.end(), dated);
  if (any_dated) {
    for (const auto& r : rows)
      if (dated(r) && !ruled_out(r)) kept.insert(r.key);
    if (!kept.empty()) {
      for (const auto& r : rows)
        if (!dated(r) && !ruled_out(r) && (!r.activity() || within(r.activity(), RECENT_DAYS))) kept.insert(r.key);
      say(note, std::to_string(kept.size()) + " of " + total + " by term dates");
      return kept;
    }
    say(note, "term dates matched nothing - falling back");
  }

  // Term grouping: the newest terms by their latest activity. Next term's
  // shells are created months ahead, so times after now do not count while
  // any term has one that does not lie ahead.
  bool any_term = std::any_of(rows.begin(), rows.end(), [](const Enrollment& r) { return r.term_id.has_value(); });
  if (any_term) {
    auto latest_by_term = [&](bool past_only) {
      std::vector<std::pair<std::string, TimePoint>> order;  // first-occurrence order
      for (const auto& r : rows) {
        auto w = r.when();
        if (!r.term_id || !w || (past_only && *w > now)) continue;
        auto it = std::find_if(order.begin(), order.end(), [&](const auto& p) { return p.first == *r.term_id; });
        if (it == order.end()) order.emplace_back(*r.term_id, *w);
        else it->second = std::max(it->second, *w);
      }
      return order;
    };
    auto order = latest_by_term(true);
    if (order.empty()) order = latest_by_term(false);
    if (!order.empty()) {
      std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      TimePoint top = order.front().second;
      std::set<std::string> live;
      for (size_t i = 0; i < order.size() && i < static_cast<size_t>(MAX_TERMS); ++i)
        if (order[i].second >= top - Days(GROUPING_SPREAD_DAYS)) live.insert(order[i].first);
      for (const auto& r : rows)
        if (r.term_id && live.count(*r.term_id) && !ruled_out(r)) kept.insert(r.key);
      if (!kept.empty()) {
        say(note, std::to_string(kept.size()) + " of " + total + " in the " + std::to_string(live.size()) +
                      " newest term(s)");
        return kept;
      }
    }
  }

  // Recent activity.
  for (const auto& r : rows)
    if (within(r.activity(), RECENT_DAYS) && !ruled_out(r)) kept.insert(r.key);
  if (!kept.empty()) {
    say(note, std::to_string(kept.size()) + " of " + total + " active in the last " + std::to_string(RECENT_DAYS) +
                  " days");
    return kept;
  }

  for (const auto& r : rows) kept.insert(r.key);
  say(note, "no term or activity data - keeping all " + total);
  return kept;
}

}  // namespace quillmere::sources
