#pragma once
// The one source of "now". Everything that depends on the current time (the
// week window, attention, the planner, the term filter, time stamps) asks the
// application context's Clock, or is handed a moment by a caller that has it,
// so tests and checks can set the moment.
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::platform {

using TimePoint = std::chrono::system_clock::time_point;

// The calendar time of `when` in the machine's local zone (tm_gmtoff set).
std::tm local_tm(TimePoint when);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};
// The machine's clock (or the pinned moment, see set_now).
const Clock& system_clock();

// A clock at the moment `value` gives: an ISO time as parse_utc_time reads
// it, or the path of a file holding one, read again on every call so a check
// from outside can move time (a file that does not read keeps the last moment
// it gave, or the machine's time before it gave one).
std::unique_ptr<Clock> test_now_clock(std::string value);

// The clock a launched program runs on: system_clock(), or, in a build with
// test hooks, the moment QUILLMERE_TEST_NOW gives (read once, at first call).
const Clock& program_clock();

// "2026-10-05T14:00:00Z", with an optional fraction and a "+hh:mm"/"-hh:mm"
// offset in place of the Z; nullopt for anything else.
std::optional<TimePoint> parse_utc_time(std::string_view text);

// Pins system_clock() to `when`; nullopt returns to the machine's clock.
// For tests that steer every clock of the process; a test that can hand its
// own Clock to what it tests does that instead.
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
