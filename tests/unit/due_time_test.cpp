// Due times in the one stored form, whatever zone the school wrote them in.
#include "quillmere/sources/due_time.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace quillmere::sources {
namespace {

// Text with a Z or an offset fixes the instant. Otherwise the school's zone is used, and when that
// is empty or unknown, the machine's zone, with the rules for that date. Example: 23:59 on 2 Nov
// in Chicago is UTC-6 after the change, so it becomes 05:59Z on 3 Nov.
TEST(DueTime, EveryFormBecomesUtc) {
  // An empty school_zone means none was given; want nullopt means the text counts as undated.
  struct Case {
    const char* name;
    const char* text;
    const char* school_zone;
    const char* machine_zone;
    std::optional<std::string> want;
  };
  // The repeated hour 01:30 on 1 Nov happens twice; taking the earlier offset, -5, gives 06:30Z.
  // The skipped hour 02:30 on 8 Mar never exists locally; the offset before the change, -6, gives
  // 08:30Z. A date alone is treated as 23:59 local time.
  const Case cases[] = {
      {"UTC as sent", "2026-09-18T23:59:00Z", "", "America/New_York", "2026-09-18T23:59:00Z"},
      {"a fraction is dropped", "2026-09-18T23:59:00.123Z", "", "America/New_York", "2026-09-18T23:59:00Z"},
      {"a long fraction is not rounded up", "2026-09-18T23:59:59.999999Z", "", "UTC", "2026-09-18T23:59:59Z"},
      {"an offset with a colon", "2026-09-19T01:59:00+02:00", "America/Chicago", "UTC", "2026-09-18T23:59:00Z"},
      {"an offset without a colon", "2026-09-18T18:59:00-0500", "", "UTC", "2026-09-18T23:59:00Z"},
      {"a half-hour offset with a fraction", "2026-09-19T05:29:00.5+05:30", "", "UTC", "2026-09-18T23:59:00Z"},
      {"hours only, no seconds", "2026-09-18T23:59+00", "", "UTC", "2026-09-18T23:59:00Z"},
      {"a written zone wins over the school's", "2026-11-02T23:59:00Z", "America/Chicago", "UTC",
       "2026-11-02T23:59:00Z"},
      // Wall times in the school's zone, on both sides of the clock change of 1 Nov 2026.
      {"Chicago before the change", "2026-10-31T23:59:00", "America/Chicago", "UTC", "2026-11-01T04:59:00Z"},
      {"Chicago after the change", "2026-11-02T23:59:00", "America/Chicago", "UTC", "2026-11-03T05:59:00Z"},
      {"Chicago with a blank for T", "2026-11-02 23:59:00", "America/Chicago", "UTC", "2026-11-03T05:59:00Z"},
      {"the repeated hour takes the offset before the change", "2026-11-01T01:30:00", "America/Chicago", "UTC",
       "2026-11-01T06:30:00Z"},
      {"the skipped hour takes the offset before the change", "2026-03-08T02:30:00", "America/Chicago", "UTC",
       "2026-03-08T08:30:00Z"},
      {"a date alone is due at the end of the day", "2026-11-02", "America/Chicago", "UTC", "2026-11-03T05:59:00Z"},
      {"the school's zone, not the machine's", "2026-11-02T23:59:00", "America/Chicago", "Asia/Tokyo",
       "2026-11-03T05:59:00Z"},
      // No zone from the school: the machine's rules for that date, not today's offset.
      {"machine zone before the change", "2026-10-31T23:59:00", "", "America/Chicago", "2026-11-01T04:59:00Z"},
      {"machine zone after the change", "2026-11-02T23:59:00", "", "America/Chicago", "2026-11-03T05:59:00Z"},
      {"machine zone, repeated hour", "2026-11-01T01:30:00", "", "America/Chicago", "2026-11-01T06:30:00Z"},
      {"machine zone, skipped hour", "2026-03-08T02:30:00", "", "America/Chicago", "2026-03-08T08:30:00Z"},
      {"an unknown school zone falls back to the machine's", "2026-11-02T23:59:00", "Mars/Olympus",
       "America/Chicago", "2026-11-03T05:59:00Z"},
      {"a machine east of UTC", "2026-07-01T09:00:00", "", "Asia/Tokyo", "2026-07-01T00:00:00Z"},
      // Unreadable means undated.
      {"empty", "", "", "UTC", std::nullopt},
      {"words", "next tuesday", "", "UTC", std::nullopt},
      {"no such day", "2026-02-30T10:00:00Z", "", "UTC", std::nullopt},
      {"hour 25", "2026-09-18T25:00:00", "", "UTC", std::nullopt},
      {"a one-digit offset", "2026-09-18T10:00:00+2", "", "UTC", std::nullopt},
      {"an hour without minutes", "2026-09-18T10", "", "UTC", std::nullopt},
      {"text after the time", "2026-09-18T10:00:00 soon", "", "UTC", std::nullopt},
      {"slashes", "2026/09/18", "", "UTC", std::nullopt},
      {"a point without digits", "2026-09-18T10:00:00.Z", "", "UTC", std::nullopt},
  };
  // Created inside the loop so that each case runs under its own machine zone.
  for (const auto& c : cases) {
    testing::ScopedTimeZone machine(c.machine_zone);
    // The string_view argument picks the text overload rather than the Json one tested below.
    EXPECT_EQ(to_utc_due(std::string_view(c.text), c.school_zone), c.want) << c.name;
  }
}

// Only a JSON string is read. Null, a number even if it looks like epoch seconds, a flag or an
// object all give nullopt.
TEST(DueTime, OnlyTextIsADueTime) {
  for (const Json& v : {Json(nullptr), Json(1789000000), Json(true), Json::object()})
    EXPECT_EQ(to_utc_due(v), std::nullopt) << v.dump();
  EXPECT_EQ(to_utc_due(Json("2026-09-18T23:59:00Z")), "2026-09-18T23:59:00Z");
}

}  // namespace
}  // namespace quillmere::sources
