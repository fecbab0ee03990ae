/*
 * Reads and writes settings.json in the data folder, and keeps secrets out of the file when a
 * credential store accepts them. save_settings merges the input over DEFAULT_SETTINGS, and
 * take_secrets lifts each non-empty secret into a list of where/index/field/value records.
 * write_secret_item stores that list under the data folder's path, and only then is the stripped
 * file written; if no store takes the list, the file keeps the secrets. load_settings reverses
 * this: it parses the file, restore_secrets refills the emptied slots from the stored list, and
 * the result is merged over the defaults. A per-process cache of the stored list avoids repeated
 * keyring lookups.
 */
#include "quillmere/settings/settings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "quillmere/base/files.h"
#include "quillmere/platform/credential_store.h"
#include "quillmere/base/text.h"
#include "quillmere/base/version.h"

namespace fs = std::filesystem;

namespace quillmere::settings {
using quillmere::base::APP_NAME;
using quillmere::base::Json;
using quillmere::base::cut_text;
using quillmere::base::parse_untrusted;
using quillmere::base::read_file;
using quillmere::base::trim;
using quillmere::base::write_file_atomic;
using quillmere::settings::detail::_merge;
namespace {

constexpr const char* DEFAULT_CLOUD_URL = "https://cloud.quillmere.app";
// The service name under which the credential store keeps the secrets item; the account is the
// data folder's path, so each folder gets its own item.
constexpr const char* SECRET_SERVICE = "Quillmere";

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string strip_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Serialises saves and loads in this process, so a load never pairs a file
// with a credential item from a different save.
std::recursive_mutex settings_mu;

// An empty program_override means none is set, so set_program_folder with an empty path goes back
// to the folder that was found.
std::mutex program_mu;
fs::path program_override;

// The secrets item mirrors what we last wrote or read, per data folder, so
// that each request's load does not cost a round trip to the keyring.
std::mutex secret_cache_mu;
// Keyed by secret_account(). A stored nullopt records that the store had no usable item, so a
// folder without one is not queried again.
std::map<std::string, std::optional<Json>> secret_cache;

// Null, "", [] and {} count as empty and are left in the file. Numbers and booleans are not empty,
// so a secret field holding 0 or false is still taken.
bool is_empty_secret(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return v.empty();
  return false;
}

// Takes the secrets out of `doc` (leaving "" in their place) and returns where
// each one sat.
Json take_secrets(Json& doc) {
  // Example: sources[2].token = "abc" yields the record {where: sources, index: 2, field: token,
  // value: abc}, and token becomes "" in doc. Only the fields in SECRET_SOURCE_FIELDS, llm.api_key
  // and cloud.api_key are examined.
  Json found = Json::array();
  auto take = [&](Json& holder, const std::string& field, Json where) {
    if (!holder.is_object() || !holder.contains(field)) return;
    Json& v = holder[field];
    if (is_empty_secret(v)) return;
    where["field"] = field;
    where["value"] = v;
    found.push_back(std::move(where));
    // The empty string left behind is the marker restore_secrets looks for.
    v = "";
  };
  if (doc.contains("sources") && doc["sources"].is_array()) {
    auto& sources = doc["sources"];
    for (size_t i = 0; i < sources.size(); ++i)
      for (const auto& field : SECRET_SOURCE_FIELDS()) take(sources[i], field, Json{{"where", "sources"}, {"index", i}});
  }
  for (const char* part : {"llm", "cloud"})
    if (doc.contains(part)) take(doc[part], "api_key", Json{{"where", part}});
  return found;
}

// Puts recorded secrets back where the document holds the empty text.
void restore_secrets(Json& doc, const Json& recorded) {
  if (!recorded.is_array()) return;
  for (const auto& s : recorded) {
    if (!s.is_object() || !s.contains("field") || !s.contains("value") || !s["field"].is_string()) continue;
    const std::string field = s["field"].get<std::string>();
    const std::string where = s.value("where", "");
    Json* holder = nullptr;
    if (where == "sources") {
      // The index must be an unsigned number inside the current sources array; a record pointing
      // past the end is skipped, not applied somewhere else.
      if (!s.contains("index") || !s["index"].is_number_unsigned()) continue;
      size_t i = s["index"].get<size_t>();
      if (doc.contains("sources") && doc["sources"].is_array() && i < doc["sources"].size())
        holder = &doc["sources"][i];
    } else if ((where == "llm" || where == "cloud") && doc.contains(where)) {
      holder = &doc[where];
    }
    if (!holder || !holder->is_object()) continue;
    auto it = holder->find(field);
    // Only a slot that still holds exactly "" is filled, so a value typed into the file by hand
    // wins over the stored one, and a removed field stays removed.
    if (it != holder->end() && it->is_string() && it->get_ref<const std::string&>().empty()) *it = s["value"];
  }
}

std::string secret_account() { return data_dir().string(); }

std::optional<Json> read_secret_item() {
  const std::string account = secret_account();
  {
    std::lock_guard lock(secret_cache_mu);
    auto it = secret_cache.find(account);
    // A cached nullopt is returned too, so a folder known to have no item does not ask the store
    // again.
    if (it != secret_cache.end()) return it->second;
  }
  auto& store = platform::credential_store();
  // An unavailable store is not cached, so a later call asks again.
  if (!store.available()) return std::nullopt;
  std::optional<Json> item;
  if (auto text = store.get(SECRET_SERVICE, account)) {
    Json parsed = parse_untrusted(*text);
    // Text that does not parse is treated, and cached, as no item.
    if (!parsed.is_discarded()) item = std::move(parsed);
  }
  std::lock_guard lock(secret_cache_mu);
  secret_cache[account] = item;
  return item;
}

// Stores the secrets item; false when no store took it.
bool write_secret_item(const Json& secrets) {
  auto& store = platform::credential_store();
  if (!store.available()) return false;
  const std::string account = secret_account();
  // An empty list removes the item and counts as success whatever remove reports; a non-empty list
  // is stored as its compact JSON text.
  bool ok = secrets.empty() ? (store.remove(SECRET_SERVICE, account), true)
                            : store.set(SECRET_SERVICE, account, secrets.dump());
  std::lock_guard lock(secret_cache_mu);
  // On failure the cache entry is dropped, so the next read goes to the store.
  if (ok)
    secret_cache[account] = secrets.empty() ? std::optional<Json>() : std::optional<Json>(secrets);
  else
    secret_cache.erase(account);
  return ok;
}

}  // namespace

const std::string& CLOUD_URL() {
  static const std::string url = env_or("QUILLMERE_CLOUD_URL", DEFAULT_CLOUD_URL);
  return url;
}

const std::string& SOCIAL_URL() {
  static const std::string url = env_or("QUILLMERE_SOCIAL_URL", CLOUD_URL());
  return url;
}

const Json& LLM_PRESETS() {
  static const Json presets = [] {
    auto row = [](const char* label, std::string base_url, const char* api_key, const char* model,
                  const char* hint) {
      return Json{{"label", label}, {"base_url", base_url}, {"api_key", api_key}, {"model", model}, {"hint", hint}};
    };
    Json p = Json::object();
    p["quillmere"] = row("Quillmere Instant (free, nothing to set up)", strip_trailing_slash(CLOUD_URL()) + "/v1", "",
                         "quillmere", "Runs on Quillmere Cloud: no key, no install, works the moment you open the app.");
    p["ollama"] = row("Ollama (local, free forever)", "http://localhost:11434/v1", "ollama", "hermes3",
                      "Install Ollama, then run:  ollama pull hermes3   (or llama3.1 / dolphin-llama3). Private, no "
                      "rate limits, needs ~8GB RAM.");
    p["groq"] = row("Groq (free tier, very fast)", "https://api.groq.com/openai/v1", "", "openai/gpt-oss-120b",
                    "Free key at console.groq.com \u2192 API Keys. If this model name ever stops working, Quillmere "
                    "asks Groq what it serves now and switches by itself.");
    p["openrouter"] = row("OpenRouter (free models)", "https://openrouter.ai/api/v1", "", "openrouter/free",
                          "Free key at openrouter.ai. 'openrouter/free' auto-routes to whatever free model is up. "
                          "~200 requests/day.");
    p["gemini"] = row("Google Gemini (free tier)", "https://generativelanguage.googleapis.com/v1beta/openai/", "",
                      "gemini-2.5-flash",
                      "Free key at aistudio.google.com. Generous daily limits, big context window for long readings.");
    p["custom"] = row("Custom OpenAI-compatible endpoint", "", "", "",
                      "LM Studio, vLLM, Together, Fireworks, etc. Anything that speaks /v1/chat/completions.");
    return p;
  }();
  return presets;
}

const std::set<std::string>& TRAINS_ON_PROMPTS() {
  static const std::set<std::string> s{"gemini", "openrouter"};
  return s;
}

const std::set<std::string>& NO_TRAIN_SOURCES() {
  static const std::set<std::string> s{"google_classroom"};
  return s;
}

const std::set<std::string>& SECRET_SOURCE_FIELDS() {
  static const std::set<std::string> s{"token", "secret", "api_key", "cookies", "bot_token", "app_secret",
                                       "access_token"};
  return s;
}

const Json& DEFAULT_SETTINGS() {
  static const Json d = [] {
    Json s = Json::object();
    s["app_name"] = APP_NAME;
    s["week_days"] = 7;
    s["timezone"] = "";
    s["llm"] = Json{{"preset", "quillmere"},
                    {"base_url", LLM_PRESETS()["quillmere"]["base_url"]},
                    {"api_key", ""},
                    {"model", "quillmere"},
                    {"max_context_chars", 24000}};
    s["cloud"] = Json{{"url", CLOUD_URL()}, {"device_id", ""}, {"api_key", ""}};
    s["course_names"] = Json::object();
    s["manual_courses"] = Json::array();
    s["auto"] = Json{{"sync_minutes", 30}, {"decode_new", true},  {"reminder_time", "17:00"}, {"auto_draft", true},
                     {"auto_notes", true}, {"draft_limit", 30}, {"notes_limit", 3}};
    s["telemetry"] = Json{{"enabled", true}};
    s["sources"] = Json::array();
    auto window = [](Json days, const char* start, const char* end) {
      return Json{{"days", std::move(days)}, {"start", start}, {"end", end}};
    };
    s["study"] = Json{{"windows", Json::array({window({"mon", "tue", "wed", "thu"}, "18:00", "21:00"),
                                               window({"fri"}, "15:00", "18:00"),
                                               window({"sat", "sun"}, "13:00", "17:00")})},
                      {"block_minutes", 45},
                      {"default_minutes", 90},
                      {"buffer_hours_before_due", 3}};
    s["server"] = Json{{"host", "127.0.0.1"}, {"port", 8765}};
    return s;
  }();
  return d;
}

// Worked out afresh on each call: QUILLMERE_HOME when non-empty, else HOME/.quillmere, else
// ./.quillmere relative to the current directory when HOME is unset or empty.
fs::path data_dir() {
  fs::path dir;
  if (const char* home = std::getenv("QUILLMERE_HOME"); home && *home) {
    dir = home;
  } else {
    const char* h = std::getenv("HOME");
    dir = fs::path(h && *h ? h : ".") / ".quillmere";
  }
  fs::create_directories(dir / "cache");  // throws when it cannot be made
  return dir;
}

// Goes through data_dir(), so it creates the folder and cache/ as a side effect, and it throws
// when it cannot.
fs::path db_path() { return data_dir() / DB_FILE; }

namespace {
fs::path exe_folder() {
  std::error_code ec;
  // /proc/self/exe exists only on Linux; when the link cannot be read, the current working
  // directory is used instead.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

// A source checkout is recognised by the application package beside ui/.
std::optional<fs::path> find_checkout(fs::path from) {
  std::error_code ec;
  // Walks from the executable's folder up toward the root. A folder counts only when it has both
  // its own CMakeLists.txt and quillmere/CMakeLists.txt; a filesystem error makes exists report
  // false, so that folder is passed over.
  for (fs::path p = from; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p / "quillmere" / "CMakeLists.txt", ec) && fs::exists(p / "CMakeLists.txt", ec)) return p;
    // The root is its own parent, so without this test the loop would visit it forever; a relative
    // path ends instead by becoming empty.
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}
}  // namespace

fs::path program_folder() {
  std::lock_guard lock(program_mu);
  // The override is checked under the lock on every call, so set_program_folder takes effect at
  // once; the folder that is found is worked out only once.
  if (!program_override.empty()) return program_override;
  static const fs::path found = [] {
    fs::path exe = exe_folder();
    if (auto checkout = find_checkout(exe)) return *checkout;
    return exe;  // an installed bundle keeps ui/ and quillmere/ beside the program
  }();
  return found;
}

void set_program_folder(const fs::path& folder) {
  std::lock_guard lock(program_mu);
  program_override = folder;
}

bool is_packaged() {
  std::error_code ec;
  // A program folder without its own CMakeLists.txt counts as packaged, and so does one where the
  // check fails.
  return !fs::exists(program_folder() / "CMakeLists.txt", ec);
}

fs::path resource_path(const std::string& rel) { return program_folder() / rel; }

// Looks beside the executable itself, not in program_folder(), which in a checkout can be a parent
// folder.
std::string build_stamp() { return build_stamp_in(exe_folder()); }

std::string build_stamp_in(const fs::path& folder) {
  auto text = read_file(folder / "build_stamp.txt");
  return text ? cut_text(trim(*text), 40) : "";
}

// Example: base {a:{x:1,y:2}, b:3} with override {a:{y:5}, b:{z:1}} gives {a:{x:1,y:5}, b:{z:1}}.
// Arrays such as study.windows are replaced whole, and a non-object override returns a copy of
// base.
Json detail::_merge(const Json& base, const Json& override_) {
  Json out = base;
  if (!override_.is_object()) return out;
  for (auto it = override_.begin(); it != override_.end(); ++it) {
    auto here = out.find(it.key());
    if (here != out.end() && here->is_object() && it.value().is_object())
      *here = _merge(*here, it.value());
    else
      out[it.key()] = it.value();
  }
  return out;
}

Json load_settings() {
  std::lock_guard lock(settings_mu);
  auto text = read_file(data_dir() / SETTINGS_FILE);
  // A missing, unparsable or non-object file gives the defaults without consulting the credential
  // store.
  if (!text) return DEFAULT_SETTINGS();
  Json doc = parse_untrusted(*text);
  if (doc.is_discarded() || !doc.is_object()) return DEFAULT_SETTINGS();
  // Restoring before the merge means only slots present in the file are refilled; a secret whose
  // slot the file lacks is not brought back.
  if (auto item = read_secret_item()) restore_secrets(doc, *item);
  return _merge(DEFAULT_SETTINGS(), doc);
}

Json save_settings(const Json& settings) {
  std::lock_guard lock(settings_mu);
  // Merging first fills from DEFAULT_SETTINGS any key the caller left out, before anything is
  // split or written.
  Json merged = _merge(DEFAULT_SETTINGS(), settings);
  Json file_copy = merged;
  // The secrets are taken from a copy, so merged, which is returned, keeps them.
  Json secrets = take_secrets(file_copy);
  fs::path path = data_dir() / SETTINGS_FILE;
  // Where no store takes the secrets they stay in the file, which is private.
  if (!write_secret_item(secrets)) file_copy = merged;
  // Indented by two spaces, with non-ASCII escaped and invalid UTF-8 replaced instead of throwing;
  // the trailing newline ends the file.
  std::string text = file_copy.dump(2, ' ', true, Json::error_handler_t::replace) + "\n";
  write_file_atomic(path, text, S_IRUSR | S_IWUSR);
  return merged;
}

bool provider_trains_on_prompts(const Json& settings) {
  if (!settings.is_object()) return false;
  auto llm = settings.find("llm");
  if (llm == settings.end() || !llm->is_object()) return false;
  auto preset = llm->find("preset");
  if (preset == llm->end() || !preset->is_string()) return false;
  return TRAINS_ON_PROMPTS().count(preset->get<std::string>()) > 0;
}

}  // namespace quillmere::settings
