/*
 * Builds one data folder's settings store, database and job runner into a Context. It also makes
 * AI clients whose waits show on a job and whose token counts go into the context's database.
 */
#include "quillmere/sync/context.h"

namespace quillmere::sync {

// Members start in declaration order: credentials_ takes ownership before settings_ reads it, and
// context_ comes last because it refers to all the others.
AppContext::AppContext(std::filesystem::path data_dir, std::shared_ptr<platform::CredentialStore> credentials,
                       const platform::Clock& clock)
    : credentials_(std::move(credentials)),
      settings_(data_dir, credentials_, clock),
      db_(data_dir / settings::DB_FILE, clock),
      jobs_(JobRunner::KEEP_FINISHED, clock),
      context_{std::move(data_dir), settings_, db_, *credentials_, jobs_, clock} {}

ai::LLM llm(const Context& ctx, Json& settings, Job* job) {
  ai::LLM client = ai::LLM::from_settings(settings, ctx.settings);
  if (job) client.on_wait = [job](const std::string& line) { job->note(line); };
  client.usage_sink = counted_in(ctx);
  client.limits = ctx.ai_limits;
  client.clock = &ctx.clock;
  return client;
}

ai::UsageSink counted_in(const Context& ctx) {
  return [&db = ctx.db](const std::string& model, long long in, long long out) { db.record_usage(model, in, out); };
}

AppContext::~AppContext() { jobs_.stop(); }

}  // namespace quillmere::sync
