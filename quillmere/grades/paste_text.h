#pragma once
// Line tests for pasted grades pages. Pasted text is whatever the student's
// clipboard held, megabytes included, so every matcher here is a hand-written
// scan that is linear in the line and never recurses.
//
// The tests work on cleaned lines: no line breaks, every run of white space
// (no-break spaces included) collapsed to one ' ', trimmed. Letter case is
// ignored; a whole word is bounded by a change between a word character
// (letter, digit, underscore) and anything else.
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::grades::manual::text {

// Splits at every line break (\n, \r\n, \r, \v, \f, \x1c-\x1e, U+0085,
// U+2028, U+2029) and cleans each line.
class CleanLines {
 public:
  explicit CleanLines(std::string_view text) : text_(text) {}
  // The next cleaned line into `line`; false at the end.
  bool next(std::string& line);

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Cleans one line: white space runs collapsed to one ' ', trimmed.
std::string clean(std::string_view line);

// The first "18/20", "18 out of 20" or "- / 20" (score or a dash, then a
// total) that starts the line or follows white space and is followed by white
// space or the end. `value` is empty for a dash.
struct ScoreMatch {
  size_t begin;
  size_t end;
  std::optional<double> value;
  double total;
};
std::optional<ScoreMatch> find_score(std::string_view line);

// "Homework 25%", "Exams: 40% of final grade", "Quizzes - 15 % of grade".
struct GroupLine {
  std::string name;
  double weight;
};
std::optional<GroupLine> match_group_line(std::string_view line);

// "total", "overall", "final grade", "current grade", "weighted total" as
// whole words.
bool has_total_words(std::string_view line);

// Could the line be an assignment title (not a label, date, status or number)?
bool looks_like_title(std::string_view line);

// Removes trailing statuses ("Graded", "Late", ...) and the separators around
// them: "Quiz 1 - Graded, Late" -> "Quiz 1".
std::string_view strip_status(std::string_view s);

// A percentage ("91.4%", or a line that is only a number) at the first place
// it starts the line or follows white space.
std::optional<double> probe_percent(std::string_view line);

// Where the first month-and-day date ("Sep 12", "December 3,", "Sept. 9")
// starts in the line: the due or submitted text of a grades row.
std::optional<size_t> find_month_day(std::string_view line);

// `line` begins with `prefix` (letter case ignored) and a word does not run on
// past it.
bool starts_with_words(std::string_view line, std::string_view prefix);

// "missing" and "late" as whole words: the flags a grades row carries.
struct Flags {
  bool missing = false;
  bool late = false;
};
Flags find_flags(std::string_view s);

// The whole line is a status ("Missing", "Turned in late", ...).
bool is_status_line(std::string_view line);

}  // namespace quillmere::grades::manual::text
