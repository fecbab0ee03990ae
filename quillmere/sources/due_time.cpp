#include "quillmere/sources/due_time.h"

#include <date/tz.h>

#include <ctime>
#include <stdexcept>

#include "quillmere/base/text.h"
#include "quillmere/model/records.h"

namespace quillmere::sources {
using std::chrono::seconds;
using std::chrono::sys_seconds;

namespace {

// This machine's UTC offset at `instant`, from the C library, which follows
// TZ and /etc/localtime with their rules for every date.
seconds machine_offset_at(sys_seconds instant) {
  std::time_t t = instant.time_since_epoch().count();
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return seconds{0};
  return seconds{tm.tm_gmtoff};
}

platform::TimePoint machine_wall_to_utc(sys_seconds wall) {
  // The offsets a day either side of the reading bracket any change that
  // day; a reading valid under both is repeated, under neither skipped.
  const seconds before = machine_offset_at(wall - std::chrono::days{1});
  const seconds after = machine_offset_at(wall + std::chrono::days{1});
  auto valid = [&](seconds offset) { return machine_offset_at(wall - offset) == offset; };
  if (valid(before) || !valid(after)) return wall - before;
  return wall - after;
}

const date::time_zone* find_zone(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::runtime_error&) {  // a zone this machine does not know reads as the machine's own
    return nullptr;
  }
}

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "Z", "+HH:MM", "+HHMM" or "+HH" from `at` to the end; seconds east of UTC.
std::optional<seconds> read_zone(std::string_view s, size_t at) {
  std::string_view z = s.substr(at);
  if (z == "Z" || z == "z") return seconds{0};
  if (z.empty() || (z[0] != '+' && z[0] != '-')) return std::nullopt;
  int h = 0, m = 0;
  if (!digits(z, 1, 2, h)) return std::nullopt;
  if (z.size() == 3) {
  } else if (z.size() == 6 && z[3] == ':' && digits(z, 4, 2, m)) {
  } else if (z.size() == 5 && digits(z, 3, 2, m)) {
  } else {
    return std::nullopt;
  }
  if (h > 23 || m > 59) return std::nullopt;
  seconds off = std::chrono::hours{h} + std::chrono::minutes{m};
  return z[0] == '-' ? -off : off;
}

}  // namespace

platform::TimePoint wall_to_utc(sys_seconds wall, std::string_view zone) {
  if (const date::time_zone* z = find_zone(zone)) {
    date::local_seconds local{wall.time_since_epoch()};
    return wall - z->get_info(local).first.offset;
  }
  return machine_wall_to_utc(wall);
}

std::optional<platform::TimePoint> parse_due(std::string_view raw, std::string_view school_zone) {
  const std::string text = base::trim(raw);
  std::string_view s = text;
  int y = 0, mo = 0, d = 0;
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || s[7] != '-' || !digits(s, 5, 2, mo) ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                  std::chrono::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  sys_seconds wall{std::chrono::sys_days{ymd}.time_since_epoch()};
  if (s.size() == 10) return wall_to_utc(wall + std::chrono::hours{23} + std::chrono::minutes{59}, school_zone);

  int h = 0, mi = 0, sec = 0;
  if ((s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) || s.size() < 16 || s[13] != ':' ||
      !digits(s, 14, 2, mi))
    return std::nullopt;
  size_t at = 16;
  if (at < s.size() && s[at] == ':') {
    if (!digits(s, at + 1, 2, sec)) return std::nullopt;
    at += 3;
    if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
      size_t frac = ++at;
      while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
      if (at == frac) return std::nullopt;
    }
  }
  // 24:00 and leap seconds are not written by any school system we read.
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  wall += std::chrono::hours{h} + std::chrono::minutes{mi} + seconds{sec};
  if (at == s.size()) return wall_to_utc(wall, school_zone);
  auto offset = read_zone(s, at);
  if (!offset) return std::nullopt;
  return wall - *offset;
}

std::optional<std::string> to_utc_due(std::string_view text, std::string_view school_zone) {
  auto when = parse_due(text, school_zone);
  if (!when) return std::nullopt;
  return model::format_iso(*when);
}

std::optional<std::string> to_utc_due(const Json& value, std::string_view school_zone) {
  if (!value.is_string()) return std::nullopt;
  return to_utc_due(std::string_view(value.get_ref<const std::string&>()), school_zone);
}

}  // namespace quillmere::sources
