#pragma once
// Each endpoint group hands its routes to the one table in routes.cpp.
#include <vector>

#include "quillmere/models.h"
#include "quillmere/server/http.h"

namespace quillmere::server {

std::vector<Route> health_routes();
std::vector<Route> settings_routes();
std::vector<Route> week_routes();
std::vector<Route> grades_routes();
std::vector<Route> sources_routes();
std::vector<Route> assignment_ai_routes();
std::vector<Route> engine_routes();
std::vector<Route> cloud_routes();

// The spend meter from the database's usage sums: each model's estimated cost
// and the totals.
Json _spend(const Json& usage, int days);

// The week digest: a plain-text overview of the work not yet done, built
// from stored summaries.
std::string week_digest(const std::vector<Assignment>& work);

}  // namespace quillmere::server
