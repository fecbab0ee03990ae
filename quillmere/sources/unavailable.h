#pragma once
// Source kinds this version can register but not yet reach: they show in the
// list with their own fields, and every operation says they are not ready.
#include <vector>

#include "quillmere/sources/adapter.h"

namespace quillmere::sources {

// Registry entries, in registry order, for every kind not built yet.
std::vector<RegistryEntry> unavailable_adapters();

}  // namespace quillmere::sources
