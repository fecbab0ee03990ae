/*
 * Reads a school system's paged list endpoint through a caller's fetch and gathers every page's
 * array elements into one Listing. Each page must come from the school's origin and be a JSON
 * array before its elements count. The loop then follows a next link, kept on the school's origin,
 * or else a bookmark. It stops when neither is given, when one repeats, or at the page or item
 * cap, where cut is set.
 */
#include "quillmere/sources/listing.h"

#include <set>

#include "quillmere/base/text.h"

namespace quillmere::sources {
namespace {

// Puts only the answering host in the error; an address that does not parse is cut to 80
// characters so the message stays short.
std::string answered_by_host(const std::string& address) {
  auto origin = platform::url_origin(address);
  return origin ? origin->host : address.substr(0, 80);
}

}  // namespace

Listing read_listing(const std::string& first, const ListingRules& rules,
                     const std::function<ListingPage(const PageAt& page)>& fetch) {
  Listing out;
  std::set<std::string> links_read, bookmarks_read;
  PageAt at{first, "", true};
  for (int page = 0;; ++page) {
    // The cap is checked before fetching: with max_pages 100, pages 0 to 99 are read and the 101st
    // is only marked cut.
    if (page >= rules.max_pages) {
      out.cut = true;
      break;
    }
    ListingPage got = fetch(at);
    // A redirect elsewhere answers without the student's credentials: its
    // answer, even an empty list, says nothing about this account.
    if (platform::url_origin(got.answered_by) != rules.school)
      throw ListingError(rules.label + " answered " + rules.what + " from another address (" +
                         answered_by_host(got.answered_by) + "); nothing was changed.");
    if (!got.body.is_array())
      throw ListingError(rules.label + " sent something other than a list for " + rules.what +
                         "; nothing was changed.");
    for (auto& element : got.body) {
      // Checked before each push: with max_items 300 and 280 already kept, 20 elements of the next
      // page are taken and the listing returns cut at once.
      if (out.items.size() >= rules.max_items) {
        out.cut = true;
        return out;
      }
      out.items.push_back(std::move(element));
    }
    std::string next = base::trim(got.next), bookmark = base::trim(got.bookmark);
    if (next.empty() && bookmark.empty()) break;
    // A page that fills the cap exactly still counts as cut when it named a further page.
    if (out.items.size() >= rules.max_items) {
      out.cut = true;
      break;
    }
    if (!next.empty()) {
      // A relative link such as "?page=2" has no origin of its own and is resolved against the
      // address that answered.
      auto absolute = platform::url_origin(next) ? std::optional<std::string>(next)
                                                 : platform::resolve_url(got.answered_by, next);
      // A next page elsewhere would be read without the credentials, or
      // would carry them away; one read before would loop.
      if (!absolute || platform::url_origin(*absolute) != rules.school || !links_read.insert(*absolute).second) break;
      at = PageAt{*absolute, "", false};
    } else {
      // A bookmark is sent again against the first address.
      if (!bookmarks_read.insert(bookmark).second) break;
      at = PageAt{first, bookmark, false};
    }
  }
  return out;
}

Listing read_listing(const std::string& first, const ListingRules& rules,
                     const std::function<ListingPage(const std::string& address, bool first)>& fetch) {
  return read_listing(first, rules,
                      std::function<ListingPage(const PageAt&)>([&](const PageAt& at) { return fetch(at.address, at.first); }));
}

}  // namespace quillmere::sources
