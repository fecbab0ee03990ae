#include "quillmere/base/numbers.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace quillmere::base {

double round_half_even(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  // Fixed formatting with a precision is exact and breaks exact ties to even,
  // which is precisely the rounding we want; parsing back gives the nearest double.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
  if (res.ec != std::errc()) return value;
  double out = 0;
  std::from_chars(buf, res.ptr, out);
  return out;
}

}  // namespace quillmere::base
