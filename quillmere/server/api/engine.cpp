// The AI engine endpoints: status (with a one-time repair of a retired model),
// the hosted engine in one step, a preset with a pasted key, a check of an
// engine being edited, and the spend meter.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "quillmere/ai/llm.h"
#include "quillmere/cloud/cloud.h"
#include "quillmere/settings/settings.h"
#include "quillmere/server/common.h"
#include "quillmere/store/db.h"
#include "quillmere/server/api/handlers.h"
#include "quillmere/base/numbers.h"
#include "quillmere/base/text.h"

namespace quillmere::server {
using quillmere::base::ascii_lower;
using quillmere::base::CloudError;
using quillmere::base::HttpError;
using quillmere::base::Json;
using quillmere::base::round_half_even;
using quillmere::base::text_at;
using quillmere::base::trim;
using quillmere::base::whole_at;
namespace api {
namespace {

// The Settings screen waits on this check: a provider that does not answer
// must not hold it longer.
constexpr auto STATUS_WAIT = std::chrono::seconds(5);

// A client of the engine being tried or set up; its calls count toward the spend.
ai::LLM counted_client(const Context& ctx, const std::string& base, const std::string& key,
                       const std::string& model) {
  // Each client built here reports its calls through sync::counted_in and takes the context's AI
  // limits and clock, so a test or setup ping shows up in the spend meter like any other call.
  ai::LLM client(base, key, model);
  client.usage_sink = sync::counted_in(ctx);
  client.limits = ctx.ai_limits;
  client.clock = &ctx.clock;
  return client;
}

// Returns a copy of the `llm` object, or an empty object when the settings are not an object or
// the section is missing or not an object, so callers read it without checking its shape.
Json llm_section(const Json& settings) {
  return settings.is_object() && settings.contains("llm") && settings["llm"].is_object() ? settings["llm"]
                                                                                          : Json::object();
}

// Only `text` is lowered, so `word` must already be lower-case, as the literals passed in
// engine_status are.
bool contains_ci(const std::string& text, const std::string& word) {
  return ascii_lower(text).find(word) != std::string::npos;
}

// The spend meter looks back at most this many days.
constexpr int MAX_USAGE_DAYS = 60;
// Used when `days` is absent or empty.
constexpr int DEFAULT_USAGE_DAYS = 30;

// The meter never refuses a number of days: one outside 1..60 is brought
// into it. Text that is not a whole number is still refused.
int usage_days(const Request& req) {
  const std::string q = req.query_or("days", "");
  if (q.empty()) return DEFAULT_USAGE_DAYS;
  long long n = 0;
  auto [end, ec] = std::from_chars(q.data(), q.data() + q.size(), n);
  // An out-of-range result still counts as whole when every character matched, so a 30-digit
  // number is brought into range instead of refused; `7x` or `abc` leaves `end` short and is
  // refused with 422.
  bool whole = end == q.data() + q.size() && (ec == std::errc() || ec == std::errc::result_out_of_range);
  if (!whole) throw HttpError(422, "Query 'days' must be a whole number.");
  // After overflow `n` cannot be used, so the sign alone decides: a huge negative gives 1, a huge
  // positive gives 60.
  if (ec == std::errc::result_out_of_range) return q[0] == '-' ? 1 : MAX_USAGE_DAYS;
  // For example days=90 gives 60, days=0 or days=-5 gives 1, and days=14 stays 14.
  return static_cast<int>(std::clamp<long long>(n, 1, MAX_USAGE_DAYS));
}

// Keeps a repaired model, unless the student switched engines meanwhile.
void store_repaired_model(const Context& ctx, const std::string& base_url, const std::string& old_model,
                          const std::string& model) {
  // The comparison runs inside update, on the document as it is now, so a different engine saved
  // while the ping ran is not overwritten with the repaired model.
  ctx.settings.update([&](Json& doc) {
    // Settings with no `llm` object are left as they are.
    if (!doc.contains("llm") || !doc["llm"].is_object()) return;
    Json& llm = doc["llm"];
    if (text_at(llm, "base_url") == base_url && text_at(llm, "model") == old_model) llm["model"] = model;
  });
}

}  // namespace

Response engine_status(const Context& ctx, const Request&) {
  Json s = ctx.settings.load();
  Json llm = llm_section(s);
  // Reported as null unless the stored preset is a string.
  Json preset = llm.contains("preset") && llm["preset"].is_string() ? llm["preset"] : Json(nullptr);
  ai::LLM client = counted_client(ctx, text_at(llm, "base_url"), text_at(llm, "api_key"), text_at(llm, "model"));
  client.cloud_base = cloud::cloud_root(s);
  // The deadline is set once, before the ping and any model repair below.
  client.until = std::chrono::steady_clock::now() + STATUS_WAIT;
  // No request is made without a configured engine; reason `none` lets the page tell this apart
  // from `cloud_down` and `unreachable`.
  if (!client.configured())
    return Response::json(Json{{"ok", false},
                               {"preset", preset},
                               {"reason", "none"},
                               {"message", "No AI engine yet - notes and practice need one to be on."}});
  // The hosted preset with no key yet registers this install before pinging; a registration
  // failure ends the check as `cloud_down` without any ping.
  if (text_at(llm, "preset") == "quillmere" && text_at(llm, "api_key").empty()) {
    try {
      cloud::ensure_registered(s, ctx.settings);
    } catch (const CloudError&) {
      return Response::json(Json{{"ok", false},
                                 {"preset", "quillmere"},
                                 {"reason", "cloud_down"},
                                 {"message",
                                  "Quillmere Cloud isn't running yet. Until it's deployed, turn on a "
                                  "free engine below."}});
    }
    // The key is read again from `s` after registration, not from the `llm` copy taken before it.
    client.api_key = text_at(llm_section(s), "api_key");
  }
  // Kept before the ping because a ping can change the client's model, which the else branch below
  // relies on.
  const std::string stored_model = client.model();
  ai::PingResult check = client.ping();
  // A failed ping whose message has 404, "model" or "decommission" in any case is taken as a
  // retired model; for example "Model not found" matches through the lower-cased "model".
  if (!check.ok && (check.message.find("404") != std::string::npos || contains_ci(check.message, "model") ||
                    contains_ci(check.message, "decommission"))) {
    // With no replacement found, the first failed check is what gets reported.
    if (auto fresh = client.repair_model()) {
      // The new model is stored before the second ping, so it stays saved even if that ping fails.
      store_repaired_model(ctx, client.base_url, stored_model, *fresh);
      check = client.ping();
      // Only a second ping that succeeds gets the note about the switch; a failed one reports its
      // own message.
      if (check.ok) check.message += " (switched to " + *fresh + " - the old model was retired by the provider)";
    }
  } else if (check.ok && client.model() != stored_model) {
    // The check's own chat repaired the model.
    store_repaired_model(ctx, client.base_url, stored_model, client.model());
  }
  // The model reported is the client's current one, repaired or not; reason is empty on success
  // and `unreachable` on any failed ping.
  return Response::json(Json{{"ok", check.ok},
                             {"preset", preset},
                             {"model", client.model()},
                             {"reason", check.ok ? "" : "unreachable"},
                             {"message", check.message}});
}

Response engine_start(const Context& ctx, const Request&) {
  Json s = ctx.settings.load();
  try {
    // A failed registration ends in 503 before the update below, so the settings keep the engine
    // they had.
    cloud::ensure_registered(s, ctx.settings);
  } catch (const CloudError&) {
    throw HttpError(503,
                    "Quillmere's AI service isn't reachable right now. You can still use your own free AI key below "
                    "- it works exactly the same.");
  }
  // The hosted preset's four fields are written together; the key is the cloud section's api_key,
  // or empty when there is no cloud section.
  Json saved = ctx.settings.update([](Json& doc) {
    if (!doc.contains("llm") || !doc["llm"].is_object()) doc["llm"] = Json::object();
    Json& llm = doc["llm"];
    llm["preset"] = "quillmere";
    llm["base_url"] = cloud::cloud_root(doc) + "/v1";
    llm["model"] = "quillmere";
    llm["api_key"] = doc.contains("cloud") ? text_at(doc["cloud"], "api_key") : "";
  });
  // Read from the document update returned, so the client sees the key just written.
  Json llm = llm_section(saved);
  ai::LLM client = counted_client(ctx, text_at(llm, "base_url"), text_at(llm, "api_key"), "quillmere");
  client.cloud_base = cloud::cloud_root(saved);
  ai::PingResult check = client.ping();
  // The settings stay switched to the hosted preset even when this ping fails.
  if (!check.ok) throw HttpError(503, "Connected, but the AI service didn't answer: " + check.message);
  return Response::json(Json{{"ok", true}, {"message", "You're on. Hit Process my week and it'll write everything."}});
}

Response engine_quick(const Context& ctx, const Request& req) {
  std::string preset = req.body["preset"].get<std::string>();
  const Json& presets = settings::LLM_PRESETS();
  // Only names found in LLM_PRESETS are accepted, and an unknown one is refused before any
  // request.
  if (!presets.contains(preset)) throw HttpError(400, "Unknown engine '" + preset + "'.");
  const Json& row = presets[preset];
  std::string key = trim(req.body["api_key"].get<std::string>());
  // Only ollama and quillmere may go without a pasted key; they then take the preset row's
  // api_key.
  if (key.empty() && preset != "ollama" && preset != "quillmere") throw HttpError(400, "Paste the key first.");
  // A model string in the body wins over the row's default; either one is trimmed.
  std::string model = trim(req.body["model"].is_string() ? req.body["model"].get<std::string>() : text_at(row, "model"));
  if (key.empty()) key = text_at(row, "api_key");
  std::string base = text_at(row, "base_url");
  ai::LLM client = counted_client(ctx, base, key, model);
  auto ids = client.list_models();
  // When the provider lists models, pick_model may swap the asked model for one it offers; an
  // empty list keeps the model as asked.
  if (!ids.empty())
    if (auto choice = ai::pick_model(ids, model); choice && *choice != model) {
      model = *choice;
      client.set_model(model);
    }
  ai::PingResult check = client.ping();
  // Nothing is saved unless the ping succeeds, so a wrong key leaves the old engine in place.
  if (!check.ok) throw HttpError(400, check.message);
  // Read back after the ping, since the ping itself can change the model.
  model = client.model();
  // Only these four fields are replaced; any other fields of the llm section are left as they
  // were.
  ctx.settings.update([&](Json& doc) {
    if (!doc.contains("llm") || !doc["llm"].is_object()) doc["llm"] = Json::object();
    Json& llm = doc["llm"];
    llm["preset"] = preset;
    llm["base_url"] = base;
    llm["api_key"] = key;
    llm["model"] = model;
  });
  return Response::json(Json{{"ok", true}, {"message", check.message}, {"model", model}});
}

Response llm_test(const Context& ctx, const Request& req) {
  Json s = ctx.settings.load();
  Json stored = llm_section(s);
  std::string base = req.body["base_url"].get<std::string>();
  std::string key = req.body["api_key"].get<std::string>();
  // The stored key goes only to the address it was stored for.
  if (key.empty() && cloud::same_address(base, text_at(stored, "base_url"))) key = text_at(stored, "api_key");
  ai::LLM client = counted_client(ctx, base, key, req.body["model"].get<std::string>());
  client.cloud_base = cloud::cloud_root(s);
  // Nothing is saved here; the ping still goes through the counted client, so it adds to the
  // spend.
  ai::PingResult check = client.ping();
  return Response::json(Json{{"ok", check.ok}, {"message", check.message}});
}

// Each model row is copied and given a cost from cost_for on its `i` and `o` token counts, rounded
// half-even to 4 places; missing counts and calls are taken as 0.
Json _spend(const Json& usage, int days) {
  Json by_model = Json::array();
  double spend = 0;
  long long calls = 0;
  for (const auto& row : usage.value("by_model", Json::array())) {
    Json r = row;
    double cost = round_half_even(ai::cost_for(text_at(row, "model"), whole_at(row, "i").value_or(0),
                                               whole_at(row, "o").value_or(0)),
                                  4);
    r["cost"] = cost;
    // Spend sums the already rounded costs: rows of 0.0012 and 0.0030 with 3 and 2 calls give
    // spend 0.0042 and per_call 0.00084.
    spend += cost;
    calls += whole_at(row, "calls").value_or(0);
    by_model.push_back(std::move(r));
  }
  spend = round_half_even(spend, 4);
  return Json{{"by_model", by_model},
              {"by_day", usage.value("by_day", Json::array())},
              {"all_time", usage.value("all_time", Json::object())},
              {"days", days},
              {"calls", calls},
              {"spend", spend},
              {"per_call", calls > 0 ? round_half_even(spend / static_cast<double>(calls), 5) : 0.0},
              {"note", "Estimated from public per-token prices. Your provider's dashboard is the real bill."}};
}

Response usage(const Context& ctx, const Request& req) {
  // The same day count queries the database and is echoed back as `days`.
  int days = usage_days(req);
  return Response::json(_spend(ctx.db.usage(days), days));
}

}  // namespace api
}  // namespace quillmere::server
