/*
 * Drives the insights builder through build_from with hand-made assignments and grade snapshots at
 * a fixed NOW, then reads the Json it returns: the ranked next_up list, the week summary, the
 * per-class rows and the overall average. The helpers make assignments whose due time is an offset
 * from NOW, and a Stats snapshot whose impact titles are what assignment titles get matched
 * against. Each test builds its own inputs, so nothing passes from one test to the next.
 */
#include "quillmere/grades/insights.h"

#include <gtest/gtest.h>

#include "quillmere/platform/clock.h"

namespace quillmere::grades::insights {
using quillmere::base::Json;
using quillmere::model::Assignment;
using quillmere::model::format_iso;
using quillmere::grades::insights::detail::_words;
namespace {

using namespace std::chrono;

// Thursday 2026-10-01, noon UTC.
const platform::TimePoint NOW = sys_days(year(2026) / 10 / 1) + hours(12);

// An empty due_in leaves due_at unset, which the ranking test uses for an undated assignment. The
// course id is "c:" plus the name so that it lines up with the snapshots' course_id.
Assignment work(const std::string& id, const std::string& title, std::optional<hours> due_in, const std::string& course = "Stats") {
  Assignment a;
  a.id = id;
  a.title = title;
  a.course_id = "c:" + course;
  a.course_name = course;
  if (due_in) a.due_at = format_iso(NOW + *due_in);
  return a;
}

// Assignment titles are compared with the impact titles. Projection a and b feed the
// expected-final figure checked in ClassesExpectAFinalAndAStatus.
Json stats_snapshot() {
  return Json{{"course_id", "c:Stats"},
              {"course_name", "STATS"},
              {"score", 88.1},
              {"missing", Json::array()},
              {"projection", Json{{"a", 48.55}, {"b", 45}}},
              {"impact", Json::array({Json{{"title", "Problem Set 3: Descriptive statistics"}, {"pct_of_final", 7.5}},
                                      Json{{"title", "Quiz 1: Data basics"}, {"pct_of_final", 12.5}}})}};
}

TEST(Insights, WordsDropStopWordsAndPunctuation) {
  // Besides the articles, words such as part and week are dropped too, and case is lowered,
  // leaving only the digits and essay.
  EXPECT_EQ(_words("Part 2: The Essay, for WEEK 3!"), (std::vector<std::string>{"2", "essay", "3"}));
  EXPECT_TRUE(_words("the a of").empty());
}

TEST(Insights, WorthMatchesTitlesOfTheSameClass) {
  struct Case {
    const char* name;
    Assignment a;
    double pct;
    const char* why;
  } cases[] = {
      {"all words shared", work("1", "Problem Set 3", hours(30)), 7.5, "worth 8% of your grade \u00b7 about 45 min"},
      {"half the words", work("2", "Quiz 2", hours(30)), 0, "about 45 min"},
      {"other class", work("3", "Problem Set 3", hours(30), "Econ"), 0, "about 45 min"},
      {"no words", work("4", "The", hours(30)), 0, "about 45 min"},
      {"past due", work("5", "Quiz 1", hours(-2)), 12.5, "past due \u00b7 worth 12% of your grade \u00b7 about 45 min"},
  };
  // Sharing every word of an impact title is a match. Quiz 2 shares only quiz, one of its two
  // words, with Quiz 1 and gets 0, as does another class or a title with no words left. The texts
  // show 7.5 as 8% and 12.5 as 12%, which is rounding half to even.
  for (const auto& c : cases) {
    // Each case runs alone with one open assignment, so next_up must hold exactly that one.
    Json r = build_from({c.a}, Json::array({stats_snapshot()}), NOW);
    ASSERT_EQ(r["next_up"].size(), 1u) << c.name;
    EXPECT_EQ(r["next_up"][0]["pct_of_final"], c.pct) << c.name;
    EXPECT_EQ(r["next_up"][0]["why"], c.why) << c.name;
  }
}

TEST(Insights, RanksByUrgencyThenWorthThenMinutes) {
  std::vector<Assignment> list = {work("later", "Reading", hours(100)), work("undated", "Journal", std::nullopt),
                                  work("edge24", "Lab", hours(24)),     work("edge48", "Essay", hours(48)),
                                  work("worth", "Problem Set 3", hours(90)), work("cheap", "Notes", hours(90))};
  // This 20-minute estimate undercuts the 45 minutes the other assignments show.
  list.back().summary = Json{{"estimated_minutes", 20}};
  Assignment done = work("done", "Old", hours(3));
  done.submitted = true;
  list.push_back(done);
  Json r = build_from(list, Json::array({stats_snapshot()}), NOW);
  std::vector<std::string> ids;
  std::vector<int> buckets;
  for (const auto& e : r["next_up"]) ids.push_back(e["id"]), buckets.push_back(e["bucket"]);
  // Due in 24 h falls in bucket 1 and 48 h in bucket 2, so each edge is inclusive. Worth and cheap
  // share bucket 3, and worth comes first on its 7.5% weight despite cheap's 20 minutes. Due in
  // 100 h and undated both fall in bucket 4. The submitted one is not listed.
  EXPECT_EQ(ids, (std::vector<std::string>{"edge24", "edge48", "worth", "cheap", "later", "undated"}));
  EXPECT_EQ(buckets, (std::vector<int>{1, 2, 3, 3, 4, 4}));
  const Json& week = r["week"];
  EXPECT_EQ(week["open"], 6);
  EXPECT_EQ(week["done"], 1);
  // 1 done of 7 assignments is 14.3%, shown as 14.
  EXPECT_EQ(week["done_pct"], 14);
  const Json& today = week["by_day"][0];
  EXPECT_EQ(today["date"], "2026-10-01");
  EXPECT_EQ(today["label"], "Thu");
  // The undated assignment is counted on today.
  EXPECT_EQ(today["count"], 2) << "the undated one and the submitted one";
  EXPECT_EQ(today["done"], 1);
  EXPECT_EQ(today["minutes"], 45) << "a submitted assignment adds no minutes";
}

TEST(Insights, ClassesExpectAFinalAndAStatus) {
  Json missing2 = stats_snapshot();
  missing2["course_id"] = "c:Bio";
  missing2["score"] = 95;
  missing2["missing"] = Json::array({Json::object(), Json::object()});
  Json unscored{{"course_id", "c:Art"}, {"course_name", "Art"}, {"score", nullptr}};
  Json watch{{"course_id", "c:Econ"}, {"course_name", "Econ"}, {"score", 72.0},
             {"history", Json::array({Json{{"score", 70}}, Json{{"score", 72.04}}})}};
  Json r = build_from({work("1", "Problem Set 3", hours(5))},
                      Json::array({unscored, missing2, stats_snapshot(), watch}), NOW);
  std::vector<std::string> statuses;
  for (const auto& c : r["classes"]) statuses.push_back(c["status"]);
  // Rows come back in a different order from the input. The Econ row with a rising history is
  // watch. Two missing assignments make Bio fix despite its 95. The null score of Art gives
  // unknown.
  EXPECT_EQ(statuses, (std::vector<std::string>{"watch", "solid", "fix", "unknown"}));
  // A history going from 70 to 72.04 yields a trend of 2.0.
  EXPECT_EQ(r["classes"][0]["trend"], 2.0);
  EXPECT_EQ(r["classes"][1]["expected"], 88.2) << "48.55 + 45 * 0.881 = 88.195";
  // open and next_title on the Stats row come from the one assignment, which is due in 5 h.
  EXPECT_EQ(r["classes"][1]["open"], 1);
  EXPECT_EQ(r["classes"][1]["next_title"], "Problem Set 3");
  EXPECT_EQ(r["classes"][2]["status_why"], "2 missing assignments");
  EXPECT_TRUE(r["classes"][3]["expected"].is_null());
  EXPECT_EQ(r["needs_attention"].size(), 2u);
  EXPECT_DOUBLE_EQ(r["average"].get<double>(), 85.0);
}

TEST(Insights, EmptyWeek) {
  // The fourth argument sets how many days by_day covers, three here.
  Json r = build_from({}, Json::array(), NOW, 3);
  EXPECT_EQ(r["week"]["total"], 0);
  EXPECT_EQ(r["week"]["done_pct"], 0);
  // With nothing due, busiest is null and busiest_hours is 0.0 rather than naming a day, and
  // done_pct stays 0 with a total of 0.
  EXPECT_TRUE(r["week"]["busiest"].is_null());
  EXPECT_EQ(r["week"]["busiest_hours"], 0.0);
  EXPECT_EQ(r["week"]["by_day"].size(), 3u);
  EXPECT_TRUE(r["classes"].empty());
  EXPECT_TRUE(r["average"].is_null());
}

}  // namespace
}  // namespace quillmere::grades::insights
