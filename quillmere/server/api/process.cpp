// Processing the whole week as one job.
#include "quillmere/cloud/telemetry.h"
#include "quillmere/server/api/handlers.h"
#include "quillmere/server/common.h"
#include "quillmere/store/db.h"
#include "quillmere/sync/jobs.h"
#include "quillmere/sync/process.h"

namespace quillmere::server::api {
using detail::_settings;
using store::shared_db;

Response start_process(const Request& req) {
  const bool force = req.body.value("force", false);
  Json settings = _settings();
  auto job = sync::run_job("process", [settings, force](sync::Job& j) {
    Json report = sync::process_week(settings, shared_db(), &j, force);
    // Read again: the run may have registered with the cloud and got its key.
    cloud::send(_settings(), "processed",
                Json{{"assignments", report.value("assignments", 0)}, {"summarized", report.value("summarized", 0)}});
    return report;
  });
  return Response::json(job->to_dict());
}

}  // namespace quillmere::server::api
