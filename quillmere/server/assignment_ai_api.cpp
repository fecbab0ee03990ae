// The AI's side of one assignment: gathering the material it reads.
#include "quillmere/jobs.h"
#include "quillmere/server/common.h"
#include "quillmere/server/routes.h"
#include "quillmere/sync.h"
#include "quillmere/text.h"

namespace quillmere::server {
namespace {

constexpr size_t TITLE_IN_STEP = 40;

Response start_enrich(const Request& req) {
  Assignment a = _get_or_404(req.param("aid"));
  Json settings = _settings();
  auto job = run_job("enrich", [a = std::move(a), settings](Job& j) {
    j.step("Pulling files and links for " + cut_text(a.title, TITLE_IN_STEP) + "\u2026");
    auto adapter = adapter_for(settings, a.source);
    Assignment done = enrich(a, adapter.get(), shared_db(), &j);
    return Json{{"chars", count_chars(done.content_text)}};
  });
  return Response::json(job->to_dict());
}

}  // namespace

std::vector<Route> assignment_ai_routes() {
  return {
      {"POST", "/api/assignments/{aid:path}/enrich", start_enrich},
  };
}

}  // namespace quillmere::server
