// settings.json of the data folder: load, merge over the defaults, save with
// the secrets kept in the credential store, and one update() for every writer.
#include "quillmere/settings/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>

#include "quillmere/base/crypto.h"
#include "quillmere/base/files.h"
#include "quillmere/platform/clock.h"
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

// The secrets item mirrors what we last wrote or read, per data folder and
// store, so that each request's load does not cost a round trip to the keyring.
struct CachedItem {
  std::weak_ptr<platform::CredentialStore> store;  // the store it mirrors
  std::optional<Json> item;
};
std::mutex secret_cache_mu;
std::map<std::string, CachedItem> secret_cache;

bool is_empty_secret(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return v.empty();
  return false;
}

// The file's list of the secrets the credential store holds for it. A file
// without one was written before secrets were kept by entry id.
constexpr const char* KEPT_SECRETS = "kept_secrets";

// Where one secret sits: a source entry's field by the entry's id, or the key
// of `llm` or `cloud`. Positions change when an entry is removed; ids do not.
std::string source_place(const std::string& id, const std::string& field) { return "sources[" + id + "]." + field; }
// Where an item written before ids kept a source entry's secret: its position.
std::string old_source_place(size_t index, const std::string& field) {
  return "sources#" + std::to_string(index) + "." + field;
}
std::string part_place(const std::string& part) { return part + ".api_key"; }

// Visits every secret holder of `doc`: (place, holder object, field, position or -1).
template <typename F>
void each_secret_holder(Json& doc, F visit) {
  if (auto it = doc.find("sources"); it != doc.end() && it->is_array())
    for (size_t i = 0; i < it->size(); ++i) {
      Json& entry = (*it)[i];
      if (!entry.is_object()) continue;
      const std::string id = text_at(entry, "id");
      for (const auto& field : SECRET_SOURCE_FIELDS())
        if (entry.contains(field)) visit(id.empty() ? std::string() : source_place(id, field), entry, field, &i);
    }
  for (const char* part : {"llm", "cloud"})
    if (auto it = doc.find(part); it != doc.end() && it->is_object() && it->contains("api_key"))
      visit(part_place(part), *it, std::string("api_key"), static_cast<const size_t*>(nullptr));
}

// Takes the secrets out of `doc` (leaving "" in their place) and returns them
// by place. A secret of an entry without an id stays in the document.
Json take_secrets(Json& doc) {
  Json found = Json::object();
  each_secret_holder(doc, [&](const std::string& place, Json& holder, const std::string& field, const size_t*) {
    Json& v = holder[field];
    if (place.empty() || is_empty_secret(v)) return;
    found[place] = std::move(v);
    v = "";
  });
  return found;
}

// The credential item as place -> value; an item from before ids (a list of
// {where, index, field, value}) is read by position.
Json item_by_place(const Json& item) {
  if (item.is_object() && item.contains("secrets") && item["secrets"].is_object()) return item["secrets"];
  Json out = Json::object();
  if (!item.is_array()) return out;
  for (const auto& s : item) {
    if (!s.is_object() || !s.contains("value") || !s.contains("field") || !s["field"].is_string()) continue;
    const std::string field = s["field"].get<std::string>();
    const std::string where = s.value("where", "");
    if (where == "sources" && s.contains("index") && s["index"].is_number_unsigned())
      out[old_source_place(s["index"].get<size_t>(), field)] = s["value"];
    else if ((where == "llm" || where == "cloud") && field == "api_key")
      out[part_place(where)] = s["value"];
  }
  return out;
}

// Puts recorded secrets back where the document holds the empty text and the
// file says the store holds one (`kept` null: a file from before the list).
void restore_secrets(Json& doc, const Json& by_place, const Json& kept) {
  auto listed = [&](const std::string& place) {
    return kept.is_null() || (kept.is_array() && std::find(kept.begin(), kept.end(), Json(place)) != kept.end());
  };
  each_secret_holder(doc, [&](const std::string& place, Json& holder, const std::string& field, const size_t* index) {
    Json& v = holder[field];
    if (!v.is_string() || !v.get_ref<const std::string&>().empty()) return;
    if (!place.empty() && listed(place) && by_place.contains(place)) {
      v = by_place[place];
    } else if (index && kept.is_null()) {
      // Kept by position before entries had ids: read once, then stored by id.
      if (auto old = by_place.find(old_source_place(*index, field)); old != by_place.end()) v = *old;
    }
  });
}

// "20261215T143512Z": `when` in UTC, fit for a file name.
std::string file_stamp(platform::TimePoint when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace

std::optional<Json> SettingsStore::read_secret_item() const {
  const std::string account = folder_.string();
  {
    std::lock_guard lock(secret_cache_mu);
    auto it = secret_cache.find(account);
    if (it != secret_cache.end() && it->second.store.lock() == credentials_) return it->second.item;
  }
  if (!credentials_->available()) return std::nullopt;
  std::optional<Json> item;
  if (auto text = credentials_->get(SECRET_SERVICE, account)) {
    Json parsed = parse_untrusted(*text);
    if (!parsed.is_discarded()) item = std::move(parsed);
  }
  std::lock_guard lock(secret_cache_mu);
  secret_cache[account] = CachedItem{credentials_, item};
  return item;
}

// Stores the secrets (place -> value) as the one item, or removes the item
// when there are none; false when the store did not take the change.
bool SettingsStore::write_secret_item(const Json& by_place) const {
  if (!credentials_->available()) return false;
  const std::string account = folder_.string();
  Json item{{"version", 2}, {"secrets", by_place}};
  bool ok = by_place.empty() ? credentials_->remove(SECRET_SERVICE, account)
                             : credentials_->set(SECRET_SERVICE, account, item.dump());
  std::lock_guard lock(secret_cache_mu);
  if (ok)
    secret_cache[account] = CachedItem{credentials_, by_place.empty() ? std::optional<Json>() : std::optional<Json>(item)};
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

// settings.json that is there but cannot be read or is no settings document:
// kept as settings.json.damaged-<UTC stamp> and noted for the student. The
// damaged file itself stays until a save replaces it; a save first makes
// sure it was kept. Throws when it cannot be kept.
void SettingsStore::set_aside(const std::optional<std::string>& text) const {
  const fs::path path = folder_ / SETTINGS_FILE;
  if (auto kept = read_file(damage_note_path()); kept && text && read_file(fs::path(trim(*kept))) == text) return;
  const std::string stamp = file_stamp(clock_->now());
  fs::path kept = path;
  kept += ".damaged-" + stamp;
  std::error_code ec;
  for (int n = 2; fs::exists(kept, ec); ++n) {
    kept = path;
    kept += ".damaged-" + stamp + "-" + std::to_string(n);
  }
  // Unreadable text cannot be copied: the file itself moves.
  if (text)
    write_file_atomic(kept, *text, S_IRUSR | S_IWUSR);
  else
    fs::rename(path, kept);
  write_file_atomic(damage_note_path(), kept.string() + "\n", S_IRUSR | S_IWUSR);
  std::fprintf(stderr, "[settings] settings.json is damaged; kept as %s\n", kept.c_str());
}

// settings.json as stored, nullopt when there is none. A damaged one is set
// aside (a failure to keep it is thrown only when `must_keep`) and reads as
// the empty document.
std::optional<Json> SettingsStore::read_file_doc(bool must_keep) const {
  const fs::path path = folder_ / SETTINGS_FILE;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
  auto text = read_file(path);
  if (text) {
    Json doc = parse_untrusted(*text);
    if (!doc.is_discarded() && doc.is_object()) return doc;
  }
  try {
    set_aside(text);
  } catch (const std::exception& e) {
    if (must_keep) throw;
    // The damaged file is still there: the next load or save tries again.
    std::fprintf(stderr, "[settings] could not keep the damaged settings.json: %s\n", e.what());
  }
  return Json::object();
}

// The stored document, secrets back in place. `clear_secrets` tells whether
// the file itself held any (written before they moved to the store); `old_file`
// whether it came from before secrets were kept by entry id.
Json SettingsStore::read_stored(bool* clear_secrets, bool* old_file) const {
  auto stored = read_file_doc(false);
  if (!stored || stored->empty()) return DEFAULT_SETTINGS();
  Json doc = std::move(*stored);
  Json kept = nullptr;
  if (auto it = doc.find(KEPT_SECRETS); it != doc.end()) {
    kept = it->is_array() ? std::move(*it) : Json::array();
    doc.erase(it);
  }
  if (old_file) *old_file = kept.is_null();
  if (clear_secrets) {
    Json probe = doc;
    *clear_secrets = !take_secrets(probe).empty();
  }
  if (auto item = read_secret_item()) restore_secrets(doc, item_by_place(*item), kept);
  return _merge(DEFAULT_SETTINGS(), doc);
}

// The file first, then the store: a store that is not written leaves no
// secret of a different entry or a cleared one to restore, because the file
// lists by entry id the secrets it expects from the store.
Json SettingsStore::write_stored(const Json& merged) const {
  // A damaged file is kept before anything replaces it.
  read_file_doc(true);
  Json file_copy = merged;
  file_copy.erase(KEPT_SECRETS);
  Json secrets = take_secrets(file_copy);
  fs::path path = folder_ / SETTINGS_FILE;
  auto write = [&](Json doc, const Json& kept) {
    doc[KEPT_SECRETS] = kept;
    write_file_atomic(path, doc.dump(2, ' ', true, Json::error_handler_t::replace) + "\n", S_IRUSR | S_IWUSR);
  };
  Json in_clear = merged;
  in_clear.erase(KEPT_SECRETS);
  if (!credentials_->available()) {
    // Where no store takes the secrets they stay in the file, which is private.
    write(in_clear, Json::array());
  } else {
    Json places = Json::array();
    for (auto it = secrets.begin(); it != secrets.end(); ++it) places.push_back(it.key());
    Json item = secrets;
    // While the settings are damaged, the student's earlier secrets stay in
    // the store for the file that was set aside.
    if (damage_notice())
      if (auto old = read_secret_item()) {
        item = item_by_place(*old);
        for (auto it = secrets.begin(); it != secrets.end(); ++it) item[it.key()] = it.value();
      }
    write(file_copy, places);
    if (!write_secret_item(item) && !secrets.empty()) write(in_clear, Json::array());
    // A removal the store refused leaves an item the file no longer lists.
  }
  // The calendars of a file set aside as damaged stay for it.
  if (!damage_notice()) remove_unused_calendars(merged);
  return merged;
}

SettingsStore::SettingsStore(fs::path folder, std::shared_ptr<platform::CredentialStore> credentials,
                             const platform::Clock& clock)
    : folder_(std::move(folder)), credentials_(std::move(credentials)), clock_(&clock) {}

std::optional<std::string> SettingsStore::calendar_text(const Json& entry) const {
  std::string name = text_at(entry, "ics_file");
  if (!safe_calendar_name(name)) return std::nullopt;
  return read_file(calendars_dir() / name);
}

std::optional<std::string> SettingsStore::damage_notice() const {
  auto kept = read_file(damage_note_path());
  if (!kept) return std::nullopt;
  return "Your settings file was damaged, so Quillmere kept it as " + trim(*kept) +
         " and is using the default settings. Syncs add and update your schoolwork but remove nothing until you "
         "save your settings again in Settings (reconnect your school accounts and AI engine there).";
}

void SettingsStore::mark_whole() const {
  std::lock_guard lock(settings_mu);
  std::error_code ec;
  fs::remove(damage_note_path(), ec);
}

Json SettingsStore::load() const {
  std::lock_guard lock(settings_mu);
  bool clear_secrets = false, old_file = false;
  Json doc = read_stored(&clear_secrets, &old_file);
  // Tried once per data folder: a keyring that refuses must not cost every request a round trip.
  static std::set<std::string> tried_move;
  bool move_secrets = (clear_secrets || old_file) && credentials_->available() &&
                      tried_move.insert(folder_.string()).second;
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
  merged.erase(KEPT_SECRETS);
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
