// Packaged builds: the program always runs on the machine's clock.
#include "quillmere/platform/clock.h"

namespace quillmere::platform {

const Clock& program_clock() { return system_clock(); }

}  // namespace quillmere::platform
