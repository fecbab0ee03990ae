#pragma once
// The one JSON type of the program. Key order is visible everywhere (settings
// file, API answers, stored records), so objects keep insertion order.
#include <nlohmann/json.hpp>

namespace quillmere {
using Json = nlohmann::ordered_json;
}
