#include "quillmere/sync/scheduler.h"

#include <pthread.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "quillmere/ai/llm.h"
#include "quillmere/base/stop.h"
#include "quillmere/base/text.h"
#include "quillmere/platform/clock.h"
#include "quillmere/settings/settings.h"
#include "quillmere/study/study.h"
#include "quillmere/sync/process.h"
#include "quillmere/sync/sync.h"

namespace quillmere::sync {
using quillmere::model::Assignment;
namespace {

// Linux keeps 15 characters of a thread's name.
constexpr const char* THREAD_NAME = "quillmere-sched";

// The interval in minutes: 30 when absent, 0 (off) when null or not a positive number.
long long sync_minutes(const Json& settings) {
  const Json& a = auto_block(settings);
  auto it = a.find("sync_minutes");
  if (it == a.end()) return DEFAULT_SYNC_MINUTES;
  if (!it->is_number()) return 0;
  const double v = it->get<double>();
  return v >= 1 ? static_cast<long long>(v) : 0;
}

bool decode_on(const Json& settings) {
  const Json& a = auto_block(settings);
  auto it = a.find("decode_new");
  return !(it != a.end() && it->is_boolean() && !it->get<bool>());
}

long long seconds(platform::TimePoint when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

// A stored stamp; 0 when missing, empty or not a number.
long long stamp(DB& db, const char* key) {
  auto text = db.get_meta(key);
  if (!text || text->empty()) return 0;
  try {
    return std::stoll(*text);
  } catch (const std::logic_error&) {  // a damaged stamp only means the next sync is due now
    return 0;
  }
}

}  // namespace

Scheduler::Scheduler(const Context& ctx, SchedulerOptions options)
    : ctx_(ctx), db_(ctx.db), options_(std::move(options)) {
  if (!options_.sync)
    options_.sync = [](const Json& settings, const Context& c) { return sync_sources(settings, c, nullptr); };
}

Scheduler::~Scheduler() { stop(); }

void Scheduler::start() {
  std::lock_guard control(control_);
  std::lock_guard lock(mu_);
  if (thread_.joinable()) return;
  stopping_ = false;
  stop_source_ = std::stop_source();
  thread_ = std::thread([this, token = stop_source_.get_token()] {
    base::StopScope scope(token);
    loop();
  });
  pthread_setname_np(thread_.native_handle(), THREAD_NAME);
}

void Scheduler::stop() {
  std::lock_guard control(control_);
  std::thread ending;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    stop_source_.request_stop();
    ending = std::move(thread_);
  }
  wake_.notify_all();
  if (ending.joinable()) ending.join();
}

bool Scheduler::running() const {
  std::lock_guard lock(mu_);
  return thread_.joinable();
}

bool Scheduler::stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

long long Scheduler::ticks() const {
  std::lock_guard lock(mu_);
  return ticks_;
}

bool Scheduler::wait(std::chrono::milliseconds how_long) {
  std::unique_lock lock(mu_);
  return !wake_.wait_for(lock, how_long, [this] { return stopping_; });
}

void Scheduler::loop() {
  if (!wait(options_.first_tick)) return;
  do {
    try {
      tick();
    } catch (const std::exception& e) {  // a failed tick is reported and the next one tries again
      std::cerr << "Background sync failed: " << e.what() << std::endl;
    }
    {
      std::lock_guard lock(mu_);
      ++ticks_;
    }
    wake_.notify_all();
  } while (wait(options_.interval));
}

void Scheduler::tick() {
  Json settings = ctx_.settings.load();
  const long long minutes = sync_minutes(settings);
  if (minutes == 0) return;
  const long long now = seconds(ctx_.clock.now());
  if (now - std::max(stamp(db_, LAST_SYNC_KEY), stamp(db_, SYNC_STARTED_KEY)) < minutes * 60) return;
  db_.set_meta(SYNC_STARTED_KEY, std::to_string(now));
  try {
    sync_and_decode(settings, decode_on(settings));
  } catch (...) {
    // A failure the process lived through is tried again at the next tick.
    db_.set_meta(SYNC_STARTED_KEY, "");
    throw;
  }
  db_.set_meta(LAST_SYNC_KEY, std::to_string(seconds(ctx_.clock.now())));
  db_.set_meta(SYNC_STARTED_KEY, "");
}

void Scheduler::sync_and_decode(const Json& settings, bool decode) {
  bool any_real = false;
  for (const auto& entry : enabled_sources(settings))
    if (entry.value("type", "") != "demo") any_real = true;
  // The sample classes are never synced in the background.
  if (!any_real) return;

  options_.sync(settings, ctx_);
  if (decode) decode_new(settings);
  try {
    rebuild_plan(settings, db_, ctx_.clock.now());
  } catch (const std::exception& e) {  // the plan stays as it was; the student rebuilds it by hand
    std::cerr << "Background plan failed: " << e.what() << std::endl;
  }
}

void Scheduler::decode_new(const Json& settings) {
  std::vector<Assignment> fresh, failed_before;
  for (auto& a : db_.assignments_due(week_days(settings))) {
    if (!a.summary.is_null() || a.status == "done") continue;
    (failed_last_.count(a.id) ? failed_before : fresh).push_back(std::move(a));
  }
  // Work that failed at the last sync goes last, so it cannot hold up the rest.
  fresh.insert(fresh.end(), std::make_move_iterator(failed_before.begin()),
               std::make_move_iterator(failed_before.end()));

  Json client_settings = settings;
  std::optional<ai::LLM> client;
  EntryAdapters adapters(settings, ctx_);
  std::set<std::string> failed, attempted;
  size_t tried = 0;
  int unanswered_in_row = 0;
  for (auto& a : fresh) {
    // A stopping server waits for this tick: end it at the next assignment.
    if (tried >= DECODE_PER_SYNC || stopping()) break;
    try {
      if (!client) client.emplace(llm(ctx_, client_settings));
    } catch (const std::exception& e) {  // without a client nothing can be summarised this time
      std::cerr << "Background summaries skipped: " << e.what() << std::endl;
      break;
    }
    try {
      // Work the provider may not be sent is no attempt: it must not use up the eight.
      study::_check_training_policy(a, *client, settings);
    } catch (const study::TrainingPolicyError&) {
      continue;
    }
    ++tried;
    attempted.insert(a.id);
    try {
      if (a.content_text.empty() && (!a.attachments.empty() || !a.links.empty())) {
        a = enrich(std::move(a), adapters.of(a), ctx_, nullptr);
      }
      Json summary;
      {
        // A summary under way is finished and kept when the scheduler stops
        // (the stop ends the tick at the next assignment); the call's own
        // deadline and the launcher's bounded wait still cap it.
        base::StopScope finish_this_one{std::stop_token()};
        summary = study::summarize(a, *client);
      }
      store_summary(db_, a, summary);
      unanswered_in_row = 0;
    } catch (const std::exception& e) {  // skipped quietly; tried again after the others next time
      // The provider's quota is nobody's fault: decoding simply ends for this sync.
      if (detail::_quota(e)) break;
      failed.insert(a.id);
      // Nor is a provider that does not answer: stop asking it this time.
      const auto* llm = dynamic_cast<const ai::LLMError*>(&e);
      unanswered_in_row = llm && llm->transport() ? unanswered_in_row + 1 : 0;
      if (unanswered_in_row >= UNANSWERED_LIMIT) break;
    }
  }
  if (tried > 0) prune_text_cache(settings, ctx_);
  // Failed work not reached this time keeps its place at the back.
  for (const auto& id : failed_last_)
    if (!attempted.count(id)) failed.insert(id);
  failed_last_ = std::move(failed);
}

}  // namespace quillmere::sync
