/*
 * Registers source kinds that can be listed and configured but not yet used. Each registry entry
 * pairs an AdapterInfo with a factory that builds an UnavailableAdapter. That adapter answers
 * every operation, from the connection test to fetching an attachment, by throwing one
 * AdapterError. The error names the kind's label and points to a calendar feed source instead. So
 * a student can pick one of these kinds and fill in its fields, but the first sync or test fails
 * with that message.
 */
#include "quillmere/sources/unavailable.h"

namespace quillmere::sources {
using quillmere::base::AdapterError;
using quillmere::base::Json;
using quillmere::model::Assignment;
using quillmere::model::Attachment;
using quillmere::model::Course;
namespace {

// Keeps no state of its own beyond what the inherited Adapter constructor holds. Every override
// throws before doing any work, so callers see the same failure whichever step they try first.
class UnavailableAdapter final : public Adapter {
 public:
  using Adapter::Adapter;
  // The test throws instead of returning a failed pair, so the caller's error handling shows the
  // message rather than a plain negative result.
  std::pair<bool, std::string> test() override { throw AdapterError(message()); }
  std::vector<Course> courses() override { throw AdapterError(message()); }
  std::vector<Assignment> assignments(platform::TimePoint, platform::TimePoint) override {
    throw AdapterError(message());
  }
  FetchedFile fetch_attachment(const Attachment&) override { throw AdapterError(message()); }

 private:
  // The label is read back through info(), so the message carries the display name from the
  // entry's AdapterInfo.
  std::string message() const {
    return info().label + " is not available in this version of Quillmere yet. Add a Calendar feed source for it "
                          "in the meantime: due dates and titles work right away.";
  }
};

// The lambda captures info by value, so each adapter it builds gets its own copy of the entry's
// description along with the configuration passed to the factory.
RegistryEntry entry(AdapterInfo info) {
  return RegistryEntry{info, [info](const Json& cfg) { return std::make_unique<UnavailableAdapter>(info, cfg); }};
}

}  // namespace

// Entries are pushed in a fixed order, which is the registry order. Each AdapterInfo gives a kind
// key, a display label and a list of fields, each with a name, a label, a flag and a hint. It ends
// with a help text and a final flag that is true on all five.
std::vector<RegistryEntry> unavailable_adapters() {
  std::vector<RegistryEntry> out;
  out.push_back(entry({"schoology", "Schoology",
                       {{"key", "Consumer key", false, "from app.schoology.com/api"},
                        {"secret", "Consumer secret", true, ""}},
                       "Works for any student - generate your own key/secret at app.schoology.com/api. Pulls "
                       "assignments, descriptions, attached files and links for every section you're enrolled in.",
                       true}));
  out.push_back(entry({"google_classroom", "Google Classroom",
                       {{"credentials_file", "OAuth client JSON (optional if bundled)", false,
                         "C:\\Users\\you\\Downloads\\client_secret.json"}},
                       "One-click: 'Sign in with Google' opens the normal Google login, then Allow. Pulls your "
                       "classes, coursework and descriptions, plus links to open in Classroom. It cannot read the "
                       "text inside attached Docs or PDFs, so notes for those come from the title and instructions.",
                       true}));
  out.push_back(entry({"blackboard", "Blackboard Learn",
                       {{"base_url", "Blackboard URL", false, "https://blackboard.yourschool.edu"},
                        {"app_key", "Application key", false, "from the Blackboard developer portal"},
                        {"app_secret", "Application secret", true, ""},
                        {"username", "Your Blackboard username", false, "jsmith"}},
                       "One-click sign-in is best-effort (some schools lock the API down). If it fails, add a "
                       "Calendar feed source - Blackboard \u2192 Calendar \u2192 \u2699 \u2192 'Get external "
                       "calendar link' - and due dates work instantly.",
                       true}));
  out.push_back(entry({"blackbaud", "Blackbaud (myschoolapp.com)",
                       {{"base_url", "Your school's portal", false, "https://yourschool.myschoolapp.com"}},
                       "Sign in on your school's own page when the window opens. If your school uses Google or "
                       "Microsoft to sign in, that works too - it is their page, not ours.",
                       true}));
  out.push_back(entry({"brightspace", "Brightspace / D2L",
                       {{"base_url", "Brightspace URL", false, "https://yourschool.brightspace.com"},
                        {"access_token", "OAuth access token", true, "from your school-registered OAuth app"}},
                       "One-click: sign in like normal inside the app and we use that session (Brightspace's API "
                       "accepts it). Sessions expire after a while - just hit Reconnect. Backup: add a Calendar feed "
                       "source.",
                       true}));
  // A fresh vector is built on every call; nothing here keeps registry state between calls.
  return out;
}

}  // namespace quillmere::sources
