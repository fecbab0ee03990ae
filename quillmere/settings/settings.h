#pragma once
// Where the program keeps its per-user state, what that state looks like when
// nothing is set yet, and the one way to read and write settings.json.
#include <filesystem>
#include <set>
#include <string>

#include "quillmere/base/json.h"

namespace quillmere::settings {
using quillmere::base::Json;

inline constexpr const char* SETTINGS_FILE = "settings.json";
inline constexpr const char* DB_FILE = "quillmere.sqlite3";

// Base URLs of the cloud and the rankings service, from the environment once.
const std::string& CLOUD_URL();
const std::string& SOCIAL_URL();

// Preset key -> {label, base_url, api_key, model, hint}, in display order.
const Json& LLM_PRESETS();
const std::set<std::string>& TRAINS_ON_PROMPTS();
const std::set<std::string>& NO_TRAIN_SOURCES();
const Json& DEFAULT_SETTINGS();

// Field names inside a source entry that hold secrets.
const std::set<std::string>& SECRET_SOURCE_FIELDS();

// The data folder (QUILLMERE_HOME, or the platform's per-user folder), created
// with its cache/ subfolder on demand. Throws when it cannot be created.
std::filesystem::path data_dir();
std::filesystem::path db_path();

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

Json load_settings();
// Writes the merged document (secrets kept apart) and returns it, secrets included.
Json save_settings(const Json& settings);

bool provider_trains_on_prompts(const Json& settings);

// Deep merge keeping key order: objects merge, anything else replaces.
namespace detail {
Json _merge(const Json& base, const Json& override_);
}  // namespace detail

}  // namespace quillmere::settings
