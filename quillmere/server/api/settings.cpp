// GET and PUT /api/settings: the whole settings document, secrets masked on
// the way out and restored on the way back.
#include "quillmere/cloud/cloud.h"
#include "quillmere/sources/adapter.h"
#include "quillmere/settings/settings.h"
#include "quillmere/server/common.h"
#include "quillmere/server/api/handlers.h"

namespace quillmere::server {
using quillmere::base::Json;
using quillmere::base::filled;
using quillmere::base::or_null;
using quillmere::base::text_at;
using quillmere::store::shared_db;
using detail::_public_settings;
using detail::_restore_secrets;
using detail::_settings;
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

}  // namespace

namespace api {

Response get_settings(const Request&) {
  Json s = _settings();
  auto last = shared_db().get_meta("last_sync");
  return Response::json(Json{{"settings", _public_settings(s)},
                             {"presets", settings::LLM_PRESETS()},
                             {"source_types", sources::describe_types()},
                             {"last_sync", or_null(last)},
                             {"data_dir", settings::data_dir().string()}});
}

Response put_settings(const Request& req) {
  Json body = req.body;
  Json stored = _settings();
  _restore_secrets(body, stored);
  Json saved = settings::save_settings(body);
  return Response::json(Json{{"settings", _public_settings(saved)}});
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
      entry["connected"] = connected;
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
      const Json* twin = nullptr;
      for (const auto& old : old_sources)
        if (old.is_object() && text_at(old, "type") == text_at(entry, "type") &&
            text_at(old, "base_url") == text_at(entry, "base_url") && text_at(old, "name") == text_at(entry, "name")) {
          twin = &old;
          break;
        }
      if (!twin && i < old_sources.size() && old_sources[i].is_object() &&
          text_at(old_sources[i], "type") == text_at(entry, "type"))
        twin = &old_sources[i];
      for (const auto& key : settings::SECRET_SOURCE_FIELDS()) {
        if (twin && !non_empty(entry, key) && non_empty(*twin, key)) entry[key] = (*twin)[key];
        entry.erase("has_" + key);
      }
      entry.erase("connected");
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
  for (const char* key : {"api_key", "device_id"})
    if (!non_empty(cloud, key) && non_empty(old_cloud, key)) cloud[key] = old_cloud[key];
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
