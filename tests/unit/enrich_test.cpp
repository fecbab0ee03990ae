/*
 * Tests how sync::enrich turns an assignment's files and links, or the class materials when it has
 * neither, into one content text. It checks the order of the chunks, which results are cached, and
 * that the text is written back to the stored row. ScriptedSchool plays the school adapter and
 * records every call under a mutex, because enrich fetches on several threads at once. LinkSite
 * serves public pages from a local HTTP server and counts the requests for each path. EnrichTest
 * gives each test a data folder with these two fakes, and stored() must run before enrich so that
 * the update has a row to land on. The file also covers _link_text against a fake Canvas, and
 * parallel_map.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "quillmere/content/content.h"
#include "quillmere/base/parallel.h"
#include "quillmere/sources/canvas/canvas.h"
#include "quillmere/sync/sync.h"
#include "tests/fakes/fake_canvas.h"
#include "tests/support/documents.h"
#include "tests/support/local_http_server.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::AdapterError;
using quillmere::base::Json;
using quillmere::base::parallel_map;
using quillmere::model::Assignment;
using quillmere::model::Attachment;
using quillmere::store::DB;
using quillmere::sync::Job;
using quillmere::sync::enrich;
namespace {

using namespace std::chrono_literals;

// A school whose files, pages and class materials the test lays out, each
// with a delay so that fetches can be made to finish in any order.
class ScriptedSchool : public sources::Adapter {
 public:
  // One scripted download. delay is slept before answering, so a test can decide the order in
  // which concurrent fetches finish; fail makes the fetch throw AdapterError after that delay.
  struct File {
    std::string bytes;
    std::string content_type;
    std::chrono::milliseconds delay{0};
    bool fail = false;
  };

  ScriptedSchool() : Adapter(sources::AdapterInfo{.type = "fake", .label = "Fake"}, Json::object()) {}

  std::pair<bool, std::string> test() override { return {true, "ok"}; }

  // The url is recorded before the lookup, so failed downloads are counted too. files.at throws
  // std::out_of_range for a url the test did not lay out, so every file enrich is expected to
  // fetch must be in files.
  sources::FetchedFile fetch_attachment(const Attachment& att) override {
    record(att.url);
    const File& f = files.at(att.url);
    std::this_thread::sleep_for(f.delay);
    if (f.fail) throw AdapterError("the server said 500");
    return {f.bytes, f.content_type};
  }
  // An url missing from pages means the school has nothing for it (nullopt). The stored value
  // "throw" is a marker that makes the school fail with AdapterError instead.
  std::optional<std::string> fetch_page(const std::string& url) override {
    record("page " + url);
    auto it = pages.find(url);
    if (it == pages.end()) return std::nullopt;
    if (it->second == "throw") throw AdapterError("session expired");
    return it->second;
  }
  // The same list comes back for any course and hint; the recorded call shows what enrich passed
  // in, e.g. "materials fake:c1 / Essay 2".
  std::vector<Attachment> course_materials(const std::string& course_id, const std::string& hint) override {
    record("materials " + course_id + " / " + hint);
    return materials;
  }

  // Locked because parallel fetches record from several threads at once.
  void record(const std::string& what) {
    std::lock_guard lock(mu);
    calls.push_back(what);
  }
  // Counts exact matches, so page lookups must be queried with their "page " prefix and material
  // lookups with "materials ".
  size_t count(const std::string& what) {
    std::lock_guard lock(mu);
    return std::count(calls.begin(), calls.end(), what);
  }

  std::map<std::string, File> files;
  std::map<std::string, std::string> pages;
  std::vector<Attachment> materials;
  std::mutex mu;
  std::vector<std::string> calls;
};

// Public pages for the links: /slow/*, /fast/* and /missing answer after
// their delays; every request is counted by path.
class LinkSite {
 public:
  // The route captures a speed segment and a name segment. The hit is counted before any delay or
  // 404, so a request for a missing page still counts as one hit.
  LinkSite() {
    server_.server().Get(R"(/(\w+)/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        ++hits_[req.path];
      }
      const std::string speed = req.matches[1];
      if (speed == "slow") std::this_thread::sleep_for(300ms);
      if (speed == "missing") {
        res.status = 404;
        res.set_content("<h1>Not here</h1>", "text/html");
        return;
      }
      // A served page's text reads "Page <name> text", which the tests look for in the content.
      res.set_content("<p>Page " + std::string(req.matches[2]) + " text</p>", "text/html");
    });
    server_.start();
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  int hits(const std::string& path) {
    std::lock_guard lock(mu_);
    return hits_[path];
  }

 private:
  std::mutex mu_;
  std::map<std::string, int> hits_;
  testing::LocalHttpServer server_;  // last: stops before what its handler uses goes away
};

// Builds a bare attachment; an empty type or native_id is left for enrich to handle.
Attachment attachment(const std::string& name, const std::string& url, const std::string& type = "",
                      const std::string& native_id = "") {
  Attachment a;
  a.name = name;
  a.url = url;
  a.content_type = type;
  a.native_id = native_id;
  return a;
}

// The chunk headings of a content text, in order.
std::vector<std::string> headings(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = text.find("### ", pos)) != std::string::npos) {
    size_t end = text.find('\n', pos);
    out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

class EnrichTest : public testing::DataFolderTest {
 protected:
  // db_ points into the fixture's context, so it stays valid for the whole test.
  void SetUp() override {
    DataFolderTest::SetUp();
    db_ = &context().db;
  }
  // Stored first, so the enrichment's update lands on a real row.
  Assignment stored(Assignment a) {
    // Source and course are fixed, which is why cache keys read "att:fake:…" and the materials
    // call is "fake:c1 / Essay 2" when the title defaults.
    a.id = a.id.empty() ? "fake:a1" : a.id;
    a.source = "fake";
    a.course_id = "fake:c1";
    a.title = a.title.empty() ? "Essay 2" : a.title;
    std::vector<Assignment> one{a};
    db_->upsert_assignments(one);
    return a;
  }
  std::string stored_content(const std::string& id) { return db_->get_assignment(id)->content_text; }

  DB* db_ = nullptr;
  // Declared before site_, so the link site is destroyed first.
  ScriptedSchool school_;
  LinkSite site_;
};

// Delays are PDF 400 ms, deck 0, /slow 300 ms, /fast 0, so the fetches finish deck, second link,
// first link, PDF. The chunks must still follow the order of attachments, then links.
TEST_F(EnrichTest, ChunksFollowTheAssignmentsOrderWhateverOrderFetchesFinish) {
  // The PDF is slowest and the first link slower than the second: fetches
  // finish deck, second link, first link, PDF.
  school_.files["u/pdf"] = {testing::make_pdf({"Photosynthesis notes"}), "application/pdf", 400ms};
  school_.files["u/deck"] = {testing::make_pptx({{"Slide about chlorophyll"}}), "", 0ms};
  Assignment a;
  a.attachments = {attachment("notes.pdf", "u/pdf"), attachment("deck.pptx", "u/deck")};
  a.links = {site_.url("/slow/one"), site_.url("/fast/two")};
  a = stored(a);

  // No job is passed, so no progress is reported.
  Assignment out = enrich(a, &school_, context(), nullptr);

  EXPECT_EQ(headings(out.content_text),
            (std::vector<std::string>{"### FILE: notes.pdf", "### FILE: deck.pptx", "### LINK: " + a.links[0],
                                      "### LINK: " + a.links[1]}));
  EXPECT_TRUE(out.content_text.starts_with("### FILE: notes.pdf\nPhotosynthesis notes")) << out.content_text;
  // Chunks are separated by one blank line, and a pptx chunk lists its slides under "--- Slide N
  // ---" markers.
  EXPECT_NE(out.content_text.find("\n\n### FILE: deck.pptx\n--- Slide 1 ---\nSlide about chlorophyll\n\n"), std::string::npos)
      << out.content_text;
  EXPECT_NE(out.content_text.find("Page one text"), std::string::npos);
  EXPECT_EQ(stored_content(a.id), out.content_text);
  // The school was asked whether it knows each link before the public fetch.
  EXPECT_EQ(school_.count("page " + a.links[0]), 1u);
}

// Of nine links, the eight first are l1, the video, and l3 to l8. The video is dropped without
// asking the school or the network, which leaves seven headings; l9 lies beyond the eight and is
// never requested.
TEST_F(EnrichTest, OnlyTheFirstEightLinksAreLookedAtAndSkippableOnesAreDropped) {
  Assignment a;
  for (int i = 1; i <= 9; ++i) a.links.push_back(site_.url("/fast/l" + std::to_string(i)));
  a.links[1] = "https://videos.example.invalid/lecture.mp4";
  a = stored(a);

  Assignment out = enrich(a, &school_, context(), nullptr);

  EXPECT_EQ(headings(out.content_text).size(), 7u) << out.content_text;
  for (int i : {1, 3, 4, 5, 6, 7, 8}) EXPECT_EQ(site_.hits("/fast/l" + std::to_string(i)), 1) << i;
  EXPECT_EQ(site_.hits("/fast/l9"), 0);
  EXPECT_EQ(school_.count("page " + a.links[1]), 0u);
}

// Port 1 refuses the connection. The /missing path answers 404.
TEST_F(EnrichTest, FailedLinkAddsNothingAndFailedFileLeavesItsLineInTheCache) {
  school_.files["u/broken"] = {"", "", 0ms, true};
  Assignment a;
  a.attachments = {attachment("lab.docx", "u/broken", "", "att-77")};
  a.links = {"http://127.0.0.1:1/refused", site_.url("/missing/page")};
  a = stored(a);

  Assignment out = enrich(a, &school_, context(), nullptr);

  // A failed download becomes this bracketed line, which serves as the chunk and is cached under
  // "att:fake:" plus the native_id.
  const std::string line = "[could not download lab.docx: the server said 500]";
  // The 404 page is noted, never read as material; the refused link leaves no trace.
  EXPECT_EQ(out.content_text,
            "### FILE: lab.docx\n" + line + "\n\n### LINK: " + a.links[1] + "\n[skipped " + a.links[1] + ": HTTP 404]");
  EXPECT_EQ(context().text_cache().get("att:fake:att-77"), line);

  // The next run takes the line from the cache without asking the school again.
  Assignment again = enrich(a, &school_, context(), nullptr);
  EXPECT_EQ(again.content_text, out.content_text);
  EXPECT_EQ(school_.count("u/broken"), 1u);
}

// The school's HTML comes back as plain paragraphs separated by blank lines. The blank page, which
// fetch_page answers with nullopt, adds no chunk.
TEST_F(EnrichTest, SchoolPagesAndLinksComeFromTheAdapterFirst) {
  school_.pages["https://lms.example/pages/intro"] = "<h2>Intro</h2><p>Read chapter 4.</p>";
  school_.pages["https://lms.example/pages/gone"] = "throw";
  Assignment a;
  a.attachments = {attachment("Intro page", "https://lms.example/pages/intro", "text/html"),
                   attachment("Blank page", "https://lms.example/pages/blank", "text/html")};
  // A link the school fails on is fetched as a public page instead.
  a.links = {"https://lms.example/pages/intro", site_.url("/fast/public")};
  // The school throws for this link, so enrich falls back to LinkSite, which serves "Page public
  // text".
  school_.pages[site_.url("/fast/public")] = "throw";
  a = stored(a);

  Assignment out = enrich(a, &school_, context(), nullptr);

  EXPECT_EQ(out.content_text,
            "### FILE: Intro page\nIntro\n\nRead chapter 4.\n\n### LINK: https://lms.example/pages/intro\nIntro\n\nRead "
            "chapter 4.\n\n### LINK: " +
                a.links[1] + "\nPage public text");
  // The page the school gave nothing for is cached empty under its url.
  EXPECT_EQ(context().text_cache().get("att:fake:https://lms.example/pages/blank"), "");
}

// Material m1 to m5 sleep 200, 150, 100, 50 and 0 ms, so later materials finish first. The
// expected text keeps only Material 1 and 3.
TEST_F(EnrichTest, ClassMaterialsFillInWhenTheAssignmentPointsAtNothing) {
  // Five materials: the second is unreadable, the fifth is never looked at.
  for (int i = 1; i <= 5; ++i) {
    std::string url = "u/m" + std::to_string(i);
    school_.materials.push_back(attachment("Material " + std::to_string(i), url, "text/plain"));
    school_.files[url] = {"Text of material " + std::to_string(i), "text/plain", std::chrono::milliseconds(50 * (5 - i))};
  }
  school_.files["u/m2"].fail = true;
  // A real job is passed here so that the progress message can be read afterwards.
  Job job("enrich");
  Assignment a = stored(Assignment{});

  Assignment out = enrich(a, &school_, context(), &job);

  EXPECT_EQ(headings(out.content_text),
            (std::vector<std::string>{"### COURSE MATERIAL: Material 1", "### COURSE MATERIAL: Material 3"}));
  EXPECT_EQ(school_.count("materials fake:c1 / Essay 2"), 1u);
  EXPECT_EQ(school_.count("u/m5"), 0u);
  // The failure line for m2 is cached under a "course:" key even though it does not appear in the
  // content.
  EXPECT_EQ(context().text_cache().get("course:fake:u/m2"), "[could not download Material 2: the server said 500]");
  EXPECT_EQ(job.to_dict()["message"], "Looking through the class files\u2026");
}

// The row first holds "old material". Enrich without an adapter must overwrite it with empty text
// and cache nothing for the file.
TEST_F(EnrichTest, NothingFoundIsStoredAsEmptyAndWithoutASchoolNothingIsCached) {
  Assignment a;
  a.attachments = {attachment("handout.pdf", "u/handout", "", "h1")};
  a = stored(a);
  db_->update_fields(a.id, Json{{"content_text", "old material"}});

  Assignment out = enrich(a, nullptr, context(), nullptr);

  EXPECT_EQ(out.content_text, "");
  EXPECT_EQ(stored_content(a.id), "");
  // Read later with the school's adapter, the file is still fetched.
  EXPECT_EQ(context().text_cache().get("att:fake:h1"), std::nullopt);
  // Delay and failure keep their defaults, 0 ms and false.
  school_.files["u/handout"] = {testing::make_pdf({"Handout text"}), "application/pdf"};
  EXPECT_TRUE(enrich(a, &school_, context(), nullptr).content_text.starts_with("### FILE: handout.pdf\nHandout text"));
}

// The school pages are read through the Canvas adapter against a fake server. Asked counts 1 for a
// good page because the second read comes from the cache; sign-in pages and error answers are not
// cached, so they are asked for twice.
TEST_F(EnrichTest, SchoolLinksAreReadWithTheSchoolsTokenAndOnlyTheirPagesAreKept) {
  QUILLMERE_NEEDS_SHARED_FIXTURES();
  testing::FakeCanvas canvas;
  using testing::FakeAnswer;
  canvas.on("/courses/1/discussion_topics/2", FakeAnswer{200, "<h1>Debate rules</h1>", {}, "text/html"});
  canvas.on("/courses/1/quizzes/3",
            FakeAnswer{200, "<form action=/login><input type=password name=pw></form>", {}, "text/html"});
  // The redirect is followed to the sign-in page, which returns 200 but is still reported as a
  // sign-in page.
  canvas.on("/courses/1/modules/4", FakeAnswer::redirect(canvas.base() + "/login/canvas"));
  canvas.on("/login/canvas", FakeAnswer{200, "<p>Welcome to State U</p>", {}, "text/html"});
  canvas.on("/courses/1/grades/5", testing::FakeCanvas::not_authorized_resource(403));
  sources::canvas::CanvasAdapter school(Json{{"base_url", canvas.base()}, {"token", "tok"}});
  const content::TextCache cache = context().text_cache();

  struct Case {
    const char* name;
    std::string path;
    std::string want;  // "{url}" stands for the link
    size_t asked;      // times the school is asked over two reads
  } cases[] = {
      {"a page of the school", "/courses/1/discussion_topics/2", "Debate rules", 1},
      {"a sign-in form", "/courses/1/quizzes/3", "[skipped {url}: sign-in page]", 2},
      {"a redirect to the sign-in page", "/courses/1/modules/4", "[skipped {url}: sign-in page]", 2},
      {"an error answer", "/courses/1/grades/5", "[skipped {url}: HTTP 403]", 2},
      {"a missing page", "/courses/1/files_gone", "[skipped {url}: HTTP 404]", 2},
  };
  for (const auto& c : cases) {
    const std::string url = canvas.base() + c.path;
    std::string want = c.want;
    // 5 is the length of "{url}".
    if (auto at = want.find("{url}"); at != std::string::npos) want.replace(at, 5, url);
    // Read twice: the second read shows whether the first result was cached.
    EXPECT_EQ(sync::detail::_link_text(&school, url, cache).second, want) << c.name;
    EXPECT_EQ(sync::detail::_link_text(&school, url, cache).second, want) << c.name;
    EXPECT_EQ(canvas.count(c.path), c.asked) << c.name;
    EXPECT_EQ(cache.get(content::link_cache_key(url)).has_value(), c.asked == 1) << c.name;
  }
  // Every request the fake saw, including the followed redirect, must carry the adapter's bearer
  // token.
  for (const auto& seen : canvas.seen())
    EXPECT_EQ(seen.authorization, "Bearer tok") << seen.path << ": the school's own link went without its token";
}

// Items 5, 1, 4, 2, 3 sleep 50, 10, 40, 20 and 30 ms on three workers, so they finish out of
// order, yet the result follows the input: 10, 2, 8, 4, 6.
TEST(ParallelMap, KeepsListOrderAndRethrowsTheFirstFailureAfterAllRan) {
  std::vector<int> items{5, 1, 4, 2, 3};
  auto out = parallel_map(items, 3, [](int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms * 10));
    return ms * 2;
  });
  EXPECT_EQ(out, (std::vector<int>{10, 2, 8, 4, 6}));

  std::atomic<int> ran{0};
  // Items 4 and 3 both throw. "item 4" is expected because 4 comes before 3 in the list, and ran
  // == 5 shows the remaining items still ran.
  try {
    parallel_map(items, 2, [&](int v) {
      ++ran;
      if (v == 4 || v == 3) throw std::runtime_error("item " + std::to_string(v));
      return v;
    });
    FAIL() << "expected a throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "item 4");
  }
  EXPECT_EQ(ran, 5);
  // An empty input gives an empty result for any width.
  EXPECT_TRUE(parallel_map(std::vector<int>{}, 4, [](int v) { return v; }).empty());
}

}  // namespace
}  // namespace quillmere
