/*
 * Sorts a school system's HTTP answer into one of four kinds from the adapter's status table and
 * the session context, and builds two helpers on that. classify_answer tests in a fixed order: a
 * listed sign-in status, then the sign-in-page checks that only cookie sessions get, then
 * refusals, then busy or other failures, and only after all of these accepts the body.
 * first_usable tries candidate endpoints until one answers, and refusal_note folds every refused
 * class into a single report line.
 */
#include "quillmere/sources/answers.h"

#include <cctype>

#include "quillmere/base/text.h"
#include "quillmere/content/content.h"
#include "quillmere/sources/adapter.h"
#include "quillmere/sources/listing.h"

namespace quillmere::sources {
using quillmere::base::ascii_lower;

namespace {

// The path of an address, lower-cased, without query or fragment.
std::string path_of(std::string_view url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : url.find('/', scheme + 3);
  if (start == std::string_view::npos) return "/";
  size_t end = url.find_first_of("?#", start);
  return ascii_lower(url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// A substring match on lower-cased text, so "/login" also matches "/api/login_status"; an empty
// final address never counts as a sign-in page.
bool on_sign_in_path(std::string_view url, const AnswerRules& rules) {
  if (url.empty()) return false;
  const std::string path = path_of(url);
  for (const auto& p : rules.sign_in_paths)
    if (path.find(ascii_lower(p)) != std::string::npos) return true;
  return false;
}

// An HTML page: said so, or, with no type given, a body that opens with a tag.
bool html_answer(const platform::HttpResponse& answer) {
  // A declared type decides on its own, so a JSON-typed body that starts with '<' is not HTML;
  // only untyped bodies are sniffed, and an empty or all-blank body is not HTML.
  const std::string type = ascii_lower(answer.content_type());
  if (type.find("html") != std::string::npos) return true;
  if (!type.empty()) return false;
  for (char c : answer.body) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    return c == '<';
  }
  return false;
}

}  // namespace

const char* answer_kind_name(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::Usable: return "usable";
    case AnswerKind::SignInOver: return "sign-in over";
    case AnswerKind::Refused: return "refused";
    case AnswerKind::Failed: return "failed";
  }
  // Reached only for a value outside the four enumerators.
  return "failed";
}

AnswerKind classify_answer(const platform::HttpResponse& answer, const AnswerRules& rules,
                           const AnswerContext& context) {
  const int status = answer.status;
  // Checked before everything else, so a listed status is sign-in over unless the refusal hook
  // claims it for one resource.
  if (rules.sign_in_over.count(status))
    return rules.refusal_in_disguise && rules.refusal_in_disguise(answer) ? AnswerKind::Refused
                                                                          : AnswerKind::SignInOver;
  // A token session never takes these checks: its redirect to a login page or its HTML answer
  // falls through to the failure rules below.
  if (context.cookie_session) {
    // A session that ran out is sent to the sign-in page, which answers 200.
    if (on_sign_in_path(answer.url, rules)) return AnswerKind::SignInOver;
    if (status >= 200 && status < 300 && context.expects_json && html_answer(answer)) return AnswerKind::SignInOver;
    if (status >= 200 && status < 300 && !context.expects_json &&
        content::is_sign_in_page("", answer.url, answer.body, answer.content_type()))
      return AnswerKind::SignInOver;
  }
  // Example: 429 and 503 are busy and end as Failed; 418, listed or not, is Refused. A busy status
  // that the table lists as refused is still Refused.
  const bool busy = status == 408 || status == 429 || status >= 500;
  if (rules.refused.count(status) || (status >= 400 && !busy))
    return rules.failure_in_disguise && rules.failure_in_disguise(answer) ? AnswerKind::Failed : AnswerKind::Refused;
  if (busy) return AnswerKind::Failed;
  // Reaches 1xx and unfollowed 3xx answers.
  if (status < 200 || status >= 300) return AnswerKind::Failed;
  // Only a token session gets here with HTML, so for it this is a failure, not an ended sign-in.
  if (context.expects_json && html_answer(answer)) return AnswerKind::Failed;
  return AnswerKind::Usable;
}

Json first_usable(const std::vector<std::string>& candidates, const std::string& what,
                  const std::function<Json(const std::string& address)>& fetch) {
  // With no candidates at all, this is the reason the thrown message gives.
  std::string reason = "nothing to ask";
  for (const auto& address : candidates) {
    try {
      // Any other exception, such as the AdapterError of an ended sign-in, leaves the loop at
      // once; only the last reason is kept.
      return fetch(address);
    } catch (const StatusError& e) {  // this candidate is not open to the account: the next may be
      reason = e.what();
    } catch (const AnswerFailed& e) {
      reason = e.what();
    } catch (const ListingError& e) {
      reason = e.what();
    }
  }
  throw AnswerFailed(what + ": no usable answer (" + reason + ")");
}

std::string refusal_note(const std::string& system, const std::string& what, const std::vector<std::string>& names) {
  if (names.empty()) return "";
  constexpr size_t SHOWN = 3;
  std::string out = system + " refused the " + what + " of ";
  // Up to four names are all shown, so "and 1 more classes" is never written. Example: five names
  // give "A, B, C and 2 more classes."; four give "A, B, C and D.".
  const size_t shown = names.size() <= SHOWN + 1 ? names.size() : SHOWN;
  for (size_t i = 0; i < shown; ++i) {
    if (i) out += (i + 1 == shown && shown == names.size()) ? " and " : ", ";
    out += names[i];
  }
  if (shown < names.size()) out += " and " + std::to_string(names.size() - shown) + " more classes";
  return out + ".";
}

}  // namespace quillmere::sources
