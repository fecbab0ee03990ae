#pragma once
// Keeps the week current while the server runs: a background sync every
// configured number of minutes, a summary for a few newly arrived
// assignments when the student allows it, and a new plan after each sync.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

#include "quillmere/base/json.h"
#include "quillmere/store/db.h"
#include "quillmere/sync/context.h"

namespace quillmere::sync {
using quillmere::base::Json;
using quillmere::store::DB;

// Minutes between background syncs when the settings do not say.
inline constexpr int DEFAULT_SYNC_MINUTES = 30;
// Assignments summarised per background sync.
inline constexpr size_t DECODE_PER_SYNC = 8;
// The meta key of the last finished background sync (seconds since 1970).
inline constexpr const char* LAST_SYNC_KEY = "auto_last_sync_ts";
// The meta key of a background sync under way (seconds since 1970), written
// before it starts and cleared when it ends either way. Left set, a sync took
// the process down with it: it counts as the last sync, so the next start
// does not run it again at once.
inline constexpr const char* SYNC_STARTED_KEY = "auto_sync_started_ts";

struct SchedulerOptions {
  std::chrono::milliseconds first_tick{std::chrono::seconds(20)};
  // Counted from the end of the previous tick.
  std::chrono::milliseconds interval{std::chrono::seconds(60)};
  // The full sync; sync_sources without a job unless a test stands in.
  std::function<Json(const Json& settings, const Context& ctx)> sync;
};

class Scheduler {
 public:
  explicit Scheduler(const Context& ctx, SchedulerOptions options = {});
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts the thread unless it already runs.
  void start();
  // Ends the loop at once when it waits, else after the tick under way, and
  // joins the thread. start() may follow.
  void stop();
  bool running() const;
  // Ticks the loop has finished (failed ones included).
  long long ticks() const;

  // One check: syncs (and decodes) when the interval has passed since the
  // last background sync, or since one that never ended. Throws what the
  // sync throws.
  void tick();

 private:
  void loop();
  // Waits `how_long` or until stop(); false when asked to stop.
  bool wait(std::chrono::milliseconds how_long);
  void sync_and_decode(const Json& settings, bool decode);
  void decode_new(const Json& settings);

  bool stopping() const;

  const Context& ctx_;
  DB& db_;
  SchedulerOptions options_;
  // Held through a whole start() or stop(), so a start cannot revive a loop
  // that a stop is still waiting for.
  std::mutex control_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  // The loop's work runs under this token: stop() ends its transfers.
  std::stop_source stop_source_;
  long long ticks_ = 0;
  std::thread thread_;
  // Assignments whose summary failed at the last sync: tried after the others.
  std::set<std::string> failed_last_;
};

}  // namespace quillmere::sync
