#pragma once
// Which of a school system's classes are being taken now. Accounts hand back
// years of enrollments; this decides from term codes, term dates, term
// grouping and recent activity, in that order, and never answers with
// nothing when it was given something.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/base/json.h"
#include "quillmere/platform/clock.h"

namespace quillmere::sources {
using quillmere::base::Json;


inline constexpr int GRACE_DAYS = 21;     // a dated term is current this long before its start and after its end
inline constexpr int RECENT_DAYS = 150;   // activity window of the recency layer and of undated rows
inline constexpr int MAX_TERMS = 2;       // most terms the grouping layer keeps
inline constexpr int TAGLESS_DAYS = 90;   // activity window of classes without a term code
inline constexpr int GROUPING_SPREAD_DAYS = 120;  // furthest a second term may lie behind the newest

// A school term: the year and a season code "SP", "SU", "FA" or "WI".
// Orders by year, then season code.
struct Term {
  int year = 0;
  std::string season;
  auto operator<=>(const Term&) const = default;
  // "FA2026"
  std::string text() const { return season + std::to_string(year); }
};

// An instant from a platform's date text (ISO 8601, "Z" or an offset or
// none, which means UTC; a longer text is tried on its first 19, then 10
// characters). nullopt for empty text, anything unreadable and non-text.
std::optional<platform::TimePoint> parse_dt(const Json& value);
std::optional<platform::TimePoint> parse_dt(std::string_view text);

// The term written into a course code ("ECON-101-Fall2026", "PSY1_F26",
// "BIO200-202609"), or nullopt.
std::optional<Term> parse_term_code(std::string_view code);

// The terms that count as current at `now`.
std::set<Term> current_terms(platform::TimePoint now);

// One class as its platform describes it.
struct Enrollment {
  std::string key;
  std::string code;
  std::optional<std::string> term_id;  // nullopt for a missing, empty or zero id
  std::optional<platform::TimePoint> start, end, seen;
  // For rows without term dates: when the student last opened the class, and
  // whether the school says the student's access to it has ended.
  std::optional<platform::TimePoint> last_access;
  bool access_ended = false;

  // From the platform's own values: a number id becomes text, times go
  // through parse_dt.
  static Enrollment make(std::string key, const Json& code = nullptr, const Json& term_id = nullptr,
                         const Json& start = nullptr, const Json& end = nullptr, const Json& seen = nullptr);
  // start, else seen.
  std::optional<platform::TimePoint> when() const { return start ? start : seen; }
  // The latest sign of the student in the class: seen or last_access.
  std::optional<platform::TimePoint> activity() const;
};

using NoteFn = std::function<void(const std::string&)>;

// Whether a code's term is written as a registrar's year and month
// ("202510"), which schools number differently; such a code says less than
// the class's own dates.
bool registrar_code(std::string_view code);

// The keys of the rows taken now; empty only for no rows. `note` hears one
// line saying which layer decided. In every layer a row whose own dates put it
// outside the term (ended more than GRACE_DAYS ago, or starting more than
// GRACE_DAYS ahead), or an undated row whose access has ended, is not current;
// for a row with a registrar code and both dates, the dates decide.
std::set<std::string> current_keys(const std::vector<Enrollment>& rows,
                                   platform::TimePoint now, const NoteFn& note = {});

}  // namespace quillmere::sources
