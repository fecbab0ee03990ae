/*
 * Checks that parse_utc_time accepts only a full date and time ending in Z or a numeric offset,
 * converts it to UTC, and returns nullopt for anything else. Also checks test_now_clock: an ISO
 * string gives a fixed moment, while a file path is read again on each now() call and keeps the
 * last good value.
 */
#include "quillmere/platform/clock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace quillmere::platform {
namespace {
using namespace std::chrono;

// sys_days gives midnight of the date, and the hour, minute and second fields are added on top of
// it.
TimePoint at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

TEST(ClockTest, UtcTimesAreRead) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<TimePoint> want;
  } cases[] = {
      {"Z", "2026-10-05T16:00:00Z", at(2026, 10, 5, 16)},
      {"fraction", "2026-10-05T16:00:00.25Z", at(2026, 10, 5, 16) + milliseconds{250}},
      {"offset behind UTC", "2026-10-05T12:00:00-04:00", at(2026, 10, 5, 16)},
      {"offset ahead of UTC", "2026-10-06T01:30:00+09:30", at(2026, 10, 5, 16)},
      {"no zone", "2026-10-05T16:00:00", std::nullopt},
      {"date alone", "2026-10-05", std::nullopt},
      {"no such day", "2026-02-30T16:00:00Z", std::nullopt},
      {"hour 24", "2026-10-05T24:00:00Z", std::nullopt},
      {"trailing text", "2026-10-05T16:00:00Zmore", std::nullopt},
      {"empty fraction", "2026-10-05T16:00:00.Z", std::nullopt},
      {"a path", "/tmp/now.txt", std::nullopt},
      {"empty", "", std::nullopt},
  };
  // Offsets are subtracted to reach UTC, so 01:30+09:30 on the 6th gives 16:00 on the 5th.
  for (const auto& c : cases) EXPECT_EQ(parse_utc_time(c.text), c.want) << c.name;
}

TEST(ClockTest, AnIsoValueHoldsStill) {
  auto clock = test_now_clock("2026-10-05T16:00:00Z");
  EXPECT_EQ(clock->now(), at(2026, 10, 5, 16));
  // The second call must match the first, so the clock does not advance.
  EXPECT_EQ(clock->now(), at(2026, 10, 5, 16));
}

TEST(ClockTest, AFileIsReadAgainOnEveryCall) {
  testing::TempDir dir;
  const auto file = dir.path() / "now";
  auto write = [&](const std::string& text) { std::ofstream(file, std::ios::trunc) << text; };
  write("2026-10-05T16:00:00Z\n");
  auto clock = test_now_clock(file.string());
  EXPECT_EQ(clock->now(), at(2026, 10, 5, 16));
  write("2026-11-05T09:30:00Z");
  EXPECT_EQ(clock->now(), at(2026, 11, 5, 9, 30));
  // Caught half written, or gone: the moment stays where it was.
  write("2026-11-");
  EXPECT_EQ(clock->now(), at(2026, 11, 5, 9, 30));
  std::filesystem::remove(file);
  EXPECT_EQ(clock->now(), at(2026, 11, 5, 9, 30));
  write("2027-01-01T00:00:00+01:00\r\n");
  // A trailing CRLF is accepted, and 00:00+01:00 on 1 January gives 23:00 UTC on 31 December.
  EXPECT_EQ(clock->now(), at(2026, 12, 31, 23));
}

}  // namespace
}  // namespace quillmere::platform
