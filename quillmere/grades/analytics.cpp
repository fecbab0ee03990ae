/*
 * Builds the Analytics tab's JSON from grade snapshots. build_from turns each snapshot into a
 * chart series, then sorts the scored classes by score with unscored ones after them. It also
 * picks the biggest climb and drop among classes with at least two real readings, and adds the
 * headline standing and the breakdown of lost points. build only hands the database's grades() to
 * build_from. Figures are rounded half to even as they are stored, and later sums read those
 * rounded values back from the JSON where the code does so.
 */
#include "quillmere/grades/analytics.h"

#include <algorithm>

#include "quillmere/store/db.h"
#include "quillmere/grades/grades.h"
#include "quillmere/model/records.h"
#include "quillmere/base/numbers.h"
#include "quillmere/base/utf8.h"

namespace quillmere::grades::analytics {
using quillmere::base::Json;
using quillmere::base::number_at;
using quillmere::base::or_null;
using quillmere::base::round_half_even;
using quillmere::base::text_at;
using quillmere::model::format_iso;
using quillmere::store::DB;
using quillmere::grades::analytics::detail::_hue;
namespace utf8 = quillmere::base::utf8;
namespace {

// Decodes UTF-8 into code points; a broken byte counts as itself.
std::vector<uint32_t> code_points(std::string_view s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    auto c = utf8::decode(s, i);
    out.push_back(c.valid ? static_cast<uint32_t>(c.cp) : static_cast<unsigned char>(s[i]));
    i += c.len;
  }
  return out;
}

// The average comes from mean_score, already rounded to one decimal. The GPA is the mean over
// snapshots that carry gpa_points, rounded to two decimals.
Json standing(const Json& snapshots) {
  const auto [graded, average] = grades::mean_score(snapshots);
  int with_gpa = 0;
  double gpa_sum = 0;
  for (const auto& s : snapshots) {
    if (auto g = number_at(s, "gpa_points")) {
      ++with_gpa;
      gpa_sum += *g;
    }
  }
  std::optional<double> gpa;
  if (with_gpa) gpa = round_half_even(gpa_sum / with_gpa, 2);
  Json out{{"label", "No grades yet"},
           {"blurb", "Connect a class or paste a grades page to start."},
           {"letter", nullptr},
           {"average", or_null(average)},
           {"gpa", or_null(gpa)},
           {"classes", snapshots.size()},
           {"graded", graded}};
  // Once there is an average, STANDING is scanned highest first and the first cutoff at or below
  // it wins, with 1e-9 of slack; 89.9 gives "Strong", not "Locked in". The last row's cutoff is 0,
  // so only a negative average keeps the preset "Critical" with an empty blurb.
  if (average) {
    out["label"] = "Critical";
    out["blurb"] = "";
    out["letter"] = or_null(grades::letter_for(average));
    for (const auto& row : STANDING)
      if (*average >= row.cutoff - 1e-9) {
        out["label"] = row.label;
        out["blurb"] = row.blurb;
        break;
      }
  }
  return out;
}

// Only history entries with a numeric score become points, and a missing ts becomes "". `readings`
// counts those entries alone.
Json series_of(const Json& s, const std::string& now) {
  Json points = Json::array();
  int readings = 0;
  if (s.contains("history") && s["history"].is_array())
    for (const auto& h : s["history"])
      if (auto v = number_at(h, "score")) {
        ++readings;
        points.push_back(Json{{"ts", h.value("ts", Json(""))}, {"score", round_half_even(*v, 2)}});
      }
  auto score = number_at(s, "score");
  // A line needs two points: a single reading is repeated, and a class with no history but a
  // current score gets two points at `now`. Neither padding raises `readings`, and both give a
  // change of 0.
  if (points.size() == 1) points.push_back(points[0]);
  else if (points.empty() && score) {
    Json p{{"ts", now}, {"score", *score}};
    points = Json::array({p, p});
  }
  // The change is last minus first, rounded to one decimal; 70 then 76.45 gives 6.5.
  double change = 0.0;
  if (points.size() >= 2)
    change = round_half_even(points.back()["score"].get<double>() - points.front()["score"].get<double>(), 1);
  const std::string name = text_at(s, "course_name");
  return Json{{"course_id", s.value("course_id", Json(nullptr))},
              {"name", name},
              {"hue", _hue(name)},
              {"score", or_null(score)},
              {"letter", s.value("letter", Json(nullptr))},
              {"points", points},
              {"change", change},
              {"readings", readings}};
}

// `lost` is kept unrounded for sorting and for the "Everything else" sum, while the slice shows
// the rounded figure.
struct Loss {
  Json slice;
  double lost;
};

Json losses(const Json& snapshots, double& total_lost) {
  std::vector<Loss> slices;
  for (const auto& s : snapshots) {
    if (!s.contains("groups") || !s["groups"].is_array()) continue;
    const std::string course = text_at(s, "course_name");
    for (const auto& g : s["groups"]) {
      double possible = number_at(g, "graded_possible").value_or(0);
      double earned = number_at(g, "earned").value_or(0);
      // Lost points are graded possible minus earned. A loss of 0.001 or less is skipped, as is a
      // negative one from extra credit.
      double lost = possible - earned;
      if (lost <= 0.001) continue;
      std::string group = text_at(g, "name");
      if (group.empty()) group = "Assignments";
      double weight = number_at(g, "weight").value_or(0);
      double rounded = round_half_even(lost, 1);
      slices.push_back({Json{{"label", course + " \u00b7 " + group},
                             {"course", course},
                             {"group", group},
                             {"lost", rounded},
                             {"possible", round_half_even(possible, 1)},
                             {"pct", possible ? round_half_even(100 * (1 - earned / possible), 1) : 0.0},
                             {"weight", round_half_even(weight, 2)},
                             {"leverage", weight != 0 && possible != 0 ? round_half_even(weight / possible, 4) : 0.0},
                             {"hue", _hue(course)}},
                        lost});
    }
  }
  // Biggest loss first; the stable sort keeps equal losses in snapshot and group order.
  std::stable_sort(slices.begin(), slices.end(), [](const Loss& a, const Loss& b) { return a.lost > b.lost; });
  double total = 0;
  // The total is summed from the rounded slice values, not the raw losses.
  for (const auto& l : slices) total += l.slice["lost"].get<double>();
  total_lost = round_half_even(total, 1);
  Json out = Json::array();
  // The six largest slices are kept, and all further slices are folded into one "Everything else"
  // slice. That slice appears only when there are more than six.
  constexpr size_t KEEP = 6;
  double rest_lost = 0, rest_possible = 0;
  for (size_t i = 0; i < slices.size(); ++i) {
    if (i < KEEP) {
      out.push_back(slices[i].slice);
    } else {
      rest_lost += slices[i].lost;
      rest_possible += slices[i].slice["possible"].get<double>();
    }
  }
  if (slices.size() > KEEP)
    out.push_back(Json{{"label", "Everything else"},
                       {"course", ""},
                       {"group", ""},
                       {"lost", round_half_even(rest_lost, 1)},
                       {"possible", round_half_even(rest_possible, 1)},
                       {"pct", 0},
                       {"weight", 0},
                       {"leverage", 0},
                       {"hue", 220}});
  // Each slice's share of the total, 5 of 20 giving 25.0. Because of rounding, the shares need not
  // add up to exactly 100.
  for (auto& slice : out)
    slice["share"] = total_lost > 0 ? round_half_even(100 * slice["lost"].get<double>() / total_lost, 1) : 0.0;
  return out;
}

}  // namespace

// Multiplies by 31 and adds each code point, wrapping at 2^32, then takes the remainder by 360.
// "AB" gives 65 * 31 + 66 = 2081, and 2081 % 360 = 281.
int detail::_hue(std::string_view course_name) {
  uint32_t h = 0;
  for (uint32_t cp : code_points(course_name)) h = h * 31u + cp;
  return static_cast<int>(h % 360u);
}

Json build_from(const Json& snapshots, platform::TimePoint at) {
  const std::string now = format_iso(at);
  Json series = Json::array(), unscored = Json::array();
  int missing = 0;
  for (const auto& s : snapshots) {
    Json entry = series_of(s, now);
    (entry["score"].is_number() ? series : unscored).push_back(std::move(entry));
    if (s.contains("missing") && s["missing"].is_array()) missing += static_cast<int>(s["missing"].size());
  }
  std::stable_sort(series.begin(), series.end(),
                   [](const Json& a, const Json& b) { return a["score"].get<double>() > b["score"].get<double>(); });
  for (auto& u : unscored) series.push_back(std::move(u));

  Json climb = nullptr, drop = nullptr;
  const Json* best = nullptr;
  const Json* worst = nullptr;
  Json tracking = nullptr;
  // `tracking` ends as the smallest first-point timestamp by string comparison, which follows time
  // for ISO strings written alike. A "" from a history entry without a ts sorts before every date.
  for (const auto& e : series) {
    if (!e["points"].empty()) {
      const Json& ts = e["points"][0]["ts"];
      if (ts.is_string() && (tracking.is_null() || ts.get<std::string>() < tracking.get<std::string>())) tracking = ts;
    }
    // Padded series with fewer than two real readings are left out of the climb and drop search.
    if (e["readings"].get<int>() < 2) continue;
    double c = e["change"].get<double>();
    // Strict comparisons keep the first of equal changes in the score-sorted order.
    if (!best || c > (*best)["change"].get<double>()) best = &e;
    if (!worst || c < (*worst)["change"].get<double>()) worst = &e;
  }
  // A climb is reported only when it is positive and a drop only when it is negative; otherwise
  // each stays null.
  if (best && (*best)["change"].get<double>() > 0) climb = Json{{"name", (*best)["name"]}, {"change", (*best)["change"]}};
  if (worst && (*worst)["change"].get<double>() < 0) drop = Json{{"name", (*worst)["name"]}, {"change", (*worst)["change"]}};

  double total_lost = 0;
  Json loss_slices = losses(snapshots, total_lost);
  return Json{{"standing", standing(snapshots)},
              {"series", series},
              {"losses", loss_slices},
              {"total_lost", total_lost},
              {"missing", missing},
              {"biggest_climb", climb},
              {"biggest_drop", drop},
              {"tracking_since", tracking},
              {"generated", now}};
}

Json build(DB& db, platform::TimePoint now) { return build_from(db.grades(), now); }

}  // namespace quillmere::grades::analytics
