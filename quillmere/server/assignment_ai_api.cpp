// The AI's side of one assignment: gathering the material it reads, its
// summary, its study pack and the tutor chat.
#include <future>

#include "quillmere/ai/llm.h"
#include "quillmere/cloud/telemetry.h"
#include "quillmere/config.h"
#include "quillmere/jobs.h"
#include "quillmere/server/common.h"
#include "quillmere/server/routes.h"
#include "quillmere/study/study.h"
#include "quillmere/sync.h"
#include "quillmere/text.h"

namespace quillmere::server {
namespace {

// The assignment title in the enrich job's step text is cut to this length.
constexpr size_t TITLE_IN_STEP = 40;
// The chat history given to the tutor and returned after a question holds this many messages.
constexpr int CHATS_SHOWN = 20;

// A client on the settings as they are stored right now.
ai::LLM _llm() {
  // The settings are reloaded on every call, so a job gets the AI settings as they are when it
  // reaches this step.
  Json settings = config::load_settings();
  return ai::LLM::from_settings(settings);
}

// The assignment with its material gathered first when it has none yet.
Assignment with_material(Assignment a, const Json& settings, Job& j) {
  // Material is gathered only when the record has no content text. Existing material is reused as
  // it is.
  if (!a.content_text.empty()) return a;
  j.step("Finding the material for this assignment\u2026");
  auto adapter = adapter_for(settings, a.source);
  return enrich(std::move(a), adapter.get(), shared_db(), &j);
}

Response start_summarize(const Request& req) {
  Assignment a = _get_or_404(req.param("aid"));
  Json settings = _settings();
  auto job = run_job("summarize", [a = std::move(a), settings](Job& j) {
    Assignment work = with_material(a, settings, j);
    j.step("Reading it and writing the human version\u2026");
    ai::LLM client = _llm();
    Json summary = study::summarize(work, client);
    const std::string kind = summary.value("kind", std::string());
    // The summary's `kind` replaces the record's kind unless it is missing or empty, in which case
    // the stored kind is kept.
    shared_db().update_fields(work.id, Json{{"summary", summary}, {"kind", kind.empty() ? work.kind : kind}});
    return summary;
  });
  return Response::json(job->to_dict());
}

// The notes-only pack stored early keeps the earlier pack's cards and
// questions, so a failed drills run does not wipe them.
Json carry_drills_forward(Json notes, const Json& previous) {
  // For example, notes with an empty `flashcards` list and a previous pack holding 12 cards come
  // out with those 12. Keys the notes already fill are left alone.
  if (!previous.is_object()) return notes;
  for (const char* k : {"flashcards", "practice_questions"}) {
    bool empty = !notes.contains(k) || !notes[k].is_array() || notes[k].empty();
    if (empty && previous.contains(k) && previous[k].is_array()) notes[k] = previous[k];
  }
  return notes;
}

Json run_study(const Assignment& a, Job& j) {
  ai::LLM client = _llm();
  j.step("Writing your notes\u2026");
  // The drills run on their own thread while the notes are written. They use this frame's record
  // and client by reference, which is why every exit below waits for them.
  auto drills = std::async(std::launch::async, [&] { return study::study_drills(a, client); });
  Json notes;
  try {
    notes = study::study_notes(a, client);
  } catch (...) {
    // The job ends only after both halves have; the drills store nothing then.
    drills.wait();
    throw;
  }
  // The notes-only pack is stored before the drills finish, so the notes show while cards are
  // still being made.
  Json early = carry_drills_forward(notes, a.study_pack);
  shared_db().update_fields(a.id, Json{{"study_pack", early}});
  j.step("Notes are up. Adding flashcards and practice questions\u2026");
  Json pack;
  try {
    // `drills.get()` rethrows the drills' exception. Only `Error` is caught, and it ends the job
    // with the early pack. Any other exception fails the job, and the early pack stays stored.
    pack = study::merge_drills(notes, drills.get());
  } catch (const Error& e) {
    j.step(std::string("Notes are ready. Couldn't build the drills: ") + e.what());
    return early;
  }
  shared_db().update_fields(a.id, Json{{"study_pack", pack}});
  // Telemetry is sent only when the full pack was stored.
  cloud::send(config::load_settings(), "study_pack");
  return pack;
}

Response start_study(const Request& req) {
  Assignment a = _get_or_404(req.param("aid"));
  Json settings = _settings();
  auto job = run_job("study", [a = std::move(a), settings](Job& j) {
    return run_study(with_material(a, settings, j), j);
  });
  return Response::json(job->to_dict());
}

Response ask_question(const Request& req) {
  Assignment a = _get_or_404(req.param("aid"));
  const std::string question = trim(req.body["question"].get<std::string>());
  if (question.empty()) throw HttpError(400, "Ask something.");
  DB& db = shared_db();
  Json history = db.chats(a.id, CHATS_SHOWN);
  std::string answer;
  try {
    ai::LLM client = _llm();
    // Any failure becomes a 502 carrying its message, before either chat turn is stored.
    answer = study::ask(a, question, history, client);
  } catch (const std::exception& e) {
    throw HttpError(502, e.what());
  }
  // Both turns are stored only after an answer came, the question first.
  db.add_chat(a.id, "user", question);
  db.add_chat(a.id, "assistant", answer);
  cloud::send(_settings(), "ask");
  return Response::json(Json{{"answer", answer}, {"chats", db.chats(a.id, CHATS_SHOWN)}});
}

Response clear_chat(const Request& req) {
  // The assignment is not looked up first, so an unknown id still answers ok.
  shared_db().clear_chats(req.param("aid"));
  return Response::json(Json{{"ok", true}});
}

Response start_enrich(const Request& req) {
  Assignment a = _get_or_404(req.param("aid"));
  Json settings = _settings();
  auto job = run_job("enrich", [a = std::move(a), settings](Job& j) {
    j.step("Pulling files and links for " + cut_text(a.title, TITLE_IN_STEP) + "\u2026");
    auto adapter = adapter_for(settings, a.source);
    Assignment done = enrich(a, adapter.get(), shared_db(), &j);
    // The job's result is the character count of the gathered text, not the text itself.
    return Json{{"chars", count_chars(done.content_text)}};
  });
  return Response::json(job->to_dict());
}

}  // namespace

std::vector<Route> assignment_ai_routes() {
  return {
      {"POST", "/api/assignments/{aid:path}/enrich", start_enrich},
      {"POST", "/api/assignments/{aid:path}/summarize", start_summarize},
      {"POST", "/api/assignments/{aid:path}/study", start_study},
      {"POST", "/api/assignments/{aid:path}/ask", ask_question, {required("question", FieldType::String)}, true},
      {"DELETE", "/api/assignments/{aid:path}/chat", clear_chat},
  };
}

}  // namespace quillmere::server
