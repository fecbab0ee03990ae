#pragma once
// The client for any OpenAI-compatible chat-completion engine: plain chat,
// chat that must give one JSON object, a connectivity check and a one-time
// repair when the provider retires the configured model. Every successful
// call reports its token counts to the usage sink.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillmere/base/errors.h"
#include "quillmere/base/json.h"
#include "quillmere/platform/clock.h"
#include "quillmere/settings/settings.h"

namespace quillmere::ai {
using quillmere::base::Json;

// The one error of the AI client. `quota()` is true when the provider says the
// student's money or credits ran out (a 402, or a 429 naming an exhausted
// quota): callers stop the whole job on it instead of matching words.
//
// `transport()` is true when the provider never answered (no connection, a
// time-out, a stall): a run stops asking after a few of these in a row.
class LLMError : public base::Error {
 public:
  explicit LLMError(const std::string& message, bool quota = false, int status = 502, bool transport = false)
      : base::Error(message, status), quota_(quota), transport_(transport) {}
  bool quota() const noexcept { return quota_; }
  bool transport() const noexcept { return transport_; }

 private:
  bool quota_;
  bool transport_;
};

// How long one call may take, its retries and the waits between them
// included, and how long a reply may go without a byte before it is given up.
struct CallLimits {
  std::chrono::milliseconds deadline{std::chrono::seconds(90)};
  std::chrono::milliseconds stall{std::chrono::seconds(30)};
};

// Substrings (lower-case) in the order a usable model is preferred.
const std::vector<std::string>& MODEL_PREFERENCE();
// Substrings (lower-case) that make a model unusable for chat.
const std::vector<std::string>& MODEL_DENY();

struct ModelPrice {
  const char* name;
  double input;   // US dollars per million input tokens
  double output;  // per million output tokens
};
// Searched in order; the first row whose name is in the lower-cased id applies.
const std::vector<ModelPrice>& MODEL_PRICES();

// Input and output prices of a model; 0.2 and 0.8 when no row matches.
std::pair<double, double> price_for(const std::string& model);
// The estimated cost in dollars of that many tokens of the model.
double cost_for(const std::string& model, long long input_tokens, long long output_tokens);

// The best usable id: the preferred one when usable, else by MODEL_PREFERENCE,
// else the first usable; nullopt when none is usable.
std::optional<std::string> pick_model(const std::vector<std::string>& available,
                                      const std::optional<std::string>& preferred = std::nullopt);

// The JSON object in a model's reply (fenced block, whole text, or first "{"
// to last "}", each also tried without trailing commas); nullopt when none.
std::optional<Json> extract_json(const std::string& text);

// Text of at most `max_chars` characters (UTF-8 code points), or its first 70%
// and last 30% around a "middle trimmed" marker.
std::string clip(const std::string& text, long long max_chars);

// Where successful calls report model id and token counts (the application's
// database); called from whichever thread made the call.
using UsageSink = std::function<void(const std::string& model, long long input_tokens, long long output_tokens)>;

struct Message {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
};
using Messages = std::vector<Message>;

struct PingResult {
  bool ok = false;
  std::string message;
};

// One client per request or job; it may be shared by several threads of that
// job. The configuration fields are set before the client is shared; the model
// (which a repair changes) is read and set through model()/set_model().
class LLM {
 public:
  using Sleeper = std::function<void(std::chrono::milliseconds)>;

  explicit LLM(std::string base_url = "", std::string api_key = "", std::string model = "",
               std::chrono::seconds timeout = std::chrono::seconds(180), long long max_context_chars = 24000,
               std::map<std::string, std::string> extra_headers = {});
  LLM(LLM&&) noexcept;
  LLM& operator=(LLM&&) noexcept;
  ~LLM();

  // Builds the client from the settings' `llm` section. For the hosted preset
  // without a key it first registers the device, which writes the key into the
  // stored settings and into `settings`; a failed registration throws CloudError.
  static LLM from_settings(Json& settings, const settings::SettingsStore& store);

  std::string base_url;  // trailing "/" removed
  std::string api_key;
  std::chrono::seconds timeout;
  long long max_context_chars;
  std::map<std::string, std::string> extra_headers;
  // The hosted service's base; the `source` field goes only to engines there.
  std::string cloud_base;
  // Empty: calls are not counted.
  UsageSink usage_sink;
  // What the work done with this client calls now (its prompts' due lines,
  // the time stamps on what it made): the context's clock.
  const platform::Clock* clock = &platform::system_clock();
  // Where the settings the client was built from are kept: the training
  // policy reads the stored choice of engine from there.
  std::optional<settings::SettingsStore> stored_settings;
  // Told, just before a wait between attempts, the sentence the student sees
  // ("The AI service is busy; trying again in 6 s\u2026"); a job shows it as its step.
  std::function<void(const std::string&)> on_wait;
  // How the client waits between attempts; tests replace it to skip the waits.
  // The default wait ends early when the calling thread's work is stopped.
  Sleeper sleep;
  CallLimits limits;
  // No call of this client runs past this point (a status check's bound).
  std::optional<std::chrono::steady_clock::time_point> until;

  std::string model() const;
  void set_model(const std::string& model);
  // The model a repair switched to, nullopt until then.
  std::optional<std::string> repaired_to() const;

  bool configured() const;

  // The reply text. `max_tokens` <= 0 means no limit. `source` is the source
  // type of the material (sent only to the hosted service).
  std::string chat(const Messages& messages, double temperature = 0.3, int max_tokens = 0, bool json_mode = false,
                   int retries = 2, const std::string& source = "");
  // One JSON object (long dashes in its strings replaced), with one follow-up
  // request when the first reply holds none.
  Json json(const Messages& messages, double temperature = 0.2, int max_tokens = 0, const std::string& source = "");

  // The ids the provider serves; empty when it will not say. Never throws.
  std::vector<std::string> list_models();
  // Switches to the best model the provider still has; the new model or nullopt.
  std::optional<std::string> repair_model();
  // A cheap check that never throws.
  PingResult ping();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillmere::ai
