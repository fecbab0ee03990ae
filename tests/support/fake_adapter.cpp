/*
 * Implements a source adapter whose courses, assignments, attachment texts and grades all come
 * from its own configuration JSON, and registers it under the "fake" type for as long as a
 * FakeAdapterType lives. Each call reads the configuration again, and a "fail" entry that names a
 * step makes that step throw AdapterError.
 */
#include "tests/support/fake_adapter.h"

#include "quillmere/sources/adapter.h"

namespace quillmere::testing {
using quillmere::base::AdapterError;
using quillmere::base::Json;
using quillmere::model::Assignment;
using quillmere::model::Course;
using quillmere::model::format_iso;
namespace {

using sources::Adapter;
using sources::AdapterInfo;

// One static instance, so every adapter and the registration share the same info object.
const AdapterInfo& fake_info() {
  static const AdapterInfo info{"fake", "Fake school", {}, "", true};
  return info;
}

class FakeAdapter final : public Adapter {
 public:
  explicit FakeAdapter(const Json& cfg) : Adapter(fake_info(), cfg) {}

  std::pair<bool, std::string> test() override { return {true, "Fake school ready."}; }

  std::vector<Course> courses() override {
    fail_if("courses");
    std::vector<Course> out;
    // A missing "courses" array yields no courses; "current" defaults to true.
    for (const auto& c : cfg().value("courses", Json::array())) {
      Course course;
      course.id = qualify(c.value("id", ""));
      course.source = type();
      course.name = c.value("name", "");
      course.current = c.value("current", true);
      out.push_back(course);
    }
    return out;
  }

  // The time window is ignored, so every configured assignment is returned.
  std::vector<Assignment> assignments(platform::TimePoint, platform::TimePoint) override {
    fail_if("assignments");
    std::vector<Assignment> out;
    for (const auto& a : cfg().value("assignments", Json::array())) {
      Assignment work;
      work.id = qualify(a.value("id", ""));
      work.source = type();
      work.course_id = qualify(a.value("course", ""));
      work.title = a.value("title", "");
      // The due time is counted from the adapter's now(), 24 hours ahead by default; "undated":
      // true leaves due_at unset.
      if (!a.value("undated", false))
        work.due_at = format_iso(now() + std::chrono::hours(a.value("due_in_hours", 24)));
      work.submitted = a.value("submitted", false);
      for (const auto& f : a.value("attachments", Json::array())) {
        model::Attachment att;
        att.name = f.value("name", "");
        att.url = f.value("url", "");
        att.content_type = "text/plain";
        work.attachments.push_back(att);
      }
      out.push_back(work);
    }
    return out;
  }

  sources::FetchedFile fetch_attachment(const model::Attachment& att) override {
    const Json files = cfg().value("files", Json::object());
    auto it = files.find(att.url);
    // Only a string stored under the exact url counts; a missing url or a value that is not a
    // string throws.
    if (it == files.end() || !it->is_string()) throw AdapterError("The fake school could not send " + att.name + ".");
    return {it->get<std::string>(), "text/plain"};
  }

  std::optional<Json> grades() override {
    fail_if("grades");
    auto it = cfg().find("grades");
    // An absent or null "grades" means no grades; any other value is returned unchanged.
    if (it == cfg().end() || it->is_null()) return std::nullopt;
    return *it;
  }

 private:
  void fail_if(const char* step) {
    // Matched against the step name, so "fail": "grades" breaks only grades(). test() and
    // fetch_attachment() never call this.
    if (cfg().value("fail", "") == step) throw AdapterError(std::string("The fake school refused ") + step + ".");
  }
};

}  // namespace

FakeAdapterType::FakeAdapterType() {
  sources::detail::_add_extra_type({fake_info(), [](const Json& cfg) { return std::make_unique<FakeAdapter>(cfg); }});
}

// Removes the registration by type name, undoing what the constructor added.
FakeAdapterType::~FakeAdapterType() { sources::detail::_remove_extra_type("fake"); }

}  // namespace quillmere::testing
