#pragma once
// What the running program works with, made once by whoever starts it (the
// launcher, a test, a benchmark) and handed to the route table, the jobs and
// the scheduler, in place of process-wide getters (leveldb's Env, llama.cpp's
// server context).
#include <filesystem>
#include <memory>

#include "quillmere/ai/llm.h"
#include "quillmere/content/content.h"
#include "quillmere/platform/clock.h"
#include "quillmere/platform/credential_store.h"
#include "quillmere/settings/settings.h"
#include "quillmere/store/db.h"
#include "quillmere/sync/jobs.h"

namespace quillmere::sync {

struct Context {
  std::filesystem::path data_dir;
  const settings::SettingsStore& settings;
  store::DB& db;
  platform::CredentialStore& credentials;
  JobRunner& jobs;
  const platform::Clock& clock;
  // The bounds of every AI call made through llm(); tests shorten them.
  ai::CallLimits ai_limits;

  // The text cache in the data folder.
  content::TextCache text_cache() const { return content::TextCache(data_dir / "cache", clock); }
};

// An AI client on `settings` whose calls are counted in the context's
// database; a hosted engine may register and write its key through the
// context's settings store (and into `settings`). Its waits before another
// attempt show as `job`'s step.
ai::LLM llm(const Context& ctx, Json& settings, Job* job = nullptr);
// Counts a client's calls in the context's database.
ai::UsageSink counted_in(const Context& ctx);

// One data folder's settings store, database and job runner, and the Context
// over them. Destroying it stops and waits for its jobs first, so no job
// outlives the database it writes to.
class AppContext {
 public:
  AppContext(std::filesystem::path data_dir, std::shared_ptr<platform::CredentialStore> credentials,
             const platform::Clock& clock = platform::system_clock());
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  const Context& get() const { return context_; }
  // Set before any work starts.
  void set_ai_limits(const ai::CallLimits& limits) { context_.ai_limits = limits; }

 private:
  std::shared_ptr<platform::CredentialStore> credentials_;
  settings::SettingsStore settings_;
  store::DB db_;
  JobRunner jobs_;
  Context context_;
};

}  // namespace quillmere::sync
