#pragma once
#include <string>

namespace quillmere::platform {

// This machine's address on the local network (the one its default route
// leaves from), or "127.0.0.1" when there is none. Sends nothing.
std::string lan_address();

}  // namespace quillmere::platform
