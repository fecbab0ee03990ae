#include "quillmere/sources/listing.h"

#include <set>

namespace quillmere::sources {
namespace {

std::string answered_by_host(const std::string& address) {
  auto origin = platform::url_origin(address);
  return origin ? origin->host : address.substr(0, 80);
}

}  // namespace

Listing read_listing(const std::string& first, const ListingRules& rules,
                     const std::function<ListingPage(const std::string& address, bool first)>& fetch) {
  Listing out;
  std::set<std::string> read;
  std::string address = first;
  for (int page = 0;; ++page) {
    if (page >= rules.max_pages) {
      out.cut = true;
      break;
    }
    ListingPage got = fetch(address, page == 0);
    // A redirect elsewhere answers without the student's credentials: its
    // answer, even an empty list, says nothing about this account.
    if (platform::url_origin(got.answered_by) != rules.school)
      throw ListingError(rules.label + " answered " + rules.what + " from another address (" + answered_by_host(got.answered_by) +
                         "); nothing was changed.");
    if (!got.body.is_array())
      throw ListingError(rules.label + " sent something other than a list for " + rules.what +
                         "; nothing was changed.");
    for (auto& element : got.body) {
      if (out.items.size() >= rules.max_items) {
        out.cut = true;
        return out;
      }
      out.items.push_back(std::move(element));
    }
    if (got.next.empty()) break;
    if (out.items.size() >= rules.max_items) {
      out.cut = true;
      break;
    }
    if (platform::url_origin(got.next) != rules.school || !read.insert(got.next).second) break;
    address = got.next;
  }
  return out;
}

}  // namespace quillmere::sources
