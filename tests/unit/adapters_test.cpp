/*
 * Exercises the shared source layer: the file-name ranking helper, the registry that describes and
 * builds adapters from a JSON config keyed by "type", and the demo adapter's sample assignments,
 * attachment and gradebooks. The registry tests tie adapter descriptions to settings by requiring
 * every secret field to appear in the settings' mask set. The demo tests pin the clock through
 * scoped guards, and the window test also pins the time zone. This makes the due times the demo
 * derives from the current moment land on fixed UTC instants.
 */
#include <gtest/gtest.h>

#include "quillmere/sources/adapter.h"
#include "quillmere/sources/demo/demo.h"
#include "quillmere/settings/settings.h"
#include "tests/support/test_support.h"

#include <set>

namespace quillmere::sources {
using quillmere::base::AdapterError;
using quillmere::base::Json;
using quillmere::model::Assignment;
using quillmere::sources::detail::_rank;
using quillmere::sources::demo::demo_reading;
namespace {

// Each row gives a file name, the assignment hint it is matched against, and the rank _rank must
// return. In these rows a matching chapter, quiz or week number gives 0, and a conflicting number
// gives 5. Two shared words give 2, one gives 3, and nothing shared gives 4.
TEST(RankTest, Table) {
  struct Case {
    const char* name;
    const char* hint;
    int rank;
  } cases[] = {
      {"Chapter 5 - Inventory.pdf", "Ch. 5 Homework", 0},
      {"Chapter 6 - Capacity.pdf", "Ch. 5 Homework", 5},
      {"Quiz 2 review.pdf", "Quiz # 2", 0},
      {"week 03 slides.pdf", "Week 3 reading", 0},
      {"Unit 105 notes.pdf", "Unit 105 test", 2},  // three digits are no unit; "unit", "105" shared
      {"Supply chain bullwhip notes.pdf", "Bullwhip supply reading", 2},
      {"Bullwhip notes.pdf", "Bullwhip reading", 3},
      {"Syllabus.pdf", "Beer game reflection", 4},
      {"The final homework.pdf", "Final homework for the class", 4},  // stop words only
      {"Lecture 4.pdf", "Essay about chapter 4", 0},
  };
  // Streaming both strings names the failing row, since EXPECT_EQ keeps looping after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(_rank(c.name, c.hint), c.rank) << c.name << " vs " << c.hint;
}

TEST(RegistryTest, DescribesEveryTypeInOrder) {
  Json types = describe_types();
  std::vector<std::string> order;
  for (const auto& t : types) order.push_back(t["type"]);
  EXPECT_EQ(order, (std::vector<std::string>{"canvas", "schoology", "google_classroom", "ics", "blackboard",
                                             "blackbaud", "brightspace", "demo"}));
  // The demo type is listed last and takes no settings fields.
  EXPECT_TRUE(types.back()["fields"].empty());
  // Every secret field is one the settings mask.
  for (const auto& t : types) {
    for (const auto& f : t["fields"]) {
      if (!f["secret"].get<bool>()) continue;
      // count returns 0 for a secret key missing from the mask set, and the field's JSON is
      // printed to identify it.
      EXPECT_TRUE(settings::SECRET_SOURCE_FIELDS().count(f["key"].get<std::string>())) << f.dump();
    }
  }
}

TEST(RegistryTest, MakesAdaptersOrSaysWhy) {
  auto demo = make_adapter(Json{{"type", "demo"}});
  // qualify turns a native id into the app-wide id by prefixing the type and a colon.
  EXPECT_EQ(demo->qualify("a1"), "demo:a1");
  EXPECT_EQ(demo->name(), "Demo classes (sample data)");
  EXPECT_EQ(make_adapter(Json{{"type", "demo"}, {"name", "Mine"}})->name(), "Mine");
  try {
    make_adapter(Json{{"type", "moodle"}});
    // FAIL returns from the test, so it is reached only if make_adapter returned instead of
    // throwing.
    FAIL() << "no error";
  } catch (const AdapterError& e) {
    EXPECT_STREQ(e.what(), "Unknown source type: moodle");
  }
  auto canvas = make_adapter(Json{{"type", "canvas"}});
  // Without base_url or token a Canvas adapter still constructs. test() reports the missing
  // sign-in as a (false, message) pair, while courses() throws.
  EXPECT_EQ(canvas->test(), std::make_pair(false, std::string("Not connected yet - click 'Sign in to Canvas' (or paste a token).")));
  EXPECT_THROW(canvas->courses(), AdapterError);
  auto schoology = make_adapter(Json{{"type", "schoology"}});
  // Schoology is registered and constructible, but its test() throws AdapterError instead of
  // answering.
  EXPECT_THROW(schoology->test(), AdapterError) << "a kind not built yet says so";
}

// Wednesday 14 January 2026, noon in New York (the tests' time zone).
const auto NOON = std::chrono::sys_days{std::chrono::year{2026} / 1 / 14} + std::chrono::hours(17);

TEST(DemoTest, WindowOfThreeDaysAtNoonHoldsTheFirstTwo) {
  // The demo's due times are local wall times, so the zone decides which UTC instants they land
  // on.
  testing::ScopedTimeZone zone("America/New_York");
  platform::ScopedClock clock(NOON);
  auto demo = make_adapter(Json{{"type", "demo"}});
  auto in = [&](int days) {
    std::vector<std::string> ids;
    for (const auto& a : demo->assignments(NOON - std::chrono::hours(24), NOON + std::chrono::hours(24) * days))
      ids.push_back(a.id);
    return ids;
  };
  // The window runs from a day before NOON to three days after it, so only the two earliest items
  // fall in it; a seven-day window holds six.
  EXPECT_EQ(in(3), (std::vector<std::string>{"demo:a1", "demo:a2"}));
  EXPECT_EQ(in(7).size(), 6u);
  auto all = demo->assignments(NOON, NOON + std::chrono::hours(24 * 7));
  // NOON is 12:00 EST on 14 January; tomorrow at 23:59 EST is 04:59 UTC on the 16th, five hours
  // ahead.
  EXPECT_EQ(all[0].due_at, "2026-01-16T04:59:00Z");  // tomorrow 23:59 local
  // 17:00 EST on the 16th plus five hours gives 22:00 UTC the same day.
  EXPECT_EQ(all[1].due_at, "2026-01-16T22:00:00Z");  // in two days at 17:00 local
}

TEST(DemoTest, ReadingAndGradebooks) {
  platform::ScopedClock clock(NOON);
  auto demo = make_adapter(Json{{"type", "demo"}});
  auto work = demo->assignments(NOON - std::chrono::hours(48), NOON + std::chrono::hours(24 * 8));
  const Assignment* a4 = nullptr;
  for (const auto& a : work)
    if (a.id == "demo:a4") a4 = &a;
  ASSERT_NE(a4, nullptr);
  ASSERT_EQ(a4->attachments.size(), 1u);
  // The listed size is the reading's byte length; the cast is needed because the field's type
  // differs from size_t.
  EXPECT_EQ(static_cast<size_t>(a4->attachments[0].size), demo_reading().size());
  EXPECT_EQ(a4->rubric.size(), 4u);
  // Criterion 1 is stored without a description key at all, not with an empty one.
  EXPECT_FALSE(a4->rubric[1].contains("description"));
  auto file = demo->fetch_attachment(a4->attachments[0]);
  EXPECT_EQ(file.bytes, demo_reading());
  EXPECT_EQ(file.content_type, "text/plain");
  for (unsigned char c : demo_reading()) ASSERT_LT(c, 128) << "the reading is ASCII";
  auto books = demo->grades();
  // grades() returns an optional; the demo provides gradebooks, so it must be engaged.
  ASSERT_TRUE(books.has_value());
  ASSERT_EQ(books->size(), 3u);
  // Book 0's second group drops its lowest item, book 1 is unweighted, and book 2's first group
  // marks its third item missing.
  EXPECT_EQ((*books)[0]["groups"][1]["drop_lowest"], 1);
  EXPECT_EQ((*books)[1]["weighted"], false);
  EXPECT_EQ((*books)[2]["groups"][0]["items"][2]["missing"], true);
}

}  // namespace
}  // namespace quillmere::sources
