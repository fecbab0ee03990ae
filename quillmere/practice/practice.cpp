/*
 * Builds, cleans and marks practice problem sets through a language model. generate sends the
 * assignment material with a JSON schema, and clean_set turns the reply into a bounded set with
 * unique ids. for_student strips answers, solutions and traps before the set is shown. mark sends
 * every problem with its answer and the student's response, and mark_result turns the reply into
 * per-problem results, a score and a percentage, counting neither blank nor unclearly marked
 * answers as right. weak_spots tallies missed concepts across saved marked attempts.
 */
#include "quillmere/practice/practice.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "quillmere/base/numbers.h"
#include "quillmere/base/text.h"
#include "quillmere/study/study.h"

namespace quillmere::practice {
using quillmere::base::round_half_even;
using quillmere::base::trim;
using study::as_text;
using study::capped;
using study::capped_list;
using study::member;
using study::P;
using study::truthy;

const std::string NO_PROBLEMS = "Couldn't build a practice set from this material yet.";
// Attached as the note of each non-blank answer whose mark could not be read.
const std::string UNCLEAR_MARK =
    "The AI's marking of this answer wasn't clear, so it isn't counted as right. Check it against the solution.";

namespace {

const std::string WRITING_NOTE =
    " You are writing practice material, so full worked solutions are expected here - they are for problems you "
    "invented, not for the student's assignment. Reply with ONLY a JSON object matching the schema.";
const std::string MARKING_NOTE =
    " You are marking practice problems the app wrote, so discussing the answers here is correct and expected. Reply "
    "with ONLY a JSON object matching the schema.";
const std::string MARK_TASK =
    "Mark this practice attempt. Be accurate and be kind. Give credit for correct reasoning even when the final "
    "number is off, and say so via `partial`. For anything wrong, name the actual misconception - not 'you made an "
    "arithmetic error' but what they believed that isn't true - and give one concrete habit that prevents it next "
    "time. A blank answer is wrong; say what they should have reached for. Never scold.";

// Both are passed to client.json; generating uses a higher value than marking.
constexpr double GENERATE_TEMPERATURE = 0.7;
constexpr double MARK_TEMPERATURE = 0.3;
// At most this many distinct fixes are reported per weak spot, in the order first seen.
constexpr size_t FIXES_KEPT = 2;

std::string practice_task(int count, const std::string& aim) {
  return "Write " + std::to_string(count) +
         " practice problems that drill the same skills this assignment is testing, at " + aim +
         ". These must be YOUR OWN problems with your own numbers and scenarios - never the assignment's questions "
         "reworded. A student who works through these should find their own assignment straightforward. For each "
         "one, give the correct answer, the full worked method, a hint, and the specific mistake students usually "
         "make.";
}

// A missing member, or a value of another kind, comes back as whatever as_text makes of it.
std::string text_at(const Json& obj, const char* key) { return as_text(member(obj, key)); }

// A model's text member kept to `max_chars`.
std::string capped_at(const Json& obj, const char* key, size_t max_chars) {
  return capped(text_at(obj, key), max_chars);
}

// The model's `correct` (or `partial`) as a mark: true, false, or the texts
// "true" and "false". Anything else ("no", "0", "incorrect", 1 ...) is no mark.
std::optional<bool> mark_of(const Json& v) {
  // For example, true and "true" give true, "false" gives false, and a missing member gives
  // nullopt.
  if (v.is_boolean()) return v.get<bool>();
  if (v == "true") return true;
  if (v == "false") return false;
  return std::nullopt;
}

// Returns a reference to a static empty array when the set has no problems array, so callers can
// loop without checks or copies.
const Json& problems_of(const Json& set) {
  static const Json none = Json::array();
  const auto it = set.is_object() ? set.find("problems") : set.end();
  return set.is_object() && it != set.end() && it->is_array() ? *it : none;
}

// Models copy the schema's example id onto every problem; answers and marks
// are keyed by id, so a set's ids must be unique.
std::string unique_id(const std::string& wanted, size_t number, const std::set<std::string>& taken) {
  // For example, if "p1" is wanted but already taken and the number is 3, the id is "p3", or
  // "p3-2" if "p3" is taken too.
  if (!wanted.empty() && !taken.count(wanted)) return wanted;
  const std::string base = "p" + std::to_string(number);
  std::string id = base;
  for (int suffix = 2; taken.count(id); ++suffix) id = base + "-" + std::to_string(suffix);
  return id;
}

}  // namespace

const std::string& GEN_SCHEMA() {
  static const std::string s = study::schema_text(
      Json{{"topic", "the concept these problems drill, in a few words"},
           {"skills", Json::array({"the specific skills being practiced"})},
           {"problems", Json::array({Json{
                            {"id", "p1"},
                            {"prompt", "the problem, fully self-contained - all numbers and context included"},
                            {"type", "short_answer | multiple_choice | numeric | explain"},
                            {"choices", Json::array({"only for multiple_choice; omit otherwise"})},
                            {"answer", "the correct answer, stated plainly"},
                            {"solution", "the full worked method, step by step, in markdown"},
                            {"hint", "one nudge that helps without giving it away"},
                            {"concept", "the single idea this problem tests"},
                            {"trap", "the mistake most students make here, and why it's tempting"},
                        }})}},
      true);
  return s;
}

const std::string& MARK_SCHEMA() {
  static const std::string s = study::schema_text(
      Json{{"results",
            Json::array({Json{
                {"id", "matches the problem id"},
                {"correct", true},
                {"verdict", "one sentence: what they got right, or exactly where it went wrong"},
                {"misconception", "if wrong: the faulty belief behind the error, named plainly. empty if correct."},
                {"fix",
                 "if wrong: the concrete habit or check that prevents this mistake next time. empty if correct."},
                {"partial", false},
            }})},
           {"overall", "two or three sentences to the student about the pattern across the whole set"},
           {"study_next", Json::array({"the specific things to review, most important first"})}},
      true);
  return s;
}

// Any other difficulty text, including empty, aims at the assignment's own level.
std::string aim_for(const std::string& difficulty) {
  if (difficulty == "easier") return "a step easier than the assignment, to build confidence first";
  if (difficulty == "harder") return "a step harder than the assignment, the way an exam would push";
  return "the same difficulty as the assignment";
}

// ---- generating ----

ai::Messages generate_messages(const Assignment& a, const ai::LLM& client, int count, const std::string& difficulty,
                               const std::string& focus) {
  // The count is clamped here and again in clean_set, so the prompt and the kept set agree on the
  // same number.
  count = std::clamp(count, MIN_COUNT, MAX_COUNT);
  const std::string task = P("practice_task", practice_task(count, aim_for(difficulty)));
  // The full budget; the training-policy check runs inside.
  const std::string material = study::_context(a, client, client.max_context_chars);
  std::string user = task + "\n\nSCHEMA:\n" + GEN_SCHEMA() + "\n\n=== THE ASSIGNMENT (for its concepts only) ===\n" +
                     material;
  // A focus made only of whitespace adds nothing.
  if (const std::string wanted = trim(focus); !wanted.empty()) {
    user += "\n\nThe student wants to focus on: " + wanted;
  }
  return {{"system", P("voice", study::VOICE) + study::HONOR + WRITING_NOTE}, {"user", user}};
}

Json clean_set(const Json& raw, int count, platform::TimePoint now) {
  count = std::clamp(count, MIN_COUNT, MAX_COUNT);
  Json problems = Json::array();
  std::set<std::string> taken;
  const Json listed = member(raw, "problems");
  if (listed.is_array()) {
    size_t number = 0;
    for (const auto& p : listed) {
      // Problems beyond the clamped count are dropped.
      if (static_cast<int>(problems.size()) >= count) break;
      // The number counts every listed entry, so fallback ids follow position in the model's list:
      // if the second entry has no prompt, the third still gets "p3".
      ++number;  // skipped problems keep their number
      if (!p.is_object() || trim(text_at(p, "prompt")).empty()) continue;
      std::string type = capped_at(p, "type", TOPIC_CHARS);
      if (type.empty()) type = "short_answer";
      Json choices = capped_list(study::text_list(member(p, "choices"), false), PROBLEM_CHARS);
      // A multiple-choice problem with fewer than two usable choices becomes short_answer.
      if (type == "multiple_choice" && choices.size() < 2) type = "short_answer";
      // Only a multiple-choice problem offers choices; anything else is answered in words.
      if (type != "multiple_choice") choices = Json::array();
      std::string wanted = text_at(p, "id");
      // An overlong id is discarded and replaced by the positional fallback.
      if (wanted.size() > ID_CHARS) wanted.clear();
      std::string id = unique_id(wanted, number, taken);
      taken.insert(id);
      problems.push_back(Json{{"id", id},
                              {"prompt", capped_at(p, "prompt", PROBLEM_CHARS)},
                              {"type", type},
                              {"choices", choices},
                              {"answer", capped_at(p, "answer", PROBLEM_CHARS)},
                              {"solution", capped_at(p, "solution", SOLUTION_CHARS)},
                              {"hint", capped_at(p, "hint", REMARK_CHARS)},
                              {"concept", capped_at(p, "concept", TOPIC_CHARS)},
                              {"trap", capped_at(p, "trap", REMARK_CHARS)}});
    }
  }
  // Problems only ever take ids from unique_id, so for_student and mark_result can key answers and
  // marks by id.
  return Json{{"topic", capped_at(raw, "topic", TOPIC_CHARS)},
              {"skills", capped_list(study::text_list(member(raw, "skills"), false), TOPIC_CHARS)},
              {"problems", problems},
              {"generated_at", study::generated_at(now)}};
}

Json generate(const Assignment& a, ai::LLM& client, int count, const std::string& difficulty,
              const std::string& focus) {
  Json raw = client.json(generate_messages(a, client, count, difficulty, focus), GENERATE_TEMPERATURE, 0, a.source);
  return clean_set(raw, count, client.clock->now());
}

// Keeps only what the student may see before answering: answer, solution and trap are left out.
Json for_student(const Json& set) {
  Json problems = Json::array();
  for (const auto& p : problems_of(set)) {
    problems.push_back(Json{{"id", text_at(p, "id")},
                            {"prompt", text_at(p, "prompt")},
                            {"type", text_at(p, "type")},
                            {"choices", study::text_list(member(p, "choices"), false)},
                            {"hint", text_at(p, "hint")},
                            {"concept", text_at(p, "concept")}});
  }
  return Json{{"topic", text_at(set, "topic")},
              {"skills", study::text_list(member(set, "skills"), false)},
              {"generated_at", text_at(set, "generated_at")},
              {"problems", problems}};
}

// ---- marking ----

std::string response_for(const Json& responses, const std::string& problem_id) {
  // Looks the answer up by problem id and trims it, so an answer made only of whitespace counts as
  // blank.
  return trim(as_text(member(responses, problem_id.c_str())));
}

// True when at least one problem has a non-blank answer.
bool has_answer(const Json& set, const Json& responses) {
  const Json& problems = problems_of(set);
  return std::any_of(problems.begin(), problems.end(),
                     [&](const Json& p) { return !response_for(responses, text_at(p, "id")).empty(); });
}

// Every problem gets a block, blank ones marked "(left blank)", in set order, separated by blank
// lines.
ai::Messages mark_messages(const Json& set, const Json& responses) {
  std::string blocks;
  for (const auto& p : problems_of(set)) {
    const std::string id = text_at(p, "id");
    const std::string given = response_for(responses, id);
    if (!blocks.empty()) blocks += "\n\n";
    blocks += "--- " + id + " ---\nPROBLEM: " + text_at(p, "prompt") + "\nCORRECT ANSWER: " + text_at(p, "answer") +
              "\nMETHOD: " + text_at(p, "solution") + "\nCOMMON TRAP: " + text_at(p, "trap") +
              "\nWHAT THE STUDENT WROTE: " + (given.empty() ? "(left blank)" : given);
  }
  // No honour rule: these are the app's own problems, and their answers are the point.
  return {{"system", P("voice", study::VOICE) + MARKING_NOTE},
          {"user", P("mark_task", MARK_TASK) + "\n\nSCHEMA:\n" + MARK_SCHEMA() + "\n\n" + blocks}};
}

// The score comes from the set's own problem list, not the model's list, so extra or unknown ids
// in the reply are ignored and a problem the model skipped is scored as not correct.
Json mark_result(const Json& set, const Json& responses, const Json& marking, platform::TimePoint now) {
  std::map<std::string, Json> marked;
  const Json listed = member(marking, "results");
  if (listed.is_array()) {
    for (const auto& r : listed) {
      const Json id = member(r, "id");
      // Entries that are not objects or have no id are ignored.
      if (!r.is_object() || id.is_null()) continue;
      marked[as_text(id)] = r;  // a later entry for the same id wins
    }
  }
  Json results = Json::array();
  long long score = 0;
  long long unclear = 0;
  for (const auto& p : problems_of(set)) {
    const std::string id = text_at(p, "id");
    const std::string given = response_for(responses, id);
    const auto found = marked.find(id);
    // A problem with no entry gets an empty object, so its mark reads as nullopt.
    const Json entry = found == marked.end() ? Json::object() : found->second;
    const std::optional<bool> mark = mark_of(member(entry, "correct"));
    // A blank answer is wrong whatever the model says.
    const bool correct = mark.value_or(false) && !given.empty();
    // Partial credit is only shown, never scored; a number the model gives for it still counts.
    const Json partial_mark = member(entry, "partial");
    // A numeric partial counts when truthy, and a boolean or "true"/"false" text goes through
    // mark_of. Partial is never set on a correct answer.
    const bool partial =
        !correct && (partial_mark.is_number() ? truthy(partial_mark) : mark_of(partial_mark).value_or(false));
    std::string verdict = capped_at(entry, "verdict", REMARK_CHARS);
    // A blank answer with no verdict from the model still gets one.
    if (verdict.empty() && given.empty()) verdict = "Left blank.";
    score += correct ? 1 : 0;
    Json result{{"id", id},
                {"prompt", text_at(p, "prompt")},
                {"your_answer", given},
                {"correct_answer", text_at(p, "answer")},
                {"solution", text_at(p, "solution")},
                {"concept", text_at(p, "concept")},
                {"correct", correct},
                {"partial", partial},
                {"verdict", verdict},
                {"misconception", correct ? std::string() : capped_at(entry, "misconception", REMARK_CHARS)},
                {"fix", correct ? std::string() : capped_at(entry, "fix", REMARK_CHARS)}};
    // A blank answer with no mark is simply wrong, not unclear; only a non-blank answer without a
    // readable mark is flagged.
    if (!mark && !given.empty()) {
      ++unclear;
      result["unmarked"] = true;
      result["note"] = UNCLEAR_MARK;
    }
    results.push_back(std::move(result));
  }
  std::string overall = capped_at(marking, "overall", REMARK_CHARS);
  if (unclear > 0) {
    // For example, with two unclear answers this appends "Not counted: the AI's marking of 2
    // answers wasn't clear.", after a blank line if there was already text.
    overall += std::string(overall.empty() ? "" : "\n\n") + "Not counted: the AI's marking of " +
               std::to_string(unclear) + (unclear == 1 ? " answer" : " answers") + " wasn't clear.";
  }
  const long long total = static_cast<long long>(results.size());
  // Rounded half to even: 2 of 3 gives 66.67 and then 67, while 1 of 8 gives 12.5 and then 12. An
  // empty set gives 0, not a division by zero.
  const long long pct =
      total ? static_cast<long long>(round_half_even(100.0 * static_cast<double>(score) / static_cast<double>(total), 0))
            : 0;
  return Json{{"results", results},
              {"score", score},
              {"total", total},
              {"pct", pct},
              {"overall", overall},
              {"study_next", capped_list(study::text_list(member(marking, "study_next"), false))},
              {"marked_at", study::generated_at(now)}};
}

Json mark(const Json& set, const Json& responses, ai::LLM& client) {
  Json marking = client.json(mark_messages(set, responses), MARK_TEMPERATURE);
  return mark_result(set, responses, marking, client.clock->now());
}

// ---- weak spots ----

Json weak_spots(const Json& attempts, size_t limit) {
  // One entry per concept name, gathered across all attempts.
  struct Spot {
    std::string concept_name;
    long long misses = 0;
    std::vector<std::string> fixes;
    std::string last_seen;
  };
  std::map<std::string, Spot> spots;
  if (attempts.is_array()) {
    for (const auto& attempt : attempts) {
      const std::string marked_at = text_at(attempt, "marked_at");
      const Json results = member(attempt, "results");
      if (!results.is_array()) continue;
      for (const auto& r : results) {
        // An answer the model did not clearly mark is no evidence of a misconception.
        if (!r.is_object() || truthy(member(r, "correct")) || truthy(member(r, "unmarked"))) continue;
        std::string name = trim(text_at(r, "concept"));
        // Misses with no concept are pooled under one name.
        if (name.empty()) name = "Uncategorized";
        Spot& spot = spots[name];
        spot.concept_name = name;
        ++spot.misses;
        const std::string fix = trim(text_at(r, "fix"));
        // Identical fixes are kept once, in first-seen order.
        if (!fix.empty() && std::find(spot.fixes.begin(), spot.fixes.end(), fix) == spot.fixes.end()) {
          spot.fixes.push_back(fix);
        }
        // Keeps the greatest marked_at text; an attempt without one gives empty text, which never
        // beats a real one.
        spot.last_seen = std::max(spot.last_seen, marked_at);
      }
    }
  }
  std::vector<Spot> ranked;
  for (auto& [name, spot] : spots) ranked.push_back(std::move(spot));
  // The map gave concept order; a stable sort by misses keeps it among equals.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Spot& x, const Spot& y) { return x.misses > y.misses; });
  Json out = Json::array();
  // Only the first limit spots are returned, most missed first; a limit of 0 gives an empty array.
  for (size_t i = 0; i < ranked.size() && i < limit; ++i) {
    Spot& s = ranked[i];
    // Only the first two fixes recorded are kept.
    if (s.fixes.size() > FIXES_KEPT) s.fixes.resize(FIXES_KEPT);
    out.push_back(Json{{"concept", s.concept_name}, {"misses", s.misses}, {"fixes", s.fixes}, {"last_seen", s.last_seen}});
  }
  return out;
}

}  // namespace quillmere::practice
