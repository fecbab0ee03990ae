// Practice sets: generated and marked as jobs; the page gets a set only in
// its student view until an attempt is marked.
#include <algorithm>

#include "quillmere/base/crypto.h"
#include "quillmere/cloud/telemetry.h"
#include "quillmere/practice/practice.h"
#include "quillmere/server/api/handlers.h"
#include "quillmere/server/common.h"
#include "quillmere/store/db.h"
#include "quillmere/sync/jobs.h"
#include "quillmere/sync/sync.h"

namespace quillmere::server::api {
using base::Error;
using base::HttpError;
using detail::_get_or_404;
using detail::_llm;
using sync::Job;

namespace {
// The first pair limits one assignment's view; the STATS pair limits the summary across all
// assignments in practice_stats.
constexpr int ATTEMPTS_SHOWN = 20;
constexpr size_t SPOTS_SHOWN = 6;
constexpr int ATTEMPTS_IN_STATS = 200;
constexpr size_t SPOTS_IN_STATS = 8;
constexpr size_t SET_ID_BYTES = 6;  // 12 hexadecimal digits

const char* const GONE = "That practice set is gone - generate a new one.";
const char* const NOTHING_ANSWERED =
    "Have a go at them first - even a wrong answer teaches you more than reading the solution does.";

// The id is set first, then the set's student view is merged over it, so the answer carries no
// stored-only fields.
Json with_set_id(const std::string& set_id, const Json& set) {
  Json out{{"set_id", set_id}};
  out.update(practice::for_student(set));
  return out;
}

std::string text_or_empty(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }
}  // namespace

Response start_practice(const Context& ctx, const Request& req) {
  Assignment a = _get_or_404(ctx, req.param("aid"));
  // Clamped before it can become a huge request to the model.
  const long long asked = req.body["count"].is_number() ? req.body["count"].get<long long>() : 5;
  // For example, a count of 1000 becomes MAX_COUNT and a negative one becomes MIN_COUNT; a count
  // that is not a number becomes 5 before clamping.
  const int count = static_cast<int>(std::clamp<long long>(asked, practice::MIN_COUNT, practice::MAX_COUNT));
  const std::string difficulty = text_or_empty(req.body["difficulty"]);
  const std::string focus = text_or_empty(req.body["focus"]);
  Json settings = ctx.settings.load();
  const std::string about = a.id;  // read before the work takes `a`
  // The work holds its own copies of the settings, count and options; only ctx is taken by
  // reference.
  auto job = ctx.jobs.run("practice", [&ctx, a = std::move(a), settings, count, difficulty, focus](Job& j) {
    Assignment work = sync::with_material(a, settings, ctx, j);
    j.step("Writing practice problems\u2026");
    ai::LLM client = _llm(ctx, &j);
    Json set = practice::generate(work, client, count, difficulty, focus);
    // An empty problem list fails the job instead of saving a set with nothing to practise.
    if (set["problems"].empty()) throw Error(practice::NO_PROBLEMS);
    const std::string set_id = base::random_hex(SET_ID_BYTES);
    // Saved under the new id and the assignment, which is how start_mark and practice_for find it
    // again.
    ctx.db.save_practice_set(set_id, work.id, set);
    cloud::send(settings, "practice");
    return with_set_id(set_id, set);
  }, about);
  return Response::json(job->to_dict());
}

Response practice_for(const Context& ctx, const Request& req) {
  Assignment a = _get_or_404(ctx, req.param("aid"));
  DB& db = ctx.db;
  Json attempts = db.attempts(a.id, ATTEMPTS_SHOWN);
  Json out{{"attempts", attempts}, {"weak_spots", practice::weak_spots(attempts, SPOTS_SHOWN)}};
  // Only the newest set is offered again, and only when its data is an object; otherwise the
  // answer has just attempts and weak spots.
  Json latest = db.latest_practice_set(a.id);
  if (latest.is_object() && latest["data"].is_object()) out.update(with_set_id(latest["id"].get<std::string>(), latest["data"]));
  return Response::json(out);
}

Response start_mark(const Context& ctx, const Request& req) {
  Assignment a = _get_or_404(ctx, req.param("aid"));
  const std::string set_id = req.body["set_id"].get<std::string>();
  // A set of another assignment is as gone as a missing one.
  Json set = ctx.db.practice_set(set_id, a.id);
  if (!set.is_object()) throw HttpError(404, GONE);
  // A missing or non-object responses field counts as an empty object of answers.
  Json responses = req.body["responses"].is_object() ? req.body["responses"] : Json::object();
  // Only answers to this set's problems count: anything else would hand over
  // every answer for nothing.
  if (!practice::has_answer(set, responses)) throw HttpError(400, NOTHING_ANSWERED);
  Json settings = ctx.settings.load();
  const std::string about = a.id;  // read before the work takes `a`
  auto job = ctx.jobs.run("mark", [&ctx, a = std::move(a), set_id, set = std::move(set),
                                   responses = std::move(responses), settings](Job& j) {
    j.step("Marking your answers\u2026");
    ai::LLM client = _llm(ctx, &j);
    Json result = practice::mark(set, responses, client);
    // Each marked attempt is stored with its set and assignment, feeding the attempt lists that
    // practice_for and practice_stats read.
    ctx.db.save_attempt(set_id, a.id, result);
    cloud::send(settings, "practice_marked");
    return result;
  }, about);
  return Response::json(job->to_dict());
}

Response practice_stats(const Context& ctx, const Request&) {
  DB& db = ctx.db;
  Json out = db.practice_stats();
  // std::nullopt takes attempts of any assignment, up to 200 of them, and at most eight weak spots
  // are drawn from them.
  out["weak_spots"] = practice::weak_spots(db.attempts(std::nullopt, ATTEMPTS_IN_STATS), SPOTS_IN_STATS);
  return Response::json(out);
}

}  // namespace quillmere::server::api
