/*
 * Helpers shared by the endpoint handlers. They read the `days` query, turn assignments into the
 * light form that lists carry, build an AI client from the stored settings, and fetch an
 * assignment or answer 404. `_light_list` asks the database for practiced assignments once and
 * hands each record to `_light`, which moves it.
 */
#include "quillmere/server/common.h"

#include "quillmere/settings/settings.h"
#include "quillmere/base/errors.h"
#include "quillmere/sync/sync.h"

namespace quillmere::server::detail {
using quillmere::base::HttpError;
using quillmere::base::Json;
using quillmere::base::filled;
using quillmere::model::Assignment;
using quillmere::store::DB;
using quillmere::sync::MAX_WEEK_DAYS;

int _days_query(const Request& req) {
  std::string q = req.query_or("days", "");
  if (q.empty()) return 0;
  try {
    size_t used = 0;
    int days = std::stoi(q, &used);
    // `used` must cover the whole query, so "7d" is refused. 0, negatives and anything above
    // MAX_WEEK_DAYS fall through to the 422, like text and overflow do.
    if (used == q.size() && days >= 1 && days <= MAX_WEEK_DAYS) return days;
  } catch (const std::logic_error&) {  // not a number or out of range: refused below
  }
  throw HttpError(422, "Query 'days' must be a whole number from 1 to " + std::to_string(MAX_WEEK_DAYS) + ".");
}

Json _light(Assignment a, bool has_practice) {
  // Both flags are read before `brief_dict` consumes the moved record, because its texts are gone
  // afterwards.
  const bool has_content = !a.content_text.empty();
  const bool has_study_pack = filled(a.study_pack);
  Json d = std::move(a).brief_dict();
  d["has_content"] = has_content;
  d["has_study_pack"] = has_study_pack;
  d["has_practice"] = has_practice;
  return d;
}

Json _light_list(std::vector<Assignment> work, DB& db) {
  // One query covers the whole list. Each record is then moved into its light form rather than
  // copied.
  auto practiced = db.practiced_assignments();
  Json out = Json::array();
  for (auto& a : work) {
    const bool has_practice = practiced.count(a.id) > 0;
    out.push_back(_light(std::move(a), has_practice));
  }
  return out;
}

ai::LLM _llm(const Context& ctx, sync::Job* job) {
  Json stored = ctx.settings.load();
  return sync::llm(ctx, stored, job);
}

Assignment _get_or_404(const Context& ctx, const std::string& aid) {
  auto a = ctx.db.get_assignment(aid);
  if (!a) throw HttpError(404, "Assignment not found");
  return *a;
}

}  // namespace quillmere::server::detail
