// Reading calendar feeds and inferring each event's class from its title.
#include "quillmere/sources/ics/ics_feed.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "quillmere/model/records.h"
#include "tests/support/local_http_server.h"
#include "tests/support/test_support.h"

namespace quillmere::sources::ics {
using quillmere::base::AdapterError;
using quillmere::base::Json;
using quillmere::model::format_iso;
using quillmere::model::parse_iso;
using quillmere::sources::ics::detail::_slug;
namespace {


// Builds one VEVENT whose extra lines default to a UTC start, so a case that gives only a summary
// still gets a dated event.
std::string vevent(const std::string& summary, const std::string& extra = "DTSTART:20260918T120000Z\n") {
  return "BEGIN:VEVENT\nSUMMARY:" + summary + "\n" + extra + "END:VEVENT\n";
}

// Wraps events in a calendar with bare \n line ends.
std::string calendar(const std::string& body) { return "BEGIN:VCALENDAR\nVERSION:2.0\n" + body + "END:VCALENDAR\n"; }

// Dereferences parse_iso's result; every caller passes a well-formed ISO string.
platform::TimePoint utc(const char* iso) { return *parse_iso(iso); }

// infer_courses pairs each event, in order, with a class and title. A bracket tail works on a
// single event, while prefix and dash layouts are learnt from titles that repeat them. A known
// label matches in any case. Tails such as is due, opens and closes are dropped unless nothing
// would remain, and an empty summary becomes Untitled under the label.
TEST(IcsInference, ClassAndTitleFromTheWayTitlesAreWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> summaries;
    std::string label;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const Case cases[] = {
      {"bracket tail on a lone event", {"Essay 1 [BIO 101]"}, "Feed", {{"BIO 101", "Essay 1"}}},
      {"prefix layout learnt by repetition",
       {"Chem: Lab 3", "Chem: Quiz 2", "History: Essay"},
       "Feed",
       {{"Chem", "Lab 3"}, {"Chem", "Quiz 2"}, {"History", "Essay"}}},
      {"right-hand dash layout",
       {"Essay 2 - ENG 201", "Reading - ENG 201", "Lab - Physics"},
       "Feed",
       {{"ENG 201", "Essay 2"}, {"ENG 201", "Reading"}, {"Physics", "Lab"}}},
      {"known label split ignores case",
       {"algebra ii: Worksheet 5", "Algebra II:"},
       "Algebra II",
       {{"Algebra II", "Worksheet 5"}, {"Algebra II", "Algebra II:"}}},
      {"is due tail falls to the label", {"Quiz 4 is due"}, "Physics", {{"Physics", "Quiz 4"}}},
      {"a lone due keeps its title", {"due"}, "Physics", {{"Physics", "due"}}},
      {"status tails go in indexed titles too",
       {"Bio: Lab opens", "Bio: Quiz closes"},
       "Feed",
       {{"Bio", "Lab"}, {"Bio", "Quiz"}}},
      {"an empty summary", {""}, "Feed", {{"Feed", "Untitled"}}},
  };
  for (const auto& c : cases) {
    std::string body;
    for (const auto& s : c.summaries) body += vevent(s);
    // The label is the class for titles that show none, as in the is due and empty cases.
    auto got = infer_courses(parse_ics(calendar(body)), c.label);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// The input mixes CRLF and LF, folded lines, escapes and an event never closed. The unclosed event
// is dropped, so the VEVENT and the VTODO make two. Unfolding removes the line break and one
// leading space, joining chap and ter.
TEST(IcsParse, FoldingEscapesAndDescriptions) {
  auto events = parse_ics(
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:A\\, B\\; C\\nD\r\nDESCRIPTION:Read chap\r\n ter 5\r\n"
      "LOCATION:\\\\neq \\x\r\n"
      "X-ALT-DESC;FMTTYPE=text/html:<b>ignored</b>\r\nEND:VEVENT\r\n"
      "BEGIN:VTODO\nX-ALT-DESC:<p>first</p>\nDESCRIPTION:second\nEND:VTODO\n"
      "BEGIN:VEVENT\nSUMMARY:never closed\n");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].summary, "A, B; C\nD");
  EXPECT_EQ(events[0].description, "Read chapter 5");
  EXPECT_EQ(events[0].location, "\\neq \\x") << "an escaped backslash before n is no line break; unknown escapes stay";
  EXPECT_EQ(events[1].description, "second") << "a DESCRIPTION after X-ALT-DESC replaces it";
  EXPECT_FALSE(events[1].due) << "no date at all";
}

// Inside quotes, colons, semicolons and commas do not end the name or a parameter. Quotes are
// stripped, list items are joined by commas, and names are uppercased. An unclosed quote or a
// missing colon means the line is no property, so the event has no description.
TEST(IcsParse, QuotedParameterValues) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> description;
    std::map<std::string, std::string> params;
  };
  const Case cases[] = {
      {"colon inside a quoted value", "DESCRIPTION;ALTREP=\"http://x/y\":Text", "Text", {{"ALTREP", "http://x/y"}}},
      {"semicolon and colon inside quotes", "DESCRIPTION;ALTREP=\"cid:a;b\";LANGUAGE=en:Read: ch. 5", "Read: ch. 5",
       {{"ALTREP", "cid:a;b"}, {"LANGUAGE", "en"}}},
      {"value list with quotes", "DESCRIPTION;X-A=\"p:1\",plain,\"q;2\":T", "T", {{"X-A", "p:1,plain,q;2"}}},
      {"plain parameter", "description;language=en:hi", "hi", {{"LANGUAGE", "en"}}},
      {"parameter without value", "DESCRIPTION;X-FLAG:hi", "hi", {{"X-FLAG", ""}}},
      {"unclosed quote is no property", "DESCRIPTION;ALTREP=\"http://x:Text", std::nullopt, {}},
      {"no colon is no property", "DESCRIPTION;LANGUAGE=en", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto events = parse_ics("BEGIN:VEVENT\n" + c.line + "\nEND:VEVENT\n");
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].description, c.description) << c.name;
    // Checked only where a description is expected, since the failing lines give no property.
    auto property = _split_property(c.line);
    if (c.description) {
      ASSERT_TRUE(property) << c.name;
      EXPECT_EQ(property->name, "DESCRIPTION") << c.name;
      EXPECT_EQ(property->params, c.params) << c.name;
    }
  }
}

// Pulls http and https links from plain text or HTML, decoding entities and stopping at quotes and
// angle brackets. Each link is kept once, and non-web hrefs and attributes that merely end in href
// are left out. In HTML, href values come before links written as text, and a trailing dot in
// plain text is kept.
TEST(IcsParse, DescriptionLinks) {
  struct Case {
    const char* name;
    std::string description;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"plain text", "See https://a.example/x and http://b.example.", {"https://a.example/x", "http://b.example."}},
      {"plain text ends at quotes", "go \"https://a.example/q\" or 'https://b.example/r'",
       {"https://a.example/q", "https://b.example/r"}},
      {"written links in html end at angle brackets", "<p>See &lt;https://b.example/r&gt;.</p>",
       {"https://b.example/r"}},
      {"html takes href values", "<p><a href=\"https://x/a?b=1&amp;c=2\">Link</a> <a HREF='http://y/b'>y</a></p>",
       {"https://x/a?b=1&c=2", "http://y/b"}},
      {"html keeps links written as text", "<p>Also https://z/c</p><a href=https://x/u>u</a>",
       {"https://x/u", "https://z/c"}},
      {"link text repeating the href counts once", "<a href=\"https://x/a\">https://x/a</a>", {"https://x/a"}},
      {"non-web href is left out", "<a href=\"mailto:t@x\">mail</a><a data-href=\"https://n/\">n</a>", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(description_links(c.description, 10), c.links) << c.name;
  // The second argument caps the count: three links, limit 2, gives 2.
  EXPECT_EQ(description_links("http://1 http://2 http://3", 2).size(), 2u) << "the limit holds";
}

// A bare date becomes 23:59 local with no UTC instant. A Z time or a known TZID gives an offset
// and a UTC instant, while an unknown TZID falls back to floating local time. Bad digits, month 13
// or hour 25 leave due empty but keep the event.
TEST(IcsParse, DateForms) {
  struct Case {
    const char* name;
    std::string line;
    std::string local_start;  // expected wall-clock form, prefix of iso()
    std::optional<std::string> utc;
  };
  const Case cases[] = {
      {"DATE value", "DUE;VALUE=DATE:20260918", "2026-09-18T23:59:00", std::nullopt},
      {"eight digits", "DTSTART:20260918", "2026-09-18T23:59:00", std::nullopt},
      {"UTC", "DTSTART:20260918T090000Z", "2026-09-18T09:00:00+00:00", "2026-09-18T09:00:00Z"},
      {"zone", "DTSTART;TZID=Europe/Paris:20260918T090000", "2026-09-18T09:00:00+02:00", "2026-09-18T07:00:00Z"},
      {"quoted zone", "DTSTART;TZID=\"America/New_York\":20260105T090000", "2026-01-05T09:00:00-05:00",
       "2026-01-05T14:00:00Z"},
      {"unknown zone is local", "DTSTART;TZID=Mars/Olympus:20260918T090000", "2026-09-18T09:00:00", std::nullopt},
      {"no zone is local", "DTSTART:20260918T090000", "2026-09-18T09:00:00", std::nullopt},
  };
  for (const auto& c : cases) {
    auto events = parse_ics("BEGIN:VEVENT\n" + c.line + "\nEND:VEVENT\n");
    ASSERT_EQ(events.size(), 1u) << c.name;
    ASSERT_TRUE(events[0].due) << c.name;
    // Only the prefix is compared because floating times print without an offset.
    EXPECT_EQ(events[0].due->iso().substr(0, c.local_start.size()), c.local_start) << c.name;
    if (c.utc) {
      EXPECT_EQ(format_iso(events[0].due->when), *c.utc) << c.name;
    }
  }
  for (const char* bad : {"DTSTART:2026091", "DTSTART:20261318T090000Z", "DTSTART:20260918T250000", "DTSTART:x"}) {
    auto events = parse_ics(std::string("BEGIN:VEVENT\n") + bad + "\nEND:VEVENT\n");
    ASSERT_EQ(events.size(), 1u) << bad;
    EXPECT_FALSE(events[0].due) << bad;
  }
}

// Worked: 23:59 on 31 Oct in Chicago is UTC-5, giving 04:59Z, while 2 Nov is UTC-6, giving 05:59Z.
// X-WR-TIMEZONE in the calendar head sets the zone for untagged times, a TZID overrides it, and an
// unknown zone falls back to the machine's.
TEST(IcsParse, TimesWithoutAZoneFollowTheRulesOfTheirDate) {
  // The machine is in Chicago; its clock change is on 1 Nov 2026. Each time
  // takes the offset of its own date, whatever the offset is today.
  testing::ScopedTimeZone machine("America/Chicago");
  struct Case {
    const char* name;
    std::string calendar_head;  // lines before the event
    std::string line;
    const char* utc;
  };
  const Case cases[] = {
      {"floating, before the change", "", "DTSTART:20261031T235900", "2026-11-01T04:59:00Z"},
      {"floating, after the change", "", "DTSTART:20261102T235900", "2026-11-03T05:59:00Z"},
      {"a date, after the change", "", "DUE;VALUE=DATE:20261102", "2026-11-03T05:59:00Z"},
      {"the calendar's own zone", "X-WR-TIMEZONE:Europe/Paris\n", "DTSTART:20261102T090000", "2026-11-02T08:00:00Z"},
      {"a TZID wins over the calendar's zone", "X-WR-TIMEZONE:Europe/Paris\n",
       "DTSTART;TZID=America/New_York:20261102T090000", "2026-11-02T14:00:00Z"},
      {"an unknown calendar zone is the machine's", "X-WR-TIMEZONE:Mars/Olympus\n", "DTSTART:20261102T090000",
       "2026-11-02T15:00:00Z"},
  };
  for (const auto& c : cases) {
    auto events = parse_ics("BEGIN:VCALENDAR\n" + c.calendar_head + "BEGIN:VEVENT\n" + c.line +
                            "\nEND:VEVENT\nEND:VCALENDAR\n");
    ASSERT_EQ(events.size(), 1u) << c.name;
    ASSERT_TRUE(events[0].due) << c.name;
    EXPECT_EQ(format_iso(events[0].due->when), c.utc) << c.name;
  }
}

// Lowercases, turns each run of other characters into one dash, trims both ends and cuts to 60
// characters, so 80 a's give 60.
TEST(IcsSlug, Slugs) {
  EXPECT_EQ(_slug("Bio-101"), "bio-101");
  EXPECT_EQ(_slug("  BIO 101!! "), "bio-101");
  EXPECT_EQ(_slug(std::string(80, 'a')).size(), 60u);
}

class IcsFeedTest : public ::testing::Test {
 protected:
  // /feed.ics serves whatever set_feed last stored, and /missing.ics always answers 404.
  void SetUp() override {
    server_.server().Get("/feed.ics", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.set_content(feed_, "text/calendar");
    });
    server_.server().Get("/missing.ics", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server_.start();
  }
  std::unique_ptr<Adapter> adapter(Json entry) {
    // Forces the ics type so make_adapter builds this adapter; cases give only url or ics_text.
    entry["type"] = "ics";
    return make_adapter(entry);
  }
  // The server's handler reads the feed on its own thread.
  void set_feed(std::string text) {
    std::lock_guard lock(mu_);
    feed_ = std::move(text);
  }
  std::mutex mu_;
  std::string feed_;
  // Last, so it stops serving before what its handler reads goes.
  testing::LocalHttpServer server_;
};

// courses gives one entry per event in feed order. Its id comes from the slug, so Bio-101 and BIO
// 101 share ics:bio-101 while name keeps each spelling. Descriptions give links, keep the HTML,
// and collapse runs of spaces in the text.
TEST_F(IcsFeedTest, LiveFeedGivesClassesAndWork) {
  set_feed(calendar(vevent("Essay 1 [BIO 101]", "UID:e1\nDTSTART:20260918T120000Z\nURL:https://lms/e1\n"
                                                 "DESCRIPTION:See https://a.example/x and <b>http://b.example</b>\n") +
                     vevent("Lab [Bio-101]", "DTSTART:20260920T120000Z\nDESCRIPTION:plain  text\n") +
                     vevent("Late [Chem]", "DTSTART:20261001T000000Z\n")));
  auto a = adapter({{"url", server_.url("/feed.ics")}});
  auto courses = a->courses();
  ASSERT_EQ(courses.size(), 3u);
  EXPECT_EQ(courses[0].id, "ics:bio-101");
  EXPECT_EQ(courses[1].id, "ics:bio-101") << "names differing in punctuation share an id";
  EXPECT_EQ(courses[1].name, "Bio-101");

  // Both events at the window's ends are included; the October one is not.
  auto work = a->assignments(utc("2026-09-18T12:00:00Z"), utc("2026-09-20T12:00:00Z"));
  ASSERT_EQ(work.size(), 2u) << "both ends of the window are included";
  EXPECT_EQ(work[0].id, "ics:e1");
  EXPECT_EQ(work[0].title, "Essay 1");
  EXPECT_EQ(work[0].due_at, "2026-09-18T12:00:00Z");
  EXPECT_EQ(work[0].url, "https://lms/e1");
  EXPECT_EQ(work[0].links, (std::vector<std::string>{"https://a.example/x", "http://b.example"}));
  EXPECT_FALSE(work[0].description_html.empty());
  EXPECT_EQ(work[1].description_text, "plain text");
  // With no UID, the id joins the title's slug, lab, and the event's start, so the same feed read
  // again gives the same id.
  EXPECT_EQ(work[1].id, "ics:lab2026-09-20T12:00:00+00:00");
  EXPECT_EQ(a->assignments(utc("2026-09-18T12:00:00Z"), utc("2026-09-20T12:00:00Z"))[1].id, work[1].id)
      << "an event without UID keeps its id across reads";

  EXPECT_EQ(a->test(), std::make_pair(true, std::string("Feed OK - 3 events found.")));
}

// test() reports rather than throws. An entry with neither url nor ics_text asks for one, and a
// body that is no calendar still passes with zero events. An error status fails, as does a webcal
// URL fetched over https from this plain HTTP server. A stored ics_text is counted without a
// fetch.
TEST_F(IcsFeedTest, TestMessages) {
  set_feed("<html>not a calendar</html>");
  struct Case {
    const char* name;
    Json entry;
    bool ok;
    std::string message_start;
  };
  const Case cases[] = {
      {"nothing to read", Json::object(), false, "Paste the calendar feed URL."},
      {"not a calendar", {{"url", server_.url("/feed.ics")}}, true, "Feed OK - 0 events found."},
      {"error status", {{"url", server_.url("/missing.ics")}}, false, "Could not read feed: "},
      {"webcal goes over https", {{"url", "webcal://127.0.0.1:" + std::to_string(server_.port()) + "/feed.ics"}},
       false, "Could not read feed: "},
      {"stored copy", {{"ics_text", calendar(vevent("A"))}}, true, "1 events, from the file you imported."},
  };
  for (const auto& c : cases) {
    auto [ok, message] = adapter(c.entry)->test();
    EXPECT_EQ(ok, c.ok) << c.name << ": " << message;
    EXPECT_EQ(message.substr(0, c.message_start.size()), c.message_start) << c.name;
  }
  // Unlike test(), courses() throws AdapterError when the feed answers 404.
  EXPECT_THROW(adapter({{"url", server_.url("/missing.ics")}})->courses(), AdapterError);
}

}  // namespace
}  // namespace quillmere::sources::ics
