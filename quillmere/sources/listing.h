#pragma once
// Reading a school system's paged listings, shared by every adapter: pages
// stay on the school's own address, a repeated page or the page cap ends the
// listing, a cap bounds how many elements are kept, and an answer that is not
// a list (or that came from elsewhere) fails the listing instead of reading
// as an empty one.
#include <cstdint>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "quillmere/base/errors.h"
#include "quillmere/base/json.h"
#include "quillmere/platform/http_client.h"

namespace quillmere::sources {
using quillmere::base::Json;

// What one source is read for at most in a sync; beyond them a listing is
// cut and the sync report says so.
inline constexpr size_t MAX_CLASSES_PER_SOURCE = 100;
inline constexpr size_t MAX_ASSIGNMENTS_PER_CLASS = 300;
inline constexpr size_t MAX_FILES_PER_SOURCE = 200;  // file descriptions looked up for links in descriptions

// A listing whose answer cannot be read as one: the step that asked for it
// fails and nothing stored is replaced.
class ListingError : public base::AdapterError {
 public:
  using base::AdapterError::AdapterError;
};

// One page as the adapter fetched it. A system pages either by links (the
// next page's address) or by bookmarks (a token the next request carries);
// blank text in either means there is no next page.
struct ListingPage {
  Json body;
  std::string answered_by;  // the address that answered, after redirects
  std::string next;         // the next page's address, absolute or relative to answered_by
  std::string bookmark;     // the token asking for the next page
};

// Which page to fetch: the first (`first`, no bookmark), a next link
// (`address`), or `address` again with a bookmark.
struct PageAt {
  std::string address;
  std::string bookmark;  // "" unless the previous page gave one
  bool first = false;
};

struct Listing {
  std::vector<Json> items;
  bool cut = false;  // elements or pages were left unread because of a cap
};

struct ListingRules {
  std::string label;  // the system's name in messages: "Canvas"
  std::string what;   // what is listed, for messages: "/courses"
  platform::UrlOrigin school;
  size_t max_items = SIZE_MAX;
  int max_pages = 100;
};

// The one pager of every adapter. Reads `first` and the pages after it
// through `fetch`, following next links (only on the school's origin) or
// bookmarks; a next link or bookmark met before ends the listing, and more
// than max_pages pages cut it. Throws ListingError for a page that is not a
// list or that another origin answered. What `fetch` throws passes through.
Listing read_listing(const std::string& first, const ListingRules& rules,
                     const std::function<ListingPage(const PageAt& page)>& fetch);
// The same for a system that pages by links only; `first` is true for the first page.
Listing read_listing(const std::string& first, const ListingRules& rules,
                     const std::function<ListingPage(const std::string& address, bool first)>& fetch);

}  // namespace quillmere::sources
