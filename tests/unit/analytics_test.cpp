/*
 * Checks the grade analytics that build_from derives from an array of course snapshots and a
 * reference time. It covers the overall standing, one score series per course, the ranked points
 * lost per assignment group, and the hue hash shared with the UI. The helpers below assemble each
 * snapshot as JSON with a course id, a name, a current score that may be null, a history of
 * timestamped readings, and assignment groups. The series test shows the reference time becoming
 * the timestamp of a course with no history.
 */
#include "quillmere/grades/analytics.h"

#include <gtest/gtest.h>

#include "quillmere/platform/clock.h"

namespace quillmere::grades::analytics {
using quillmere::base::Json;
using quillmere::grades::analytics::detail::_hue;
namespace {

// A day the snapshots here are read on, where the day does not matter.
const platform::TimePoint SOME_DAY = std::chrono::sys_days(std::chrono::year(2026) / 10 / 1);

// Letter is null and groups are empty; only name, score and history vary between tests.
Json snapshot(const std::string& name, Json score, Json history = Json::array()) {
  return Json{{"course_id", "c:" + name}, {"course_name", name}, {"score", score},
              {"letter", nullptr},        {"history", history},  {"groups", Json::array()}};
}

Json reading(const char* ts, double score) { return Json{{"ts", ts}, {"score", score}}; }

TEST(Analytics, StandingNamesTheAverage) {
  struct Case {
    const char* name;
    std::vector<double> scores;
    Json average;
    const char* label;
    Json letter;
  } cases[] = {
      {"rounds down to 92.9", {92.94}, 92.9, "Locked in", "A-"},
      {"rounds up to 93.0", {92.96}, 93.0, "Dean's List", "A-"},
      {"mean of two", {80.0, 66.0}, 73.0, "Slipping", "C-"},
      {"below zero", {-5.0}, -5.0, "Critical", "F"},
  };
  for (const auto& c : cases) {
    Json snaps = Json::array();
    // Each score becomes its own single-course snapshot.
    for (double s : c.scores) snaps.push_back(snapshot("X", s));
    Json st = build_from(snaps, SOME_DAY)["standing"];
    EXPECT_EQ(st["average"], c.average) << c.name;
    EXPECT_EQ(st["label"], c.label) << c.name;
    EXPECT_EQ(st["letter"], c.letter) << c.name;
  }
  // A Critical standing carries an empty blurb.
  EXPECT_EQ(build_from(Json::array({snapshot("X", -5.0)}), SOME_DAY)["standing"]["blurb"], "");
}

TEST(Analytics, SeriesAlwaysHaveALine) {
  const platform::TimePoint now = std::chrono::sys_days(std::chrono::year(2026) / 10 / 1);
  Json snaps = Json::array({
      snapshot("One reading", 80.0, Json::array({reading("2026-09-02T00:00:00Z", 80.0)})),
      snapshot("No history", 70.0),
      snapshot("Climbs", 90.0,
               Json::array({reading("2026-09-01T00:00:00Z", 85.0), Json{{"ts", "2026-09-03T00:00:00Z"}, {"score", nullptr}},
                            reading("2026-09-05T00:00:00Z", 90.04)})),
      snapshot("Unscored", nullptr),
  });
  // Series are ordered by current score, highest first, with the unscored course last: 90, 80, 70,
  // then null.
  Json a = build_from(snaps, now);
  ASSERT_EQ(a["series"].size(), 4u);
  const Json& climbs = a["series"][0];
  EXPECT_EQ(climbs["name"], "Climbs") << "highest score first";
  // The reading with a null score is not counted, leaving 2 of the 3.
  EXPECT_EQ(climbs["readings"], 2);
  // Going from 85.0 to 90.04 is 5.04, reported as 5.0.
  EXPECT_DOUBLE_EQ(climbs["change"].get<double>(), 5.0);
  const Json& one = a["series"][1];
  // A lone reading is doubled so the chart still has two points to draw a line between, and its
  // change is 0.
  EXPECT_EQ(one["points"].size(), 2u);
  EXPECT_EQ(one["points"][0], one["points"][1]);
  EXPECT_EQ(one["change"], 0.0);
  EXPECT_EQ(one["readings"], 1);
  const Json& none = a["series"][2];
  // With no history, the current score of 70 is plotted twice at the reference time.
  EXPECT_EQ(none["points"], Json::array({reading("2026-10-01T00:00:00Z", 70.0), reading("2026-10-01T00:00:00Z", 70.0)}));
  EXPECT_EQ(none["readings"], 0);
  EXPECT_EQ(a["series"][3]["name"], "Unscored");
  EXPECT_EQ(a["biggest_climb"], (Json{{"name", "Climbs"}, {"change", 5.0}}));
  // The one-reading course changes by 0 and no other course falls, so biggest_drop is null.
  EXPECT_TRUE(a["biggest_drop"].is_null()) << "a single reading is never the drop";
  // tracking_since is the earliest reading timestamp across all courses.
  EXPECT_EQ(a["tracking_since"], "2026-09-01T00:00:00Z");
}

// Group Gi earns 100 - i of 100, so it loses i points: G9 loses 9, G1 loses 1, and all nine
// together lose 45. The six largest losses are listed on their own, and the rest fold into one
// Everything else row. The Perfect group loses nothing and gets no row.
TEST(Analytics, NineLossGroupsKeepSixAndEverythingElse) {
  Json groups = Json::array();
  for (int i = 1; i <= 9; ++i)
    groups.push_back(Json{{"name", "G" + std::to_string(i)}, {"weight", 10}, {"earned", 100 - i}, {"graded_possible", 100}});
  groups.push_back(Json{{"name", "Perfect"}, {"earned", 10}, {"graded_possible", 10}});
  Json s = snapshot("Stats", 90.0);
  s["groups"] = groups;
  Json a = build_from(Json::array({s}), SOME_DAY);
  const Json& losses = a["losses"];
  ASSERT_EQ(losses.size(), 7u);
  // Labels join the course name and the group name with a middle dot.
  EXPECT_EQ(losses[0]["label"], "Stats \u00b7 G9");
  EXPECT_EQ(losses[0]["lost"], 9.0);
  EXPECT_EQ(losses[0]["leverage"], 0.1);
  EXPECT_EQ(losses[6]["label"], "Everything else");
  EXPECT_EQ(losses[6]["lost"], 6.0) << "G3 + G2 + G1";
  // The folded row sums the possible points of its three groups, 3 x 100.
  EXPECT_EQ(losses[6]["possible"], 300.0);
  EXPECT_EQ(losses[6]["hue"], 220);
  EXPECT_EQ(a["total_lost"], 45.0);
  double shares = 0;
  for (const auto& l : losses) shares += l["share"].get<double>();
  // Shares are rounded percentages, so their sum may drift from 100 by a few tenths.
  EXPECT_NEAR(shares, 100.0, 0.5);
}

// _hue runs h = h * 31 + code over the characters in 32-bit unsigned arithmetic and returns h mod
// 360. For example, 'A' gives 65. 'ab' gives 97 * 31 + 98 = 3105, and 3105 mod 360 = 225.
TEST(Analytics, HueMatchesTheChipHash) {
  EXPECT_EQ(_hue(""), 0);
  EXPECT_EQ(_hue("A"), 65);
  EXPECT_EQ(_hue("ab"), (97 * 31 + 98) % 360);
  // Wraps at 32 bits like the UI's `(h * 31 + code) >>> 0`.
  uint32_t h = 0;
  // Unsigned overflow wraps modulo 2^32 in C++, which matches the UI's >>> 0; for ASCII text,
  // bytes and code points agree.
  for (char c : std::string("Intro to Data Analytics")) h = h * 31u + static_cast<unsigned char>(c);
  EXPECT_EQ(_hue("Intro to Data Analytics"), static_cast<int>(h % 360u));
  // The literal is two UTF-8 bytes, but _hue must hash the single code point 233, giving 233.
  EXPECT_EQ(_hue("\u00e9"), 0xe9 % 360) << "code points, not bytes";
}

}  // namespace
}  // namespace quillmere::grades::analytics
