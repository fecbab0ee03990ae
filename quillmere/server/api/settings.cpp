// GET and PUT /api/settings: the whole settings document, secrets masked on
// the way out and restored on the way back.
#include <optional>
#include <set>

#include "quillmere/cloud/cloud.h"
#include "quillmere/settings/settings.h"
#include "quillmere/sources/adapter.h"
#include "quillmere/server/common.h"
#include "quillmere/server/api/handlers.h"
#include "quillmere/sync/sync.h"
#include "quillmere/base/text.h"

namespace quillmere::server {
using quillmere::base::HttpError;
using quillmere::base::Json;
using quillmere::base::filled;
using quillmere::base::or_null;
using quillmere::base::text_at;
using detail::_public_settings;
using detail::_restore_secrets;
namespace {

bool non_empty(const Json& obj, const std::string& key) {
  auto it = obj.find(key);
  return it != obj.end() && filled(*it);
}

void mask_api_key(Json& part) {
  if (!part.is_object() || !non_empty(part, "api_key")) return;
  part["has_api_key"] = true;
  part["api_key"] = "";
}

std::set<std::string> source_types() {
  std::set<std::string> out;
  for (const auto& t : sources::describe_types()) out.insert(t["type"].get<std::string>());
  return out;
}

// "feed.example" of "https://user:pw@feed.example/x.ics": all the page shows of a feed.
std::string host_of(const std::string& url) {
  size_t scheme = url.find("://");
  std::string rest = scheme == std::string::npos ? "" : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  return at == std::string::npos ? rest : rest.substr(at + 1);
}

// The last test or sync of each source entry, by id: the page says
// "Connected" only on a check that worked.
Json source_checks(const Json& settings, store::DB& db) {
  Json out = Json::object();
  if (auto it = settings.find("sources"); it != settings.end() && it->is_array())
    for (const auto& entry : *it)
      if (entry.is_object() && !text_at(entry, "id").empty())
        out[text_at(entry, "id")] = sync::source_check(db, sync::entry_key(entry));
  return out;
}

// Whether a feed sent with a blank address is one already stored: the same
// id, or (for a page holding old ids) a stored feed of the same address and
// name that no other entry of the body claims by its id.
bool stored_feed(const Json& entry, const Json& sent_sources, const Json& stored) {
  auto old = stored.find("sources");
  if (old == stored.end() || !old->is_array()) return false;
  const std::string id = text_at(entry, "id");
  for (const auto& o : *old)
    if (o.is_object() && !id.empty() && text_at(o, "id") == id) return true;
  for (const auto& o : *old) {
    if (!o.is_object() || text_at(o, "type") != "ics" || !non_empty(o, "url")) continue;
    if (text_at(o, "base_url") != text_at(entry, "base_url") || text_at(o, "name") != text_at(entry, "name")) continue;
    bool claimed = false;
    for (const auto& e : sent_sources)
      claimed = claimed || (&e != &entry && e.is_object() && !text_at(o, "id").empty() && text_at(e, "id") == text_at(o, "id"));
    if (!claimed) return true;
  }
  return false;
}

// A new or edited calendar feed must have an address we can fetch. Checked
// on the body as sent: a blank address on a new entry would otherwise be
// filled from another feed's by the secret restore. An entry stored before
// keeps its address when sent back blank and is not re-judged.
void check_feed_addresses(const Json& sent, const Json& stored) {
  auto it = sent.find("sources");
  if (it == sent.end() || !it->is_array()) return;
  for (const auto& entry : *it) {
    if (!entry.is_object() || text_at(entry, "type") != "ics") continue;
    if (non_empty(entry, "ics_file") || non_empty(entry, "ics_text")) continue;
    const std::string url = base::trim(text_at(entry, "url"));
    if (url.empty() && !stored_feed(entry, *it, stored))
      throw HttpError(422, "Paste your calendar feed's address first. Nothing was saved.");
    if (url.empty()) continue;
    const std::string lower = base::ascii_lower(url);
    const bool web = lower.starts_with("https://") || lower.starts_with("http://") || lower.starts_with("webcal://");
    if (!web || host_of(url).empty())
      throw HttpError(422, "That calendar feed address is not a web link. Copy the calendar link (it starts with "
                           "https:// or webcal://) from your school system and paste it whole. Nothing was saved.");
  }
}

}  // namespace

namespace api {

Response get_settings(const Context& ctx, const Request&) {
  Json s = ctx.settings.load();
  auto last = ctx.db.get_meta("last_sync");
  return Response::json(Json{{"settings", _public_settings(s)},
                             {"revision", settings::revision(s)},
                             {"presets", settings::LLM_PRESETS()},
                             {"source_types", sources::describe_types()},
                             {"last_sync", or_null(last)},
                             {"source_checks", source_checks(s, ctx.db)},
                             {"data_dir", ctx.data_dir.string()}});
}

Response put_settings(const Context& ctx, const Request& req) {
  Json body = req.body;
  // The revision the page loaded travels with the document but is no setting.
  std::optional<std::string> seen;
  if (auto it = body.find("revision"); it != body.end()) {
    if (!it->is_string()) throw HttpError(422, "Field 'revision' must be text.");
    seen = it->get<std::string>();
    body.erase(it);
  }
  if (auto fault = settings::shape_error(body, source_types())) throw HttpError(422, *fault);
  Json saved = ctx.settings.update([&](Json& stored) {
    if (seen && *seen != settings::revision(stored))
      throw HttpError(409, "Settings changed in another window. Reload to see them.");
    check_feed_addresses(body, stored);
    _restore_secrets(body, stored);
    stored = std::move(body);
  });
  // The student saved the whole document: damaged settings are replaced.
  ctx.settings.mark_whole();
  return Response::json(Json{{"settings", _public_settings(saved)}, {"revision", settings::revision(saved)}});
}

}  // namespace api

Json detail::_public_settings(const Json& settings) {
  Json out = settings;
  if (auto it = out.find("sources"); it != out.end() && it->is_array()) {
    for (auto& entry : *it) {
      if (!entry.is_object()) continue;
      std::string type = text_at(entry, "type");
      bool connected = type == "demo" || type == "google_classroom";
      for (const char* k : {"token", "secret", "app_secret", "access_token", "cookies", "url"})
        connected = connected || non_empty(entry, k);
      // An imported calendar syncs from its stored copy.
      connected = connected || (type == "ics" && (non_empty(entry, "ics_file") || non_empty(entry, "ics_text")));
      entry["connected"] = connected;
      if (non_empty(entry, "url")) entry["url_host"] = host_of(text_at(entry, "url"));
      entry.erase("ics_text");
      for (const auto& key : settings::SECRET_SOURCE_FIELDS()) {
        if (!entry.contains(key)) continue;
        entry["has_" + key] = non_empty(entry, key);
        entry[key] = "";
      }
    }
  }
  for (const char* part : {"llm", "cloud"})
    if (out.contains(part)) mask_api_key(out[part]);
  return out;
}

Json& detail::_restore_secrets(Json& fresh, const Json& stored) {
  if (!fresh.is_object()) fresh = Json::object();
  const Json empty_list = Json::array();
  const Json& old_sources = stored.contains("sources") && stored["sources"].is_array() ? stored["sources"] : empty_list;
  if (auto it = fresh.find("sources"); it != fresh.end() && it->is_array()) {
    for (size_t i = 0; i < it->size(); ++i) {
      Json& entry = (*it)[i];
      if (!entry.is_object()) continue;
      // Its stored twin: the same id; else the same type, address and name;
      // else, for an entry without an id, the same type at the same place.
      const std::string id = text_at(entry, "id");
      auto same = [&](const Json& old, bool by_id) {
        if (!old.is_object()) return false;
        if (by_id) return !id.empty() && text_at(old, "id") == id;
        return text_at(old, "type") == text_at(entry, "type") &&
               text_at(old, "base_url") == text_at(entry, "base_url") && text_at(old, "name") == text_at(entry, "name");
      };
      const Json* twin = nullptr;
      for (bool by_id : {true, false})
        for (const auto& old : old_sources)
          if (!twin && same(old, by_id)) twin = &old;
      if (!twin && id.empty() && i < old_sources.size() && old_sources[i].is_object() &&
          text_at(old_sources[i], "type") == text_at(entry, "type"))
        twin = &old_sources[i];
      // A secret goes only where it went before: a changed address gets none.
      if (twin && (text_at(*twin, "type") != text_at(entry, "type") ||
                   text_at(*twin, "base_url") != text_at(entry, "base_url")))
        twin = nullptr;
      for (const auto& key : settings::SECRET_SOURCE_FIELDS()) {
        if (twin && !non_empty(entry, key) && non_empty(*twin, key)) entry[key] = (*twin)[key];
        entry.erase("has_" + key);
      }
      // Calendar text the page never sees: still inline where its file could not be written.
      if (twin && !non_empty(entry, "ics_file") && !non_empty(entry, "ics_text") && non_empty(*twin, "ics_text"))
        entry["ics_text"] = (*twin)["ics_text"];
      entry.erase("connected");
      entry.erase("url_host");
    }
  }
  if (auto llm = fresh.find("llm"); llm != fresh.end() && llm->is_object()) {
    // A stored key goes back only to the address it was stored for.
    if (!non_empty(*llm, "api_key") && stored.contains("llm") && stored["llm"].is_object() &&
        non_empty(stored["llm"], "api_key") &&
        (text_at(*llm, "preset") == "quillmere" ||
         cloud::same_address(text_at(*llm, "base_url"), text_at(stored["llm"], "base_url"))))
      (*llm)["api_key"] = stored["llm"]["api_key"];
    llm->erase("has_api_key");
  }
  if (!fresh.contains("cloud") || !fresh["cloud"].is_object()) fresh["cloud"] = Json::object();
  Json& cloud = fresh["cloud"];
  const Json old_cloud = stored.contains("cloud") && stored["cloud"].is_object() ? stored["cloud"] : Json::object();
  // A stored device key (and the id it was made for) goes back only to the cloud it came from.
  const bool same_cloud = cloud::same_address(cloud::cloud_root(fresh), cloud::cloud_root(stored));
  for (const char* key : {"api_key", "device_id"})
    if (same_cloud && !non_empty(cloud, key) && non_empty(old_cloud, key)) cloud[key] = old_cloud[key];
  cloud.erase("has_api_key");
  if (auto llm = fresh.find("llm"); llm != fresh.end() && llm->is_object() && text_at(*llm, "preset") == "quillmere") {
    std::string root = text_at(cloud, "url");
    if (root.empty()) root = settings::CLOUD_URL();
    while (!root.empty() && root.back() == '/') root.pop_back();
    (*llm)["base_url"] = root + "/v1";
    (*llm)["model"] = "quillmere";
    (*llm)["api_key"] = text_at(cloud, "api_key");
  }
  return fresh;
}

}  // namespace quillmere::server
