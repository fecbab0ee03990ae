/*
 * Sends chat-completion and model-list requests to an AI provider at a configurable base URL and
 * turns the replies into text or JSON objects. chat() runs every attempt of a call inside one
 * deadline. It waits and retries on failed connections, 429s and malformed replies, and it stops
 * at once on a stop request, spent quota, a bad key or other errors. When the provider reports a
 * retired model, the client lists models once through list_models and pick_model and switches to
 * the one chosen. The State behind a mutex makes threads share that one switch. json() wraps
 * chat() with one follow-up request for valid JSON, ping() tests the connection, and the price
 * tables turn token counts into cost.
 */
#include "quillmere/ai/llm.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <cctype>
#include <condition_variable>
#include <iostream>
#include <thread>

#include "quillmere/cloud/cloud.h"
#include "quillmere/settings/settings.h"
#include "quillmere/content/content.h"
#include "quillmere/platform/http_client.h"
#include "quillmere/base/stop.h"
#include "quillmere/base/text.h"

namespace quillmere::ai {
using quillmere::base::ascii_lower;
using quillmere::base::count_chars;
using quillmere::base::cut_chars;
using quillmere::base::cut_text;
using quillmere::base::filled;
using quillmere::base::parse_untrusted;
using quillmere::base::redact;
using quillmere::base::text_at;
using quillmere::base::trim;
using quillmere::base::valid_utf8;
using quillmere::base::whole_at;
using quillmere::base::whole_number;
namespace {

// A reply larger than this is not an answer to a study request.
constexpr std::uint64_t MAX_REPLY_BYTES = 8 << 20;
// More tokens than any model reads or writes in one call: a count beyond it
// is a provider's mistake, not spend.
constexpr long long MAX_TOKENS_PER_CALL = 100'000'000;

// Messages shown to the student; NOT_CONFIGURED and STOPPED end a call before or between attempts.
constexpr const char* NOT_CONFIGURED = "No AI engine configured. Open Settings \u2192 AI engine and pick a preset.";
constexpr const char* OUT_OF_CREDITS =
    "Your AI credits for this month are used up. Open Settings \u2192 AI engine and switch to a free engine to keep "
    "going.";
constexpr const char* RATE_LIMITED = "Rate limited by the AI provider (429). Waited and retried.";
constexpr const char* BAD_KEY = "The AI provider rejected the key. Check it in Settings \u2192 AI engine.";
constexpr const char* NO_JSON = "The AI didn't return usable JSON. Try a bigger model (e.g. 70B on Groq) or re-run.";
constexpr const char* JSON_FOLLOW_UP =
    "That wasn't valid JSON. Reply with ONLY the JSON object, no prose, no code fences.";
constexpr const char* OPENROUTER_REFERER = "https://quillmere.app";
constexpr const char* STOPPED = "The AI request was stopped: Quillmere is stopping.";
// Used in the final error when the loop ran out of time without recording any other failure.
constexpr const char* NO_ANSWER_IN_TIME = "the AI provider didn't answer in time";

using SteadyTime = std::chrono::steady_clock::time_point;

// Waits `d` unless the work this thread does is stopped first.
void stoppable_sleep(std::chrono::milliseconds d) {
  // The mutex and condition variable are local and nothing notifies them, and the predicate is
  // always false. So wait_for returns only when `d` has passed or current_stop() asks for a stop.
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  wake.wait_for(lock, base::current_stop(), d, [] { return false; });
}

std::chrono::milliseconds left_until(SteadyTime end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  // Clamped at zero so that callers can test count() == 0 to mean the deadline has passed.
  return std::max(left, std::chrono::milliseconds(0));
}

std::string trim_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool contains_ci(const std::string& haystack, const std::string& needle) {
  // Both sides are lowered, so "Model" in a body matches a search for "model".
  return ascii_lower(haystack).find(ascii_lower(needle)) != std::string::npos;
}

// Providers put blank lines, spaces or a byte-order mark before their JSON and
// serve it under any content type; parse what is there, never deeper than the
// depth-checked parser allows (everything after walks the value recursively).
Json parse_lenient(const std::string& body) {
  std::string_view v = body;
  // Drops a UTF-8 byte-order mark before parsing; leading white space is left to the parser.
  if (v.substr(0, 3) == "\xEF\xBB\xBF") v.remove_prefix(3);
  return parse_untrusted(v);
}

// The provider's own sentence from an error body, in the shapes providers use:
// {"error":{"message"}}, {"error":"..."}, {"detail":...}, {"object":"error",
// "message"}, or any of these inside a list.
std::string error_message(const Json& body) {
  if (body.is_array()) {
    // For an array, the first element that yields a non-empty message wins; a list with none gives
    // "".
    for (const auto& item : body)
      if (auto m = error_message(item); !m.empty()) return m;
    return "";
  }
  if (!body.is_object()) return "";
  if (auto it = body.find("error"); it != body.end()) {
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object()) {
      if (auto m = text_at(*it, "message"); !m.empty()) return m;
    }
  }
  if (auto it = body.find("detail"); it != body.end()) {
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object() && !text_at(*it, "message").empty()) return text_at(*it, "message");
    // A detail that is neither a string nor an object with a message is returned as its JSON text,
    // if filled() accepts it.
    if (filled(*it)) return it->dump();
  }
  // The last fallback is a top-level "message"; a body with none of these shapes yields "".
  return text_at(body, "message");
}

// The reply text of one choice; null content (a refusal or tool calls) is no text.
std::string choice_text(const Json& choice) {
  if (!choice.is_object()) return "";
  auto msg = choice.find("message");
  // Chat-style choices carry message.content, which may be a string or a list of parts. Parts that
  // are strings, or objects with no type or type "text", are joined in order. Choices without a
  // message fall back to their own "text" field.
  if (msg != choice.end() && msg->is_object() && msg->contains("content")) {
    const Json& content = (*msg)["content"];
    if (content.is_string()) return content.get<std::string>();
    if (content.is_array()) {
      std::string out;
      for (const auto& part : content) {
        if (part.is_string()) {
          out += part.get<std::string>();
        } else if (part.is_object() && (!part.contains("type") || text_at(part, "type") == "text")) {
          out += text_at(part, "text");
        }
      }
      return out;
    }
    return "";
  }
  return text_at(choice, "text");
}

// A token count as the provider gave it; a negative or absurd number counts
// as 0 (with a line in the log), so it cannot lower or swamp the spend meter.
long long token_count(const Json& usage, const char* key) {
  auto it = usage.find(key);
  if (it == usage.end() || it->is_null()) return 0;
  auto n = whole_number(*it);
  // Only whole numbers from 0 to 100,000,000 pass; for example -5 or 200,000,000 counts as 0 and
  // writes one log line.
  if (n && *n >= 0 && *n <= MAX_TOKENS_PER_CALL) return *n;
  std::cerr << "[ai] ignored the provider's " << key << " (" << cut_text(it->dump(), 40)
            << "): not a token count" << std::endl;
  return 0;
}

void report_usage(const UsageSink& sink, const std::string& model, const Json& reply) {
  if (!sink) return;
  auto it = reply.find("usage");
  // No sink, or no non-empty usage object, means nothing is reported.
  if (it == reply.end() || !it->is_object() || it->empty()) return;
  long long in = token_count(*it, "prompt_tokens");
  long long out = token_count(*it, "completion_tokens");
  try {
    sink(model, in, out);
  } catch (const std::exception&) {
    // Accounting never fails an AI call.
  }
}

Json messages_json(const Messages& messages) {
  Json out = Json::array();
  for (const auto& m : messages) out.push_back(Json{{"role", m.role}, {"content", m.content}});
  return out;
}

// The ids of a model list, or nullopt when the answer holds no list (an error
// object, "data": null, an engine served at the wrong path).
std::optional<std::vector<std::string>> model_ids(const Json& body) {
  // Accepts either a bare array or an object whose "data" is an array. Entries without an "id" are
  // skipped, so a list with no ids gives an empty vector, not nullopt.
  const Json* list = nullptr;
  if (body.is_array()) {
    list = &body;
  } else if (body.is_object()) {
    auto it = body.find("data");
    if (it != body.end() && it->is_array()) list = &*it;
  }
  if (!list) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& entry : *list)
    if (auto id = text_at(entry, "id"); !id.empty()) ids.push_back(id);
  return ids;
}

// Every comma followed only by white space and then "}" or "]" dropped.
std::string without_trailing_commas(const std::string& text) {
  // Works on raw characters without tracking string literals, e.g. {"a":[1,2, ],} becomes
  // {"a":[1,2]}. extract_json uses it only after a plain parse has failed.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ',') {
      size_t j = i + 1;
      while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
      if (j < text.size() && (text[j] == '}' || text[j] == ']')) continue;
    }
    out += text[i];
  }
  return out;
}

std::chrono::milliseconds seconds(double s) {
  // Rounded to whole milliseconds: 1.5 becomes 1,500 ms and 4.5 becomes 4,500 ms.
  return std::chrono::milliseconds(static_cast<long long>(std::llround(s * 1000)));
}

}  // namespace

const std::vector<std::string>& MODEL_PREFERENCE() {
  // pick_model tests these in order as lowercase substrings, so earlier entries win over later
  // ones and over the order of the provider's list.
  static const std::vector<std::string> list = {
      "gpt-oss-120b", "gpt-oss-20b",          "llama-3.3-70b",    "llama-3.1-70b",    "qwen",       "glm",
      "kimi",         "llama-3.1-8b-instant", "gemini-2.5-flash", "gemini-2.0-flash", "flash-lite", "flash",
      "gpt-4o-mini",  "gpt-5",                "claude-haiku",     "haiku"};
  return list;
}

const std::vector<std::string>& MODEL_DENY() {
  // A model whose lowercased id contains any of these is never picked.
  static const std::vector<std::string> list = {"whisper",    "tts",         "embed",     "guard",         "moderation",
                                                "vision-only", "safeguard", "distil-whisper", "rerank"};
  return list;
}

const std::vector<ModelPrice>& MODEL_PRICES() {
  // Input and output prices per million tokens (cost_for divides by 1e6). price_for takes the
  // first row contained in the id, so the more specific names come first: "gemini-2.0-flash-lite"
  // matches "flash-lite" at 0.25/1.5 before the plain "flash" row.
  static const std::vector<ModelPrice> rows = {
      {"gpt-oss-20b", 0.075, 0.3},  {"gpt-oss-120b", 0.15, 0.6}, {"llama-3.1-8b", 0.05, 0.08},
      {"llama-3.3-70b", 0.59, 0.79}, {"flash-lite", 0.25, 1.5},   {"gemini-2.0-flash", 0.1, 0.4},
      {"flash", 0.75, 3.75},         {"haiku", 1.0, 5.0},         {"gpt-5", 0.2, 1.2},
      {"gpt-4o-mini", 0.15, 0.6},    {"deepseek", 0.15, 0.6},     {"qwen", 0.6, 3.0},
      {"glm", 0.15, 0.5}};
  return rows;
}

std::pair<double, double> price_for(const std::string& model) {
  std::string id = ascii_lower(model);
  for (const auto& row : MODEL_PRICES())
    if (id.find(row.name) != std::string::npos) return {row.input, row.output};
  // Any model with no matching row is priced at 0.2 in and 0.8 out.
  return {0.2, 0.8};
}

double cost_for(const std::string& model, long long input_tokens, long long output_tokens) {
  auto [pin, pout] = price_for(model);
  // For example, 10,000 input and 2,000 output tokens on "llama-3.3-70b" cost 0.01 * 0.59 + 0.002
  // * 0.79 = 0.00748.
  return static_cast<double>(input_tokens) / 1e6 * pin + static_cast<double>(output_tokens) / 1e6 * pout;
}

std::optional<std::string> pick_model(const std::vector<std::string>& available,
                                      const std::optional<std::string>& preferred) {
  std::vector<std::string> usable;
  for (const auto& id : available) {
    if (id.empty()) continue;
    std::string low = ascii_lower(id);
    bool denied = std::any_of(MODEL_DENY().begin(), MODEL_DENY().end(),
                              [&](const std::string& d) { return low.find(d) != std::string::npos; });
    if (!denied) usable.push_back(id);
  }
  if (usable.empty()) return std::nullopt;
  if (preferred && std::find(usable.begin(), usable.end(), *preferred) != usable.end()) return *preferred;
  for (const auto& want : MODEL_PREFERENCE())
    for (const auto& id : usable)
      if (ascii_lower(id).find(want) != std::string::npos) return id;
  return usable.front();
}

// Tries up to three candidates in order: the body of the first fenced block, the whole trimmed
// text, and the span from the first '{' to the last '}'. Each is tried as is and then without
// trailing commas. The first one that parses to an object is returned; arrays and scalars are
// rejected.
std::optional<Json> extract_json(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::vector<std::string> candidates;
  if (auto open = text.find("```"); open != std::string::npos) {
    size_t p = open + 3;
    // Skips an optional "json" tag and any white space after the opening fence; only the first
    // fence pair is looked at.
    if (text.compare(p, 4, "json") == 0) p += 4;
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    if (auto close = text.find("```", p); close != std::string::npos)
      candidates.push_back(trim(std::string_view(text).substr(p, close - p)));
  }
  candidates.push_back(trim(text));
  auto first = text.find('{');
  auto last = text.rfind('}');
  if (first != std::string::npos && last != std::string::npos && last > first)
    candidates.push_back(text.substr(first, last - first + 1));
  for (const auto& c : candidates) {
    Json parsed = parse_untrusted(c);
    if (parsed.is_discarded()) parsed = parse_untrusted(without_trailing_commas(c));
    if (!parsed.is_discarded() && parsed.is_object()) return parsed;
  }
  return std::nullopt;
}

// Counts with count_chars rather than bytes, and keeps the first 70% and the last 30% of
// `max_chars`, with the marker added on top. For example, 25 characters with max 10 keeps 7 at the
// head and 3 at the tail. A negative max acts as 0, so the result is just the marker.
std::string clip(const std::string& text, long long max_chars) {
  if (max_chars < 0) max_chars = 0;
  size_t max = static_cast<size_t>(max_chars);
  size_t n = count_chars(text);
  if (n <= max) return text;
  size_t head = max * 7 / 10;
  size_t tail = max - head;
  std::string_view first = cut_chars(text, head);
  // The last `tail` characters: skip n - tail characters from the start.
  std::string_view skipped = cut_chars(text, n - tail);
  // The byte size of that prefix is where the tail begins, so the cut never splits a character.
  std::string_view last = std::string_view(text).substr(skipped.size());
  return std::string(first) + "\n\n[... middle trimmed for length ...]\n\n" + std::string(last);
}

// Kept behind a unique_ptr so that the defaulted move operations can move an LLM while the mutex
// stays where it is. tried_repair allows one model repair per client across all threads, and
// repaired_to records what it switched to.
struct LLM::State {
  mutable std::mutex mu;
  std::string model;
  std::optional<std::string> repaired_to;
  bool tried_repair = false;
};

// Trailing slashes are trimmed so that base_url + "/chat/completions" has a single slash. `sleep`
// starts as stoppable_sleep and is the only way chat() waits.
LLM::LLM(std::string base_url_, std::string api_key_, std::string model_, std::chrono::seconds timeout_,
         long long max_context_chars_, std::map<std::string, std::string> extra_headers_)
    : base_url(trim_slashes(std::move(base_url_))),
      api_key(std::move(api_key_)),
      timeout(timeout_),
      max_context_chars(max_context_chars_),
      extra_headers(std::move(extra_headers_)),
      cloud_base(trim_slashes(settings::CLOUD_URL())),
      sleep(stoppable_sleep),
      state_(std::make_unique<State>()) {
  state_->model = std::move(model_);
}

LLM::LLM(LLM&&) noexcept = default;
LLM& LLM::operator=(LLM&&) noexcept = default;
LLM::~LLM() = default;

// The "llm" section is read as a copy. For the "quillmere" preset without a key, ensure_registered
// may write to `settings`, so the section is read again. A missing or non-positive
// max_context_chars becomes 24,000, and every call gets a 180 s timeout.
LLM LLM::from_settings(Json& settings, const settings::SettingsStore& store) {
  auto section = [&settings]() -> Json {
    if (settings.is_object() && settings.contains("llm") && settings["llm"].is_object()) return settings["llm"];
    return Json::object();
  };
  Json llm = section();
  if (text_at(llm, "preset") == "quillmere" && text_at(llm, "api_key").empty()) {
    cloud::ensure_registered(settings, store);
    llm = section();
  }
  std::string base = text_at(llm, "base_url");
  std::map<std::string, std::string> headers;
  // The referer and title headers are added only when the base URL names that host, compared
  // without case.
  if (contains_ci(base, "openrouter.ai")) {
    headers["HTTP-Referer"] = OPENROUTER_REFERER;
    headers["X-Title"] = "Quillmere";
  }
  long long budget = whole_at(llm, "max_context_chars").value_or(0);
  if (budget <= 0) budget = 24000;
  LLM client(base, text_at(llm, "api_key"), text_at(llm, "model"), std::chrono::seconds(180), budget,
             std::move(headers));
  client.cloud_base = cloud::cloud_root(settings);
  client.stored_settings = store;
  return client;
}

std::string LLM::model() const {
  std::lock_guard lock(state_->mu);
  return state_->model;
}

void LLM::set_model(const std::string& m) {
  std::lock_guard lock(state_->mu);
  state_->model = m;
}

std::optional<std::string> LLM::repaired_to() const {
  std::lock_guard lock(state_->mu);
  return state_->repaired_to;
}

// Both a base URL and a model name are needed; the model is read under the lock because a repair
// can change it.
bool LLM::configured() const { return !base_url.empty() && !model().empty(); }

namespace {

platform::HttpRequest base_request(const LLM& llm, std::string method, const std::string& path,
                                   std::chrono::milliseconds timeout) {
  platform::HttpRequest req;
  req.method = std::move(method);
  req.url = llm.base_url + path;
  req.headers.set("Content-Type", "application/json");
  for (const auto& [k, v] : llm.extra_headers) req.headers.set(k, v);
  // Authorization is sent only when there is a key, so keyless local engines get no empty bearer
  // header.
  if (!llm.api_key.empty()) req.headers.set("Authorization", "Bearer " + llm.api_key);
  // A redirect would re-post the student's material (and key) elsewhere.
  req.follow_redirects = false;
  req.timeout = timeout;
  // Connecting may take at most 30 s, or less when the attempt's own timeout is shorter.
  req.connect_timeout = std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(30));
  req.stall_timeout = llm.limits.stall;
  // 8 << 20 is 8,388,608 bytes; a longer body sets cap_hit, which chat() treats as an error.
  req.max_body_bytes = MAX_REPLY_BYTES;
  return req;
}

// When a call that starts now must be over: its own deadline, or the
// client's bound when that comes first.
SteadyTime call_deadline(const LLM& llm) {
  // For example, with a 5-minute limits.deadline but `until` 2 minutes away, the call must end in
  // 2 minutes.
  SteadyTime end = std::chrono::steady_clock::now() + llm.limits.deadline;
  return llm.until && *llm.until < end ? *llm.until : end;
}

// A retired model: a 404 naming the model, or a 400 saying it was decommissioned.
bool names_retired_model(int status, const std::string& body) {
  // Any 404 whose body mentions "model" in any case counts, but a 400 only counts if it says
  // "decommissioned".
  if (status == 404) return contains_ci(body, "model");
  return status == 400 && contains_ci(body, "decommissioned");
}

// The one way an error text built from a provider's answer leaves the client:
// a provider that echoes the key must not put it on the page or in the log.
// Keys shorter than MIN_KEY_CHARS are no real key, and removing them would eat words.
constexpr size_t MIN_KEY_CHARS = 8;

std::string without_key(const LLM& llm, const std::string& text) {
  // redact removes each copy of the key; a key shorter than 8 characters leaves the text as it is.
  return llm.api_key.size() < MIN_KEY_CHARS ? text : redact(text, llm.api_key);
}

LLMError provider_error(const LLM& llm, const std::string& text, bool quota = false) {
  return LLMError(without_key(llm, text), quota);
}

// How long to wait after a 429: the provider's Retry-After seconds when it
// gives some, else 3, 6, 9 s; never more than 30 s.
std::chrono::milliseconds rate_limit_wait(const platform::HttpHeaders& headers, int attempt) {
  constexpr int MOST = 30;
  int secs = std::min(MOST, 3 * (attempt + 1));
  if (auto given = headers.get("Retry-After")) {
    const std::string text = trim(*given);
    int n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc() && end == text.data() + text.size() && n > 0) secs = std::min(MOST, n);
  }
  return std::chrono::seconds(secs);
}

bool quota_exhausted(int status, const std::string& body) {
  // A 402 is always out of credits; a 429 is only when its raw body carries one of these two
  // markers, otherwise it is an ordinary rate limit.
  if (status == 402) return true;
  return status == 429 && (body.find("insufficient_quota") != std::string::npos ||
                           body.find("RESOURCE_EXHAUSTED") != std::string::npos);
}

}  // namespace

std::string LLM::chat(const Messages& messages, double temperature, int max_tokens, bool json_mode, int retries,
                      const std::string& source) {
  if (!configured()) throw LLMError(NOT_CONFIGURED);
  Json body{{"model", model()}, {"messages", messages_json(messages)}, {"temperature", temperature}};
  if (max_tokens > 0) body["max_tokens"] = max_tokens;
  if (json_mode) body["response_format"] = Json{{"type", "json_object"}};
  // "source" goes only to a base URL on the same origin as cloud_base, never to outside providers.
  if (!source.empty() && cloud::same_origin(base_url, cloud_base)) body["source"] = source;

  // One deadline covers every attempt and wait, so retries cannot stretch the call past
  // limits.deadline or `until`.
  const SteadyTime deadline = call_deadline(*this);
  std::string last_failure;
  // The provider never answered the latest attempt.
  bool unanswered = false;
  // A negative `retries` still leaves one attempt.
  int attempts = std::max(0, retries) + 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (base::stop_requested()) throw LLMError(STOPPED);
    const auto left = left_until(deadline);
    if (left.count() == 0) break;
    // Each attempt gets the client timeout or the time left, whichever is shorter.
    auto req = base_request(*this, "POST", "/chat/completions", std::min<std::chrono::milliseconds>(timeout, left));
    req.json(body);
    auto result = platform::http_send(req);
    // Waits never run past the call's deadline.
    // `why` begins the sentence the student sees while another attempt waits.
    auto wait = [&](std::chrono::milliseconds d, const char* why) {
      auto rest = left_until(deadline);
      if (rest.count() <= 0) return;
      d = std::min(d, rest);
      // The student is told only when another attempt remains and the wait leaves time for it.
      // Seconds round up, so 1,500 ms shows as "2 s".
      if (on_wait && attempt + 1 < attempts && rest > d)
        on_wait(std::string(why) + "; trying again in " + std::to_string((d.count() + 999) / 1000) + " s\u2026");
      sleep(d);
    };
    auto back_off = [&](std::string failure) {
      last_failure = std::move(failure);
      // Back-off grows with the attempt: 1.5, 3, then 4.5 s, cut short at the deadline.
      wait(seconds(1.5 * (attempt + 1)), "The AI service didn't answer properly");
    };
    // Records whether the latest attempt got any HTTP response; the final error carries it.
    unanswered = !result;
    if (!result) {
      const auto& failure = result.failure();
      if (failure.kind == platform::HttpFailure::Kind::stopped) throw LLMError(STOPPED);
      // Sending it again cannot help.
      if (failure.permanent)
        throw LLMError("The AI engine's address or key can't be used (" + failure.message +
                       "). Check them in Settings \u2192 AI engine.");
      back_off(failure.message.empty() ? "the connection failed" : failure.message);
      continue;
    }
    const auto& answer = result.response();
    if (answer.cap_hit) throw LLMError("AI request failed: the provider's reply was larger than 8 MB.");
    int status = answer.status;
    // Parsed before any status check so that a quota error can show the provider's own sentence.
    Json parsed = parse_lenient(answer.body);
    // Checked before the plain 429 branch, so spent credits end the call instead of being retried.
    if (quota_exhausted(status, answer.body)) {
      std::string said = parsed.is_discarded() ? "" : error_message(parsed);
      throw provider_error(*this, said.empty() ? OUT_OF_CREDITS : said, true);
    }
    if (status == 429) {
      last_failure = RATE_LIMITED;
      wait(rate_limit_wait(answer.headers, attempt), "The AI service is busy");
      continue;
    }
    if (names_retired_model(status, answer.body)) {
      std::string sent = body["model"].get<std::string>();
      bool repair = false;
      std::string current;
      {
        std::lock_guard lock(state_->mu);
        // Only the first thread to see a retired model repairs it; later ones see tried_repair set
        // and read the shared model instead.
        repair = !state_->tried_repair;
        state_->tried_repair = true;
        current = state_->model;
      }
      if (repair) {
        auto fresh = repair_model();
        if (!fresh)
          throw LLMError("The model '" + sent +
                         "' no longer exists at this provider, and it didn't offer a replacement. Open Settings "
                         "\u2192 AI engine and pick another.");
        // The repair uses up this attempt.
        last_failure = "the model '" + sent + "' was retired and the client switched to '" + *fresh + "'";
        body["model"] = *fresh;
        continue;
      }
      // Another thread of this job already repaired the client: use its model.
      if (current != sent) {
        body["model"] = current;
        continue;
      }
    }
    // A rejected key is never retried.
    if (status == 401 || status == 403) throw LLMError(BAD_KEY);
    if (status >= 300) {
      // A 4xx on the first attempt in JSON mode is retried once without response_format; clearing
      // json_mode stops this from happening again.
      if (json_mode && attempt == 0 && status >= 400) {
        body.erase("response_format");
        json_mode = false;
        continue;
      }
      throw provider_error(*this, "AI provider error " + std::to_string(status) + ": " +
                                      cut_text(without_key(*this, valid_utf8(answer.body)), 300));
    }
    // A success status with a body that is not a JSON object, or has no choices array, is retried
    // after a back-off.
    if (parsed.is_discarded() || !parsed.is_object()) {
      back_off("the AI provider sent a reply that is not JSON");
      continue;
    }
    auto choices = parsed.find("choices");
    if (choices == parsed.end() || !choices->is_array()) {
      back_off("the AI provider's reply has no choices");
      continue;
    }
    // Usage is reported before the empty check, so an empty choices list still counts its tokens;
    // the model is the one actually sent.
    report_usage(usage_sink, body["model"].get<std::string>(), parsed);
    if (choices->empty()) throw LLMError("AI request failed: the AI provider sent an empty answer.");
    // Only the first choice is read; null content gives an empty string, not an error.
    return choice_text((*choices)[0]);
  }
  if (base::stop_requested()) throw LLMError(STOPPED);
  if (last_failure.empty()) {
    last_failure = NO_ANSWER_IN_TIME;
    unanswered = true;
  }
  // Reached when attempts or time run out. It passes 502 and the `unanswered` flag, with any key
  // removed from the text.
  throw LLMError(without_key(*this, "AI request failed: " + last_failure), false, 502, unanswered);
}

Json LLM::json(const Messages& messages, double temperature, int max_tokens, const std::string& source) {
  // The first request asks for JSON mode with 2 retries. If its text holds no object, the reply
  // and a correction are appended, and the second request runs at temperature 0 without JSON mode.
  // Only when both fail is NO_JSON thrown.
  std::string first = chat(messages, temperature, max_tokens, true, 2, source);
  auto found = extract_json(first);
  if (!found) {
    Messages again = messages;
    again.push_back({"assistant", first});
    again.push_back({"user", JSON_FOLLOW_UP});
    found = extract_json(chat(again, 0.0, max_tokens, false, 2, source));
  }
  if (!found) throw LLMError(NO_JSON);
  return content::dedash_deep(*found);
}

std::vector<std::string> LLM::list_models() {
  if (base_url.empty()) return {};
  // Listing takes at most 20 s and never runs past the call deadline. Every failure gives an empty
  // list, which repair_model reads as no replacement.
  auto left = std::min<std::chrono::milliseconds>(left_until(call_deadline(*this)), std::chrono::seconds(20));
  if (left.count() == 0) return {};
  auto result = platform::http_send(base_request(*this, "GET", "/models", left));
  if (!result || result->status != 200 || result->cap_hit) return {};
  return model_ids(parse_lenient(result->body)).value_or(std::vector<std::string>{});
}

std::optional<std::string> LLM::repair_model() {
  auto ids = list_models();
  // The network call runs before the lock is taken, so model() and set_model() on other threads do
  // not wait on it.
  if (ids.empty()) return std::nullopt;
  auto choice = pick_model(ids);
  std::lock_guard lock(state_->mu);
  // Choosing the model already in use is no repair, so it returns nullopt.
  if (!choice || *choice == state_->model) return std::nullopt;
  state_->model = *choice;
  state_->repaired_to = *choice;
  return choice;
}

PingResult LLM::ping() {
  if (!configured()) return {false, "No AI engine configured. Open Settings \u2192 AI engine."};
  // Tries the model list first, for at most 15 s. An expired deadline becomes a timeout failure
  // without any request being sent.
  auto left = std::min<std::chrono::milliseconds>(left_until(call_deadline(*this)), std::chrono::seconds(15));
  auto result = left.count() > 0 ? platform::http_send(base_request(*this, "GET", "/models", left))
                                 : platform::HttpResult(platform::HttpFailure{platform::HttpFailure::Kind::timeout, ""});
  if (result && result->status == 200 && !result->cap_hit) {
    if (auto ids = model_ids(parse_lenient(result->body))) {
      std::string m = model();
      // The configured model only has to appear as a substring of some id, e.g. "llama-3.3-70b"
      // matches "llama-3.3-70b-versatile".
      bool listed = std::any_of(ids->begin(), ids->end(),
                                [&](const std::string& id) { return id.find(m) != std::string::npos; });
      std::string n = std::to_string(ids->size());
      if (!ids->empty() && !listed)
        return {true, "Connected. Note: '" + m + "' isn't in the model list (" + n +
                          " models found) - double-check the name."};
      return {true, ids->empty() ? "Connected." : "Connected. " + n + " model(s) available."};
    }
  }
  try {
    // When the list cannot be read, a 5-token "Say OK." chat with chat's default arguments proves
    // the connection instead, and any LLMError becomes a failed result.
    std::string reply = chat({{"user", "Say OK."}}, 0.0, 5);
    return {true, "Connected. Model replied: " + cut_text(trim(reply), 40)};
  } catch (const LLMError& e) {
    return {false, std::string("Could not reach the AI engine: ") + e.what()};
  }
}

}  // namespace quillmere::ai
