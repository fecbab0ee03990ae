// parse_ics and the class inference on arbitrary bytes: never crash, and
// every event gets exactly one class and a non-empty title.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quillmere/sources/ics/ics_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto events = quillmere::sources::ics::parse_ics(text);
  auto names = quillmere::sources::ics::infer_courses(events, "Feed");
  if (names.size() != events.size()) std::abort();
  for (const auto& [course, title] : names)
    if (title.empty()) std::abort();
  for (const auto& ev : events)
    if (ev.due) (void)ev.due->iso();
  return 0;
}
