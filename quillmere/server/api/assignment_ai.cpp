// The AI's side of one assignment: gathering the material it reads, its
// summary, its study pack and the tutor chat.
#include <cstdio>
#include <future>
#include <optional>

#include "quillmere/ai/llm.h"
#include "quillmere/base/errors.h"
#include "quillmere/base/stop.h"
#include "quillmere/base/text.h"
#include "quillmere/cloud/telemetry.h"
#include "quillmere/server/api/handlers.h"
#include "quillmere/server/common.h"
#include "quillmere/settings/settings.h"
#include "quillmere/study/study.h"
#include "quillmere/sync/jobs.h"
#include "quillmere/sync/process.h"
#include "quillmere/sync/sync.h"

namespace quillmere::server {
using quillmere::base::Error;
using quillmere::base::HttpError;
using quillmere::base::Json;
using quillmere::base::count_chars;
using quillmere::base::cut_text;
using quillmere::base::trim;
using quillmere::model::Assignment;
using quillmere::store::DB;
using quillmere::sync::Job;
using quillmere::sync::adapter_for;
using quillmere::sync::enrich;
using quillmere::sync::with_material;
using detail::_get_or_404;
using detail::_llm;
namespace api {
namespace {

constexpr size_t TITLE_IN_STEP = 40;
constexpr int CHATS_SHOWN = 20;

}  // namespace

Response start_summarize(const Context& ctx, const Request& req) {
  Assignment a = _get_or_404(ctx, req.param("aid"));
  Json settings = ctx.settings.load();
  const std::string about = a.id;  // read before the work takes `a`
  auto job = ctx.jobs.run("summarize", [&ctx, a = std::move(a), settings](Job& j) {
    Assignment work = with_material(a, settings, ctx, j);
    j.step("Reading it and writing the human version\u2026");
    ai::LLM client = _llm(ctx, &j);
    Json summary = study::summarize(work, client);
    sync::store_summary(ctx.db, work, summary);
    return summary;
  }, about);
  return Response::json(job->to_dict());
}

namespace {

// The notes-only pack stored early keeps the earlier pack's cards and
// questions, so a failed drills run does not wipe them.
Json carry_drills_forward(Json notes, const Json& previous) {
  if (!previous.is_object()) return notes;
  for (const char* k : {"flashcards", "practice_questions"}) {
    bool empty = !notes.contains(k) || !notes[k].is_array() || notes[k].empty();
    if (empty && previous.contains(k) && previous[k].is_array()) notes[k] = previous[k];
  }
  return notes;
}

Json run_study(const Context& ctx, const Assignment& a, Job& j) {
  ai::LLM client = _llm(ctx, &j);
  j.step("Writing your notes\u2026");
  // The drills' thread works under the job's stop token too, so a cancel
  // ends both halves' requests.
  auto drills = std::async(std::launch::async, [&, stop = base::current_stop()] {
    base::StopScope scope(stop);
    return study::study_drills(a, client);
  });
  Json notes;
  try {
    notes = study::study_notes(a, client);
  } catch (...) {
    // The job ends only after both halves have; the drills store nothing then.
    drills.wait();
    throw;
  }
  Json early = carry_drills_forward(notes, a.study_pack);
  ctx.db.update_fields(a.id, Json{{"study_pack", early}});
  j.step("Notes are up. Adding flashcards and practice questions\u2026");
  Json pack;
  try {
    pack = study::merge_drills(notes, drills.get());
  } catch (const Error& e) {
    j.step(std::string("Notes are ready. Couldn't build the drills: ") + e.what());
    return early;
  }
  ctx.db.update_fields(a.id, Json{{"study_pack", pack}});
  cloud::send(ctx.settings.load(), "study_pack");
  return pack;
}

}  // namespace

Response start_study(const Context& ctx, const Request& req) {
  Assignment a = _get_or_404(ctx, req.param("aid"));
  Json settings = ctx.settings.load();
  const std::string about = a.id;  // read before the work takes `a`
  auto job = ctx.jobs.run("study", [&ctx, a = std::move(a), settings](Job& j) {
    return run_study(ctx, with_material(a, settings, ctx, j), j);
  }, about);
  return Response::json(job->to_dict());
}

Response ask_question(const Context& ctx, const Request& req) {
  Assignment a = _get_or_404(ctx, req.param("aid"));
  const std::string question = trim(req.body["question"].get<std::string>());
  if (question.empty()) throw HttpError(400, "Ask something.");
  // Every question is stored and sent again with the later ones.
  if (count_chars(question) > study::QUESTION_CHARS)
    throw HttpError(422, "That question is too long. Keep it under " + std::to_string(study::QUESTION_CHARS) +
                             " characters, or ask it in parts.");
  DB& db = ctx.db;
  Json history = db.chats(a.id, CHATS_SHOWN);
  std::string answer;
  try {
    ai::LLM client = _llm(ctx);
    answer = study::ask(a, question, history, client);
  } catch (const std::exception& e) {
    throw HttpError(502, sync::failure_text(e));
  }
  // The provider is paid by now: an answer that cannot be stored still goes
  // to the page, which shows it until the student leaves.
  std::optional<std::string> not_kept;
  try {
    db.add_chat(a.id, "user", question);
    db.add_chat(a.id, "assistant", answer);
  } catch (const std::exception& e) {
    const auto* db_error = dynamic_cast<const store::DBError*>(&e);
    const bool full = db_error ? db_error->disk_full() : dynamic_cast<const base::DiskFullError*>(&e) != nullptr;
    std::fprintf(stderr, "[ask] could not store the exchange: %s\n", e.what());
    not_kept = full ? "Your disk is full, so this answer isn't saved and will be gone when you leave this page. "
                      "Free some space to keep the next ones."
                    : "Quillmere couldn't save this answer, so it will be gone when you leave this page.";
  }
  cloud::send(ctx.settings.load(), "ask");
  if (not_kept) {
    Json chats = history;
    chats.push_back(Json{{"role", "user"}, {"content", question}});
    chats.push_back(Json{{"role", "assistant"}, {"content", answer}});
    return Response::json(Json{{"answer", answer}, {"chats", std::move(chats)}, {"note", *not_kept}});
  }
  return Response::json(Json{{"answer", answer}, {"chats", db.chats(a.id, CHATS_SHOWN)}});
}

Response clear_chat(const Context& ctx, const Request& req) {
  ctx.db.clear_chats(req.param("aid"));
  return Response::json(Json{{"ok", true}});
}

Response start_enrich(const Context& ctx, const Request& req) {
  Assignment a = _get_or_404(ctx, req.param("aid"));
  Json settings = ctx.settings.load();
  const std::string about = a.id;  // read before the work takes `a`
  auto job = ctx.jobs.run("enrich", [&ctx, a = std::move(a), settings](Job& j) {
    j.step("Pulling files and links for " + cut_text(a.title, TITLE_IN_STEP) + "\u2026");
    auto adapter = adapter_for(settings, a, ctx);
    // Asked for by name: files that failed before are tried again.
    Assignment done = enrich(a, adapter.get(), ctx, &j, true);
    sync::prune_text_cache(settings, ctx);
    return Json{{"chars", count_chars(done.content_text)}};
  }, about);
  return Response::json(job->to_dict());
}

}  // namespace api

}  // namespace quillmere::server
