/*
 * Tests DB's grade snapshots with their per-course score history, practice attempts and sets, and
 * token usage sums. Each test gets a fresh SQLite file in a temporary folder, with the clock
 * pinned to 2025-09-10T12:00:00Z. snapshot builds the JSON that upsert_grades takes. history digs
 * one course's history back out of grades().
 */
#include <gtest/gtest.h>

#include "quillmere/store/db.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using quillmere::store::DB;
namespace sqlite = quillmere::store::sqlite;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Noon UTC on the given September 2025 day by default; day(10) is the fixture's pinned time,
// 2025-09-10T12:00:00Z.
platform::TimePoint day(unsigned d, int h = 12) { return sys_days{year{2025} / 9 / d} + hours{h}; }

// The score is JSON so a case can pass null for a class with no score yet.
Json snapshot(const std::string& course_id, Json score, const std::string& name = "Class",
              const std::string& source = "canvas") {
  return Json{{"course_id", course_id}, {"source", source}, {"course_name", name}, {"score", std::move(score)}};
}

class DBGradesTest : public ::testing::Test {
 protected:
  // Null means the course has no snapshot at all, which tests use to see that a snapshot was
  // dropped.
  Json history(const std::string& course_id) {
    for (const auto& g : db.grades())
      if (g["course_id"] == course_id) return g["history"];
    return nullptr;
  }

  testing::TempDir dir;
  // Members are built in declaration order, so the clock is pinned before the DB opens and
  // restored only after it closes.
  platform::ScopedClock clock{day(10)};
  DB db{dir.path() / "quillmere.sqlite3"};
};

// A score joins the history only when it differs from the last kept score by at least 0.01, and a
// null score adds nothing. With 91.0, 91.004, 92.5 the middle score is 0.004 away from 91.0 and is
// dropped. Only the last entry is compared, so 80, 81, 80 keeps all three.
TEST_F(DBGradesTest, HistoryRecordsChangesOnly) {
  struct Case {
    const char* name;
    std::vector<Json> scores;
    std::vector<double> kept;
  } cases[] = {
      {"a change under a hundredth is no change", {91.0, 91.004, 92.5}, {91.0, 92.5}},
      {"one hundredth is a change", {91.01, 91.02, 91.03}, {91.01, 91.02, 91.03}},
      {"the same score again", {88.5, 88.5, 88.5}, {88.5}},
      {"no score adds nothing", {nullptr, 75.0, nullptr, 75.0}, {75.0}},
      {"back to an older score", {80.0, 81.0, 80.0}, {80.0, 81.0, 80.0}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The DB is not wiped between cases, so each case gets its own course id to keep histories
    // apart.
    std::string id = "canvas:" + std::to_string(++n);
    for (const auto& s : c.scores) db.upsert_grades(Json::array({snapshot(id, s)}));
    std::vector<double> got;
    for (const auto& h : history(id)) got.push_back(h["score"].get<double>());
    EXPECT_EQ(got, c.kept) << c.name;
  }
}

TEST_F(DBGradesTest, ASourceLosesTheClassesItNoLongerReturns) {
  // Passing a source makes the upsert authoritative for that source only; the manual row below is
  // never touched by canvas batches.
  db.upsert_grades(Json::array({snapshot("canvas:1", 90), snapshot("canvas:2", 80)}), "canvas");
  db.upsert_grades(Json::array({snapshot("manual:1", 70, "Hand", "manual")}), "manual");
  // canvas:2 is missing from this canvas batch, so its snapshot goes, while canvas:1 now holds 90
  // then 91.
  db.upsert_grades(Json::array({snapshot("canvas:1", 91)}), "canvas");
  EXPECT_TRUE(history("canvas:2").is_null());
  EXPECT_EQ(history("canvas:1").size(), 2u);

  // An empty batch for a source removes every snapshot of that source.
  db.upsert_grades(Json::array(), "canvas");
  Json left = db.grades();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["course_id"], "manual:1");

  db.upsert_grades(Json::array({snapshot("canvas:2", 80)}), "canvas");
  // The history survived the snapshot's removal, and 80 equals its last entry, so it stays at one.
  EXPECT_EQ(history("canvas:2").size(), 1u) << "history stays when the snapshot goes; same score adds nothing";
  // delete_grades returns the rows it removed: 1 the first time, 0 once nothing is left.
  EXPECT_EQ(db.delete_grades("canvas:2"), 1);
  EXPECT_EQ(db.delete_grades("canvas:2"), 0);
  // No source is passed, so nothing is pruned; one entry means the history started over after
  // delete_grades.
  db.upsert_grades(Json::array({snapshot("canvas:2", 80)}));
  EXPECT_EQ(history("canvas:2").size(), 1u) << "delete_grades took the history too";
}

// Scored classes come before unscored ones, and each group is ordered by the bytes of its name. An
// absent name sorts first (c:5, c:6). Then come "Zoology", "biology" and "Études", since Z is
// 0x5A, b is 0x62 and É begins with 0xC3 in UTF-8.
TEST_F(DBGradesTest, GradesWithAScoreComeFirstByName) {
  db.upsert_grades(
      Json::array({snapshot("c:1", nullptr, "Art"), snapshot("c:2", 70, "biology"), snapshot("c:3", 95, "Zoology"),
                   snapshot("c:4", 88, "\u00c9tudes"), Json{{"course_id", "c:5"}, {"score", 60}}}));
  db.upsert_grades(Json::array({Json{{"course_id", "c:6"}}}));
  std::vector<std::string> order;
  for (const auto& g : db.grades()) order.push_back(g["course_id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"c:5", "c:3", "c:2", "c:4", "c:6", "c:1"}));

  // c:3 already holds 95, so 70 more scores (10 through 79) make 71 entries. Trimmed to the newest
  // 60, that leaves 20 through 79.
  for (int i = 0; i < 70; ++i) db.upsert_grades(Json::array({snapshot("c:3", 10.0 + i)}));
  Json kept = history("c:3");
  ASSERT_EQ(kept.size(), 60u);
  EXPECT_EQ(kept.front()["score"], 20.0) << "the 60 newest, oldest first";
  EXPECT_EQ(kept.back()["score"], 79.0);
  // Each entry is stamped with the pinned clock in UTC ISO form.
  EXPECT_EQ(kept.back()["ts"], "2025-09-10T12:00:00Z");
}

// pct is answered correctly over total, rounded half to even. 1/8 is 12.5 and gives 12, 3/8 is
// 37.5 and gives 38, 5/8 is 62.5 and gives 62. Summed attempts give 3/8 again, so 38. A zero total
// gives null, yet the attempt is still counted.
TEST_F(DBGradesTest, PracticeStatsRoundHalfToEven) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> attempts;  // score, total
    Json pct;
  } cases[] = {
      {"nothing answered", {}, nullptr},
      {"one of eight", {{1, 8}}, 12},
      {"three of eight", {{3, 8}}, 38},
      {"five of eight", {{5, 8}}, 62},
      {"summed over attempts", {{1, 4}, {2, 4}}, 38},
      {"zero questions", {{0, 0}}, nullptr},
  };
  for (const auto& c : cases) {
    // Clears the previous case's attempts so each case's sums stand alone.
    db.wipe();
    for (auto [score, total] : c.attempts) db.save_attempt("s1", "demo:a1", Json{{"score", score}, {"total", total}});
    Json stats = db.practice_stats();
    EXPECT_EQ(stats["pct"], c.pct) << c.name;
    EXPECT_EQ(stats["attempts"], c.attempts.size()) << c.name;
  }
}

TEST_F(DBGradesTest, AttemptsNewestFirst) {
  // This attempt has no total, so it adds its score to correct but nothing to answered.
  long long first = db.save_attempt("s1", "demo:a1", Json{{"score", 2.7}, {"marked_at", "2025-09-01T10:00:00Z"}});
  db.save_attempt("s1", "demo:a1", Json{{"score", 1}, {"total", 2}, {"marked_at", "2025-09-03T10:00:00Z"}});
  // No marked_at here, so the DB stamps it with the pinned now, which is later than every explicit
  // time.
  db.save_attempt("s2", "demo:a2", Json{{"score", 3}, {"total", 3}});
  db.save_attempt("s1", "demo:a1", Json{{"score", 0}, {"marked_at", "2025-09-02T10:00:00Z"}});
  EXPECT_GT(first, 0);

  std::vector<Json> when;
  for (const auto& a : db.attempts("demo:a1")) when.push_back(a.value("marked_at", Json()));
  // Ordered by marked_at descending, not by the order in which attempts were saved.
  EXPECT_EQ(when, (std::vector<Json>{"2025-09-03T10:00:00Z", "2025-09-02T10:00:00Z", "2025-09-01T10:00:00Z"}));
  EXPECT_EQ(db.attempts(std::nullopt, 1)[0]["total"], 3) << "stamped now, the newest of all";

  Json stats = db.practice_stats();
  // Scores are truncated before summing: 2 + 1 + 3 + 0 = 6. answered sums only the totals given, 2
  // + 3 = 5.
  EXPECT_EQ(stats["correct"], 6) << "2.7 counts as 2";
  EXPECT_EQ(stats["answered"], 5);

  sqlite::Connection c(db.path());
  c.exec("UPDATE practice_attempts SET data = 'oops' WHERE assignment_id = 'demo:a2'");
  // The limit applies before rows are parsed, so the one fetched row fails to parse and the result
  // is empty rather than the next-newest attempt.
  EXPECT_TRUE(db.attempts(std::nullopt, 1).empty()) << "a broken row is skipped after the limit";
  // Four rows are stored and the broken one is skipped, leaving three.
  EXPECT_EQ(db.attempts().size(), 3u);
}

TEST_F(DBGradesTest, LatestPracticeSet) {
  EXPECT_TRUE(db.latest_practice_set("demo:a1").is_null());
  db.save_practice_set("s1", "demo:a1", Json{{"n", 1}});
  db.save_practice_set("s2", "demo:a1", Json{{"n", 2}});
  // Both saves fall in the same second, and the later save wins the tie.
  EXPECT_EQ(db.latest_practice_set("demo:a1"), (Json{{"id", "s2"}, {"data", {{"n", 2}}}})) << "same second";
  {
    platform::ScopedClock later(day(11));
    // Saving s1 again a day later replaces its data and makes it the latest.
    db.save_practice_set("s1", "demo:a1", Json{{"n", 3}});
  }
  EXPECT_EQ(db.latest_practice_set("demo:a1")["id"], "s1");
  // practice_set returns the stored data alone, without the id wrapper that latest_practice_set
  // adds.
  EXPECT_EQ(db.practice_set("s1"), (Json{{"n", 3}}));
  EXPECT_TRUE(db.practice_set("nope").is_null());
}

// usage(n) reaches back n days from now at day granularity, while all_time sums every row. With
// now at noon on the 10th, usage(7) leaves out day 1's "old" model. by_day for the 10th adds 20+5,
// 1+1 and 7+0 to make 34. all_time "in" is 1000+10+20+1+7 = 1038.
TEST_F(DBGradesTest, UsageSums) {
  struct Use {
    platform::TimePoint when;
    const char* model;
    long long in, out;
  } uses[] = {
      {day(1), "old", 1000, 1000}, {day(9, 23), "m1", 10, 5}, {day(10, 1), "m1", 20, 5},
      {day(10, 2), "m2", 1, 1},    {day(10, 3), "", 7, 0},
  };
  for (const auto& u : uses) {
    platform::set_now(u.when);  // the fixture's clock puts the system clock back at the end
    db.record_usage(u.model, u.in, u.out);
  }
  // Brings the clock back to the 10th at noon so the windows below are measured from there.
  platform::set_now(day(10));
  Json got = db.usage(7);
  EXPECT_EQ(got["by_model"], Json::parse(R"([{"model":"","calls":1,"i":7,"o":0},{"model":"m1","calls":2,"i":30,"o":10},
                                              {"model":"m2","calls":1,"i":1,"o":1}])"));
  EXPECT_EQ(got["by_day"], Json::parse(R"([{"day":"2025-09-09","calls":1,"tok":15},
                                             {"day":"2025-09-10","calls":3,"tok":34}])"));
  EXPECT_EQ(got["all_time"], Json::parse(R"({"calls":5,"in":1038,"out":1011})"));
  // Nine days back from the 10th is the 1st, so the "old" day joins the two others.
  EXPECT_EQ(db.usage(9)["by_day"].size(), 3u) << "nine days back reaches the first";
}

}  // namespace
}  // namespace quillmere
