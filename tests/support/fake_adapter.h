#pragma once
// A school system whose behaviour the source entry itself describes, for
// sync tests: {"type": "fake", "courses": [...], "assignments": [...],
// "grades": null | [...], "fail": "courses" | "assignments" | "grades"}.
// Courses are {"id", "name", "current"}; assignments {"id", "course", "title",
// "due_in_hours", "undated", "submitted", "attachments": [{"name", "url"}]};
// ids are qualified by the adapter. An attachment's text is the entry's
// "files"[url]; a url not listed there fails to download.
#include <string>

namespace quillmere::testing {

// Registers the "fake" type for the lifetime of the object.
class FakeAdapterType {
 public:
  FakeAdapterType();
  ~FakeAdapterType();
  FakeAdapterType(const FakeAdapterType&) = delete;
  FakeAdapterType& operator=(const FakeAdapterType&) = delete;
};

}  // namespace quillmere::testing
