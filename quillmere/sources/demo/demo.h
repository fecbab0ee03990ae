#pragma once
// Sample classes: a realistic week for a new installation, built in memory
// relative to the moment it is asked for.
#include <string>

#include "quillmere/sources/adapter.h"

namespace quillmere::sources::demo {

// The attached reading of demo:a1 and demo:a4 (plain ASCII).
const std::string& demo_reading();

RegistryEntry demo_registry_entry();

}  // namespace quillmere::sources::demo
