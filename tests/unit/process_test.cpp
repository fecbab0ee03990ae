// Week processing against a calendar feed, the fake AI engine and the fake cloud.
#include "quillmere/sync/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "quillmere/ai/llm.h"
#include "quillmere/content/content.h"
#include "quillmere/platform/clock.h"
#include "quillmere/settings/settings.h"
#include "quillmere/study/study.h"
#include "quillmere/sync/sync.h"
#include "tests/fakes/fake_ai.h"
#include "tests/fakes/fake_canvas.h"
#include "tests/support/fake_adapter.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using quillmere::model::Assignment;
using quillmere::store::DB;
using quillmere::sync::Job;
using quillmere::sync::process_week;
using testing::FakeAiServer;
using testing::FakeReply;
namespace {

// Monday 7 September 2026, noon UTC.
const platform::TimePoint NOW = std::chrono::sys_days{std::chrono::September / 7 / 2026} + std::chrono::hours(12);

// One calendar event. uid becomes the stored assignment id as "ics:" plus uid, and due is a UTC
// basic-format timestamp.
struct Event {
  std::string uid;
  std::string title;
  std::string due;  // "20260908T150000Z"
};

// Builds a minimal iCalendar body with CRLF line endings and a calendar name, one VEVENT per event
// with only UID, SUMMARY and DTSTART.
std::string calendar(const std::vector<Event>& events) {
  std::string out = "BEGIN:VCALENDAR\r\nX-WR-CALNAME:Biology\r\n";
  for (const auto& e : events)
    out += "BEGIN:VEVENT\r\nUID:" + e.uid + "\r\nSUMMARY:" + e.title + "\r\nDTSTART:" + e.due + "\r\nEND:VEVENT\r\n";
  return out + "END:VCALENDAR\r\n";
}

// Returns the content of the first message whose role is user, or an empty string when the request
// carries none.
std::string user_text(const testing::LoggedRequest& r) {
  for (const auto& m : r.body["messages"])
    if (m["role"] == "user") return m["content"];
  return "";
}

enum class Ask { summary, notes, drills, other };

// Classifies a chat request by which JSON key its prompt asks for. Flashcards are checked first,
// so a prompt naming both "flashcards" and "notes" counts as drills.
Ask asked(const testing::LoggedRequest& r) {
  const std::string u = user_text(r);
  if (u.find("\"flashcards\"") != std::string::npos) return Ask::drills;
  if (u.find("\"notes\"") != std::string::npos) return Ask::notes;
  if (u.find("\"tldr\"") != std::string::npos) return Ask::summary;
  return Ask::other;
}

// Wraps a JSON string as the content of a chat completion reply from the fake engine.
FakeReply answer(const std::string& content) { return FakeReply::json(FakeAiServer::completion(content)); }

// The summary's tldr carries the given title, so tests can see which reply a stored assignment
// got.
FakeReply summary_of(const std::string& title) {
  return answer(Json{{"tldr", "Short: " + title}, {"kind", "essay"}, {"estimated_minutes", 30}}.dump());
}

class ProcessTest : public testing::DataFolderTest {
 protected:
  // The feed is registered from events_, which is empty here; serve replaces it. The chat handler
  // runs on the fake server's threads and reads the scripted maps under mu_. Per-title replies win
  // over the defaults, and per-title notes replies apply only to notes requests.
  void SetUp() override {
    DataFolderTest::SetUp();
    study::reset_overrides();
    use_context(home());
    feed_.always("GET", "/cal.ics", FakeReply::text(calendar(events_), 200, "text/calendar"));
    // Each assignment's summary names its title; a test scripts failures by title.
    cloud_.on("POST", "/v1/chat/completions", [this](const testing::LoggedRequest& r) {
      const std::string u = user_text(r);
      std::lock_guard lock(mu_);
      for (const auto& [title, reply] : by_title_)
        if (asked(r) == Ask::summary && u.find(title) != std::string::npos) return reply;
      for (const auto& [title, reply] : notes_by_title_)
        if (asked(r) == Ask::notes && u.find(title) != std::string::npos) return reply;
      switch (asked(r)) {
        case Ask::summary:
          if (summary_reply_) return summary_reply_(u);
          return summary_of("work");
        case Ask::notes:
          return answer(Json{{"notes", "# Notes"}}.dump());
        case Ask::drills:
          return answer(Json{{"flashcards", Json::array({{{"q", "Q"}, {"a", "A"}}})}}.dump());
        default:
          return answer("ok");
      }
    });
  }
  // Study overrides are cleared before and after each test, and the context is dropped before the
  // base teardown runs.
  void TearDown() override {
    study::reset_overrides();
    app_.reset();
    DataFolderTest::TearDown();
  }

  // Settings with one calendar source on the fake feed and a custom engine pointing at the fake
  // cloud's chat endpoint.
  Json settings() {
    Json s = settings::DEFAULT_SETTINGS();
    s["sources"] = Json::array({Json{{"type", "ics"}, {"name", "Bio"}, {"url", feed_.root() + "/cal.ics"}}});
    s["llm"] = {{"preset", "custom"}, {"base_url", cloud_.base_url()}, {"api_key", "k"}, {"model", "m"}};
    s["cloud"] = {{"url", cloud_.root()}};
    return s;
  }
  // Re-registers the calendar route so later requests serve the new events.
  void serve(std::vector<Event> events) {
    events_ = std::move(events);
    feed_.always("GET", "/cal.ics", FakeReply::text(calendar(events_), 200, "text/calendar"));
  }
  // Counts logged chat requests of one kind. clear_log resets what this sees between runs.
  size_t count(Ask kind) {
    auto chats = cloud_.chats();
    return static_cast<size_t>(
        std::count_if(chats.begin(), chats.end(), [&](const auto& r) { return asked(r) == kind; }));
  }
  std::vector<std::string> log_of(const Job& job) { return job.to_dict()["log"].get<std::vector<std::string>>(); }

  // Fixes the clock at NOW so the FOUR due times fall within the next week.
  platform::ScopedClock clock_{NOW};
  // An application context over `folder`; db_ is its database.
  void use_context(const std::filesystem::path& folder) {
    app_.reset();
    app_ = std::make_unique<sync::AppContext>(folder, platform::credential_store());
    db_ = &app_->get().db;
  }
  const sync::Context& ctx() const { return app_->get(); }
  // Changes what the fake engine answers; its handler reads the same under mu_.
  void script(const std::function<void()>& change) {
    std::lock_guard lock(mu_);
    change();
  }

  std::unique_ptr<sync::AppContext> app_;
  DB* db_ = nullptr;
  std::vector<Event> events_;
  std::mutex mu_;
  std::map<std::string, FakeReply> by_title_;
  std::map<std::string, FakeReply> notes_by_title_;
  std::function<FakeReply(const std::string&)> summary_reply_;
  // Last: they stop serving before what their handlers use goes away.
  testing::FakeService feed_;
  testing::FakeCloud cloud_;
};

// Listed out of order. By due time the soonest first are b, d, a, then c, which is the order the
// notes limit picks from.
const std::vector<Event> FOUR = {{"a", "Alpha essay", "20260910T150000Z"},
                                 {"b", "Bravo lab", "20260908T150000Z"},
                                 {"c", "Charlie reading", "20260912T150000Z"},
                                 {"d", "Delta quiz", "20260909T150000Z"}};

// With one assignment every phase logs its start and result. The final line carries the ready and
// notes counts, and the report mirrors those counts.
TEST_F(ProcessTest, OneAssignmentStepsEveryLineAndEndsWithTheCounts) {
  serve({{"a", "Alpha essay", "20260910T150000Z"}});
  Job job("process");
  Json report = process_week(ctx(), settings(), &job);

  EXPECT_EQ(log_of(job), (std::vector<std::string>{
                             "Syncing Bio\u2026 (1/1)",
                             "Synced 1 assignments from 1 source(s).",
                             "Reading 1 assignment\u2026",
                             "Read 1 of 1 assignments",
                             "Writing notes for 1\u2026",
                             "Wrote notes for 1 of 1",
                             "Building your study plan\u2026",
                             "Done. 1 assignments ready \u00b7 1 sets of notes.",
                         }));
  EXPECT_EQ(report["summarized"], 1);
  EXPECT_EQ(report["noted"], 1);
  EXPECT_EQ(report["assignments"], 1);
  EXPECT_EQ(report["errors"], Json::array());
  EXPECT_FALSE(report.contains("ai_off"));
  EXPECT_TRUE(report["plan_blocks"].is_number());
  EXPECT_TRUE(report["unscheduled"].is_array());
  auto a = db_->get_assignment("ics:a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->summary["tldr"], "Short: work");
  EXPECT_EQ(a->kind, "essay");
  EXPECT_EQ(a->study_pack["notes"], "# Notes");
  EXPECT_EQ(a->study_pack["flashcards"].size(), 1u);
  // The plan's unscheduled list is stored beside its blocks, as the plan endpoint shows it.
  EXPECT_EQ(Json::parse(*db_->get_meta(sync::PLAN_UNSCHEDULED_KEY)), report["unscheduled"]);
}

// Once the engine answers 402 with a credits message, the run records ai_off with that message and
// stops asking. The notes phase sends no requests, yet the plan is still built and errors stays
// empty.
TEST_F(ProcessTest, AQuotaRefusalSwitchesTheAiOffButNotThePlan) {
  serve(FOUR);
  // The first summary is written; every later one is refused for money.
  std::atomic<int> summaries{0};
  script([&] {
    // summaries++ returns its old value, so exactly the first summary call succeeds.
    summary_reply_ = [&](const std::string&) {
      if (summaries++ == 0) return summary_of("first");
      return FakeReply::json({{"error", {{"message", "You have run out of credits."}}}}, 402);
    };
  });
  Job job("process");
  Json report = process_week(ctx(), settings(), &job);

  EXPECT_EQ(report["ai_off"], "You have run out of credits.");
  EXPECT_EQ(report["errors"], Json::array()) << "a quota stop is not the assignments' fault";
  // Only the one with a summary counts as ready.
  EXPECT_EQ(report["summarized"], 1);
  EXPECT_EQ(report["noted"], 0);
  EXPECT_EQ(count(Ask::notes) + count(Ask::drills), 0u);
  EXPECT_TRUE(report.contains("plan_blocks"));
  EXPECT_EQ(job.message(), "Done. 1 assignments ready.");
  int with_summary = 0;
  // Exactly one stored assignment has a summary, matching the summarized count.
  for (const auto& a : db_->assignments_due(7)) with_summary += !a.summary.is_null();
  EXPECT_EQ(with_summary, 1);
}

// Silent replies never answer. The 300 ms deadline bounds each call, so the whole run must finish
// well under the 60 s limit checked below.
TEST_F(ProcessTest, AnEngineThatNeverAnswersEndsTheAiPhasesButNotThePlan) {
  serve(FOUR);
  script([&] { summary_reply_ = [](const std::string&) { return FakeReply::silent(); }; });
  // Each call gives up quickly; the run gives up after three in a row.
  app_->set_ai_limits({.deadline = std::chrono::milliseconds(300), .stall = std::chrono::seconds(30)});
  Job job("process");
  auto began = std::chrono::steady_clock::now();
  Json report = process_week(ctx(), settings(), &job);

  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
  EXPECT_EQ(report["ai_off"], "The AI service isn't answering. Try again later.");
  EXPECT_EQ(report["summarized"], 0);
  EXPECT_EQ(count(Ask::notes) + count(Ask::drills), 0u) << "the notes phase asks nothing";
  EXPECT_TRUE(report.contains("plan_blocks"));
  // rfind at position 0 checks only that the message starts with this text.
  EXPECT_EQ(job.message().rfind("Done. 0 assignments ready", 0), 0u) << job.message();
}

// _quota trusts the client error's flag alone, so a client error that merely mentions a quota is
// not one. For other exceptions it falls back to the words "402" or "credits", matched regardless
// of case.
TEST_F(ProcessTest, QuotaIsTheClientsFlagAndWordsOnlyWithoutOne) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    bool quota;
  } cases[] = {
      {"client flag, no tell-tale words", [] { throw ai::LLMError("Payment required.", true); }, true},
      {"client error naming a quota", [] { throw ai::LLMError("AI provider error 500: quota service down"); }, false},
      {"client error naming a daily job", [] { throw ai::LLMError("The model failed its daily check"); }, false},
      {"other error with 402", [] { throw base::Error("Cloud answered 402"); }, true},
      {"other error with credits", [] { throw std::runtime_error("No CREDITS left"); }, true},
      {"other error", [] { throw std::runtime_error("boom"); }, false},
  };
  // Each raise throws, so the catch block is where every case is checked.
  for (const auto& c : cases) {
    try {
      c.raise();
    } catch (const std::exception& e) {
      EXPECT_EQ(sync::detail::_quota(e), c.quota) << c.name;
    }
  }

  // Through a run: a 500 that mentions a quota is that assignment's error.
  serve(FOUR);
  script([&] {
    by_title_["Bravo lab"] = FakeReply::json({{"error", {{"message", "internal quota service down"}}}}, 500);
  });
  Job job("process");
  Json report = process_week(ctx(), settings(), &job);
  EXPECT_FALSE(report.contains("ai_off"));
  ASSERT_EQ(report["errors"].size(), 1u) << report.dump();
  EXPECT_EQ(report["errors"][0]["id"], "ics:b");
  EXPECT_EQ(report["errors"][0]["title"], "Bravo lab");
  // The stored error text comes from the client error, which starts with the provider status.
  EXPECT_NE(report["errors"][0]["error"].get<std::string>().find("AI provider error 500"), std::string::npos);
  EXPECT_EQ(report["summarized"], 3);
  // Bravo is still one of the three picked for notes. Its notes succeed in this run, and it is the
  // one skipped because its summary failed.
  EXPECT_EQ(job.message(), "Done. 3 assignments ready \u00b7 3 sets of notes, 1 skipped.");

  // Its notes failing too leaves it one skipped assignment, listed once.
  script([&] {
    notes_by_title_["Bravo lab"] = FakeReply::json({{"error", {{"message", "the model fell over"}}}}, 500);
  });
  Job again("process");
  // A forced run repeats every request, so both Bravo's summary and its notes fail. It still
  // appears once in errors, and the notes count drops to 2.
  report = process_week(ctx(), settings(), &again, true);
  ASSERT_EQ(report["errors"].size(), 1u) << report.dump();
  EXPECT_EQ(report["errors"][0]["id"], "ics:b");
  EXPECT_EQ(again.message(), "Done. 3 assignments ready \u00b7 2 sets of notes, 1 skipped.");
}

// Notes go to the soonest assignments. A limit of 0 or no limit both mean 3, and auto_notes false
// disables notes whatever the limit.
TEST_F(ProcessTest, NotesGoToTheSoonestWithinTheLimit) {
  struct Case {
    const char* name;
    Json automation;
    std::vector<std::string> noted;  // ids, soonest first
  } cases[] = {
      {"limit 0 means 3", {{"notes_limit", 0}}, {"ics:b", "ics:d", "ics:a"}},
      {"limit absent means 3", Json::object(), {"ics:b", "ics:d", "ics:a"}},
      {"limit 1", {{"notes_limit", 1}}, {"ics:b"}},
      {"notes off", {{"auto_notes", false}, {"notes_limit", 5}}, {}},
  };
  serve(FOUR);
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs its own folder, since a second run on the same database would find the notes
    // already written.
    use_context(home() / ("case" + std::to_string(n++)));  // a fresh database per case
    Json s = settings();
    s["auto"] = c.automation;
    Job job("process");
    Json report = process_week(ctx(), s, &job);
    EXPECT_EQ(report["noted"], c.noted.size()) << c.name;
    std::vector<std::string> got;
    for (const auto& a : db_->assignments_due(7))
      if (!a.study_pack.is_null()) got.push_back(a.id);
    std::vector<std::string> want = c.noted;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.name;
  }
}

// A plain rerun sends no requests yet still reports earlier summaries as ready, while noted counts
// only this run's new notes. force=true redoes all four summaries and three notes.
TEST_F(ProcessTest, ASecondRunReadsOnlyWhatIsNewAndForceRedoesEverything) {
  serve(FOUR);
  Json first = process_week(ctx(), settings(), nullptr);
  EXPECT_EQ(first["summarized"], 4);
  EXPECT_EQ(count(Ask::summary), 4u);
  EXPECT_EQ(count(Ask::notes), 3u);

  cloud_.clear_log();
  Json again = process_week(ctx(), settings(), nullptr);
  EXPECT_EQ(again["summarized"], 4) << "work summarised before is still ready";
  EXPECT_EQ(again["noted"], 0);
  EXPECT_EQ(count(Ask::summary), 0u);
  EXPECT_EQ(count(Ask::notes), 0u);

  cloud_.clear_log();
  Json forced = process_week(ctx(), settings(), nullptr, true);
  EXPECT_EQ(forced["summarized"], 4);
  EXPECT_EQ(forced["noted"], 3);
  EXPECT_EQ(count(Ask::summary), 4u);
  EXPECT_EQ(count(Ask::notes), 3u);
}

// The hosted preset must register before it can chat. A failing register throws before the
// calendar is fetched, before last_sync is written and before any chat is sent.
TEST_F(ProcessTest, AClientThatCannotBeBuiltFailsBeforeTheSync) {
  serve(FOUR);
  Json s = settings();
  s["llm"] = {{"preset", "quillmere"}};  // the hosted engine registers first
  cloud_.always("POST", "/register", FakeReply::json({{"detail", "down"}}, 500));
  Job job("process");
  EXPECT_THROW(process_week(ctx(), s, &job), std::exception);
  EXPECT_TRUE(feed_.requests("GET", "/cal.ics").empty());
  EXPECT_FALSE(db_->get_meta("last_sync").has_value());
  EXPECT_TRUE(cloud_.chats().empty());
}

// With a limit of 2, dated unsubmitted work is taken soonest first: soon at 10 h, then late at 72
// h. That fills the limit, so undated work, which comes last, gets none. Submitted work never gets
// notes but is still summarised.
TEST_F(ProcessTest, UndatedWorkGetsNotesLastAndSubmittedWorkNone) {
  testing::FakeAdapterType fake;
  Json s = settings();
  auto work = [](const char* id, Json extra) {
    extra["id"] = id;
    extra["course"] = "1";
    extra["title"] = std::string("Work ") + id;
    return extra;
  };
  Json assignments = Json::array({work("u", {{"undated", true}}), work("late", {{"due_in_hours", 72}}),
                                  work("sub", {{"due_in_hours", 5}, {"submitted", true}}),
                                  work("soon", {{"due_in_hours", 10}})});
  s["sources"] = Json::array({Json{{"type", "fake"},
                                   {"name", "School"},
                                   {"courses", Json::array({Json{{"id", "1"}, {"name", "Bio"}}})},
                                   {"assignments", assignments}}});
  s["auto"] = {{"notes_limit", 2}};
  Json report = process_week(ctx(), s, nullptr);
  EXPECT_EQ(report["noted"], 2);
  for (const auto& [id, noted] : std::map<std::string, bool>{
           {"fake:soon", true}, {"fake:late", true}, {"fake:u", false}, {"fake:sub", false}}) {
    EXPECT_EQ(!db_->get_assignment(id)->study_pack.is_null(), noted) << id;
  }
  EXPECT_EQ(report["summarized"], 4) << "submitted work is still read";
}

// A download failure is stored in the assignment text as a bracketed message and cached. Only a
// forced run or a forced enrich fetches the file again.
TEST_F(ProcessTest, AFailedDownloadIsReadAgainOnlyWhenForced) {
  testing::FakeAdapterType fake;
  const std::string url = "https://school.example/files/reading.txt";
  Json entry{{"type", "fake"},
             {"name", "School"},
             {"courses", Json::array({Json{{"id", "1"}, {"name", "Bio"}}})},
             {"assignments", Json::array({Json{{"id", "w"},
                                               {"course", "1"},
                                               {"title", "Reading"},
                                               {"attachments", Json::array({{{"name", "reading.txt"},
                                                                             {"url", url}}})}}})}};
  Json s = settings();
  s["sources"] = Json::array({entry});
  // No files map is given yet, so the fake source cannot serve the attachment.
  process_week(ctx(), s, nullptr);  // the school's file server blinks
  const std::string failed =
      "### FILE: reading.txt\n[could not download reading.txt: The fake school could not send reading.txt.]";
  EXPECT_EQ(db_->get_assignment("fake:w")->content_text, failed);

  entry["files"] = {{url, "Photosynthesis makes sugar."}};
  s["sources"] = Json::array({entry});
  struct Case {
    const char* name;
    bool force;
    std::string content;
  } cases[] = {
      {"an ordinary run keeps the cached failure", false, failed},
      {"a forced run reads it again", true, "### FILE: reading.txt\nPhotosynthesis makes sugar."},
  };
  for (const auto& c : cases) {
    // The text is cleared before each run so the stored value must come from this run's read,
    // either the cache or a fresh download.
    db_->update_fields("fake:w", Json{{"content_text", ""}});
    process_week(ctx(), s, nullptr, c.force);
    EXPECT_EQ(db_->get_assignment("fake:w")->content_text, c.content) << c.name;
  }

  // The single-assignment enrichment reads a failed file again too.
  Assignment a = *db_->get_assignment("fake:w");
  // Puts a different failure into the cache under the attachment's key. A plain enrich then
  // returns that cached failure, while the forced one downloads the now-served file.
  ctx().text_cache().put("att:fake:" + url, "[could not download reading.txt: blip]");
  auto adapter = sync::adapter_for(s, a, ctx());
  EXPECT_EQ(sync::enrich(a, adapter.get(), ctx(), nullptr).content_text,
            "### FILE: reading.txt\n[could not download reading.txt: blip]");
  EXPECT_EQ(sync::enrich(a, adapter.get(), ctx(), nullptr, true).content_text,
            "### FILE: reading.txt\nPhotosynthesis makes sugar.");
}

// Each source's requests must carry its own bearer token, and links in a description resolve
// against that source's own base URL. Files and same-site pages are both fetched and appended to
// the content.
TEST_F(ProcessTest, EachCanvasSchoolsWorkIsReadWithThatSchoolsOwnAccount) {
  // Two Canvas schools, each with one class, one assignment, a file and a
  // link to a page of its own site.
  struct School {
    std::string id, token, letter;
    int course, assignment, file;
    testing::FakeCanvas canvas;
  };
  // Each school has distinct course, assignment and file ids, so the stored ids "canvas:10" and
  // "canvas:20" do not collide.
  School schools[2] = {{"school-a", "tok-a", "A", 1, 10, 71, {}}, {"school-b", "tok-b", "B", 2, 20, 72, {}}};
  Json s = settings();
  // Notes are off so the test checks only syncing and content reading.
  s["auto"]["auto_notes"] = false;
  s["sources"] = Json::array();
  for (auto& school : schools) {
    testing::FakeCanvas& canvas = school.canvas;
    const std::string c = std::to_string(school.course);
    canvas.api("/courses", Json::array({Json{{"id", school.course}, {"name", "Biology " + school.letter},
                                            {"course_code", "BIO-FA2026"}}}));
    canvas.api("/courses/" + c + "/assignments",
               Json::array({Json{{"id", school.assignment},
                                 {"name", "Lab " + school.letter},
                                 {"due_at", "2026-09-08T23:59:00Z"},
                                 {"submission_types", {"online_upload"}},
                                 {"description", "<a href=\"/courses/" + c + "/files/" + std::to_string(school.file) +
                                                     "/download\">notes</a> <a href=\"/courses/" + c +
                                                     "/discussion_topics/9\">topic</a>"}}}));
    const std::string name = "notes-" + school.letter + ".txt";
    canvas.api("/files/" + std::to_string(school.file),
               Json{{"id", school.file},
                    {"display_name", name},
                    {"content-type", "text/plain"},
                    {"url", canvas.store_file(name, "Notes of school " + school.letter, "text/plain")}});
    canvas.on("/courses/" + c + "/discussion_topics/9",
              testing::FakeAnswer{200, "<p>Topic of school " + school.letter + "</p>", {}, "text/html"});
    s["sources"].push_back(Json{{"id", school.id}, {"type", "canvas"}, {"name", "School " + school.letter},
                                {"base_url", canvas.base()}, {"token", school.token}});
  }

  Json report = process_week(ctx(), s, nullptr);

  ASSERT_EQ(report["assignments"], 2) << report.dump();
  for (auto& school : schools) {
    auto a = db_->get_assignment("canvas:" + std::to_string(school.assignment));
    ASSERT_TRUE(a) << school.letter;
    EXPECT_EQ(a->content_text, "### FILE: notes-" + school.letter + ".txt\nNotes of school " + school.letter +
                                   "\n\n### LINK: " + school.canvas.base() + "/courses/" +
                                   std::to_string(school.course) + "/discussion_topics/9\nTopic of school " +
                                   school.letter)
        << school.letter;
    for (const auto& seen : school.canvas.seen()) {
      if (seen.server != "canvas") continue;  // the file store gets no token
      EXPECT_EQ(seen.authorization, "Bearer " + school.token) << school.letter << " " << seen.path;
    }
    // Each file is downloaded exactly once per school.
    EXPECT_EQ(school.canvas.count("/files/notes-" + school.letter + ".txt/download"), 1u) << school.letter;
  }
}

// The engine is slowed to 200 ms per summary. The runner is stopped once the first summary request
// arrives, before the notes phase can start.
TEST_F(ProcessTest, StoppingTheRunnerEndsTheJobWithEveryThreadJoined) {
  serve(FOUR);
  std::atomic<bool> first_seen{false};
  script([&] {
    summary_reply_ = [&](const std::string&) {
      first_seen = true;
      FakeReply r = summary_of("slow");
      r.delay = std::chrono::milliseconds(200);
      return r;
    };
  });
  auto runner = std::make_unique<sync::JobRunner>();
  Json s = settings();
  auto job = runner->run("process", [this, s](Job& j) { return process_week(ctx(), s, &j); });
  // Waits at most about 5 s for the first summary request to arrive.
  for (int i = 0; i < 500 && !first_seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(first_seen);
  runner->stop();  // returns only once the job's thread, and so every pool, has ended
  // A stopped run ends as an error, and the job never reaches notes.
  EXPECT_EQ(job->status(), "error");
  EXPECT_EQ(count(Ask::notes), 0u);
  const Json after = job->to_dict();
  // Destroying the runner afterwards must not change the finished job's record.
  runner.reset();
  EXPECT_EQ(job->to_dict(), after);
}

}  // namespace
}  // namespace quillmere
