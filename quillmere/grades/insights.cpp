/*
 * Builds a read-only dashboard from a list of assignments and a list of grade snapshots. It
 * produces a day-by-day workload window starting today in UTC, a ranked "next up" list of open
 * assignments, one entry per class ordered by score, and up to three classes that need attention.
 * Each ranked assignment's share of the final grade comes from snapshot "impact" entries, matched
 * to the assignment by shared title words within the same course. build only fetches both lists
 * from the DB and hands them to build_from.
 */
#include "quillmere/grades/insights.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "quillmere/store/db.h"
#include "quillmere/base/numbers.h"
#include "quillmere/platform/clock.h"
#include "quillmere/base/text.h"

namespace quillmere::grades::insights {
using quillmere::base::Json;
using quillmere::base::ascii_lower;
using quillmere::base::number_at;
using quillmere::base::or_null;
using quillmere::base::round_half_even;
using quillmere::base::text_at;
using quillmere::model::Assignment;
using quillmere::model::parse_iso;
using quillmere::model::format_iso;
using quillmere::store::DB;
using quillmere::grades::insights::detail::_words;
namespace {

using namespace std::chrono;

// Open means neither marked done nor submitted; this decides the open/done totals, whether minutes
// count as left or done, and whether the assignment is ranked.
bool is_open(const Assignment& a) { return a.status != "done" && !a.submitted; }
long long minutes_of(const Assignment& a) { return a.estimated_minutes().value_or(DEFAULT_MINUTES); }

// Formats the date as YYYY-MM-DD. It keys day_index and is also applied to due dates, so both
// sides of the lookup in build_from must use this same format.
std::string utc_date(sys_days day) {
  year_month_day ymd{day};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// c_encoding() is 0 for Sunday, which is why LABELS starts at "Sun".
const char* weekday_label(sys_days day) {
  static const char* const LABELS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return LABELS[weekday{day}.c_encoding()];
}

struct Worth {
  std::string course;
  std::vector<std::string> words;
  double pct;
};

// Flattens every snapshot's impact array into one list, skipping snapshots without one. Course
// names are lower-cased so matching in worth_of ignores case, and a missing pct_of_final counts as
// 0.
std::vector<Worth> worth_records(const Json& snapshots) {
  std::vector<Worth> out;
  for (const auto& s : snapshots) {
    if (!s.contains("impact") || !s["impact"].is_array()) continue;
    std::string course = ascii_lower(text_at(s, "course_name"));
    for (const auto& e : s["impact"])
      out.push_back({course, _words(text_at(e, "title")), number_at(e, "pct_of_final").value_or(0)});
  }
  return out;
}

// Overlap is the number of shared distinct words divided by the smaller distinct-word set. For
// example, "Essay 2 draft" against a record "Essay 2" shares 2 of min(3,2)=2 words, so overlap is
// 1.0. Returns the highest pct among same-course records with overlap of at least 0.6, or 0 when
// nothing qualifies.
double worth_of(const Assignment& a, const std::vector<Worth>& records) {
  auto words = _words(a.title);
  if (words.empty()) return 0;
  std::set<std::string> mine(words.begin(), words.end());
  const std::string course = ascii_lower(a.course_name);
  double best = 0;
  for (const auto& r : records) {
    if (r.course != course) continue;
    std::set<std::string> theirs(r.words.begin(), r.words.end());
    size_t shared = 0;
    for (const auto& w : mine) shared += theirs.count(w);
    double overlap = static_cast<double>(shared) / std::max<size_t>(1, std::min(mine.size(), theirs.size()));
    if (overlap >= 0.6) best = std::max(best, r.pct);
  }
  return best;
}

struct Ranked {
  int bucket;
  double pct;
  long long minutes;
  Json entry;
};

// Urgency buckets are 0 for past due, 1 for due within 24h, 2 within 48h, 3 within 96h, and 4 for
// later, no due date or an unparsable one. Boundaries are inclusive, so something due in 30 hours
// lands in bucket 2.
Ranked rank(const Assignment& a, const std::vector<Worth>& records, platform::TimePoint now) {
  int bucket = 4;
  std::string flag;
  if (a.due_at)
    if (auto due = parse_iso(*a.due_at)) {
      auto left = *due - now;
      if (*due < now) {
        bucket = 0;
        flag = "past due";
      } else if (left <= hours(24)) bucket = 1;
      else if (left <= hours(48)) bucket = 2;
      else if (left <= hours(96)) bucket = 3;
    }
  double pct = round_half_even(worth_of(a, records), 1);
  long long minutes = minutes_of(a);
  std::vector<std::string> parts;
  if (!flag.empty()) parts.push_back(flag);
  // The text shows a whole percent, while pct_of_final keeps one decimal.
  if (pct > 0) parts.push_back("worth " + std::to_string(static_cast<long long>(round_half_even(pct, 0))) + "% of your grade");
  parts.push_back("about " + std::to_string(minutes) + " min");
  std::string why;
  for (const auto& p : parts) why += (why.empty() ? "" : " \u00b7 ") + p;
  return {bucket, pct, minutes,
          Json{{"id", a.id},
               {"title", a.title},
               {"course_name", a.course_name},
               {"due_at", or_null(a.due_at)},
               {"minutes", minutes},
               {"pct_of_final", pct},
               {"kind", a.kind},
               {"bucket", bucket},
               {"why", why},
               {"ready", !a.summary.is_null()},
               {"has_notes", !a.study_pack.is_null()},
               {"has_draft", !a.draft.is_null()}}};
}

// The checks run in order: no score, then any missing work whatever the score, then the
// thresholds. A score of 95 with 1 missing gives "fix" and "1 missing assignment", while 85 with
// none gives "solid".
void set_status(Json& entry, std::optional<double> score, size_t missing) {
  const char* status;
  std::string why;
  if (!score) status = "unknown", why = "nothing graded yet";
  else if (missing > 0)
    status = "fix", why = std::to_string(missing) + " missing assignment" + (missing > 1 ? "s" : "");
  else if (*score >= 90) status = "strong", why = "keep doing what you're doing";
  else if (*score >= 80) status = "solid", why = "one good stretch moves this up a letter";
  else if (*score >= 70) status = "watch", why = "this is the one to put hours into";
  else status = "risk", why = "talk to the professor this week";
  entry["status"] = status;
  entry["status_why"] = why;
}

// trend is the last history score minus the first and needs two numeric scores. expected is a +
// b*score/100, so a=20, b=80 and score 90 give 92.0. open counts every open assignment of the
// course, but next only considers ones with a parseable due date and keeps the earliest.
Json class_entry(const Json& s, const std::vector<Assignment>& work) {
  auto score = number_at(s, "score");
  const Json& history = s.contains("history") && s["history"].is_array() ? s["history"] : Json::array();
  std::vector<double> scores;
  for (const auto& h : history)
    if (auto v = number_at(h, "score")) scores.push_back(*v);
  Json trend = scores.size() >= 2 ? Json(round_half_even(scores.back() - scores.front(), 1)) : Json(nullptr);
  Json expected = nullptr;
  const Json& proj = s.contains("projection") ? s["projection"] : Json();
  if (score && proj.is_object())
    if (auto a = number_at(proj, "a"))
      if (auto b = number_at(proj, "b")) expected = round_half_even(*a + *b * *score / 100.0, 1);
  const std::string course_id = text_at(s, "course_id");
  int open = 0;
  const Assignment* next = nullptr;
  std::optional<platform::TimePoint> next_due;
  for (const auto& a : work) {
    if (a.course_id != course_id || !is_open(a)) continue;
    ++open;
    if (!a.due_at) continue;
    auto due = parse_iso(*a.due_at);
    if (due && (!next_due || *due < *next_due)) next = &a, next_due = due;
  }
  // The missing count is the length of the snapshot's own missing array, not derived from the
  // assignment list.
  size_t missing = s.contains("missing") && s["missing"].is_array() ? s["missing"].size() : 0;
  Json entry{{"course_id", s.value("course_id", Json(nullptr))},
             {"name", text_at(s, "course_name")},
             {"code", text_at(s, "course_code")},
             {"score", or_null(score)},
             {"letter", s.value("letter", Json(nullptr))},
             {"trend", trend},
             {"expected", expected},
             {"open", open},
             {"missing", missing},
             {"next_due", next ? Json(*next->due_at) : Json(nullptr)},
             {"next_title", next ? Json(next->title) : Json(nullptr)}};
  set_status(entry, score, missing);
  entry["history"] = history;
  return entry;
}

}  // namespace

// Only ASCII letters are lower-cased, and any character other than a-z or 0-9 ends a word. Stop
// words are checked after lower-casing, so "Part 2: The Essay" gives ["2", "essay"].
std::vector<std::string> detail::_words(std::string_view title) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty() && std::find(detail::STOP.begin(), detail::STOP.end(), cur) == detail::STOP.end()) out.push_back(cur);
    cur.clear();
  };
  for (char ch : title) {
    char c = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) cur += c;
    else flush();
  }
  flush();
  return out;
}

Json build_from(const std::vector<Assignment>& work, const Json& snapshots, platform::TimePoint now, int days) {
  // The window covers `days` UTC days starting with the one containing now.
  const sys_days today = floor<std::chrono::days>(now);
  std::map<std::string, size_t> day_index;
  Json by_day = Json::array();
  for (int d = 0; d < days; ++d) {
    sys_days day = today + std::chrono::days(d);
    day_index[utc_date(day)] = by_day.size();
    by_day.push_back(Json{{"date", utc_date(day)}, {"label", weekday_label(day)}, {"count", 0}, {"minutes", 0}, {"done", 0}});
  }
  long long open_count = 0, done_count = 0, minutes_left = 0, minutes_done = 0;
  auto records = worth_records(snapshots);
  std::vector<Ranked> ranked;
  for (const auto& a : work) {
    const bool open = is_open(a);
    const long long minutes = minutes_of(a);
    (open ? open_count : done_count) += 1;
    (open ? minutes_left : minutes_done) += minutes;
    // An assignment with no parseable due date is counted on today's bar. One due outside the
    // window still counts in the totals but in no bar.
    std::string date = utc_date(today);
    if (a.due_at)
      if (auto due = parse_iso(*a.due_at)) date = utc_date(floor<std::chrono::days>(*due));
    if (auto it = day_index.find(date); it != day_index.end()) {
      Json& bar = by_day[it->second];
      // count includes both open and done work, while minutes only grow for open work and done
      // only for finished work.
      bar["count"] = bar["count"].get<int>() + 1;
      if (open) bar["minutes"] = bar["minutes"].get<long long>() + minutes;
      else bar["done"] = bar["done"].get<int>() + 1;
    }
    if (open) ranked.push_back(rank(a, records, now));
  }
  Json busiest = nullptr;
  long long busiest_minutes = 0;
  // The strict > keeps the earliest day on ties, and busiest stays null when no bar has any
  // minutes.
  for (const auto& bar : by_day)
    if (bar["minutes"].get<long long>() > busiest_minutes) {
      busiest_minutes = bar["minutes"].get<long long>();
      busiest = bar["label"];
    }
  const long long total = open_count + done_count;
  Json week{{"days", days},
            {"open", open_count},
            {"done", done_count},
            {"total", total},
            {"done_pct", static_cast<long long>(round_half_even(100.0 * done_count / std::max<long long>(1, total), 0))},
            {"hours_left", round_half_even(minutes_left / 60.0, 1)},
            {"hours_done", round_half_even(minutes_done / 60.0, 1)},
            {"by_day", by_day},
            {"busiest", busiest},
            {"busiest_hours", round_half_even(busiest_minutes / 60.0, 1)}};

  // Sorts by lower bucket first, then by larger grade share, then by shorter work. The stable sort
  // keeps input order on full ties, and only the first six entries are kept.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.bucket != b.bucket) return a.bucket < b.bucket;
    if (a.pct != b.pct) return a.pct > b.pct;
    return a.minutes < b.minutes;
  });
  Json next_up = Json::array();
  for (size_t i = 0; i < ranked.size() && i < 6; ++i) next_up.push_back(ranked[i].entry);

  Json scored = Json::array(), unscored = Json::array();
  // The average covers only classes whose score is a number.
  int n_scored = 0;
  double sum = 0;
  for (const auto& s : snapshots) {
    Json entry = class_entry(s, work);
    if (entry["score"].is_number()) {
      ++n_scored;
      sum += entry["score"].get<double>();
      scored.push_back(std::move(entry));
    } else {
      unscored.push_back(std::move(entry));
    }
  }
  // Classes are ordered lowest score first, with unscored ones appended after. This way the
  // attention list takes the worst scored classes first, up to three with status fix, risk or
  // watch.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Json& a, const Json& b) { return a["score"].get<double>() < b["score"].get<double>(); });
  for (auto& u : unscored) scored.push_back(std::move(u));
  Json attention = Json::array();
  for (const auto& c : scored) {
    const std::string st = c["status"];
    if (attention.size() < 3 && (st == "fix" || st == "risk" || st == "watch")) attention.push_back(c);
  }
  return Json{{"week", week},
              {"classes", scored},
              {"next_up", next_up},
              {"average", n_scored ? Json(round_half_even(sum / n_scored, 1)) : Json(nullptr)},
              {"needs_attention", attention},
              {"generated", format_iso(now)}};
}

// Uses the DB's assignments due within the window together with its stored grade snapshots.
Json build(DB& db, platform::TimePoint now, int days) {
  return build_from(db.assignments_due(days), db.grades(), now, days);
}

}  // namespace quillmere::grades::insights
