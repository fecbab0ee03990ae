// Week processing: the full sync, the summary phase on four threads, the
// notes phase on three, then the plan. One lock private to the run guards
// the counters, the errors, the quota stop and the job's steps (the
// adapters, one per source entry, keep their own); it is never held while
// fetching or calling the model.
#include "quillmere/sync/process.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/ai/llm.h"
#include "quillmere/base/parallel.h"
#include "quillmere/base/stop.h"
#include "quillmere/base/text.h"
#include "quillmere/model/records.h"
#include "quillmere/plan/planner.h"
#include "quillmere/study/study.h"
#include "quillmere/sync/sync.h"

namespace quillmere::sync {
using quillmere::base::ascii_lower;
using quillmere::base::cut_text;
using quillmere::base::parallel_map;
using quillmere::model::Assignment;
namespace {

int notes_limit(const Json& settings) {
  const Json& a = auto_block(settings);
  auto it = a.find("notes_limit");
  if (it == a.end() || !it->is_number()) return DEFAULT_NOTES_LIMIT;
  const double v = it->get<double>();
  return v >= 1 ? static_cast<int>(std::min(v, 1000.0)) : DEFAULT_NOTES_LIMIT;
}

bool notes_on(const Json& settings) {
  const Json& a = auto_block(settings);
  auto it = a.find("auto_notes");
  return !(it != a.end() && it->is_boolean() && !it->get<bool>());
}

// Everything the threads of one run share, behind one lock.
class Run {
 public:
  Run(const Context& ctx, Job* job, const Json& settings) : job_(job), adapters_(settings, ctx) {}

  // The adapter of the assignment's own source entry, built once and shared
  // by every thread.
  sources::Adapter* adapter(const Assignment& a) { return adapters_.of(a); }

  bool ai_stopped() {
    std::lock_guard lock(mu_);
    return ai_off_.has_value();
  }

  // Sorts a failure: a quota refusal switches the AI off for the run, any
  // other one is an error of this assignment; a few calls in a row that got
  // no answer at all switch the AI off too.
  void failed(size_t order, const Assignment& a, const std::exception& e) {
    std::lock_guard lock(mu_);
    if (detail::_quota(e)) {
      if (!ai_off_) ai_off_ = cut_text(e.what(), REPORT_CUT);
      return;
    }
    const auto* llm = dynamic_cast<const ai::LLMError*>(&e);
    unanswered_in_row_ = llm && llm->transport() ? unanswered_in_row_ + 1 : 0;
    if (unanswered_in_row_ >= UNANSWERED_LIMIT && !ai_off_) ai_off_ = AI_NOT_ANSWERING;
    // One entry per assignment: its notes failing after its summary did is still one skipped.
    for (const auto& kept : errors_)
      if (kept.second["id"] == a.id) return;
    errors_.push_back({order, Json{{"id", a.id}, {"title", a.title}, {"error", cut_text(failure_text(e), REPORT_CUT)}}});
  }

  void count_summarized() {
    std::lock_guard lock(mu_);
    ++summarized_;
    unanswered_in_row_ = 0;
  }
  void count_noted() {
    std::lock_guard lock(mu_);
    ++noted_;
    unanswered_in_row_ = 0;
  }

  // Counts one more as handled and steps "{done} of {total}" under the lock,
  // so the counts the student sees never go backwards.
  void handled(int& counter, int total, const std::string& before, const std::string& after) {
    std::lock_guard lock(mu_);
    ++counter;
    if (job_) job_->step(before + std::to_string(counter) + " of " + std::to_string(total) + after, counter, total);
  }

  void step(const std::string& message, int done, int total) {
    std::lock_guard lock(mu_);
    if (job_) job_->step(message, done, total);
  }

  void stop_point() const {
    if ((job_ && job_->stop_requested()) || base::stop_requested()) throw JobStopped();
  }

  int summarized() const { return summarized_; }
  int noted() const { return noted_; }
  const std::optional<std::string>& ai_off() const { return ai_off_; }
  size_t error_count() const { return errors_.size(); }
  // An error of the run itself, listed after every assignment's.
  void add_error(Json entry) { errors_.push_back({std::numeric_limits<size_t>::max(), std::move(entry)}); }

  // The errors in the order of the week, whatever order the threads ended in.
  Json errors() const {
    auto sorted = errors_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    Json out = Json::array();
    for (auto& [order, entry] : sorted) out.push_back(entry);
    return out;
  }

  int read = 0;
  int written = 0;

 private:
  Job* job_;
  std::mutex mu_;
  EntryAdapters adapters_;
  int summarized_ = 0;
  int noted_ = 0;
  std::optional<std::string> ai_off_;
  int unanswered_in_row_ = 0;
  std::vector<std::pair<size_t, Json>> errors_;
};

std::vector<Assignment> open_work(DB& db, const Json& settings, bool without_submitted) {
  std::vector<Assignment> out;
  for (auto& a : db.assignments_due(week_days(settings))) {
    if (a.status == "done" || (without_submitted && a.submitted)) continue;
    out.push_back(std::move(a));
  }
  return out;
}

// Soonest due first, undated ones last, the week's order among equals.
void sort_by_due(std::vector<Assignment>& work) {
  auto key = [](const Assignment& a) { return a.due_at ? model::parse_iso(*a.due_at) : std::nullopt; };
  std::stable_sort(work.begin(), work.end(), [&](const Assignment& x, const Assignment& y) {
    auto kx = key(x), ky = key(y);
    if (!kx || !ky) return kx.has_value() && !ky.has_value();
    return *kx < *ky;
  });
}

}  // namespace

void store_summary(DB& db, const Assignment& a, const Json& summary) {
  const std::string kind = summary.is_object() ? summary.value("kind", std::string()) : std::string();
  db.update_fields(a.id, Json{{"summary", summary}, {"kind", kind.empty() ? a.kind : kind}});
}

const Json& auto_block(const Json& settings) {
  static const Json none = Json::object();
  auto it = settings.find("auto");
  return it != settings.end() && it->is_object() ? *it : none;
}

Json rebuild_plan(const Json& settings, DB& db, platform::TimePoint now) {
  Json plan = plan::build_plan(settings, db, now);
  db.set_meta(PLAN_UNSCHEDULED_KEY, plan.value("unscheduled", Json::array()).dump());
  return plan;
}

bool detail::_quota(const std::exception& error) {
  // The client knows a quota refusal from the provider's status and code.
  if (const auto* llm = dynamic_cast<const ai::LLMError*>(&error)) return llm->quota();
  // A refusal that did not come through the client can only be told by its words.
  const std::string msg = ascii_lower(error.what());
  for (const char* word : {"402", "quota", "credits", "daily"})
    if (msg.find(word) != std::string::npos) return true;
  return false;
}

Json process_week(const Context& ctx, Json settings, Job* job, bool force) {
  DB& db = ctx.db;
  study::refresh_overrides(settings, ctx.clock.now());
  // The hosted preset may register here; a failure ends the job before any sync.
  ai::LLM client = llm(ctx, settings, job);

  Json report = sync_sources(settings, ctx, job);
  Run run(ctx, job, settings);

  // Summary phase.
  std::vector<Assignment> work = open_work(db, settings, false);
  const int total = static_cast<int>(work.size());
  std::vector<size_t> order(work.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (total > 0) {
    run.step("Reading " + std::to_string(total) + (total == 1 ? " assignment\u2026" : " assignments\u2026"), 0, total);
    parallel_map(order, SUMMARY_THREADS, [&](size_t i) {
      run.stop_point();
      Assignment a = work[i];
      bool ok = true;
      try {
        sources::Adapter* adapter = run.adapter(a);
        if (force || a.content_text.empty()) a = enrich(std::move(a), adapter, ctx, nullptr, force);
        if ((force || a.summary.is_null()) && !run.ai_stopped()) {
          Json summary = study::summarize(a, client);
          store_summary(db, a, summary);
          a.summary = std::move(summary);
        }
      } catch (const JobStopped&) {
        throw;
      } catch (const std::exception& e) {
        ok = false;
        run.failed(i, a, e);
      }
      // Ready means it has a summary now: one skipped after a quota stop is not.
      if (ok && !a.summary.is_null()) run.count_summarized();
      run.handled(run.read, total, "Read ", " assignments");
      return 0;
    });
  }

  // Reading the week is what fills the text cache.
  prune_text_cache(settings, ctx);

  // Notes phase: the soonest due, re-read so the summary phase's work shows.
  if (notes_on(settings)) {
    std::vector<Assignment> soonest = open_work(db, settings, true);
    sort_by_due(soonest);
    if (soonest.size() > static_cast<size_t>(notes_limit(settings))) soonest.resize(notes_limit(settings));
    std::vector<Assignment> due_notes;
    for (const auto& s : soonest) {
      auto fresh = db.get_assignment(s.id);
      if (fresh && (force || fresh->study_pack.is_null())) due_notes.push_back(std::move(*fresh));
    }
    const int n = static_cast<int>(due_notes.size());
    if (n > 0) {
      run.step("Writing notes for " + std::to_string(n) + "\u2026", 0, n);
      std::vector<size_t> notes_order(due_notes.size());
      for (size_t i = 0; i < notes_order.size(); ++i) notes_order[i] = i;
      parallel_map(notes_order, NOTES_THREADS, [&](size_t i) {
        run.stop_point();
        const Assignment& a = due_notes[i];
        if (!run.ai_stopped()) {
          try {
            Json pack = study::study_pack(a, client);
            db.update_fields(a.id, Json{{"study_pack", pack}});
            run.count_noted();
          } catch (const JobStopped&) {
            throw;
          } catch (const std::exception& e) {
            run.failed(total + i, a, e);
          }
        }
        run.handled(run.written, n, "Wrote notes for ", "");
        return 0;
      });
    }
  }
  report["noted"] = run.noted();
  if (run.ai_off()) report["ai_off"] = *run.ai_off();

  run.step("Building your study plan\u2026", total, total);
  try {
    Json plan = rebuild_plan(settings, db, ctx.clock.now());
    report["plan_blocks"] = plan.value("blocks", Json::array()).size();
    report["unscheduled"] = plan.value("unscheduled", Json::array());
  } catch (const std::exception& e) {
    run.add_error(Json{{"id", "plan"}, {"title", "Study plan"}, {"error", cut_text(failure_text(e), REPORT_CUT)}});
  }

  report["summarized"] = run.summarized();
  report["errors"] = run.errors();
  std::string done = "Done. " + std::to_string(run.summarized()) + " assignments ready";
  if (run.noted() != 0) done += " \u00b7 " + std::to_string(run.noted()) + " sets of notes";
  done += run.error_count() ? ", " + std::to_string(run.error_count()) + " skipped." : ".";
  run.step(done, total, total);
  return report;
}

}  // namespace quillmere::sync
