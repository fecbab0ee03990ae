// GET / (the single-page UI) and GET /api/health.
#include "quillmere/settings/settings.h"
#include "quillmere/base/files.h"
#include "quillmere/server/api/handlers.h"
#include "quillmere/base/version.h"

namespace quillmere::server {
using quillmere::base::APP_NAME;
using quillmere::base::Json;
using quillmere::base::VERSION;
using quillmere::base::read_file;
namespace api {

constexpr const char* PLACEHOLDER_PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Quillmere</title></head>"
    "<body><h1>Quillmere</h1><p>ui/index.html missing.</p></body></html>";

Response ui_page(const Context&, const Request&) {
  if (auto page = read_file(settings::resource_path("ui/index.html"))) return Response::html(std::move(*page));
  return Response::html(PLACEHOLDER_PAGE);
}

Json value_or_null(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// Open without the pairing token, so what names this computer's folders or
// the student's settings is only told to a paired caller.
Response health(const Context& ctx, const Request& req) {
  Json answer{{"ok", true}, {"app", APP_NAME}, {"version", VERSION}};
  if (req.paired) answer["root"] = settings::program_folder().string();
  answer["built"] = settings::build_stamp();
  if (req.paired) {
    Json llm = value_or_null(ctx.settings.load(), "llm");
    answer["engine"] = Json{{"preset", value_or_null(llm, "preset")}, {"model", value_or_null(llm, "model")}};
  }
  return Response::json(answer);
}

}  // namespace api

}  // namespace quillmere::server
