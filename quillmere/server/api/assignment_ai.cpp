// The AI's side of one assignment: gathering the material it reads.
#include "quillmere/sync/jobs.h"
#include "quillmere/server/common.h"
#include "quillmere/server/api/handlers.h"
#include "quillmere/sync/sync.h"
#include "quillmere/base/text.h"

namespace quillmere::server {
using quillmere::base::Json;
using quillmere::base::count_chars;
using quillmere::base::cut_text;
using quillmere::model::Assignment;
using quillmere::store::shared_db;
using quillmere::sync::Job;
using quillmere::sync::adapter_for;
using quillmere::sync::enrich;
using quillmere::sync::run_job;
using detail::_get_or_404;
using detail::_settings;
namespace api {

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

}  // namespace api

}  // namespace quillmere::server
