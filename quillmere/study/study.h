#pragma once
// Everything the student reads about one assignment: the plain-language
// summary, study notes, flashcards and practice questions, and answers to
// their questions. Every prompt carries the assignment's own material, the
// voice and the honour rule; the callers store the results.
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/ai/llm.h"
#include "quillmere/base/errors.h"
#include "quillmere/base/json.h"
#include "quillmere/model/records.h"

namespace quillmere::study {
using quillmere::base::Error;
using quillmere::base::Json;
using quillmere::model::Assignment;

// Classroom material may not go to a provider that trains on what it is sent.
class TrainingPolicyError : public Error {
 public:
  explicit TrainingPolicyError(const std::string& message) : Error(message, 400) {}
};

extern const std::string VOICE;
extern const std::string HONOR;
extern const std::string THIN_NOTE;
extern const std::string POLICY_MESSAGE;

// The schemas as the model reads them: one key per line, values in JSON.
const std::string& SUMMARY_SCHEMA();
const std::string& NOTES_SCHEMA();
const std::string& DRILL_SCHEMA();

// A schema as the model reads it: "{" / one `  "key": value` line per key /
// "}". With `spread_object_lists`, a list holding one object spans lines, one
// member per line.
std::string schema_text(const Json& schema, bool spread_object_lists = false);

// ---- what the model sent, read leniently ----
// A text as itself, null as "", anything else as its JSON.
std::string as_text(const Json& v);
// What the model left empty (null, false, 0, "", [], {}) counts as absent.
bool truthy(const Json& v);
// A list's members as texts; with `single_too`, a lone non-empty value as a list of one.
Json text_list(const Json& v, bool single_too);
// The member, or null when `obj` is not an object or lacks it.
Json member(const Json& obj, const char* key);

// ---- how much of the model's text is kept ----
// Everything the model writes is stored and sent to the page again on every
// visit, so each stored field has a most: longer text is cut at a word and
// ends with CUT_NOTE. Lengths are in characters.
constexpr size_t SUMMARY_FIELD_CHARS = 2000;   // tldr, deliverable, difficulty_why, start_by
constexpr size_t NOTES_CHARS = 40000;          // the study notes
constexpr size_t REVIEW_CHARS = 8000;          // the one-page review
constexpr size_t ENTRY_FIELD_CHARS = 2000;     // a flashcard's or key term's side, a question, a model answer
constexpr size_t LIST_ITEM_CHARS = 500;        // one item of a list of texts (steps, topics, skills)
constexpr size_t LIST_ITEMS = 40;              // items kept of any list the model writes
constexpr size_t EXTRA_FIELDS_CHARS = 4000;    // fields the model added beyond the schema, all together
constexpr size_t ANSWER_CHARS = 20000;         // one tutor answer
constexpr size_t QUESTION_CHARS = 4000;        // one tutor question (longer ones are refused)
constexpr size_t HISTORY_CHARS = 12000;        // earlier tutor turns sent with a question, all together
extern const std::string CUT_NOTE;

// `text` when it has at most `max_chars` characters, else its first ones cut
// at a word with CUT_NOTE after them.
std::string capped(const std::string& text, size_t max_chars);
// At most LIST_ITEMS of the texts of `list`, each capped to `max_chars`.
Json capped_list(const Json& list, size_t max_chars = LIST_ITEM_CHARS);
// Drops from `obj` the members not in `known` once, in order, their JSON
// passes EXTRA_FIELDS_CHARS all together.
void limit_extra_fields(Json& obj, std::initializer_list<const char*> known);

// ---- prompt overrides from the cloud ----
using Overrides = std::map<std::string, std::string>;

// Refreshes the process-wide override map at most hourly (unless forced) and
// gives it. A failed refresh keeps the old map and still waits an hour.
std::shared_ptr<const Overrides> refresh_overrides(const Json& settings, platform::TimePoint now, bool force = false);
// The override for `key` when there is a non-empty one, else `builtin`.
std::string P(const std::string& key, const std::string& builtin);
// Forgets the map and its refresh time (for tests).
void reset_overrides();

// ---- material ----
// "Fri Sep 5 at 9:30 PM (in 3 days)", in the computer's time zone.
std::string due_phrase(const std::optional<std::string>& due_at, platform::TimePoint now);
// Throws TrainingPolicyError when the assignment's class forbids sending its
// material to the provider of the stored settings or of the client.
void _check_training_policy(const Assignment& a, const ai::LLM& client, const Json& settings);
// The header lines of the material (course, title, due, rubric ...).
std::string _header(const Assignment& a, platform::TimePoint now);
// The material text within `budget` characters (default: the client's).
// Runs the training-policy check on the client's stored settings first.
std::string _context(const Assignment& a, const ai::LLM& client, std::optional<long long> budget = std::nullopt);
// The same with the settings given.
std::string _context(const Assignment& a, const ai::LLM& client, std::optional<long long> budget,
                     const Json& settings);

// ---- what goes to the model ----
ai::Messages summary_messages(const Assignment& a, const ai::LLM& client);
ai::Messages notes_messages(const Assignment& a, const ai::LLM& client);
ai::Messages drill_messages(const Assignment& a, const ai::LLM& client);
ai::Messages ask_messages(const Assignment& a, const std::string& question, const Json& history,
                          const ai::LLM& client);

// ---- what comes back ----
// The model's summary with every field given its type and default.
Json normalize_summary(const Json& raw, const Assignment& a, platform::TimePoint now);
// The model's pack with only well-formed entries, every text dash-cleaned.
Json clean_pack(const Json& raw, platform::TimePoint now);
// "2026-12-15T14:50:56.123456+00:00" (no fraction when it is zero).
std::string generated_at(platform::TimePoint now);

// ---- the engine ----
Json summarize(const Assignment& a, ai::LLM& client);
Json study_notes(const Assignment& a, ai::LLM& client);
Json study_drills(const Assignment& a, ai::LLM& client);
// Both halves at once; fails when either does, once both have ended.
Json study_pack(const Assignment& a, ai::LLM& client);
// The notes' pack with the drills' flashcards and practice questions.
Json merge_drills(Json notes, const Json& drills);
// The answer to a question, trimmed and dash-cleaned.
std::string ask(const Assignment& a, const std::string& question, const Json& history, ai::LLM& client);

}  // namespace quillmere::study
