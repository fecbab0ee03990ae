#pragma once
// Each endpoint group hands its routes to the one table in routes.cpp.
#include <vector>

#include "quillmere/server/http.h"

namespace quillmere::server {

std::vector<Route> health_routes();

}  // namespace quillmere::server
