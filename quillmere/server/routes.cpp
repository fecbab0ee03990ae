#include "quillmere/server/routes.h"

#include "quillmere/server/frame.h"

namespace quillmere::server {

const std::vector<Route>& routes() {
  static const std::vector<Route> table = [] {
    std::vector<Route> all;
    auto add = [&all](std::vector<Route> group) {
      for (auto& r : group) all.push_back(std::move(r));
    };
    add(health_routes());
    add(settings_routes());
    add(week_routes());
    add(grades_routes());
    add(sources_routes());
    add(assignment_ai_routes());
    add(engine_routes());
    add(cloud_routes());
    return all;
  }();
  return table;
}

}  // namespace quillmere::server
