#include "quillmere/grades/grades.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmere/platform/clock.h"

namespace quillmere::grades {
using quillmere::base::Json;
namespace {

// The moment every snapshot here is stamped with.
const platform::TimePoint STAMPED =
    std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5} + std::chrono::minutes{6} +
    std::chrono::seconds{7};

Json computed(const Json& raw) { return compute(raw, STAMPED); }

Json item(Json id, double score, double possible) {
  return Json{{"id", std::move(id)}, {"title", "t"}, {"score", score}, {"points_possible", possible}};
}

Json todo(const std::string& title, double possible, Json due = nullptr) {
  return Json{{"id", title}, {"title", title}, {"points_possible", possible}, {"due_at", std::move(due)}};
}

std::vector<std::string> titles(const Json& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r["title"].get<std::string>());
  return out;
}

// The weighted demo class: exams, homework with its lowest dropped, cases and
// participation, with work still to come in three groups.
Json weighted_demo() {
  return Json::parse(R"({
    "course_id": "demo:acct", "source": "demo", "course_name": "Accounting", "weighted": true,
    "groups": [
      {"id": 1, "name": "Exams", "weight": 40, "items": [
        {"id": "e1", "title": "Midterm", "score": 84, "points_possible": 100},
        {"id": "e2", "title": "Final exam", "points_possible": 100, "due_at": "2026-05-10T15:00:00Z"}]},
      {"id": 2, "name": "Homework", "weight": 25, "drop_lowest": 1, "items": [
        {"id": "h1", "title": "HW 1", "score": 19, "points_possible": 20},
        {"id": "h2", "title": "HW 2", "score": 17, "points_possible": 20},
        {"id": "h3", "title": "HW 3", "score": 11, "points_possible": 20},
        {"id": "h4", "title": "HW 4", "points_possible": 20, "due_at": "2026-03-01T23:59:00Z"},
        {"id": "h5", "title": "HW 5", "points_possible": 20, "due_at": "2026-02-01T23:59:00Z"}]},
      {"id": 3, "name": "Case Write-Ups", "weight": 25, "items": [
        {"id": "c1", "title": "Case 1", "score": 46, "points_possible": 50},
        {"id": "c2", "title": "Case 2", "points_possible": 50, "due_at": "2026-04-01T23:59:00Z"}]},
      {"id": 4, "name": "Participation", "weight": 10, "items": [
        {"id": "p1", "title": "Participation", "score": 9, "points_possible": 10}]}
    ]})");
}

TEST(GradeEngineTest, WeightedDemoClass) {
  Json s = computed(weighted_demo());
  EXPECT_EQ(s["computed_score"], 88.1);
  EXPECT_EQ(s["score"], 88.1);
  EXPECT_EQ(s["letter"], "B+");
  EXPECT_EQ(s["gpa_points"], 3.33);
  EXPECT_EQ(titles(s["groups"][1]["dropped"]), std::vector<std::string>{"HW 3"});
  EXPECT_EQ(s["groups"][1]["earned"], 36.0);
  EXPECT_EQ(s["groups"][1]["graded_possible"], 40.0);
  EXPECT_EQ(s["groups"][1]["graded"], 3);
  EXPECT_EQ(s["graded_count"], 6);
  EXPECT_EQ(s["remaining_count"], 4);
  EXPECT_EQ(s["projection"], Json::parse(R"({"a": 48.55, "b": 45.0, "if_zero": 48.55, "if_perfect": 93.55})"));
  EXPECT_EQ(s["needs"], Json::parse(R"({
    "A": {"status": "out_of_reach", "need": 101.0}, "A-": {"status": "need", "need": 92.1},
    "B+": {"status": "need", "need": 85.4}, "B": {"status": "need", "need": 78.8},
    "B-": {"status": "need", "need": 69.9}, "C": {"status": "need", "need": 56.6}})"));
  EXPECT_EQ(titles(s["impact"]), (std::vector<std::string>{"Final exam", "Case 2", "HW 5", "HW 4"}));
  std::vector<double> pcts;
  for (const auto& e : s["impact"]) pcts.push_back(e["pct_of_final"].get<double>());
  EXPECT_EQ(pcts, (std::vector<double>{20.0, 12.5, 6.25, 6.25}));
  EXPECT_EQ(s["impact"][0]["group"], "Exams");
}

TEST(GradeEngineTest, PointsDemoClass) {
  Json s = computed(Json::parse(R"({"weighted": false, "groups": [
      {"name": "Problem Sets", "items": [
        {"title": "PS 1", "score": 23, "points_possible": 25}, {"title": "PS 2", "score": 21, "points_possible": 25},
        {"title": "PS 3", "points_possible": 25}]},
      {"name": "Quizzes", "items": [
        {"title": "Quiz 1", "score": 18, "points_possible": 20}, {"title": "Quiz 2", "points_possible": 20}]},
      {"name": "Project", "items": [{"title": "Project", "points_possible": 100}]}]})"));
  EXPECT_EQ(s["computed_score"], 88.57);
  EXPECT_EQ(s["projection"]["a"], 28.8372);
  EXPECT_EQ(s["projection"]["b"], 67.4419);
  std::vector<double> pcts;
  for (const auto& e : s["impact"]) pcts.push_back(e["pct_of_final"].get<double>());
  EXPECT_EQ(pcts, (std::vector<double>{46.51, 11.63, 9.3}));
  EXPECT_EQ(s["groups"][2]["pct"], nullptr);
  EXPECT_EQ(s["groups"][2]["counts_now"], false);
}

TEST(GradeEngineTest, DropRule) {
  struct Case {
    const char* name;
    Json items;
    Json drop_lowest, drop_highest, never_drop;
    std::vector<std::string> dropped;
    double earned, possible;
  } cases[] = {
      {"one graded item is never dropped", Json::array({item("a", 2, 10), todo("b", 10)}), 1, 0, nullptr, {}, 2, 10},
      {"two lowest and not the highest when the budget runs out",
       Json::array({item("a", 9, 10), item("b", 5, 10), item("c", 7, 10)}), 2, 1, nullptr, {"b", "c"}, 9, 10},
      {"by percentage, not points", Json::array({item("a", 15, 20), item("b", 9, 10)}), 1, 0, nullptr, {"a"}, 9, 10},
      {"equal ratios drop the first in order", Json::array({item("a", 5, 10), item("b", 10, 20), item("c", 9, 10)}),
       1, 0, nullptr, {"a"}, 19, 30},
      {"never_drop skips to the next lowest", Json::array({item("a", 1, 10), item("b", 5, 10), item("c", 9, 10)}), 1,
       0, Json::array({"a"}), {"b"}, 10, 20},
      {"never_drop ids compare as text", Json::array({item(7, 1, 10), item("8", 5, 10)}), 1, 0, Json::array({"7"}),
       {"8"}, 1, 10},
      {"zero-point extra credit is fixed", Json::array({item("x", 2, 0), item("a", 5, 10), item("b", 8, 10)}), 5, 0,
       nullptr, {"a", "b"}, 2, 0},
      {"fixed items count toward the budget", Json::array({item("a", 5, 10), item("b", 6, 10)}), 2, 0,
       Json::array({"a"}), {"b"}, 5, 10},
      {"drop highest", Json::array({item("a", 5, 10), item("b", 10, 10), item("c", 7, 10)}), 0, 1, nullptr, {"b"}, 12,
       20},
      {"negative counts drop nothing", Json::array({item("a", 5, 10), item("b", 9, 10)}), -1, -2, nullptr, {}, 14,
       20},
      {"fractional count truncates", Json::array({item("a", 5, 10), item("b", 9, 10)}), 1.9, 0, nullptr, {"a"}, 9, 10},
      {"count given as text", Json::array({item("a", 5, 10), item("b", 9, 10)}), " 1 ", nullptr, nullptr, {"a"}, 9,
       10},
  };
  for (const auto& c : cases) {
    Json group{{"name", "G"}, {"items", c.items}, {"drop_lowest", c.drop_lowest}, {"drop_highest", c.drop_highest}};
    if (!c.never_drop.is_null()) group["never_drop"] = c.never_drop;
    Json g = computed(Json{{"groups", Json::array({group})}})["groups"][0];
    std::vector<std::string> dropped;
    for (const auto& d : g["dropped"]) dropped.push_back(d["id"].get<std::string>());
    EXPECT_EQ(dropped, c.dropped) << c.name;
    EXPECT_EQ(g["earned"], c.earned) << c.name;
    EXPECT_EQ(g["graded_possible"], c.possible) << c.name;
  }
}

TEST(GradeEngineTest, CurrentAndProjectionByGroup) {
  struct Case {
    const char* name;
    Json raw;
    Json computed, projection;
    std::vector<bool> counts_now;
  } cases[] = {
      {"weighted re-scales over groups with graded work",
       Json::parse(R"({"weighted": true, "groups": [
          {"weight": 40, "items": [{"score": 8, "points_possible": 10}]},
          {"weight": 60, "items": [{"points_possible": 10}]}]})"),
       80.0, Json::parse(R"({"a": 32.0, "b": 60.0, "if_zero": 32.0, "if_perfect": 92.0})"), {true, false}},
      {"weighted with every weight 0 has no numbers",
       Json::parse(R"({"weighted": true, "groups": [
          {"weight": 0, "items": [{"score": 8, "points_possible": 10}]},
          {"items": [{"score": 3, "points_possible": 10}, {"points_possible": 5}]}]})"),
       nullptr, nullptr, {false, false}},
      {"weighted zero-weight group takes no part",
       Json::parse(R"({"weighted": true, "groups": [
          {"weight": 100, "items": [{"score": 9, "points_possible": 10}]},
          {"weight": 0, "items": [{"score": 0, "points_possible": 10}]}]})"),
       90.0, Json::parse(R"({"a": 90.0, "b": 0.0, "if_zero": 90.0, "if_perfect": 90.0})"), {true, false}},
      {"weight as text", Json::parse(R"({"weighted": true, "groups": [
          {"weight": "50", "items": [{"score": "4", "points_possible": "5"}]}]})"),
       80.0, Json::parse(R"({"a": 80.0, "b": 0.0, "if_zero": 80.0, "if_perfect": 80.0})"), {true}},
      {"unweighted sums points across groups",
       Json::parse(R"({"groups": [
          {"weight": 0, "items": [{"score": 9, "points_possible": 10}]},
          {"items": [{"score": 30, "points_possible": 40}, {"points_possible": 50}]}]})"),
       78.0, Json::parse(R"({"a": 39.0, "b": 50.0, "if_zero": 39.0, "if_perfect": 89.0})"), {true, true}},
      {"an ungraded missing item is remaining work, not a zero",
       Json::parse(R"({"groups": [{"items": [
          {"score": 10, "points_possible": 10}, {"missing": true, "points_possible": 10}]}]})"),
       100.0, Json::parse(R"({"a": 50.0, "b": 50.0, "if_zero": 50.0, "if_perfect": 100.0})"), {true}},
      {"extra credit adds to earned only",
       Json::parse(R"({"groups": [{"items": [
          {"score": 2, "points_possible": 0}, {"score": 8, "points_possible": 10}]}]})"),
       100.0, Json::parse(R"({"a": 100.0, "b": 0.0, "if_zero": 100.0, "if_perfect": 100.0})"), {true}},
      {"no groups", Json::object(), nullptr, nullptr, {}},
      {"everything excused or omitted",
       Json::parse(R"({"groups": [{"items": [
          {"score": 5, "points_possible": 10, "excused": true}, {"points_possible": 10, "omit": true}]}]})"),
       nullptr, nullptr, {false}},
  };
  for (const auto& c : cases) {
    Json s = computed(c.raw);
    EXPECT_EQ(s["computed_score"], c.computed) << c.name;
    EXPECT_EQ(s["projection"], c.projection) << c.name;
    std::vector<bool> counts;
    for (const auto& g : s["groups"]) counts.push_back(g["counts_now"].get<bool>());
    EXPECT_EQ(counts, c.counts_now) << c.name;
    if (c.projection.is_null()) {
      EXPECT_EQ(s["needs"], Json::object()) << c.name;
    }
    if (c.computed.is_null()) {
      EXPECT_EQ(s["score"], nullptr) << c.name;
      EXPECT_EQ(s["letter"], nullptr) << c.name;
      EXPECT_EQ(s["gpa_points"], nullptr) << c.name;
    }
  }
}

TEST(GradeEngineTest, OfficialNumbersWin) {
  const Json graded_80 = Json::array({Json{{"items", Json::array({item("a", 80, 100)})}}});
  struct Case {
    const char* name;
    Json official;
    Json score, letter, gpa;
  } cases[] = {
      {"official score without a letter takes the scale's", {{"current_score", 91.456}}, 91.46, "A-", 3.67},
      {"official letter kept as sent, points from the trimmed form",
       {{"current_score", 88}, {"current_grade", "b+ "}}, 88.0, "b+ ", 3.33},
      {"official score as text", {{"current_score", " 77.5 "}}, 77.5, "C+", 2.33},
      {"empty official letter falls back", {{"current_score", nullptr}, {"current_grade", ""}}, 80.0, "B-", 2.67},
      {"letter outside the table has no points", {{"current_grade", "Pass"}}, 80.0, "Pass", nullptr},
  };
  for (const auto& c : cases) {
    Json s = computed(Json{{"official", c.official}, {"groups", graded_80}});
    EXPECT_EQ(s["score"], c.score) << c.name;
    EXPECT_EQ(s["letter"], c.letter) << c.name;
    EXPECT_EQ(s["gpa_points"], c.gpa) << c.name;
    EXPECT_EQ(s["computed_score"], 80.0) << c.name;
  }
  Json hidden = computed(Json{{"official", {{"hidden", true}, {"current_score", 91.456}}}});
  EXPECT_EQ(hidden["hidden_by_teacher"], true);
  EXPECT_EQ(hidden["official_score"], 91.456);
  EXPECT_EQ(hidden["computed_score"], nullptr);
}

// "What do I need" answers for the letter the student holds now, also when
// that letter is not one of the usual targets.
TEST(GradeEngineTest, NeedsIncludeTheCurrentLetter) {
  struct Case {
    const char* name;
    double score;  // out of 100, with another 100 points to come
    Json official_letter;
    const char* letter;
    Json need;  // the current letter's need record, null when it adds no row
  } cases[] = {
      {"C+ is not a target", 78, nullptr, "C+", Json::parse(R"({"status": "need", "need": 76.0})")},
      {"D keeps its own row", 65, nullptr, "D", Json::parse(R"({"status": "need", "need": 63.0})")},
      {"F needs nothing to keep", 20, nullptr, "F", Json::parse(R"({"status": "locked", "need": 0.0})")},
      {"a target letter adds no row", 85, nullptr, "B", nullptr},
      {"a letter off the scale adds no row", 78, "Pass", "Pass", nullptr},
  };
  for (const auto& c : cases) {
    Json official = c.official_letter.is_null() ? Json::object() : Json{{"current_grade", c.official_letter}};
    Json s = computed(Json{{"official", official},
                           {"groups", Json::array({Json{{"items", Json::array({item("a", c.score, 100), todo("b", 100)})}}})}});
    EXPECT_EQ(s["letter"], c.letter) << c.name;
    const size_t targets = TARGETS.size();
    EXPECT_EQ(s["needs"].size(), c.need.is_null() ? targets : targets + 1) << c.name;
    if (!c.need.is_null()) {
      EXPECT_EQ(s["needs"][c.letter], c.need) << c.name;
    }
  }
}

TEST(GradeEngineTest, NeedFor) {
  struct Case {
    const char* name;
    std::optional<double> a;
    double b, target;
    Json want;
  } cases[] = {
      {"no projection", std::nullopt, 50, 90, {{"status", "unknown"}}},
      {"nothing remains, made it", 91.004, 0, 90, {{"status", "final"}, {"final", 91.0}, {"made_it", true}}},
      {"nothing remains, within tolerance", 90 - 5e-10, 1e-10, 90,
       {{"status", "final"}, {"final", 90.0}, {"made_it", true}}},
      {"nothing remains, short", 89.5, 0, 90, {{"status", "final"}, {"final", 89.5}, {"made_it", false}}},
      {"reached with zeros", 95, 5, 90, {{"status", "locked"}, {"need", 0.0}}},
      {"exactly reached with zeros", 90, 10, 90, {{"status", "locked"}, {"need", 0.0}}},
      {"out of reach", 50, 40, 94, {{"status", "out_of_reach"}, {"need", 110.0}}},
      {"exactly 100 is still possible", 50, 40, 90, {{"status", "need"}, {"need", 100.0}}},
      {"need", 48.55, 45, 90, {{"status", "need"}, {"need", 92.1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(need_for(c.a, c.b, c.target), c.want) << c.name;
}

TEST(GradeEngineTest, LetterFor) {
  struct Case {
    std::optional<double> score;
    std::optional<std::string> letter;
  } cases[] = {
      {93.9999999995, "A"}, {89.99, "B+"}, {94, "A"}, {100.5, "A"}, {60.99, "F"}, {61, "D-"},
      {0, "F"},             {-3, "F"},     {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(letter_for(c.score), c.letter) << (c.score ? *c.score : -999);
}

TEST(GradeEngineTest, ImpactOrder) {
  // Equal shares go by due time, an absent or empty one after every date;
  // full ties keep the walk order.
  Json items = Json::array({todo("late date", 10, "2026-03-02T00:00:00Z"), todo("no date", 10),
                            todo("early date", 10, "2026-03-01T00:00:00Z"), todo("empty date", 10, ""),
                            todo("biggest", 20), todo("also no date", 10)});
  Json s = computed(Json{{"groups", Json::array({Json{{"items", items}}})}});
  EXPECT_EQ(titles(s["impact"]), (std::vector<std::string>{"biggest", "early date", "late date", "no date",
                                                           "empty date", "also no date"}));

  Json many = Json::array();
  for (int i = 0; i < 10; ++i) many.push_back(todo("item " + std::to_string(i), 1 + i));
  s = computed(Json{{"groups", Json::array({Json{{"items", many}}})}});
  ASSERT_EQ(s["impact"].size(), 8u);
  EXPECT_EQ(s["impact"][0]["title"], "item 9");
  EXPECT_EQ(s["impact"][7]["title"], "item 2");
}

TEST(GradeEngineTest, MissingAndLate) {
  Json s = computed(Json::parse(R"({"groups": [
      {"items": [
        {"title": "gone", "points_possible": 10, "missing": true, "late": true},
        {"title": "slow", "score": 5, "points_possible": 10, "late": true},
        {"title": "forgiven", "points_possible": 10, "missing": true, "excused": true}]},
      {"name": "Labs", "items": [{"title": "lab", "points_possible": 10, "missing": 1}]}]})"));
  EXPECT_EQ(titles(s["missing"]), (std::vector<std::string>{"gone", "lab"}));
  EXPECT_EQ(titles(s["late"]), (std::vector<std::string>{"slow"}));
  EXPECT_EQ(s["missing"][0]["group"], "");
  EXPECT_EQ(s["missing"][1]["group"], "Labs");
  EXPECT_EQ(s["missing"][0]["score"], nullptr);
  EXPECT_EQ(s["groups"][0]["name"], "Assignments");
  EXPECT_EQ(s["remaining_count"], 2);
}

TEST(GradeEngineTest, SnapshotShape) {
  Json s = computed(Json{{"course_id", "canvas:1"}, {"groups", Json::array({Json{{"items", Json::array({
                                                       Json{{"score", "9"}, {"points_possible", 10}}})}}})}});
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"course_id", "source", "course_name", "course_code", "url", "weighted",
                                            "hidden_by_teacher", "official_score", "official_letter",
                                            "computed_score", "score", "letter", "gpa_points", "groups",
                                            "graded_count", "remaining_count", "missing", "late", "impact",
                                            "projection", "needs", "updated_at"}));
  EXPECT_EQ(s["updated_at"], "2026-03-04T05:06:07Z");
  EXPECT_EQ(s["course_name"], "Class");
  EXPECT_EQ(s["source"], nullptr);
  std::vector<std::string> group_keys;
  for (auto it = s["groups"][0].begin(); it != s["groups"][0].end(); ++it) group_keys.push_back(it.key());
  EXPECT_EQ(group_keys, (std::vector<std::string>{"id", "name", "weight", "earned", "graded_possible",
                                                  "remaining_possible", "pct", "graded", "remaining", "dropped",
                                                  "counts_now"}));
  EXPECT_EQ(s["groups"][0]["pct"], 90.0);
}

TEST(GradeEngineTest, MalformedDataFailsTheClass) {
  struct Case {
    const char* name;
    const char* raw;
  } cases[] = {
      {"not an object", "[1, 2]"},
      {"groups not a list", R"({"groups": {"a": 1}})"},
      {"group not an object", R"({"groups": ["Homework"]})"},
      {"item not an object", R"({"groups": [{"items": [5]}]})"},
      {"never_drop not a list", R"({"groups": [{"never_drop": "a", "items": []}]})"},
      {"drop count text that is not whole", R"({"groups": [{"drop_lowest": "1.5", "items": []}]})"},
      {"nested course id", R"({"course_id": [[["x"]]]})"},
  };
  for (const auto& c : cases) EXPECT_THROW(computed(Json::parse(c.raw)), GradeDataError) << c.name;
}

// Built by moving, never copying, so the test itself does not recurse. (An
// ordered_json object copies its values when it grows, so deep values are
// always set last.)
Json nested(int depth) {
  Json v = Json::array();
  for (int i = 0; i < depth; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

Json one_group(Json group) {
  Json groups = Json::array();
  groups.push_back(std::move(group));
  Json raw = Json::object();
  raw["groups"] = std::move(groups);
  return raw;
}

TEST(GradeEngineTest, DeeplyNestedValuesAreNeitherCopiedNorPrinted) {
  // Copying or printing such a value would recurse once per level.
  constexpr int DEPTH = 200000;
  struct Case {
    const char* name;
    const char* item_key;  // the key of the first item that holds the value
  } cases[] = {{"course id", nullptr}, {"never_drop id", nullptr}, {"item id", "id"}, {"due time", "due_at"}};
  for (const auto& c : cases) {
    Json first{{"score", 1}, {"points_possible", 2}};
    if (c.item_key) first[c.item_key] = nested(DEPTH);
    Json items = Json::array();
    items.push_back(std::move(first));
    items.push_back(Json{{"score", 2}, {"points_possible", 2}});
    Json group{{"drop_lowest", 1}};
    group["items"] = std::move(items);
    if (std::string(c.name) == "never_drop id") {
      group["never_drop"] = Json::array();
      group["never_drop"].push_back(nested(DEPTH));
    }
    Json raw = one_group(std::move(group));
    if (std::string(c.name) == "course id") raw["course_id"] = nested(DEPTH);
    EXPECT_THROW(computed(raw), GradeDataError) << c.name;
  }
  // A score nobody can read is no number, however deep.
  Json it{{"points_possible", 10}};
  it["score"] = nested(DEPTH);
  Json items = Json::array();
  items.push_back(std::move(it));
  Json group = Json::object();
  group["items"] = std::move(items);
  EXPECT_EQ(computed(one_group(std::move(group)))["remaining_count"], 1);
}

TEST(GradeEngineTest, LenientNumbers) {
  struct Case {
    Json in;
    std::optional<double> want;
  } cases[] = {
      {12, 12.0},       {" 3.5 ", 3.5},     {"-4", -4.0},        {"+4", 4.0},          {"1e2", 100.0},
      {".5", 0.5},      {"5.", 5.0},        {"1e-400", 0.0},     {"", std::nullopt},   {"abc", std::nullopt},
      {".", std::nullopt}, {"1.2.3", std::nullopt}, {"1e400", std::nullopt}, {"nan", std::nullopt},
      {"inf", std::nullopt}, {true, std::nullopt}, {nullptr, std::nullopt}, {Json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lenient_number(c.in), c.want) << c.in.dump();
}

TEST(GradeEngineTest, Overview) {
  EXPECT_EQ(overview(Json::array()), Json::parse(R"({"classes": 0, "gpa_estimate": null, "gpa_classes": 0,
      "missing": 0, "late": 0, "lowest": null})"));
  Json snapshots = Json::parse(R"([
      {"course_name": "Art", "score": null, "letter": "Pass", "gpa_points": null, "missing": [{}], "late": []},
      {"course_name": "Bio", "score": 81.5, "letter": "B-", "gpa_points": 2.67, "missing": [], "late": [{}, {}]},
      {"course_name": "Chem", "score": 81.5, "letter": "B-", "gpa_points": 2.67, "missing": [{}], "late": []},
      {"course_name": "Math", "score": 95.0, "letter": "A", "gpa_points": 4.0, "missing": [], "late": []}])");
  EXPECT_EQ(overview(snapshots), Json::parse(R"({"classes": 4, "gpa_estimate": 3.11, "gpa_classes": 3,
      "missing": 2, "late": 2, "lowest": {"course_name": "Bio", "score": 81.5, "letter": "B-"}})"));
}

}  // namespace
}  // namespace quillmere::grades
