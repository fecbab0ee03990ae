#pragma once
// What a school system's answer means for the sync: usable, the sign-in is
// over (the student reconnects), one resource is refused (skipped with a
// note), or no usable answer (the step that asked fails and nothing stored is
// replaced). Each adapter gives its own table of statuses; a session signed
// in by cookies that meets a sign-in page, or HTML where JSON was expected,
// has expired whatever the status says.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "quillmere/base/errors.h"
#include "quillmere/base/json.h"
#include "quillmere/platform/http_client.h"

namespace quillmere::sources {
using quillmere::base::Json;

enum class AnswerKind { Usable, SignInOver, Refused, Failed };

// "usable", "sign-in over", "refused", "failed".
const char* answer_kind_name(AnswerKind kind);

// One school system's table.
struct AnswerRules {
  std::set<int> sign_in_over{401};
  // Statuses this system sends about one resource. Any other 4xx but 408 and
  // 429 counts as refused too; 408, 429, 5xx and an unfollowed redirect are
  // failures unless listed here.
  std::set<int> refused{403, 404, 410};
  // Paths of the system's sign-in pages, met after a redirect ("/login").
  std::vector<std::string> sign_in_paths{"/login"};
  // A sign-in-over status that concerns one resource only (Canvas says
  // "not authorized" to a class the student may not open with a 401 too).
  std::function<bool(const platform::HttpResponse&)> refusal_in_disguise;
  // A refused status that means "not now" instead (Canvas throttles with 403).
  std::function<bool(const platform::HttpResponse&)> failure_in_disguise;
};

struct AnswerContext {
  bool cookie_session = false;  // signed in by a browser session's cookies
  bool expects_json = true;     // an API path, not a page or a file
};

AnswerKind classify_answer(const platform::HttpResponse& answer, const AnswerRules& rules,
                           const AnswerContext& context = {});

// No usable answer to a request (5xx, time-out, an unreadable body): the step
// that asked for it fails and nothing stored is replaced.
class AnswerFailed : public base::AdapterError {
 public:
  using base::AdapterError::AdapterError;
};

// Asks each candidate address in turn (systems move their endpoints between
// versions) and returns the first usable answer. A refusal (StatusError), a
// failure (AnswerFailed) or an unreadable listing (ListingError) moves on to
// the next; an ended sign-in passes through at once. When every candidate
// failed, throws AnswerFailed "{what}: no usable answer ({last reason})":
// never an empty success.
Json first_usable(const std::vector<std::string>& candidates, const std::string& what,
                  const std::function<Json(const std::string& address)>& fetch);

// One sync-report line for the resources a system refused, however many:
// "Canvas refused the assignments of Art, Biology and 3 more classes." Names
// beyond the first few are counted, so an account with many closed classes
// gets one line, not one per class. "" when nothing was refused.
std::string refusal_note(const std::string& system, const std::string& what, const std::vector<std::string>& names);

}  // namespace quillmere::sources
