// The built-in choices: the AI engine presets, the default settings, and the
// services' addresses (from the environment once).
#include <cstdlib>
#include <iostream>

#include "quillmere/base/version.h"
#include "quillmere/platform/http_client.h"
#include "quillmere/settings/settings.h"

namespace quillmere::settings {
using quillmere::base::APP_NAME;
namespace {

// Used only when QUILLMERE_CLOUD_URL is unset or empty. Through CLOUD_URL it also feeds SOCIAL_URL
// and the quillmere preset.
constexpr const char* DEFAULT_CLOUD_URL = "https://cloud.quillmere.app";

// An unset variable and one set to the empty string both give fallback. Any other value is
// returned as is, with no check, unlike service_url_from_env.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

// Removes every trailing '/', not just one, so a value ending in "//" loses both; a string made
// only of slashes becomes empty.
std::string strip_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// The function-local static reads the environment on the first call only, so later changes to
// QUILLMERE_CLOUD_URL are not seen, and every caller shares one string.
const std::string& CLOUD_URL() {
  static const std::string url = env_or("QUILLMERE_CLOUD_URL", DEFAULT_CLOUD_URL);
  return url;
}

// Without its own variable, the rankings service shares the cloud's address, however CLOUD_URL
// resolved it.
const std::string& SOCIAL_URL() {
  static const std::string url = env_or("QUILLMERE_SOCIAL_URL", CLOUD_URL());
  return url;
}

// Trailing slashes are cut before the origin check, so the text returned is the text that was
// checked. A scheme other than https passes only when platform::is_loopback_host accepts the host,
// and a value url_origin cannot split yields nullopt.
std::optional<std::string> accepted_service_url(std::string_view value) {
  std::string url(value);
  while (!url.empty() && url.back() == '/') url.pop_back();
  auto origin = platform::url_origin(url);
  if (!origin) return std::nullopt;
  if (origin->scheme != "https" && !platform::is_loopback_host(origin->host)) return std::nullopt;
  return url;
}

// An empty variable counts as unset and gives fallback silently; only a non-empty refused value
// writes a line to standard error before falling back.
std::string service_url_from_env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  if (auto url = accepted_service_url(v)) return *url;
  std::cerr << "[config] " << name << " is not an https or loopback address; using " << fallback << "\n";
  return fallback;
}

// Each of these six getters keeps its first result in a static, so each address reads the
// environment once per process; the built-in fallback is returned without passing through
// accepted_service_url.
const std::string& SCHOOLOGY_API_URL() {
  static const std::string url = service_url_from_env("QUILLMERE_SCHOOLOGY_API_URL", "https://api.schoology.com/v1");
  return url;
}

const std::string& SCHOOLOGY_APP_URL() {
  static const std::string url = service_url_from_env("QUILLMERE_SCHOOLOGY_APP_URL", "https://app.schoology.com");
  return url;
}

const std::string& GOOGLE_AUTH_URL() {
  static const std::string url = service_url_from_env("QUILLMERE_GOOGLE_AUTH_URL", "https://accounts.google.com");
  return url;
}

const std::string& GOOGLE_TOKEN_URL() {
  static const std::string url = service_url_from_env("QUILLMERE_GOOGLE_TOKEN_URL", "https://oauth2.googleapis.com");
  return url;
}

const std::string& GOOGLE_CLASSROOM_URL() {
  static const std::string url =
      service_url_from_env("QUILLMERE_GOOGLE_CLASSROOM_URL", "https://classroom.googleapis.com");
  return url;
}

const std::string& GOOGLE_DRIVE_URL() {
  static const std::string url = service_url_from_env("QUILLMERE_GOOGLE_DRIVE_URL", "https://www.googleapis.com");
  return url;
}

// Built once on first use, after CLOUD_URL, so the quillmere row's base_url reflects
// QUILLMERE_CLOUD_URL as it stood then. Every row has the same five keys.
const Json& LLM_PRESETS() {
  static const Json presets = [] {
    auto row = [](const char* label, std::string base_url, const char* api_key, const char* model,
                  const char* hint) {
      return Json{{"label", label}, {"base_url", base_url}, {"api_key", api_key}, {"model", model}, {"hint", hint}};
    };
    Json p = Json::object();
    // Slashes are stripped before "/v1" is appended, so a cloud address written with a trailing
    // '/' still gives a single '/' before v1.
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

// provider_trains_on_prompts matches the settings' llm.preset against these keys.
const std::set<std::string>& TRAINS_ON_PROMPTS() {
  static const std::set<std::string> s{"gemini", "openrouter"};
  return s;
}

const std::set<std::string>& NO_TRAIN_SOURCES() {
  static const std::set<std::string> s{"google_classroom"};
  return s;
}

// Here "url" is one of the secret fields of a source entry, so a feed address is handled like a
// token.
const std::set<std::string>& SECRET_SOURCE_FIELDS() {
  static const std::set<std::string> s{"token",      "secret",       "api_key", "cookies", "bot_token",
                                       "app_secret", "access_token", "url"};
  return s;
}

// Built once. The first call also fixes CLOUD_URL and LLM_PRESETS if they were not read already.
// No cache key is set, so cache_limit_bytes falls back to DEFAULT_CACHE_MB.
const Json& DEFAULT_SETTINGS() {
  static const Json d = [] {
    Json s = Json::object();
    s["app_name"] = APP_NAME;
    s["week_days"] = 7;
    s["timezone"] = "";
    // base_url is copied from the quillmere preset, so the default engine and that preset hold the
    // same address.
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

// Example: {"cache":{"max_mb":2.5}} passes the range check and truncates to 2, giving 2*1024*1024
// = 2097152 bytes. A max_mb of 0.5, "500" as text, or a missing cache object all keep
// DEFAULT_CACHE_MB, that is 524288000 bytes.
std::uintmax_t cache_limit_bytes(const Json& settings) {
  long long mb = DEFAULT_CACHE_MB;
  auto cache = settings.find("cache");  // end() for a document that is not an object
  if (cache != settings.end() && cache->is_object()) {
    auto it = cache->find("max_mb");
    // The shape check lets a whole number through written as 500.0 too.
    if (it != cache->end() && it->is_number() && it->get<double>() >= 1 && it->get<double>() <= MAX_CACHE_MB)
      mb = static_cast<long long>(it->get<double>());
  }
  // mb is at most MAX_CACHE_MB, so the product is at most about 1.05e12 bytes, well within
  // std::uintmax_t.
  return static_cast<std::uintmax_t>(mb) * 1024 * 1024;
}

// Any document that does not hold a string llm.preset, a non-object included, answers false
// instead of throwing.
bool provider_trains_on_prompts(const Json& settings) {
  if (!settings.is_object()) return false;
  auto llm = settings.find("llm");
  if (llm == settings.end() || !llm->is_object()) return false;
  auto preset = llm->find("preset");
  if (preset == llm->end() || !preset->is_string()) return false;
  return TRAINS_ON_PROMPTS().count(preset->get<std::string>()) > 0;
}

}  // namespace quillmere::settings
