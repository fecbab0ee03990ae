/*
 * Talks to the cloud service: registers this device, fetches its status and turns failed answers
 * into CloudError sentences. ensure_registered posts a device id, then writes the returned key
 * into the stored settings through store.update and into the in-memory settings document. status
 * uses that key and registers again when there is no key or the service answers 401. URL
 * comparison rests on parse, which splits a URL into scheme, lower-cased host, port with the
 * scheme's default, and path without query, fragment or trailing slashes. Answers handed back pass
 * through strip_keys, which drops every key or token field.
 */
#include "quillmere/cloud/cloud.h"

#include <iostream>
#include <mutex>
#include <optional>

#include "quillmere/settings/settings.h"
#include "quillmere/base/crypto.h"
#include "quillmere/base/text.h"
#include "quillmere/base/version.h"

namespace quillmere::cloud {
using quillmere::base::ascii_lower;
using quillmere::base::CloudError;
using quillmere::base::cut_text;
using quillmere::base::filled;
using quillmere::base::parse_untrusted;
using quillmere::base::redact;
using quillmere::base::text_at;
using quillmere::base::uuid4;
using quillmere::base::valid_utf8;
using quillmere::base::VERSION;
namespace {

struct Origin {
  std::string scheme, host, port, path;
};

std::optional<Origin> parse(const std::string& url) {
  auto sep = url.find("://");
  // No "://", or an empty scheme before it, means the text is not taken as a URL.
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  Origin o;
  o.scheme = ascii_lower(url.substr(0, sep));
  std::string rest = url.substr(sep + 3);
  auto slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  o.path = slash == std::string::npos ? "" : rest.substr(slash);
  if (auto q = o.path.find_first_of("?#"); q != std::string::npos) o.path.resize(q);
  while (!o.path.empty() && o.path.back() == '/') o.path.pop_back();
  // A user-info part would let "https://cloud@evil" pass for the cloud.
  if (authority.find('@') != std::string::npos) return std::nullopt;
  auto colon = authority.rfind(':');
  // The last colon is a port separator only when no ']' follows it: "[::1]" keeps its colons in
  // the host, while "[::1]:8080" splits into "[::1]" and "8080".
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    o.host = authority.substr(0, colon);
    o.port = authority.substr(colon + 1);
  } else {
    o.host = authority;
  }
  o.host = ascii_lower(o.host);
  if (o.host.empty()) return std::nullopt;
  if (o.port.empty()) o.port = o.scheme == "https" ? "443" : o.scheme == "http" ? "80" : "";
  return o;
}

std::string kind_of(const platform::HttpFailure& f) {
  // Every failure other than a timeout is reported as ConnectError.
  return f.kind == platform::HttpFailure::Kind::timeout ? "ReadTimeout" : "ConnectError";
}

bool secret_name(const std::string& name) {
  std::string n = ascii_lower(name);
  // Any name containing "key" or "token" in any case counts, so "api_key" and "TokenCount" are
  // both treated as secret.
  return n.find("key") != std::string::npos || n.find("token") != std::string::npos;
}

Json& block(Json& doc, const char* name) {
  // A document or block that is not an object is replaced by an empty object, so the caller can
  // always write into it.
  if (!doc.is_object()) doc = Json::object();
  if (!doc.contains(name) || !doc[name].is_object()) doc[name] = Json::object();
  return doc[name];
}

// The keys a registration owns, written into one document.
void write_registration(Json& doc, const std::string& device_id, const std::string& key) {
  Json& c = block(doc, "cloud");
  c["device_id"] = device_id;
  c["api_key"] = key;
  // block makes "llm" an object even when the preset does not match; only the cloud preset has its
  // address, key and model rewritten.
  if (text_at(block(doc, "llm"), "preset") == "quillmere") {
    Json& llm = doc["llm"];
    llm["base_url"] = cloud_root(doc) + "/v1";
    llm["api_key"] = key;
    llm["model"] = "quillmere";
  }
}

}  // namespace

std::string cloud_root(const Json& settings) {
  std::string url;
  // A missing or empty cloud.url falls back to settings::CLOUD_URL(), and trailing slashes go so
  // paths can be added with "/".
  if (settings.is_object() && settings.contains("cloud")) url = text_at(settings["cloud"], "url");
  if (url.empty()) url = settings::CLOUD_URL();
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

bool same_origin(const std::string& a, const std::string& b) {
  auto x = parse(a), y = parse(b);
  return x && y && x->scheme == y->scheme && x->host == y->host && x->port == y->port;
}

bool same_address(const std::string& a, const std::string& b) {
  auto x = parse(a), y = parse(b);
  // When same_origin is true, both URLs parsed, so x and y are set.
  return same_origin(a, b) && x->path == y->path;
}

Json strip_keys(const Json& answer) {
  if (answer.is_array()) {
    Json out = Json::array();
    for (const auto& v : answer) out.push_back(strip_keys(v));
    return out;
  }
  if (!answer.is_object()) return answer;
  Json out = Json::object();
  for (const auto& [k, v] : answer.items())
    if (!secret_name(k)) out[k] = strip_keys(v);
  return out;
}

void _raise_for(const std::string& method, const std::string& url, const platform::HttpResponse& answer,
                const std::string& key) {
  // A service that echoes the key must not put it in the sentence or the log.
  const std::string body = redact(valid_utf8(answer.body), key);
  std::string detail;
  Json parsed = parse_untrusted(body);
  // A parseable body yields a detail only from a "detail" field: text as it is, any other filled
  // value as its JSON cut to 200 characters; unparseable text is used itself.
  if (!parsed.is_discarded()) {
    if (parsed.is_object() && parsed.contains("detail")) {
      const Json& d = parsed["detail"];
      if (d.is_string())
        detail = d.get<std::string>();
      else if (filled(d))
        detail = cut_text(d.dump(), 200);
    }
  } else {
    detail = cut_text(body, 200);
  }
  // Server-side failures log method, path and status but give a fixed sentence instead of the
  // body.
  if (answer.status >= 500) {
    std::string path = url;
    // Scheme and host are left out of the log line; a URL without a path logs "/".
    if (auto o = url.find("://"); o != std::string::npos) {
      auto s = url.find('/', o + 3);
      path = s == std::string::npos ? "/" : url.substr(s);
    }
    std::cout << "[cloud] " << method << " " << path << " -> " << answer.status << ": "
              << cut_text(body, 400) << std::endl;
    throw CloudError("Quillmere's server had a problem on its end. Give it a few seconds and try again.");
  }
  // Other failures use the service's detail, or "Error" and the status when it gave none.
  throw CloudError(detail.empty() ? "Error " + std::to_string(answer.status) : detail);
}

Json ensure_registered(Json& settings, const settings::SettingsStore& store) {
  Json& c = block(settings, "cloud");
  std::string device_id = text_at(c, "device_id");
  // Kept only in memory until the service accepted it, so a failed
  // registration leaves no device id on disk.
  if (device_id.empty())
    for (char ch : uuid4())
      if (ch != '-') device_id += ch;
  platform::HttpRequest req;
  req.method = "POST";
  req.url = cloud_root(settings) + "/register";
  // A new device id is a UUID without its hyphens, 32 hex digits.
  req.json(Json{{"device_id", device_id}, {"app_version", VERSION}});
  // Redirects are not followed, so the request goes only to the address built from cloud_root.
  req.follow_redirects = false;
  req.timeout = std::chrono::seconds(20);
  req.connect_timeout = std::chrono::seconds(20);
  // Answers are capped at 1 << 20 bytes, 1 MiB.
  req.max_body_bytes = 1 << 20;
  auto result = platform::http_send(req);
  if (!result)
    throw CloudError("Quillmere Cloud isn't reachable (" + kind_of(result.failure()) +
                     "). Pick another AI engine in Settings for now.");
  const auto& answer = result.response();
  Json body = parse_untrusted(answer.body);
  std::string key = text_at(body, "api_key");
  // An answer without a key registers nothing.
  if (answer.status != 200 || key.empty())
    throw CloudError("Quillmere Cloud refused registration (" + std::to_string(answer.status) + ").");
  // Stored settings first, then the in-memory copy, so the caller's document gets the key only
  // once the store update has returned.
  store.update([&](Json& stored) { write_registration(stored, device_id, key); });
  write_registration(settings, device_id, key);
  // The raw answer goes back with its key; status strips it before handing it on.
  return body;
}

Json status(Json& settings, const settings::SettingsStore& store) {
  Json& c = block(settings, "cloud");
  std::string key = text_at(c, "api_key");
  // With no key yet, registers instead and returns the registration answer without its keys.
  if (key.empty()) return strip_keys(ensure_registered(settings, store));
  platform::HttpRequest req;
  req.url = cloud_root(settings) + "/me";
  req.headers.set("Authorization", "Bearer " + key);
  req.follow_redirects = false;
  req.timeout = std::chrono::seconds(15);
  req.connect_timeout = std::chrono::seconds(15);
  req.max_body_bytes = 1 << 20;
  auto result = platform::http_send(req);
  if (!result) throw CloudError("Quillmere Cloud isn't reachable (" + kind_of(result.failure()) + ").");
  const auto& answer = result.response();
  // A refused key is cleared in memory and a new registration made under the same device id.
  if (answer.status == 401) {
    settings["cloud"]["api_key"] = "";
    return strip_keys(ensure_registered(settings, store));
  }
  if (answer.status != 200) throw CloudError("Cloud status error " + std::to_string(answer.status));
  Json body = parse_untrusted(answer.body);
  // A 200 whose body does not parse is reported as a status error as well.
  if (body.is_discarded()) throw CloudError("Cloud status error 200");
  return strip_keys(body);
}

}  // namespace quillmere::cloud
