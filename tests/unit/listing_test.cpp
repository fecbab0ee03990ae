// The one pager every adapter reads its listings through.
#include "quillmere/sources/listing.h"

#include <gtest/gtest.h>

#include <map>

namespace quillmere::sources {
namespace {

// The origin that every case's rules allow.
const std::string SCHOOL = "https://learn.school.edu";

// A school's pages by the address or bookmark that asks for them; what the
// pager asked for is kept in order.
struct Pages {
  std::map<std::string, ListingPage> by_key;  // "address" or "address#bookmark"
  std::vector<std::string> asked;

  // Asking for a page the case did not list throws, so a pager that follows a link it should drop
  // fails the test. answered_by is filled with the asked address when the case leaves it empty, so
  // only a case that sets it looks redirected.
  ListingPage operator()(const PageAt& at) {
    std::string key = at.bookmark.empty() ? at.address : at.address + "#" + at.bookmark;
    asked.push_back(key);
    auto it = by_key.find(key);
    if (it == by_key.end()) throw std::runtime_error("asked for an unknown page " + key);
    ListingPage page = it->second;
    if (page.answered_by.empty()) page.answered_by = at.address;
    return page;
  }
};

// next and bookmark default to empty, meaning no further page.
ListingPage page(Json items, std::string next = "", std::string bookmark = "") {
  ListingPage p;
  p.body = std::move(items);
  p.next = std::move(next);
  p.bookmark = std::move(bookmark);
  return p;
}

TEST(Listing, FollowsLinksAndBookmarksAndStopsWhereItMust) {
  const std::string first = SCHOOL + "/list";
  struct Case {
    const char* name;
    std::map<std::string, ListingPage> pages;
    int max_pages;
    std::vector<int> items;
    bool cut;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"next links to the end",
       {{first, page({1, 2}, first + "?page=2")}, {first + "?page=2", page({3}, first + "?page=3")},
        {first + "?page=3", page({4})}},
       100, {1, 2, 3, 4}, false, {first, first + "?page=2", first + "?page=3"}},
      {"a relative next link reads from the page that gave it",
       {{first, page({1}, "/list?page=2")}, {first + "?page=2", page({2})}},
       100, {1, 2}, false, {first, first + "?page=2"}},
      {"a next link met before ends the listing",
       {{first, page({1}, first + "?page=2")}, {first + "?page=2", page({2}, first + "?page=2")}},
       100, {1, 2}, false, {first, first + "?page=2"}},
      {"pages that link to each other end the listing",
       {{first, page({1}, first + "?page=2")}, {first + "?page=2", page({2}, first + "?page=3")},
        {first + "?page=3", page({3}, first + "?page=2")}},
       100, {1, 2, 3}, false, {first, first + "?page=2", first + "?page=3"}},
      {"a next link on a look-alike host is not followed",
       {{first, page({1}, "https://learn.school.edu.evil.example/list?page=2")}},
       100, {1}, false, {first}},
      {"a next link with the school as user-info is not followed",
       {{first, page({1}, "https://learn.school.edu@evil.example/list?page=2")}},
       100, {1}, false, {first}},
      {"a next link on plain http is not followed",
       {{first, page({1}, "http://learn.school.edu/list?page=2")}}, 100, {1}, false, {first}},
      {"bookmarks to the end",
       {{first, page({1}, "", "b1")}, {first + "#b1", page({2}, "", "b2")}, {first + "#b2", page({3})}},
       100, {1, 2, 3}, false, {first, first + "#b1", first + "#b2"}},
      {"a bookmark met before ends the listing",
       {{first, page({1}, "", "b1")}, {first + "#b1", page({2}, "", "b1")}},
       100, {1, 2}, false, {first, first + "#b1"}},
      {"an empty next text is no next page", {{first, page({1}, "")}}, 100, {1}, false, {first}},
      {"a blank next text is no next page", {{first, page({1}, "  ")}}, 100, {1}, false, {first}},
      {"a blank bookmark is no next page", {{first, page({1}, "", " \t")}}, 100, {1}, false, {first}},
      {"the page cap cuts an endless listing",
       {{first, page({1}, first + "?page=2")}, {first + "?page=2", page({2}, first + "?page=3")},
        {first + "?page=3", page({3}, first + "?page=4")}},
       2, {1, 2}, true, {first, first + "?page=2"}},
      {"the page cap cuts endless bookmarks",
       {{first, page({1}, "", "b1")}, {first + "#b1", page({2}, "", "b2")}, {first + "#b2", page({3}, "", "b3")}},
       3, {1, 2, 3}, true, {first, first + "#b1", first + "#b2"}},
  };
  // A repeated next link or bookmark ends the listing quietly with cut false. A relative link
  // resolves against the page that gave it. A link is followed only when its scheme, host and port
  // are the school's origin, and blank text counts as no link. Reaching max_pages while a further
  // page is still offered sets cut.
  for (const auto& c : cases) {
    Pages pages{c.pages, {}};
    // The rules take the allowed origin from SCHOOL and the case's page cap, and url_origin is
    // dereferenced on the assumption that SCHOOL parses.
    ListingRules rules{"School", "/list", *platform::url_origin(SCHOOL), SIZE_MAX, c.max_pages};
    Listing got = read_listing(first, rules, [&](const PageAt& at) { return pages(at); });
    std::vector<int> items;
    // Items come out as each page's body in turn, in page order.
    for (const auto& i : got.items) items.push_back(i.get<int>());
    EXPECT_EQ(items, c.items) << c.name;
    EXPECT_EQ(got.cut, c.cut) << c.name;
    EXPECT_EQ(pages.asked, c.asked) << c.name;
  }
}

TEST(Listing, AnswersThatAreNotThisAccountsListFail) {
  const std::string first = SCHOOL + "/list";
  struct Case {
    const char* name;
    ListingPage later;
  };
  // An empty list whose final address lies on another origin.
  ListingPage elsewhere = page(Json::array());
  elsewhere.answered_by = "https://learn.school.edu.evil.example/list?page=2";
  const Case cases[] = {
      {"an object", page(Json{{"items", Json::array()}})},
      {"null", page(Json(nullptr))},
      {"an empty list from another origin after a redirect", elsewhere},
  };
  for (const auto& c : cases) {
    // The first page is valid and links to the second, so any failure comes from the later page.
    Pages pages{{{first, page({1}, first + "?page=2")}, {first + "?page=2", c.later}}, {}};
    ListingRules rules{"School", "/list", *platform::url_origin(SCHOOL)};
    // An object, a null body and an answer from another origin each throw ListingError, even when
    // the body would add no items.
    EXPECT_THROW(read_listing(first, rules, [&](const PageAt& at) { return pages(at); }), ListingError) << c.name;
  }
}

}  // namespace
}  // namespace quillmere::sources
