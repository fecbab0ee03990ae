#pragma once
// Where the program keeps its per-user state, what that state looks like when
// nothing is set yet, and the one way to read and write settings.json.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "quillmere/base/json.h"
#include "quillmere/platform/clock.h"

namespace quillmere::platform {
class CredentialStore;
}  // namespace quillmere::platform

namespace quillmere::settings {
using quillmere::base::Json;

inline constexpr const char* SETTINGS_FILE = "settings.json";
inline constexpr const char* DB_FILE = "quillmere.sqlite3";

// Base URLs of the cloud and the rankings service, from the environment once.
const std::string& CLOUD_URL();
const std::string& SOCIAL_URL();

// Addresses of the school services that live on fixed hosts. Each may be
// pointed at a stand-in by its environment variable (QUILLMERE_SCHOOLOGY_API_URL,
// QUILLMERE_SCHOOLOGY_APP_URL, QUILLMERE_GOOGLE_AUTH_URL, QUILLMERE_GOOGLE_TOKEN_URL,
// QUILLMERE_GOOGLE_CLASSROOM_URL, QUILLMERE_GOOGLE_DRIVE_URL), read once.
const std::string& SCHOOLOGY_API_URL();  // ends in "/v1"
const std::string& SCHOOLOGY_APP_URL();
const std::string& GOOGLE_AUTH_URL();
const std::string& GOOGLE_TOKEN_URL();
const std::string& GOOGLE_CLASSROOM_URL();
const std::string& GOOGLE_DRIVE_URL();

// The one reader behind them: `value` without trailing "/" when it is an
// https address or an http address on this machine's loopback (where test
// stand-ins run); nullopt for anything else, which would send a student's
// sign-in somewhere it must not go.
std::optional<std::string> accepted_service_url(std::string_view value);
// The environment variable `name` when accepted_service_url takes it, else
// `fallback` (a refused value is reported on standard error).
std::string service_url_from_env(const char* name, const std::string& fallback);

// Preset key -> {label, base_url, api_key, model, hint}, in display order.
const Json& LLM_PRESETS();
const std::set<std::string>& TRAINS_ON_PROMPTS();
const std::set<std::string>& NO_TRAIN_SOURCES();
const Json& DEFAULT_SETTINGS();

// Field names inside a source entry that hold secrets (a feed's `url` carries
// the feed's key, often a password too).
const std::set<std::string>& SECRET_SOURCE_FIELDS();

// The data folder the launcher found (QUILLMERE_HOME, or the platform's
// per-user folder), looked up once; the one set_data_dir() gave instead when
// there is one. Created with its cache/ subfolder on demand. Throws when it
// cannot be created.
std::filesystem::path data_dir();
// Puts the process's data folder somewhere else (a test's own folder);
// nullopt goes back to the one found at start.
void set_data_dir(std::optional<std::filesystem::path> folder);

// The folder that holds the launcher, ui/ and the application package.
std::filesystem::path program_folder();
// Overrides the folder found from the executable's location.
void set_program_folder(const std::filesystem::path& folder);
// True in an installed bundle, false in a source checkout.
bool is_packaged();
std::filesystem::path resource_path(const std::string& rel);

// Contents of build_stamp.txt beside the running program (the build writes it
// there), trimmed, at most 40 characters; "" on failure.
std::string build_stamp();
// The same, from build_stamp.txt in `folder`.
std::string build_stamp_in(const std::filesystem::path& folder);

// settings.json of one data folder, its secrets kept in one credential store.
// Loads and saves of every store in the process are serialised, so a load
// never pairs a file with a credential item from a different save, and two
// stores over the same folder never lose each other's change.
class SettingsStore {
 public:
  // `clock` stamps a damaged file when one is set aside.
  SettingsStore(std::filesystem::path folder, std::shared_ptr<platform::CredentialStore> credentials,
                const platform::Clock& clock = platform::system_clock());

  // The stored document merged over DEFAULT_SETTINGS, secrets included. Every
  // source entry carries a stable `id`, and imported calendar text lives in
  // its own file (`ics_file`); a stored document without them is brought up
  // to date, and written back, here.
  Json load() const;
  // Writes the merged document (secrets kept apart) and returns it, secrets included.
  Json save(const Json& settings) const;
  // Reads, changes and saves the settings with the lock held throughout, so two
  // writers never lose each other's change. `fn` may throw to save nothing.
  // Returns the saved document.
  Json update(const std::function<void(Json&)>& fn) const;

  // The folder of imported calendar files, and the text of one entry's file
  // (nullopt when the entry names none, names an unsafe one, or it is unreadable).
  std::filesystem::path calendars_dir() const { return folder_ / "calendars"; }
  std::optional<std::string> calendar_text(const Json& entry) const;

  // Once settings.json was found damaged (kept aside as
  // settings.json.damaged-<UTC stamp>), the sentence the student reads, until
  // the student saves settings again; while there is one, syncs remove nothing.
  std::optional<std::string> damage_notice() const;
  // The student saved settings of their own: they are whole again.
  void mark_whole() const;

 private:
  std::filesystem::path damage_note_path() const { return folder_ / "settings.damaged-note"; }
  std::optional<Json> read_secret_item() const;
  bool write_secret_item(const Json& by_place) const;
  bool normalise_sources(Json& doc) const;
  void remove_unused_calendars(const Json& doc) const;
  void set_aside(const std::optional<std::string>& text) const;
  std::optional<Json> read_file_doc(bool must_keep) const;
  Json read_stored(bool* clear_secrets, bool* old_file) const;
  Json write_stored(const Json& merged) const;

  std::filesystem::path folder_;
  std::shared_ptr<platform::CredentialStore> credentials_;
  const platform::Clock* clock_;
};

// Stands for the stored document: equal revisions, equal settings.
std::string revision(const Json& settings);

// The first field of `doc` whose value breaks the settings' shape, as the
// sentence the student reads ("Field 'study.windows[1].start' must be ...");
// nullopt when the document fits. Keys the shape does not know are not checked.
std::optional<std::string> shape_error(const Json& doc, const std::set<std::string>& source_types);

bool provider_trains_on_prompts(const Json& settings);

// The text cache is pruned, least recently used first, beyond `cache.max_mb`
// megabytes; a document without the key (the defaults leave it out) keeps
// DEFAULT_CACHE_MB.
inline constexpr long long DEFAULT_CACHE_MB = 500;
inline constexpr long long MAX_CACHE_MB = 1000000;
// The limit in bytes; DEFAULT_CACHE_MB when the key is absent or not a
// number from 1 to MAX_CACHE_MB.
std::uintmax_t cache_limit_bytes(const Json& settings);

// Deep merge keeping key order: objects merge, anything else replaces.
namespace detail {
Json _merge(const Json& base, const Json& override_);
}  // namespace detail

}  // namespace quillmere::settings
