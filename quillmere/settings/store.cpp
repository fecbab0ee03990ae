// settings.json of the data folder: load, merge over the defaults, save with
// the secrets kept in the credential store, and one update() for every writer.
#include "quillmere/settings/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "quillmere/base/crypto.h"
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
using quillmere::base::random_hex;
using quillmere::base::read_file;
using quillmere::base::sha256_hex;
using quillmere::base::text_at;
using quillmere::base::trim;
using quillmere::base::write_file_atomic;
using quillmere::settings::detail::_merge;
namespace {

constexpr const char* SECRET_SERVICE = "Quillmere";

// Serialises saves and loads in this process, so a load never pairs a file
// with a credential item from a different save.
std::recursive_mutex settings_mu;

// The secrets item mirrors what we last wrote or read, per data folder, so
// that each request's load does not cost a round trip to the keyring.
std::mutex secret_cache_mu;
std::map<std::string, std::optional<Json>> secret_cache;

bool is_empty_secret(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return v.empty();
  return false;
}

// Takes the secrets out of `doc` (leaving "" in their place) and returns where
// each one sat.
Json take_secrets(Json& doc) {
  Json found = Json::array();
  auto take = [&](Json& holder, const std::string& field, Json where) {
    if (!holder.is_object() || !holder.contains(field)) return;
    Json& v = holder[field];
    if (is_empty_secret(v)) return;
    where["field"] = field;
    where["value"] = v;
    found.push_back(std::move(where));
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
      if (!s.contains("index") || !s["index"].is_number_unsigned()) continue;
      size_t i = s["index"].get<size_t>();
      if (doc.contains("sources") && doc["sources"].is_array() && i < doc["sources"].size())
        holder = &doc["sources"][i];
    } else if ((where == "llm" || where == "cloud") && doc.contains(where)) {
      holder = &doc[where];
    }
    if (!holder || !holder->is_object()) continue;
    auto it = holder->find(field);
    if (it != holder->end() && it->is_string() && it->get_ref<const std::string&>().empty()) *it = s["value"];
  }
}

}  // namespace

std::optional<Json> SettingsStore::read_secret_item() const {
  const std::string account = folder_.string();
  {
    std::lock_guard lock(secret_cache_mu);
    auto it = secret_cache.find(account);
    if (it != secret_cache.end()) return it->second;
  }
  if (!credentials_->available()) return std::nullopt;
  std::optional<Json> item;
  if (auto text = credentials_->get(SECRET_SERVICE, account)) {
    Json parsed = parse_untrusted(*text);
    if (!parsed.is_discarded()) item = std::move(parsed);
  }
  std::lock_guard lock(secret_cache_mu);
  secret_cache[account] = item;
  return item;
}

// Stores the secrets item; false when no store took it.
bool SettingsStore::write_secret_item(const Json& secrets) const {
  if (!credentials_->available()) return false;
  const std::string account = folder_.string();
  bool ok = secrets.empty() ? (credentials_->remove(SECRET_SERVICE, account), true)
                            : credentials_->set(SECRET_SERVICE, account, secrets.dump());
  std::lock_guard lock(secret_cache_mu);
  if (ok)
    secret_cache[account] = secrets.empty() ? std::optional<Json>() : std::optional<Json>(secrets);
  else
    secret_cache.erase(account);
  return ok;
}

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

namespace {

// A calendar file name we made: the page sends `ics_file` back, so nothing
// else may steer a path.
bool safe_calendar_name(const std::string& name) {
  if (name.size() < 5 || name.size() > 80 || !name.ends_with(".ics")) return false;
  return std::all_of(name.begin(), name.end() - 4, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

}  // namespace

// Gives every source entry a unique `id` and moves inline calendar text into
// its own file. True when the document changed.
bool SettingsStore::normalise_sources(Json& doc) const {
  auto it = doc.find("sources");
  if (it == doc.end() || !it->is_array()) return false;
  bool changed = false;
  std::set<std::string> seen;
  for (auto& entry : *it) {
    if (!entry.is_object()) continue;
    std::string id = text_at(entry, "id");
    if (id.empty() || seen.count(id)) {
      do id = "src-" + random_hex(6);
      while (seen.count(id));
      entry["id"] = id;
      changed = true;
    }
    seen.insert(id);
    std::string inline_text = text_at(entry, "ics_text");
    if (inline_text.empty()) continue;
    std::string name = text_at(entry, "ics_file");
    if (!safe_calendar_name(name)) name = "cal-" + random_hex(8) + ".ics";
    try {
      fs::create_directories(calendars_dir());
      write_file_atomic(calendars_dir() / name, inline_text, S_IRUSR | S_IWUSR);
    } catch (const std::exception& e) {  // a full disk: the text stays inline and works as before
      std::fprintf(stderr, "[settings] could not store a calendar file: %s\n", e.what());
      continue;
    }
    entry["ics_file"] = name;
    entry.erase("ics_text");
    changed = true;
  }
  return changed;
}

// Removes calendar files that no source entry names any more.
void SettingsStore::remove_unused_calendars(const Json& doc) const {
  std::set<std::string> used;
  if (doc.contains("sources") && doc["sources"].is_array())
    for (const auto& e : doc["sources"]) used.insert(text_at(e, "ics_file"));
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(calendars_dir(), ec)) {
    std::string name = f.path().filename().string();
    if (safe_calendar_name(name) && !used.count(name)) fs::remove(f.path(), ec);
  }
}

// The stored document, secrets back in place. `clear_secrets` tells whether
// the file itself held any (written before they moved to the store).
Json SettingsStore::read_stored(bool* clear_secrets) const {
  auto text = read_file(folder_ / SETTINGS_FILE);
  if (!text) return DEFAULT_SETTINGS();
  Json doc = parse_untrusted(*text);
  if (doc.is_discarded() || !doc.is_object()) return DEFAULT_SETTINGS();
  if (clear_secrets) {
    Json probe = doc;
    *clear_secrets = !take_secrets(probe).empty();
  }
  if (auto item = read_secret_item()) restore_secrets(doc, *item);
  return _merge(DEFAULT_SETTINGS(), doc);
}

Json SettingsStore::write_stored(const Json& merged) const {
  Json file_copy = merged;
  Json secrets = take_secrets(file_copy);
  fs::path path = folder_ / SETTINGS_FILE;
  // Where no store takes the secrets they stay in the file, which is private.
  if (!write_secret_item(secrets)) file_copy = merged;
  std::string text = file_copy.dump(2, ' ', true, Json::error_handler_t::replace) + "\n";
  write_file_atomic(path, text, S_IRUSR | S_IWUSR);
  remove_unused_calendars(merged);
  return merged;
}

SettingsStore::SettingsStore(fs::path folder, std::shared_ptr<platform::CredentialStore> credentials)
    : folder_(std::move(folder)), credentials_(std::move(credentials)) {}

std::optional<std::string> SettingsStore::calendar_text(const Json& entry) const {
  std::string name = text_at(entry, "ics_file");
  if (!safe_calendar_name(name)) return std::nullopt;
  return read_file(calendars_dir() / name);
}

Json SettingsStore::load() const {
  std::lock_guard lock(settings_mu);
  bool clear_secrets = false;
  Json doc = read_stored(&clear_secrets);
  // Tried once per data folder: a keyring that refuses must not cost every request a round trip.
  static std::set<std::string> tried_move;
  bool move_secrets = clear_secrets && credentials_->available() && tried_move.insert(folder_.string()).second;
  if (!normalise_sources(doc) && !move_secrets) return doc;
  try {
    return write_stored(doc);
  } catch (const std::exception& e) {  // not kept yet: the next load tries again
    std::fprintf(stderr, "[settings] could not write the settings back: %s\n", e.what());
    return doc;
  }
}

Json SettingsStore::save(const Json& settings) const {
  std::lock_guard lock(settings_mu);
  Json merged = _merge(DEFAULT_SETTINGS(), settings);
  normalise_sources(merged);
  return write_stored(std::move(merged));
}

Json SettingsStore::update(const std::function<void(Json&)>& fn) const {
  std::lock_guard lock(settings_mu);
  Json doc = load();
  fn(doc);
  return save(doc);
}

std::string revision(const Json& settings) {
  return sha256_hex(settings.dump(-1, ' ', false, Json::error_handler_t::replace)).substr(0, 16);
}


}  // namespace quillmere::settings
