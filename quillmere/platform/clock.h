#pragma once
// The one source of "now". Everything that depends on the current time (the
// week window, attention, the planner, the term filter, time stamps) asks
// here, so tests can pin the moment.
#include <chrono>
#include <ctime>
#include <optional>

namespace quillmere::platform {

using TimePoint = std::chrono::system_clock::time_point;

TimePoint now();

// The calendar time of `when` in the machine's local zone (tm_gmtoff set).
std::tm local_tm(TimePoint when);

// The clock the application context hands out. The system one answers now(),
// so a pinned moment holds for it too.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};
const Clock& system_clock();

// Pins now() to `when`; nullopt returns to the system clock.
void set_now(std::optional<TimePoint> when);

// Restores the system clock when it goes out of scope.
class ScopedClock {
 public:
  explicit ScopedClock(TimePoint when) { set_now(when); }
  ~ScopedClock() { set_now(std::nullopt); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace quillmere::platform
