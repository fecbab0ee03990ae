// GET /api/cloud/status: what Quillmere Cloud says about this install.
#include "quillmere/cloud/cloud.h"
#include "quillmere/server/common.h"
#include "quillmere/server/api/handlers.h"

namespace quillmere::server {
using quillmere::base::CloudError;
using quillmere::base::Json;
namespace api {

// A failure to reach the cloud still gives a normal reply, so the page always gets a JSON body it
// can show.
Response cloud_status(const Context& ctx, const Request&) {
  Json s = ctx.settings.load();
  try {
    Json answer = cloud::status(s, ctx.settings);
    Json out{{"ok", true}};
    // Every key but `ok` is copied from the cloud's answer, so a reply that gets here always says
    // ok true; an answer that is not an object adds nothing.
    if (answer.is_object())
      for (const auto& [k, v] : answer.items())
        if (k != "ok") out[k] = v;
    return Response::json(out);
  } catch (const CloudError& e) {
    // The CloudError's text becomes `message` beside ok false, not an HTTP error status.
    return Response::json(Json{{"ok", false}, {"message", e.what()}});
  }
}

}  // namespace api
}  // namespace quillmere::server
