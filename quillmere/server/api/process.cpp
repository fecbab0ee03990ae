// Processing the whole week as one job.
#include "quillmere/cloud/telemetry.h"
#include "quillmere/server/api/handlers.h"
#include "quillmere/server/common.h"
#include "quillmere/store/db.h"
#include "quillmere/sync/jobs.h"
#include "quillmere/sync/process.h"

namespace quillmere::server::api {

Response start_process(const Context& ctx, const Request& req) {
  const bool force = req.body.value("force", false);
  Json settings = ctx.settings.load();
  auto job = ctx.jobs.run("process", [&ctx, settings, force](sync::Job& j) {
    Json report = sync::process_week(ctx, settings, &j, force);
    // Read again: the run may have registered with the cloud and got its key.
    cloud::send(ctx.settings.load(), "processed",
                Json{{"assignments", report.value("assignments", 0)}, {"summarized", report.value("summarized", 0)}});
    return report;
  });
  return Response::json(job->to_dict());
}

}  // namespace quillmere::server::api
