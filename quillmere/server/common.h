#pragma once
// What several endpoint groups share.
#include <string>

#include "quillmere/ai/llm.h"
#include "quillmere/store/db.h"
#include "quillmere/base/json.h"
#include "quillmere/model/records.h"
#include "quillmere/server/http.h"
#include "quillmere/sync/context.h"

namespace quillmere::server {
using quillmere::base::Json;
using quillmere::model::Assignment;
using quillmere::store::DB;
using quillmere::sync::Context;

// Shared by the endpoint files only.
namespace detail {

// The `days` query as an integer, 0 when absent; 422 when it is not a whole
// number from 1 to MAX_WEEK_DAYS.
int _days_query(const Request& req);

// An assignment as lists carry it: without its long texts, with has_content,
// has_study_pack and has_practice. Takes the record so its texts move.
Json _light(Assignment a, bool has_practice);
// The light form of each, asking the database about practice sets once.
Json _light_list(std::vector<Assignment> work, DB& db);

// An AI client on the settings as they are stored right now (may register
// the device for the hosted engine).
ai::LLM _llm(const Context& ctx, sync::Job* job = nullptr);

// The assignment, or a 404 "Assignment not found".
Assignment _get_or_404(const Context& ctx, const std::string& aid);

// Settings as they leave the server: every secret emptied and flagged.
Json _public_settings(const Json& settings);
// Fills secrets the page sent back blank from the stored document; returns `fresh`.
Json& _restore_secrets(Json& fresh, const Json& stored);

}  // namespace detail
}  // namespace quillmere::server
