#pragma once
// Practice sets: the model writes its own problems on the skills an
// assignment tests, the student answers them before seeing any key, and the
// model marks the attempt and names the misconception behind each miss.
// The answers leave the server only inside a marked attempt.
#include <string>

#include "quillmere/ai/llm.h"
#include "quillmere/base/json.h"
#include "quillmere/model/records.h"

namespace quillmere::practice {
using quillmere::base::Json;
using quillmere::model::Assignment;

constexpr int MIN_COUNT = 3;
constexpr int MAX_COUNT = 12;

// The most kept of each text the model writes into a set or a marking, in
// characters; longer text is cut at a word with study::CUT_NOTE.
constexpr size_t TOPIC_CHARS = 200;       // the topic, a concept, a problem type
constexpr size_t ID_CHARS = 40;           // a longer id is replaced by the problem's number
constexpr size_t PROBLEM_CHARS = 4000;    // a prompt, a choice, an answer
constexpr size_t SOLUTION_CHARS = 12000;  // a worked method
constexpr size_t REMARK_CHARS = 2000;     // a hint, a trap, a verdict, a misconception, a fix, the overall
// What a marked answer says when the model's `correct` was neither true nor false.
extern const std::string UNCLEAR_MARK;

extern const std::string NO_PROBLEMS;  // "Couldn't build a practice set from this material yet."
const std::string& GEN_SCHEMA();
const std::string& MARK_SCHEMA();

// The aim sentence for "easier", "harder" or anything else ("match").
std::string aim_for(const std::string& difficulty);
// What goes to the model; `count` is clamped to MIN_COUNT..MAX_COUNT.
ai::Messages generate_messages(const Assignment& a, const ai::LLM& client, int count, const std::string& difficulty,
                               const std::string& focus);
// The model's set with at most `count` usable problems, every member a text,
// ids unique within the set.
Json clean_set(const Json& raw, int count, platform::TimePoint now);
Json generate(const Assignment& a, ai::LLM& client, int count = 5, const std::string& difficulty = "match",
              const std::string& focus = "");

// The set without `answer`, `solution` and `trap`: all the page ever gets
// before an attempt is marked.
Json for_student(const Json& set);

// The student's answer to `problem_id`, trimmed ("" when absent).
std::string response_for(const Json& responses, const std::string& problem_id);
// True when some problem of the set has a non-blank answer; answers keyed by
// ids the set does not have do not count.
bool has_answer(const Json& set, const Json& responses);

ai::Messages mark_messages(const Json& set, const Json& responses);
// The attempt result from the model's marking; a blank answer is never correct,
// and an answer is correct only when the model's `correct` is true (or the
// text "true"). Any other mark of an answer leaves it unmarked: not correct,
// `unmarked` true and UNCLEAR_MARK as its `note`.
Json mark_result(const Json& set, const Json& responses, const Json& marking, platform::TimePoint now);
Json mark(const Json& set, const Json& responses, ai::LLM& client);

// Misses across attempt results grouped by concept, most missed first.
Json weak_spots(const Json& attempts, size_t limit = 6);

}  // namespace quillmere::practice
