#include "quillmere/platform/clock.h"

#include <atomic>
#include <limits>

namespace quillmere::platform {
namespace {
// Nanoseconds since the epoch, or INT64_MIN when the system clock rules.
constexpr long long UNSET = std::numeric_limits<long long>::min();
std::atomic<long long> pinned{UNSET};
}  // namespace

TimePoint now() {
  long long p = pinned.load(std::memory_order_relaxed);
  if (p == UNSET) return std::chrono::system_clock::now();
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(p)));
}

const Clock& system_clock() {
  struct System final : Clock {
    TimePoint now() const override { return platform::now(); }
  };
  static const System clock;
  return clock;
}

std::tm local_tm(TimePoint when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

void set_now(std::optional<TimePoint> when) {
  pinned.store(when ? std::chrono::duration_cast<std::chrono::nanoseconds>(when->time_since_epoch()).count()
                    : UNSET,
               std::memory_order_relaxed);
}

}  // namespace quillmere::platform
