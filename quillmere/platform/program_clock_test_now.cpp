// Source builds: QUILLMERE_TEST_NOW sets the moment the program runs at, so
// checks from outside can hold or move time. The variable is read once.
#include <cstdlib>

#include "quillmere/platform/clock.h"

namespace quillmere::platform {

const Clock& program_clock() {
  static const std::unique_ptr<Clock> set = [] {
    const char* value = std::getenv("QUILLMERE_TEST_NOW");
    return value && *value ? test_now_clock(value) : nullptr;
  }();
  return set ? *set : system_clock();
}

}  // namespace quillmere::platform
