/*
 * Supplies the process clocks. system_clock reads the machine's time unless set_now has pinned a
 * moment in a shared atomic, and test_now_clock gives a fixed moment or one read from a file on
 * every call. The file also holds local calendar conversion and the parser for ISO times with Z or
 * a numeric offset.
 */
#include "quillmere/platform/clock.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <limits>
#include <string>

namespace quillmere::platform {
namespace {
// Nanoseconds since the epoch, or INT64_MIN when the machine's clock rules.
constexpr long long UNSET = std::numeric_limits<long long>::min();
// A relaxed atomic is enough because no other data is published with the value. With UNSET as the
// marker, INT64_MIN nanoseconds itself cannot be pinned.
std::atomic<long long> pinned{UNSET};
}  // namespace

const Clock& system_clock() {
  struct System final : Clock {
    TimePoint now() const override {
      long long p = pinned.load(std::memory_order_relaxed);
      if (p == UNSET) return std::chrono::system_clock::now();
      return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(p)));
    }
  };
  // Built once on first use (thread-safe static initialisation) and returned by reference for the
  // life of the program.
  static const System clock;
  return clock;
}

std::tm local_tm(TimePoint when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  // localtime_r is the reentrant POSIX form and fills tm_gmtoff, which local_iso reads.
  localtime_r(&t, &local);
  return local;
}

std::optional<TimePoint> parse_utc_time(std::string_view text) {
  using namespace std::chrono;
  const std::string s(text);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, used = 0;
  // %n with used == 19 demands the fixed-width form: "2026-1-05T..." fails.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &se, &used) != 6 || used != 19)
    return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() rejects dates such as 2026-02-30.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  TimePoint at = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se};
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    long long frac = 0;
    int digits = 0;
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits)
      if (digits < 9) frac = frac * 10 + (s[i] - '0');
    if (digits == 0) return std::nullopt;
    for (int k = digits; k < 9; ++k) frac *= 10;
    at += duration_cast<TimePoint::duration>(nanoseconds{frac});
  }
  const std::string zone = s.substr(i);
  if (zone == "Z") return at;
  int oh = 0, om = 0;
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' &&
      std::sscanf(zone.c_str() + 1, "%2d:%2d%n", &oh, &om, &used) == 2 && used == 5 && oh < 24 && om < 60) {
    const minutes offset = hours{oh} + minutes{om};
    // A "+" offset means local time is ahead of UTC: 12:00+02:00 gives 10:00Z.
    return zone[0] == '+' ? at - offset : at + offset;
  }
  return std::nullopt;
}

std::unique_ptr<Clock> test_now_clock(std::string value) {
  class TestNow final : public Clock {
   public:
    // A value that parses as a time fixes the clock; otherwise it is kept as the file path.
    explicit TestNow(std::string value) : fixed_(parse_utc_time(value)), path_(std::move(value)) {}
    TimePoint now() const override {
      if (fixed_) return *fixed_;
      std::ifstream in(path_);
      std::string text;
      std::getline(in, text);
      while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
      std::lock_guard lock(mu_);
      // A file caught half rewritten must not send time back to the machine's.
      if (auto at = parse_utc_time(text)) last_ = at;
      return last_ ? *last_ : system_clock().now();
    }

   private:
    const std::optional<TimePoint> fixed_;
    const std::string path_;
    mutable std::mutex mu_;
    mutable std::optional<TimePoint> last_;
  };
  return std::make_unique<TestNow>(std::move(value));
}

void set_now(std::optional<TimePoint> when) {
  pinned.store(when ? std::chrono::duration_cast<std::chrono::nanoseconds>(when->time_since_epoch()).count()
                    : UNSET,
               std::memory_order_relaxed);
}

}  // namespace quillmere::platform
