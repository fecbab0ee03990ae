/*
 * Tests the study planner against a database in the fixture's data folder, with the process time
 * zone set to New York and a settable test clock. Each PlanTest case adds assignments through add,
 * and build stores them and runs build_plan. The returned blocks are then split by kind into study
 * sessions and due markers. Cases that build more than once clear work_, wipe the database and
 * reset the clock first, because stored rows and blocks carry over between builds. The calendar
 * tests check how text values are escaped and long lines are folded, then parse a generated file
 * back with libical.
 */
#include "quillmere/plan/planner.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <memory>

#include "quillmere/plan/calendar.h"
#include "quillmere/settings/settings.h"
#include "tests/support/test_support.h"

namespace quillmere::plan {
using model::Assignment;
using model::format_iso;
using model::parse_iso;
using store::DB;
namespace {

using namespace std::chrono;

// Wall-clock time in New York; the fixture sets the zone.
platform::TimePoint ny(int y, unsigned mo, unsigned d, int h, int mi = 0) {
  // The brace initialiser leaves seconds and every other field zero, so only the fields set below
  // shape the time.
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = static_cast<int>(mo) - 1;
  t.tm_mday = static_cast<int>(d);
  t.tm_hour = h;
  t.tm_min = mi;
  // A negative tm_isdst lets mktime decide from the date whether daylight time applies, so an
  // October date gets -04:00 and a November one -05:00.
  t.tm_isdst = -1;
  // mktime reads the process zone, which is why zone_ must already be in force when this runs.
  return system_clock::from_time_t(std::mktime(&t));
}

// Monday 5 October 2026, noon, daylight time (-04:00).
platform::TimePoint monday(int h = 12, int mi = 0) { return ny(2026, 10, 5, h, mi); }

// Owns the settings, the database and the assignments one test adds; db_ is optional so it can be
// opened in SetUp, after the data folder exists.
class PlanTest : public testing::DataFolderTest {
 protected:
  // The base setup runs first so home() is ready before plan.sqlite3 is opened inside it with
  // clock_.
  void SetUp() override {
    DataFolderTest::SetUp();
    settings_ = testing::load_settings();
    db_.emplace(home() / "plan.sqlite3", clock_);
  }

  // Returns a reference into work_ so callers can set more fields before build; it stays valid
  // only until the next add, since push_back may reallocate.
  Assignment& add(const std::string& id, platform::TimePoint due, std::optional<long long> estimate = std::nullopt) {
    Assignment a;
    a.id = "demo:" + id;
    a.source = "demo";
    a.course_id = "demo:c1";
    a.course_name = "Biology";
    a.title = "Work " + id;
    a.due_at = format_iso(due);
    // The start_by text is what each study block later carries as its note, as WorkedExamples
    // expects.
    if (estimate) a.summary = Json{{"estimated_minutes", *estimate}, {"start_by", "Start tonight."}};
    work_.push_back(a);
    return work_.back();
  }

  // Upserts all of work_ before every plan, so earlier assignments stay stored unless the database
  // is wiped; days, when given, asks build_plan for that horizon.
  Json build(std::optional<int> days = std::nullopt) {
    db_->upsert_assignments(work_);
    return build_plan(settings_, *db_, clock_.now(), days);
  }

  // Keeps the blocks whose kind matches, in plan order.
  static Json kind(const Json& plan, const std::string& k) {
    Json out = Json::array();
    for (const auto& b : plan["blocks"])
      if (b["kind"] == k) out.push_back(b);
    return out;
  }

  // Declared before clock_, and members initialise in declaration order, so the zone applies when
  // clock_{monday()} converts wall-clock time.
  testing::ScopedTimeZone zone_{"America/New_York"};
  // The planner and the database read this clock alone.
  testing::TestClock clock_{monday()};
  Json settings_;
  std::optional<DB> db_;
  std::vector<Assignment> work_;
};

// Each case starts from a wiped database holding one assignment, so its blocks and its unscheduled
// list come from that assignment alone.
TEST_F(PlanTest, WorkedExamples) {
  struct Case {
    const char* name;
    platform::TimePoint now;
    long long estimate;
    long long done;
    platform::TimePoint due;
    std::vector<std::array<std::string, 2>> study;  // start, end
    std::vector<long long> minutes;
    long long short_by;  // 0: everything fitted
  };
  // Slots here are 45 minutes from 18:00. So 90 minutes takes 18:00 and 18:45, merged into
  // 18:00-19:30, and 100 minutes adds a 10-minute piece that ends at 19:40. Built at 19:10, the
  // first grid time not before now is 19:30. Due at 14:00 with a three-hour buffer, work must end
  // by 11:00, which is already past at noon, so all 90 minutes are short.
  const Case cases[] = {
      {"90 minutes merged into one block", monday(), 90, 0, ny(2026, 10, 8, 23, 59),
       {{"2026-10-05T18:00:00-04:00", "2026-10-05T19:30:00-04:00"}}, {90}, 0},
      {"100 minutes end with a short block", monday(), 100, 0, ny(2026, 10, 8, 23, 59),
       {{"2026-10-05T18:00:00-04:00", "2026-10-05T19:40:00-04:00"}}, {100}, 0},
      {"built at 19:10 starts on the grid", monday(19, 10), 45, 0, ny(2026, 10, 8, 23, 59),
       {{"2026-10-05T19:30:00-04:00", "2026-10-05T20:15:00-04:00"}}, {45}, 0},
      {"due in two hours with a three-hour buffer", monday(), 90, 0, monday(14), {}, {}, 90},
      {"all the work already done", monday(), 90, 90, ny(2026, 10, 8, 23, 59), {}, {}, 0},
      {"part done leaves the rest", monday(), 90, 60, ny(2026, 10, 8, 23, 59),
       {{"2026-10-05T18:00:00-04:00", "2026-10-05T18:30:00-04:00"}}, {30}, 0},
  };
  for (const auto& c : cases) {
    clock_.set(c.now);
    work_.clear();
    db_->wipe();  // a stored row keeps its summary and minutes done
    // minutes_done goes on the assignment before build upserts it, so only the estimate minus what
    // is done gets planned: 90 - 60 leaves 30.
    add("a1", c.due, c.estimate).minutes_done = c.done;
    Json plan = build();
    Json study = kind(plan, "study");
    ASSERT_EQ(study.size(), c.study.size()) << c.name << ": " << plan.dump();
    long long total = 0;
    for (size_t i = 0; i < study.size(); ++i) {
      EXPECT_EQ(study[i]["start"], c.study[i][0]) << c.name;
      EXPECT_EQ(study[i]["end"], c.study[i][1]) << c.name;
      EXPECT_EQ(study[i]["minutes"], c.minutes[i]) << c.name;
      EXPECT_EQ(study[i]["note"], "Start tonight.") << c.name;
      // Only the length of a study id is fixed, not its text.
      EXPECT_EQ(study[i]["id"].get<std::string>().size(), 10u) << c.name;
      total += c.minutes[i];
    }
    EXPECT_EQ(plan["total_minutes"], total) << c.name;
    Json due = kind(plan, "due");
    ASSERT_EQ(due.size(), 1u) << c.name << ": every open assignment keeps its marker";
    EXPECT_EQ(due[0]["id"], "due-demo-a1") << c.name;
    // A due marker starts at the due time and runs 15 minutes, with 0 minutes of work.
    EXPECT_EQ(due[0]["start"], local_iso(c.due)) << c.name;
    EXPECT_EQ(due[0]["end"], local_iso(c.due + minutes(15))) << c.name;
    EXPECT_EQ(due[0]["minutes"], 0) << c.name;
    EXPECT_EQ(due[0]["note"], "DUE") << c.name;
    // Only work that could not be fully placed is listed, with the minutes still missing.
    if (c.short_by)
      EXPECT_EQ(plan["unscheduled"], Json::parse(R"([{"id":"demo:a1","title":"Work a1","minutes_short":)" +
                                                 std::to_string(c.short_by) + "}]"))
          << c.name;
    else
      EXPECT_TRUE(plan["unscheduled"].empty()) << c.name << ": " << plan["unscheduled"].dump();
    // The stored blocks include due markers as well as study sessions.
    EXPECT_EQ(db_->blocks().size(), plan["blocks"].size()) << c.name << ": the plan is stored";
  }
}

// Blocks come in time order: the Monday study block first, then Thursday's marker, whose 15
// minutes run past midnight into Friday.
TEST_F(PlanTest, TheDueMarkerOfTheFirstExampleStandsOnThursday) {
  clock_.set(monday());
  add("a1", ny(2026, 10, 8, 23, 59), 90);
  Json plan = build();
  ASSERT_EQ(plan["blocks"].size(), 2u);
  EXPECT_EQ(plan["blocks"][1]["start"], "2026-10-08T23:59:00-04:00");
  EXPECT_EQ(plan["blocks"][1]["end"], "2026-10-09T00:14:00-04:00");
  EXPECT_EQ(plan["blocks"][1]["title"], "Work a1");
  EXPECT_EQ(plan["blocks"][1]["course_name"], "Biology");
}

// With equal due times, study order follows the database's own due order: the first assignment
// gets 18:00-19:30 and the second 19:30-21:00.
TEST_F(PlanTest, EqualDeadlinesKeepDueOrderUntilTheFirstIsDone) {
  clock_.set(monday());
  add("a1", ny(2026, 10, 8, 23, 59), 90);
  add("a2", ny(2026, 10, 8, 23, 59), 90);
  Json plan = build();
  // The expected first id is read from the database instead of assuming that ids sort a1 before
  // a2.
  const std::string first = db_->assignments_due(7, 0, false)[0].id;
  Json study = kind(plan, "study");
  ASSERT_EQ(study.size(), 2u) << plan.dump();
  EXPECT_EQ(study[0]["assignment_id"], first);
  EXPECT_EQ(study[0]["start"], "2026-10-05T18:00:00-04:00");
  EXPECT_EQ(study[1]["start"], "2026-10-05T19:30:00-04:00");
  EXPECT_EQ(study[1]["end"], "2026-10-05T21:00:00-04:00");
}

// A done status or a submitted flag drops an assignment from both study and due markers, so only
// the two open ones get a marker.
TEST_F(PlanTest, EarlierDeadlineGoesFirstAndDoneOrSubmittedWorkIsLeftOut) {
  clock_.set(monday());
  add("later", ny(2026, 10, 9, 23, 59), 45);
  add("sooner", ny(2026, 10, 6, 23, 59), 45);
  add("done", ny(2026, 10, 6, 23, 59), 45).status = "done";
  add("handed", ny(2026, 10, 6, 23, 59), 45).submitted = true;
  Json plan = build();
  Json study = kind(plan, "study");
  ASSERT_EQ(study.size(), 2u) << plan.dump();
  EXPECT_EQ(study[0]["assignment_id"], "demo:sooner");
  EXPECT_EQ(study[1]["assignment_id"], "demo:later");
  EXPECT_EQ(kind(plan, "due").size(), 2u);
}

// Any block_minutes that is not a number of at least one whole minute falls back to 45, and a
// number is truncated, so 30.9 gives 30. Slots lie back to back from 18:00, so the gap between the
// first two starts is the block length.
TEST_F(PlanTest, BlockLengthsThatWouldNeverAdvanceAreTheUsual45) {
  struct Case {
    const char* name;
    Json block_minutes;
    int second_minute;  // past 18:00, where the second slot starts
  };
  const Case cases[] = {
      {"negative", -5, 45},          {"text", "abc", 45}, {"fraction below one minute", 0.5, 45},
      {"zero", 0, 45},               {"null", nullptr, 45}, {"an hour", 60, 60},
      {"a fraction is cut", 30.9, 30},
  };
  for (const auto& c : cases) {
    Json study = settings_["study"];
    study["block_minutes"] = c.block_minutes;
    auto slots = available_slots(study, monday(), monday(23));
    ASSERT_GE(slots.size(), 2u) << c.name;
    EXPECT_EQ(slots[1].start - slots[0].start, minutes(c.second_minute)) << c.name;
  }
}

// A buffer that is not a positive number counts as none, and the text "3" is not read as a number.
// Work due at 19:00 then fits the 18:00-18:45 slot. Half an hour moves the latest end to 18:30,
// before 18:45, and three hours moves it to 16:00.
TEST_F(PlanTest, BuffersBelowNothingAreNothing) {
  struct Case {
    const char* name;
    Json buffer;
    bool fits;  // work due at 19:00 gets the 18:00 slot
  };
  const Case cases[] = {
      {"negative", -2, true}, {"null", nullptr, true}, {"zero", 0, true},
      {"text", "3", true},    {"three hours", 3, false}, {"half an hour counts", 0.5, false},
  };
  for (const auto& c : cases) {
    clock_.set(monday());
    work_.clear();
    db_->wipe();
    add("a1", monday(19), 45);
    settings_["study"]["buffer_hours_before_due"] = c.buffer;
    Json study = kind(build(), "study");
    EXPECT_EQ(study.size(), c.fits ? 1u : 0u) << c.name;
  }
}

// 365 days are asked for, but the horizon stops at sixty: work due in 59 days gets a marker and
// work due in 61 gets none.
TEST_F(PlanTest, TheHorizonStopsAtSixtyDays) {
  clock_.set(monday());
  add("near", monday() + days(59), 45);
  add("far", monday() + days(61), 45);
  Json plan = build(365);
  Json due = kind(plan, "due");
  ASSERT_EQ(due.size(), 1u) << plan.dump();
  EXPECT_EQ(due[0]["assignment_id"], "demo:near");
}

// Both day spellings are read, so Monday has 18:00-21:00 (starts 18:00, 18:45, 19:30, 20:15) and
// 18:30-20:00 (18:30, 19:15): 6 slots that overlap.
TEST_F(PlanTest, OverlappingWindowsNeverBookOneHourTwice) {
  clock_.set(monday());
  settings_["study"]["windows"] = Json::parse(
      R"([{"days":["Monday"],"start":"18:00","end":"21:00"},{"days":["MON"],"start":"18:30","end":"20:00"}])");
  // With no buffer, work due at 23:59 may use the whole evening.
  settings_["study"]["buffer_hours_before_due"] = 0;
  auto slots = available_slots(settings_["study"], monday(), monday() + hours(12));
  EXPECT_EQ(slots.size(), 6u) << "the slots themselves still overlap";
  // Twenty hours of work on one evening is far more than fits, so every free minute is wanted and
  // any double booking would show.
  add("a1", ny(2026, 10, 5, 23, 59), 600);
  add("a2", ny(2026, 10, 5, 23, 59), 600);
  Json study = kind(build(1), "study");
  ASSERT_FALSE(study.empty());
  for (size_t i = 1; i < study.size(); ++i)
    EXPECT_LE(study[i - 1]["end"].get<std::string>(), study[i]["start"].get<std::string>()) << study.dump();
  long long total = 0;
  for (const auto& b : study) total += b["minutes"].get<long long>();
  EXPECT_EQ(total, 180) << "the three hours of the wider window, once";
}

TEST_F(PlanTest, StudyHoursStayOnTheClockAcrossTheEndOfDaylightTime) {
  // Friday 30 October 2026; New York falls back on Sunday 1 November.
  clock_.set(ny(2026, 10, 30, 12));
  // One 45-minute window on Fridays and Mondays, with the clock change between them.
  settings_["study"]["windows"] = Json::parse(R"([{"days":["fri","mon"],"start":"18:00","end":"18:45"}])");
  auto slots = available_slots(settings_["study"], clock_.now(), clock_.now() + days(4));
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(local_iso(slots[0].start), "2026-10-30T18:00:00-04:00");
  EXPECT_EQ(local_iso(slots[1].start), "2026-11-02T18:00:00-05:00");
  // Three days plus the hour gained when clocks fall back, so the wall-clock start stays 18:00.
  EXPECT_EQ(slots[1].start - slots[0].start, days(3) + hours(1));

  // 90 minutes due Tuesday fills both 45-minute slots, Friday's and Monday's.
  add("a1", ny(2026, 11, 3, 23, 59), 90);
  Json plan = build(5);
  Json study = kind(plan, "study");
  ASSERT_EQ(study.size(), 2u) << plan.dump();
  EXPECT_EQ(study[1]["start"], "2026-11-02T18:00:00-05:00");
  EXPECT_EQ(study[1]["end"], "2026-11-02T18:45:00-05:00");
  EXPECT_EQ(kind(plan, "due")[0]["start"], "2026-11-03T23:59:00-05:00");
}

// A start is read as an hour, or an hour and two-digit minutes, within the day. An empty string
// means midnight and a missing key the usual 18:00. Anything else throws PlanError naming the
// window by its place in the list, counted from 1.
TEST_F(PlanTest, WindowTimes) {
  struct Case {
    const char* name;
    Json start;
    bool readable;
    int first_hour;  // of the slots on Monday
  };
  const Case cases[] = {
      {"hours and minutes", "18:15", true, 18},
      {"hours alone", "19", true, 19},
      {"empty is midnight", "", true, 0},
      {"null is the usual start", nullptr, true, 18},
      {"hour past the day", "25:00", false, 0},
      {"minutes not a number", "9:xx", false, 0},
      {"minutes past the hour", "18:60", false, 0},
      {"negative hour", "-1:00", false, 0},
      {"a number, not a time", 18, false, 0},
      {"empty minutes", "18:", false, 0},
  };
  for (const auto& c : cases) {
    Json study = settings_["study"];
    study["windows"] = Json::array({Json{{"days", {"mon"}}, {"start", c.start}, {"end", "21:00"}}});
    // JSON null would be stored as a value; erasing the key tests a start that is missing.
    if (c.start.is_null()) study["windows"][0].erase("start");
    if (!c.readable) {
      try {
        available_slots(study, monday(0), monday(23));
        ADD_FAILURE() << c.name << " was read";
      } catch (const PlanError& e) {
        EXPECT_NE(std::string(e.what()).find("Study window 1 has a start time"), std::string::npos)
            << c.name << ": " << e.what();
      }
      continue;
    }
    auto slots = available_slots(study, monday(0), monday(23));
    ASSERT_FALSE(slots.empty()) << c.name;
    // The first slot's local hour shows where the window began.
    EXPECT_EQ(platform::local_tm(slots[0].start).tm_hour, c.first_hour) << c.name;
  }
}

// The broken window is on Sunday, a day that build(1) never reaches, yet it still throws. So the
// window list is checked as a whole before anything is stored, and the first plan stays as it was.
TEST_F(PlanTest, ABadWindowStoresNothing) {
  clock_.set(monday());
  add("a1", ny(2026, 10, 8, 23, 59), 90);
  build();
  Json before = db_->blocks();
  ASSERT_FALSE(before.empty());
  // Only the second window is broken, and it is for a day the plan never reaches.
  settings_["study"]["windows"].push_back(Json{{"days", {"sun"}}, {"start", "9:xx"}, {"end", "21:00"}});
  EXPECT_THROW(build(1), PlanError);
  EXPECT_EQ(db_->blocks(), before);
}

// ---- sessions the student marked done or moved ----

TEST_F(PlanTest, DoneAndMovedSessionsSurviveARebuild) {
  // Each case plans a1 once at Monday noon (one 90-minute block at 18:00), then marks it done or
  // moves it. It then rebuilds at rebuilt_at through build_plan directly, without upserting work_
  // again.
  struct Case {
    const char* name;
    bool mark_done;
    platform::TimePoint move_to;  // the epoch: not moved
    const char* windows_after;    // nullptr: unchanged
    platform::TimePoint rebuilt_at;
    std::string start, end;  // the first study block of a1 after the rebuild
    bool done, moved, same_block;
  };
  // A default TimePoint is the clock's epoch, which stands for a block that was not moved.
  const platform::TimePoint NOT_MOVED{};
  // A done block stays put, even after its time has passed. A block moved to Tuesday 18:00 keeps
  // its id and its moved flag. If the new windows drop Tuesday, or the clock is already past
  // Tuesday's block, a fresh block is planned: Monday 18:00 in the first case, Wednesday 18:00 in
  // the second.
  const Case cases[] = {
      {"a done session stays done where it was", true, NOT_MOVED, nullptr, monday(13), "2026-10-05T18:00:00-04:00",
       "2026-10-05T19:30:00-04:00", true, false, true},
      {"a done session of today stays after it ended", true, NOT_MOVED, nullptr, monday(22),
       "2026-10-05T18:00:00-04:00", "2026-10-05T19:30:00-04:00", true, false, true},
      {"a moved session stays where the student put it", false, ny(2026, 10, 6, 18), nullptr, monday(13),
       "2026-10-06T18:00:00-04:00", "2026-10-06T19:30:00-04:00", false, true, true},
      {"a moved session outside the new study hours is planned again", false, ny(2026, 10, 6, 18),
       R"([{"days":["mon","wed"],"start":"18:00","end":"21:00"}])", monday(13), "2026-10-05T18:00:00-04:00",
       "2026-10-05T19:30:00-04:00", false, false, false},
      {"a moved session whose time has passed is planned again", false, ny(2026, 10, 6, 18), nullptr,
       ny(2026, 10, 6, 20, 30), "2026-10-07T18:00:00-04:00", "2026-10-07T19:30:00-04:00", false, false, false},
  };
  for (const auto& c : cases) {
    clock_.set(monday());
    work_.clear();
    db_->wipe();
    // Settings are reloaded because one case replaces the windows and that must not reach the
    // next.
    settings_ = testing::load_settings();
    add("a1", ny(2026, 10, 8, 23, 59), 90);
    Json first = kind(build(), "study");
    ASSERT_EQ(first.size(), 1u) << c.name << ": " << first.dump();
    const std::string id = first[0]["id"];
    if (c.mark_done) {
      ASSERT_TRUE(db_->mark_block_done(id, true)) << c.name;
    }
    if (c.move_to != NOT_MOVED) move_block(settings_, *db_, clock_.now(), id, local_iso(c.move_to));
    if (c.windows_after) settings_["study"]["windows"] = Json::parse(c.windows_after);

    clock_.set(c.rebuilt_at);
    Json plan = build_plan(settings_, *db_, clock_.now());
    Json study = kind(plan, "study");
    ASSERT_EQ(study.size(), 1u) << c.name << ": " << plan.dump();
    EXPECT_EQ(study[0]["start"], c.start) << c.name;
    EXPECT_EQ(study[0]["end"], c.end) << c.name;
    EXPECT_EQ(study[0]["done"], c.done) << c.name;
    EXPECT_EQ(study[0]["moved"], c.moved) << c.name;
    // The same id shows the block was kept; a new id shows it was planned again.
    EXPECT_EQ(study[0]["id"] == id, c.same_block) << c.name;
    EXPECT_EQ(plan["unscheduled"], Json::array()) << c.name;
    // The stored blocks must equal the answered plan after each rebuild.
    EXPECT_EQ(db_->blocks(), plan["blocks"]) << c.name << ": the plan as stored is the plan as answered";
  }
}

// The first plan puts a1 at Monday 18:00-19:30 and a2 at 19:30-20:15, and then a2 is moved to
// Tuesday 18:45.
TEST_F(PlanTest, NewSessionsGoAroundKeptOnes) {
  add("a1", ny(2026, 10, 8, 23, 59), 90);
  add("a2", ny(2026, 10, 9, 23, 59), 45);
  Json first = kind(build(), "study");
  ASSERT_EQ(first.size(), 2u) << first.dump();
  ASSERT_EQ(first[1]["assignment_id"], "demo:a2");
  move_block(settings_, *db_, clock_.now(), first[1]["id"], "2026-10-06T18:45:00-04:00");
  // Work due sooner arrives and fills Monday; a1 then splits around a2 on Tuesday.
  add("a3", ny(2026, 10, 7, 23, 59), 180);
  Json study = kind(build(), "study");
  std::vector<std::array<std::string, 2>> got;
  for (const auto& b : study) got.push_back({b["assignment_id"], b["start"]});
  // a3's 180 minutes fill Monday 18:00-21:00. a1's 90 minutes then take Tuesday 18:00 and 19:30
  // around a2 at 18:45, so they stay two separate blocks.
  EXPECT_EQ(got, (std::vector<std::array<std::string, 2>>{{"demo:a3", "2026-10-05T18:00:00-04:00"},
                                                           {"demo:a1", "2026-10-06T18:00:00-04:00"},
                                                           {"demo:a2", "2026-10-06T18:45:00-04:00"},
                                                           {"demo:a1", "2026-10-06T19:30:00-04:00"}}))
      << study.dump();
}

// Marking a block done adds its 90 minutes to minutes_done, and undoing takes them away. Repeating
// either one changes nothing. The call returns false for a due marker's id or for an unknown id.
TEST_F(PlanTest, MarkingDoneCountsItsMinutesOnce) {
  add("a1", ny(2026, 10, 8, 23, 59), 90);
  const std::string id = kind(build(), "study")[0]["id"];
  struct Step {
    const char* name;
    bool done;
    long long minutes_done;
  } steps[] = {{"done", true, 90}, {"done again", true, 90}, {"undone", false, 0}, {"undone again", false, 0}};
  for (const auto& s : steps) {
    ASSERT_TRUE(db_->mark_block_done(id, s.done)) << s.name;
    EXPECT_EQ(db_->get_assignment("demo:a1")->minutes_done, s.minutes_done) << s.name;
    EXPECT_EQ(db_->block(id)->done, s.done) << s.name;
  }
  EXPECT_FALSE(db_->mark_block_done("due-demo-a1", true)) << "a due marker is no session";
  EXPECT_FALSE(db_->mark_block_done("nothing", true));
}

// a1 sits at Monday 18:00-19:30 and a2 at 19:30-20:15; every move here is for a1's 90-minute
// block.
TEST_F(PlanTest, MovesGoOnlyIntoFreeStudyHours) {
  add("a1", ny(2026, 10, 8, 23, 59), 90);
  add("a2", ny(2026, 10, 9, 23, 59), 45);
  Json first = kind(build(), "study");
  ASSERT_EQ(first.size(), 2u) << first.dump();
  ASSERT_EQ(first[0]["start"], "2026-10-05T18:00:00-04:00");
  ASSERT_EQ(first[1]["start"], "2026-10-05T19:30:00-04:00");
  const std::string id = first[0]["id"];
  struct Case {
    const char* name;
    std::string start;
    const char* refusal;  // nullptr: moved
  };
  // 19:30 Monday is a2's. 10:00 lies outside the windows. 20:15 Tuesday would run to 21:45, past
  // the 21:00 end. 18:10 is off the 45-minute grid from 18:00. 11:00 Monday is before noon. Friday
  // 15:00 ends after the Thursday 23:59 due time. Only 22:00 UTC, which is Tuesday 18:00 in New
  // York, is accepted.
  const Case cases[] = {
      {"into another session", "2026-10-05T19:30:00-04:00",
       "Monday 5 October at 19:30 is already taken by another study session. Pick a free time."},
      {"outside the study hours", "2026-10-06T10:00:00-04:00",
       "Tuesday 6 October at 10:00 is outside your study hours. Pick a free time inside them, or change your study "
       "hours."},
      {"running past the window's end", "2026-10-06T20:15:00-04:00",
       "Tuesday 6 October at 20:15 is outside your study hours. Pick a free time inside them, or change your study "
       "hours."},
      {"off the window's grid", "2026-10-06T18:10:00-04:00",
       "Tuesday 6 October at 18:10 is outside your study hours. Pick a free time inside them, or change your study "
       "hours."},
      {"into the past", "2026-10-05T11:00:00-04:00", "That time has already passed. Pick a time that is still ahead."},
      {"after the due time", "2026-10-09T15:00:00-04:00",
       "That would end after \"Work a1\" is due. Pick a time before Thursday 8 October at 23:59."},
      {"not a time", "tomorrow", "Field 'start' must be a date and time, like 2026-10-05T18:00:00-04:00."},
      {"a free time, written in UTC", "2026-10-06T22:00:00Z", nullptr},
  };
  // Refused moves change nothing, so the last case, the only one that moves a1, starts from the
  // first plan.
  for (const auto& c : cases) {
    const Json before = db_->blocks();
    try {
      move_block(settings_, *db_, clock_.now(), id, c.start);
      EXPECT_FALSE(c.refusal) << c.name << " was moved";
    } catch (const PlanError& e) {
      ASSERT_TRUE(c.refusal) << c.name << ": " << e.what();
      // Each refusal carries status 422 and the exact message shown to the student.
      EXPECT_EQ(e.status(), 422) << c.name;
      EXPECT_EQ(std::string(e.what()), c.refusal) << c.name;
      EXPECT_EQ(db_->blocks(), before) << c.name << ": nothing changed";
    }
  }
  auto moved = db_->block(id);
  EXPECT_EQ(moved->start, "2026-10-06T18:00:00-04:00");
  EXPECT_EQ(moved->end, "2026-10-06T19:30:00-04:00");
  EXPECT_TRUE(moved->moved);

  // Every time offered is one the move takes, and none is taken or past.
  auto offered = free_slots(settings_, *db_, clock_.now(), first[1]["id"]);
  ASSERT_FALSE(offered.empty());
  for (const auto& s : offered) {
    EXPECT_GE(s.start, clock_.now()) << local_iso(s.start);
    EXPECT_EQ(s.end - s.start, minutes(45));
    // a1 now covers Tuesday 18:00-19:30, so both grid times inside it are taken.
    EXPECT_NE(local_iso(s.start), "2026-10-06T18:00:00-04:00") << "a1 is there now";
    EXPECT_NE(local_iso(s.start), "2026-10-06T18:45:00-04:00") << "a1 is there now";
  }
  EXPECT_EQ(local_iso(offered.front().start), "2026-10-05T18:00:00-04:00") << "a1 left Monday free";
  for (const auto& s : offered) EXPECT_NE(local_iso(s.start), first[1]["start"]) << "where it already is";

  // Once a block is done it can no longer be moved.
  db_->mark_block_done(id, true);
  EXPECT_THROW(move_block(settings_, *db_, clock_.now(), id, "2026-10-07T18:00:00-04:00"), PlanError);
  try {
    free_slots(settings_, *db_, clock_.now(), "nothing");
    ADD_FAILURE() << "an unknown session has free times";
  } catch (const PlanError& e) {
    // An unknown block id is refused with 404, not 422.
    EXPECT_EQ(e.status(), 404);
  }
}

// ---- the calendar file ----

TEST(PlanCalendar, TextValues) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Backslash, semicolon and comma get a backslash in front. Each line break (CR LF, a lone CR, a
  // lone LF, U+2028, U+2029) becomes the two characters \n. Other controls, tab, DEL and U+0085
  // among them, are dropped, and invalid UTF-8 becomes U+FFFD.
  const Case cases[] = {
      {"the standard's example", "Study: Read ch. 3; notes, quiz", "Study: Read ch. 3\\; notes\\, quiz"},
      {"backslash", "a\\b", "a\\\\b"},
      {"CR LF", "one\r\ntwo", "one\\ntwo"},
      {"lone CR", "one\rtwo", "one\\ntwo"},
      {"lone LF", "one\ntwo", "one\\ntwo"},
      {"two breaks", "one\n\ntwo", "one\\n\\ntwo"},
      {"line separator", "one\u2028two", "one\\ntwo"},
      {"paragraph separator", "one\u2029two", "one\\ntwo"},
      {"other controls dropped", "a\tb\x01" "c\x7f" "d\u0085e", "abcde"},
      {"bad UTF-8 replaced", "a\xff" "b", "a\uFFFDb"},
      {"line injection", "x\r\nEND:VEVENT\r\nBEGIN:VEVENT", "x\\nEND:VEVENT\\nBEGIN:VEVENT"},
  };
  // Escaping line breaks keeps the injected END:VEVENT inside the text value instead of starting a
  // new line.
  for (const auto& c : cases) EXPECT_EQ(ics_text(c.in), c.out) << c.name;
}

// After folding, each physical line is at most 75 bytes. Each continuation begins with one space
// and never in the middle of a UTF-8 character, and removing every CR LF and the space after it
// gives back the original line.
TEST(PlanCalendar, LongLinesFoldOutsideCharacters) {
  struct Case {
    const char* name;
    std::string line;
  };
  const Case cases[] = {
      {"short", "SUMMARY:Study: essay"},
      {"exactly 75", std::string(75, 'x')},
      {"ascii", "SUMMARY:" + std::string(200, 'a')},
      {"two-byte letters", "SUMMARY:" + [] { std::string s; for (int i = 0; i < 90; ++i) s += "\u00e9"; return s; }()},
      {"four-byte signs", "SUMMARY:x" + [] { std::string s; for (int i = 0; i < 60; ++i) s += "\U0001F4DA"; return s; }()},
  };
  for (const auto& c : cases) {
    std::string folded = ics_fold(c.line);
    std::string unfolded;
    size_t pos = 0;
    // Splits the folded text at each CR LF and checks every piece before joining them again.
    while (true) {
      size_t br = folded.find("\r\n", pos);
      std::string piece = folded.substr(pos, br == std::string::npos ? std::string::npos : br - pos);
      EXPECT_LE(piece.size(), 75u) << c.name;
      if (pos > 0) {
        ASSERT_EQ(piece[0], ' ') << c.name;
        piece.erase(0, 1);
        ASSERT_FALSE(piece.empty()) << c.name;
        // Masking with 0xC0 keeps the top two bits, and 0x80 there marks a UTF-8 continuation
        // byte.
        EXPECT_NE(static_cast<unsigned char>(piece[0]) & 0xC0, 0x80) << c.name << ": cut inside a character";
      }
      unfolded += piece;
      if (br == std::string::npos) break;
      pos = br + 2;
    }
    EXPECT_EQ(unfolded, c.line) << c.name;
  }
}

TEST(PlanCalendar, TheWholeFile) {
  // made, 16:00 UTC on 5 October, becomes every event's DTSTAMP.
  const platform::TimePoint made = sys_days{year{2026} / 10 / 5} + hours{16};
  Json blocks = Json::parse(R"([
    {"id":"abc0123456","assignment_id":"demo:a1","title":"Read ch. 3; notes, quiz","course_name":"Biology",
     "start":"2026-10-05T18:00:00-04:00","end":"2026-10-05T19:30:00-04:00","minutes":90,"note":"Tonight","kind":"study"},
    {"id":"due-demo-a1","assignment_id":"demo:a1","title":"Read ch. 3; notes, quiz","course_name":"Biology",
     "start":"2026-10-08T23:59:00-04:00","end":"2026-10-09T00:14:00-04:00","minutes":0,"note":"DUE","kind":"due"}])");
  // Local -04:00 times are written in UTC, so 18:00 becomes 22:00Z and Thursday 23:59 becomes
  // Friday 03:59Z. The study description joins course and note with "Start by:". The due event
  // adds a display alarm three hours ahead.
  const std::string expected =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillmere//Study Plan//EN\r\nCALSCALE:GREGORIAN\r\n"
      "X-WR-CALNAME:Quillmere\r\n"
      "BEGIN:VEVENT\r\nUID:abc0123456@quillmere\r\nDTSTAMP:20261005T160000Z\r\nDTSTART:20261005T220000Z\r\n"
      "DTEND:20261005T233000Z\r\nSUMMARY:Study: Read ch. 3\\; notes\\, quiz\r\n"
      "DESCRIPTION:Biology\\nStart by: Tonight\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:due-demo-a1@quillmere\r\nDTSTAMP:20261005T160000Z\r\nDTSTART:20261009T035900Z\r\n"
      "DTEND:20261009T041400Z\r\nSUMMARY:DUE: Read ch. 3\\; notes\\, quiz\r\nDESCRIPTION:Biology\r\n"
      "BEGIN:VALARM\r\nTRIGGER:-PT3H\r\nACTION:DISPLAY\r\nDESCRIPTION:DUE: Read ch. 3\\; notes\\, quiz\r\n"
      "END:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  EXPECT_EQ(to_ics(blocks, made), expected);
}

// Lets unique_ptr free a parsed libical component through icalcomponent_free.
struct IcalDeleter {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};

// A title full of line breaks, a fake END/BEGIN pair, controls and long multibyte text goes
// through the planner and to_ics. libical then parses the file with no errors and finds the four
// stored events in stored order, with matching ids, times, summaries and descriptions.
TEST_F(PlanTest, ARealCalendarReaderReadsTheFileBack) {
  clock_.set(monday());
  const std::string evil = "Lab\r\nEND:VEVENT\rBEGIN:VEVENT\nSUMMARY:x\u2028y\u2029z\x01, \\; " +
                           [] { std::string s; for (int i = 0; i < 40; ++i) s += "\u00e9\U0001F4DA"; return s; }();
  add("a1", ny(2026, 10, 8, 23, 59), 100).title = evil;
  add("a2", ny(2026, 10, 7, 12, 0), 45).course_name = "Chem, honours; period 2";
  Json plan = build();
  const std::string text = to_ics(db_->blocks(), clock_.now());

  std::unique_ptr<icalcomponent, IcalDeleter> cal(icalparser_parse_string(text.c_str()));
  ASSERT_TRUE(cal) << text;
  EXPECT_EQ(icalcomponent_count_errors(cal.get()), 0) << text;
  // What the title means once escaped: every break a newline, other controls gone.
  const std::string meant = "Lab\nEND:VEVENT\nBEGIN:VEVENT\nSUMMARY:x\ny\nz, \\; " + evil.substr(evil.size() - 40 * 6);

  Json stored = db_->blocks();
  size_t n = 0;
  for (icalcomponent* ev = icalcomponent_get_first_component(cal.get(), ICAL_VEVENT_COMPONENT); ev;
       ev = icalcomponent_get_next_component(cal.get(), ICAL_VEVENT_COMPONENT), ++n) {
    ASSERT_LT(n, stored.size());
    const Json& b = stored[n];
    EXPECT_EQ(std::string(icalcomponent_get_uid(ev)), b["id"].get<std::string>() + "@quillmere");
    // Both sides are compared as time_t, so offsets and UTC form cannot make equal times differ.
    EXPECT_EQ(icaltime_as_timet(icalcomponent_get_dtstart(ev)),
              system_clock::to_time_t(*parse_iso(b["start"].get<std::string>())));
    EXPECT_EQ(icaltime_as_timet(icalcomponent_get_dtend(ev)),
              system_clock::to_time_t(*parse_iso(b["end"].get<std::string>())));
    const std::string prefix = b["kind"] == "due" ? "DUE: " : "Study: ";
    const std::string title = b["assignment_id"] == "demo:a1" ? meant : b["title"].get<std::string>();
    EXPECT_EQ(std::string(icalcomponent_get_summary(ev)), prefix + title);
    // rfind at position 0 returning 0 means the description starts with the course name.
    EXPECT_EQ(std::string(icalcomponent_get_description(ev)).rfind(b["course_name"].get<std::string>(), 0), 0u);
  }
  EXPECT_EQ(n, stored.size()) << "no title added an event of its own";
  // Two open assignments, each with one study block and one due marker.
  EXPECT_EQ(n, 4u);
}

}  // namespace
}  // namespace quillmere::plan
