/*
 * Computes one class's grade snapshot from raw grade data and provides letter, GPA and summary
 * helpers for it. compute reads each group's items and splits them into graded and remaining work.
 * It applies the group's drop rules and rounds the group's earned and possible totals to four
 * decimals. The current percentage, the linear projection final = a + b*x, the needed averages and
 * the impact list are all derived from those rounded GroupFigures. The score and letter reported
 * by the LMS take precedence over the computed ones when present, and a raw value, group or item
 * that is not an object raises GradeDataError.
 */
#include "quillmere/grades/grades.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "quillmere/model/records.h"
#include "quillmere/base/numbers.h"

namespace quillmere::grades {
using quillmere::base::Json;
using quillmere::base::number_at;
using quillmere::base::or_null;
using quillmere::base::round_half_even;
using quillmere::base::whole_number;
using quillmere::model::format_iso;
namespace {

// Slack for cutoff comparisons, so a computed 92.9999999999 still meets a cutoff of 93.
constexpr double EPS = 1e-9;
constexpr int MAX_IMPACT = 8;


// Rounded when present, JSON null otherwise.
Json rounded_or_null(std::optional<double> v, int decimals) {
  return v ? Json(round_half_even(*v, decimals)) : Json();
}

Json brief(const Json& item) {
  return Json{
      {"id", text_of(field(item, "id"), "item id")},
      {"title", text_or(field(item, "title"), "Untitled", "item title")},
      {"due_at", scalar(field(item, "due_at"), "due_at")},
      {"points_possible", or_null(lenient_number(field(item, "points_possible")))},
      {"score", or_null(lenient_number(field(item, "score")))},
      {"url", text_of(field(item, "url"), "item url")},
  };
}

// `item` points into the raw data, which must outlive every Graded. An item without `possible` can
// never be dropped and adds nothing to the possible points.
struct Graded {
  const Json* item;
  double score;
  std::optional<double> possible;
};

struct Remaining {
  const Json* item;
  double possible;
};

struct Drops {
  std::vector<Graded> kept;
  std::vector<Graded> dropped;  // lowest drops first
};

// Drops are chosen by percentage; items worth nothing and never_drop items
// are fixed; at least one graded item always stays.
Drops apply_drops(const std::vector<Graded>& graded, long long low, long long high,
                  const std::set<std::string>& never_drop) {
  // With no graded items, or no positive drop count, everything is kept in input order.
  Drops out;
  if (graded.empty() || (low <= 0 && high <= 0)) {
    out.kept = graded;
    return out;
  }
  std::vector<Graded> droppable;
  for (const Graded& g : graded) {
    // An item worth nothing cannot be ranked by percentage, so it stays fixed like a never_drop
    // item.
    bool can_drop = g.possible && *g.possible > 0 && !never_drop.count(text_of(field(*g.item, "id"), "item id"));
    (can_drop ? droppable : out.kept).push_back(g);
  }
  // Ascending by percentage; equal percentages keep item order.
  std::stable_sort(droppable.begin(), droppable.end(), [](const Graded& x, const Graded& y) {
    return x.score / *x.possible < y.score / *y.possible;
  });
  // At most graded.size() - 1 drops, so at least one graded item is kept. Lows are taken first and
  // highs from what is left: five droppable items with low 2 and high 3 give budget 4, lows 2 and
  // highs 2. That drops sorted positions 0, 1, 3 and 4 and keeps position 2.
  const long long budget = static_cast<long long>(graded.size()) - 1;
  const long long n = static_cast<long long>(droppable.size());
  const long long lows = std::min({std::max(low, 0LL), budget, n});
  const long long highs = std::min({std::max(high, 0LL), budget - lows, n - lows});
  for (long long i = 0; i < n; ++i) {
    // Lows are pushed before highs, so `dropped` lists the lowest first. `kept` holds the fixed
    // items before the droppable ones, which does not change any sum.
    bool dropped = i < lows || i >= n - highs;
    (dropped ? out.dropped : out.kept).push_back(droppable[i]);
  }
  return out;
}

// One group's figures, rounded as the group record shows them; every later
// step works from these.
struct GroupFigures {
  std::string name;
  double weight = 0;
  double earned = 0;
  double graded_possible = 0;
  double remaining_possible = 0;
  std::vector<Remaining> remaining;
  double total() const { return graded_possible + remaining_possible; }
};

// `a` and `b` are percentages of the final grade. `total_weight` sums the weights of groups with
// positive total and weight, and is 0 in the unweighted case.
struct Projection {
  double a;
  double b;
  double total_weight;
};

// Weighted: the weight-averaged group percentage over groups with graded work and positive weight,
// divided by the weights counted, so weights need not total 100. Weights 40 at 90% and 60 at 80%
// give (36 + 48) / 100 * 100 = 84. Unweighted: all earned over all graded possible. Null when
// nothing counts.
std::optional<double> current_percentage(const std::vector<GroupFigures>& groups, bool weighted) {
  double acc = 0, sum = 0;
  for (const auto& g : groups) {
    if (weighted) {
      if (!(g.graded_possible > 0 && g.weight > 0)) continue;
      acc += g.weight * g.earned / g.graded_possible;
      sum += g.weight;
    } else {
      acc += g.earned;
      sum += g.graded_possible;
    }
  }
  if (!(sum > 0)) return std::nullopt;
  return weighted ? acc / sum * 100 : 100 * acc / sum;
}

// final = a + b*x, x the average on all remaining work as a fraction. Dropped
// items take no part; future drops are not foreseen.
std::optional<Projection> project(const std::vector<GroupFigures>& groups, bool weighted) {
  // Each group's final fraction is (earned + x * remaining) / total. Weighted, a sums w * earned /
  // total and b sums w * remaining / total, both divided by the weights used. One group of weight
  // 100 with 40 earned of 50 graded and 50 remaining gives a = 40 and b = 50, so a perfect rest
  // reaches 90.
  if (weighted) {
    double a = 0, b = 0, total_weight = 0;
    for (const auto& g : groups) {
      if (!(g.total() > 0 && g.weight > 0)) continue;
      total_weight += g.weight;
      a += g.weight * g.earned / g.total();
      b += g.weight * g.remaining_possible / g.total();
    }
    if (!(total_weight > 0)) return std::nullopt;
    return Projection{a / total_weight * 100, b / total_weight * 100, total_weight};
  }
  // Unweighted, the final is (e + x * r) / (p + r) over all groups.
  double e = 0, p = 0, r = 0;
  for (const auto& g : groups) {
    e += g.earned;
    p += g.graded_possible;
    r += g.remaining_possible;
  }
  if (!(p + r > 0)) return std::nullopt;
  return Projection{100 * e / (p + r), 100 * r / (p + r), 0};
}

// Each remaining item's share of the final grade in percent. Weighted, the share is the group's
// weight fraction times the item's part of the group total; unweighted, it is the item's possible
// points over the points of all groups.
Json impact(const std::vector<GroupFigures>& groups, bool weighted, double total_weight) {
  double all_total = 0;
  for (const auto& g : groups) all_total += g.total();
  struct Entry {
    Json record;
    double pct;
    std::string due;
  };
  std::vector<Entry> entries;
  for (const auto& g : groups) {
    if (!(g.total() > 0)) continue;
    // Weighted groups without positive weight carry no share. With total_weight 0, which compute
    // passes when there is no projection, every group is skipped.
    if (weighted && !(g.weight > 0 && total_weight > 0)) continue;
    for (const Remaining& r : g.remaining) {
      double share;
      if (weighted) share = g.weight / total_weight * r.possible / g.total() * 100;
      else share = all_total > 0 ? r.possible / all_total * 100 : 0;
      Json rec = brief(*r.item);
      rec["group"] = g.name;
      double pct = round_half_even(share, 2);
      rec["pct_of_final"] = pct;
      // An absent due time sorts after every date.
      const Json& due = rec["due_at"];
      std::string due_key = due.is_string() && !due.get_ref<const std::string&>().empty() ? due.get<std::string>() : "9999";
      entries.push_back({std::move(rec), pct, std::move(due_key)});
    }
  }
  // Largest share first, then earliest due. The share is rounded before comparing, so near-equal
  // items are ordered by due date, and "9999" places undated items after any dated one with an
  // earlier year.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
    if (x.pct != y.pct) return x.pct > y.pct;
    return x.due < y.due;
  });
  Json out = Json::array();
  for (size_t i = 0; i < entries.size() && i < MAX_IMPACT; ++i) out.push_back(std::move(entries[i].record));
  return out;
}

}  // namespace

// Rows are read in table order and the first cutoff at or below the score wins, within EPS. A
// score below every cutoff gets the last row's letter.
std::optional<std::string> letter_for(std::optional<double> score) {
  if (!score) return std::nullopt;
  for (const ScaleRow& row : DEFAULT_SCALE) {
    if (*score >= row.cutoff - EPS) return row.letter;
  }
  return DEFAULT_SCALE.back().letter;
}

// Trimmed and upper-cased first, so " b+ " matches "B+". An unknown letter gives nullopt.
std::optional<double> gpa_points_for(std::string_view letter) {
  std::string key(trim_blanks(letter));
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const LetterPoints& row : GPA_POINTS) {
    if (key == row.letter) return row.points;
  }
  return std::nullopt;
}

// x is the average needed on all remaining work: (target - a) / b * 100. With a = 40 and b = 50, a
// target of 90 needs 100.0, while a target of 93 needs 106 and is "out_of_reach". With almost
// nothing remaining the final is fixed at a, and x <= 0 means even zeros on the rest reach the
// target.
Json need_for(std::optional<double> a, double b, double target) {
  if (!a) return Json{{"status", "unknown"}};
  if (b <= EPS) {
    return Json{{"status", "final"}, {"final", round_half_even(*a, 2)}, {"made_it", *a >= target - EPS}};
  }
  double x = (target - *a) / b * 100;
  if (x <= 0) return Json{{"status", "locked"}, {"need", 0.0}};
  return Json{{"status", x > 100 ? "out_of_reach" : "need"}, {"need", round_half_even(x, 1)}};
}

Json compute(const Json& raw, platform::TimePoint now) {
  if (!raw.is_object()) throw GradeDataError("grade data is not an object");
  const bool weighted = truthy(field(raw, "weighted"));
  const Json& official = field(raw, "official");
  const std::optional<double> official_score = lenient_number(field(official, "current_score"));
  const Json official_letter = scalar(field(official, "current_grade"), "official letter");

  std::vector<GroupFigures> figures;
  Json group_records = Json::array();
  Json missing = Json::array(), late = Json::array();
  long long graded_count = 0, remaining_count = 0;

  // `raw_name` is the name as given and labels missing and late records, while `fig.name` falls
  // back to "Assignments".
  for (const Json& g : list_of(field(raw, "groups"), "groups")) {
    if (!g.is_object()) throw GradeDataError("a group is not an object");
    GroupFigures fig;
    fig.name = text_or(field(g, "name"), "Assignments", "group name");
    fig.weight = lenient_number(field(g, "weight")).value_or(0);
    const std::string raw_name = text_of(field(g, "name"), "group name");
    const long long drop_low = whole_number(field(g, "drop_lowest"), "drop_lowest");
    const long long drop_high = whole_number(field(g, "drop_highest"), "drop_highest");
    std::set<std::string> never_drop;
    for (const Json& id : list_of(field(g, "never_drop"), "never_drop")) never_drop.insert(text_of(id, "never_drop id"));

    std::vector<Graded> graded;
    for (const Json& item : list_of(field(g, "items"), "items")) {
      if (!item.is_object()) throw GradeDataError("an item is not an object");
      // Excused and omitted items take no part anywhere, not even in the missing and late lists.
      if (truthy(field(item, "excused")) || truthy(field(item, "omit"))) continue;
      std::optional<double> score = lenient_number(field(item, "score"));
      std::optional<double> possible = lenient_number(field(item, "points_possible"));
      // An item with a score is graded even without positive possible points, which counts as
      // extra credit. An ungraded item needs positive possible points to count as remaining;
      // otherwise it is ignored.
      if (score) graded.push_back({&item, *score, possible});
      else if (possible && *possible > 0) fig.remaining.push_back({&item, *possible});
      // An item flagged both missing and late is listed as missing only.
      if (truthy(field(item, "missing")) || truthy(field(item, "late"))) {
        Json rec = brief(item);
        rec["group"] = raw_name;
        (truthy(field(item, "missing")) ? missing : late).push_back(std::move(rec));
      }
    }

    Drops drops = apply_drops(graded, drop_low, drop_high, never_drop);
    double earned = 0, graded_possible = 0, remaining_possible = 0;
    for (const Graded& k : drops.kept) {
      earned += k.score;
      graded_possible += k.possible.value_or(0);
    }
    for (const Remaining& r : fig.remaining) remaining_possible += r.possible;
    // Rounded to four decimals here, and every later figure is derived from these rounded values.
    fig.earned = round_half_even(earned, 4);
    fig.graded_possible = round_half_even(graded_possible, 4);
    fig.remaining_possible = round_half_even(remaining_possible, 4);

    Json dropped = Json::array();
    for (const Graded& d : drops.dropped) dropped.push_back(brief(*d.item));
    // graded_count includes dropped items.
    graded_count += static_cast<long long>(graded.size());
    remaining_count += static_cast<long long>(fig.remaining.size());
    group_records.push_back(Json{
        {"id", text_of(field(g, "id"), "group id")},
        {"name", fig.name},
        {"weight", fig.weight},
        {"earned", fig.earned},
        {"graded_possible", fig.graded_possible},
        {"remaining_possible", fig.remaining_possible},
        {"pct", fig.graded_possible == 0 ? Json()
                                         : Json(round_half_even(100 * fig.earned / fig.graded_possible, 2))},
        {"graded", graded.size()},
        {"remaining", fig.remaining.size()},
        {"dropped", std::move(dropped)},
        {"counts_now", fig.graded_possible > 0 && (fig.weight > 0 || !weighted)},
    });
    figures.push_back(std::move(fig));
  }

  const std::optional<double> current = current_percentage(figures, weighted);
  const std::optional<Projection> projection = project(figures, weighted);

  // What the LMS itself reports wins over our own arithmetic.
  std::optional<double> displayed = official_score;
  // The official score wins; the computed score, rounded to two decimals, is used only without
  // one.
  if (!displayed && current) displayed = round_half_even(*current, 2);
  std::optional<std::string> letter;
  // A non-empty official letter wins. Otherwise the letter comes from the displayed score, which
  // may itself be the official score.
  if (official_letter.is_string() && !official_letter.get_ref<const std::string&>().empty()) {
    letter = official_letter.get<std::string>();
  } else {
    letter = letter_for(displayed);
  }
  std::optional<double> gpa = letter ? gpa_points_for(*letter) : std::nullopt;

  Json projection_json, needs = Json::object();
  if (projection) {
    projection_json = Json{
        {"a", round_half_even(projection->a, 4)},
        {"b", round_half_even(projection->b, 4)},
        {"if_zero", round_half_even(projection->a, 2)},
        {"if_perfect", round_half_even(projection->a + projection->b, 2)},
    };
    // One need per TARGETS row, keyed by its letter.
    for (const ScaleRow& t : TARGETS) needs[t.letter] = need_for(projection->a, projection->b, t.cutoff);
    // "What do I need" also answers for the letter the student holds now.
    for (const ScaleRow& row : DEFAULT_SCALE) {
      if (letter && *letter == row.letter && !needs.contains(row.letter)) {
        needs[row.letter] = need_for(projection->a, projection->b, row.cutoff);
      }
    }
  }

  return Json{
      {"course_id", scalar(field(raw, "course_id"), "course_id")},
      {"source", scalar(field(raw, "source"), "source")},
      {"course_name", text_or(field(raw, "course_name"), "Class", "course_name")},
      {"course_code", text_of(field(raw, "course_code"), "course_code")},
      {"url", text_of(field(raw, "url"), "url")},
      {"weighted", weighted},
      {"hidden_by_teacher", truthy(field(official, "hidden"))},
      {"official_score", or_null(official_score)},
      {"official_letter", official_letter},
      {"computed_score", rounded_or_null(current, 2)},
      {"score", rounded_or_null(displayed, 2)},
      {"letter", or_null(letter)},
      {"gpa_points", or_null(gpa)},
      {"groups", std::move(group_records)},
      {"graded_count", graded_count},
      {"remaining_count", remaining_count},
      {"missing", std::move(missing)},
      {"late", std::move(late)},
      {"impact", impact(figures, weighted, projection ? projection->total_weight : 0)},
      {"projection", std::move(projection_json)},
      {"needs", std::move(needs)},
      {"updated_at", format_iso(now)},
  };
}

// Averages only numeric scores, rounded to one decimal; with none, `mean` stays unset and `scored`
// is 0.
MeanScore mean_score(const Json& snapshots) {
  MeanScore out;
  double sum = 0;
  for (const auto& s : snapshots)
    if (auto v = number_at(s, "score")) {
      ++out.scored;
      sum += *v;
    }
  if (out.scored) out.mean = round_half_even(sum / out.scored, 1);
  return out;
}

Json overview(const Json& snapshots) {
  long long classes = 0, gpa_classes = 0, missing = 0, late = 0;
  double gpa_sum = 0;
  const Json* lowest = nullptr;
  std::optional<double> lowest_score;
  for (const Json& s : list_of(snapshots, "snapshots")) {
    ++classes;
    if (const Json& points = field(s, "gpa_points"); points.is_number()) {
      gpa_sum += points.get<double>();
      ++gpa_classes;
    }
    if (field(s, "missing").is_array()) missing += static_cast<long long>(field(s, "missing").size());
    if (field(s, "late").is_array()) late += static_cast<long long>(field(s, "late").size());
    const Json& score = field(s, "score");
    // Strict less-than keeps the first of equal lowest scores.
    if (score.is_number() && (!lowest_score || score.get<double>() < *lowest_score)) {
      lowest_score = score.get<double>();
      lowest = &s;
    }
  }
  // Only primitive values are copied; an object or array in the snapshot becomes null.
  auto copy = [](const Json& v) { return v.is_primitive() ? v : Json(); };
  Json lowest_json;
  if (lowest) {
    lowest_json = Json{{"course_name", copy(field(*lowest, "course_name"))},
                       {"score", copy(field(*lowest, "score"))},
                       {"letter", copy(field(*lowest, "letter"))}};
  }
  return Json{
      {"classes", classes},
      {"gpa_estimate", gpa_classes ? Json(round_half_even(gpa_sum / static_cast<double>(gpa_classes), 2)) : Json()},
      {"gpa_classes", gpa_classes},
      {"missing", missing},
      {"late", late},
      {"lowest", std::move(lowest_json)},
  };
}

}  // namespace quillmere::grades
