/*
 * Builds a plain-text digest of the assignments not marked done: it counts them, sums their
 * estimated minutes into hours, and writes two lines per assignment from its local due time,
 * title, class name and two stored summary fields. local_when formats the due time and
 * summary_text reads one summary key as text; week_digest calls both for each open assignment.
 */
#include "quillmere/sync/week.h"

#include <cstdio>
#include <ctime>

#include "quillmere/base/numbers.h"
#include "quillmere/base/text.h"
#include "quillmere/platform/clock.h"

namespace quillmere::sync {
using quillmere::base::cut_text;
using quillmere::base::round_half_even;
using quillmere::model::parse_iso;
namespace {

// 'Tue 9:05PM' in local time.
std::string local_when(const std::optional<std::string>& due_at) {
  // A missing due date and one that parse_iso cannot read both print "no date".
  if (!due_at) return "no date";
  auto when = parse_iso(*due_at);
  if (!when) return "no date";
  const std::tm local = platform::local_tm(*when);
  static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // Converts to a 12-hour clock: hour 0 becomes 12 (AM), 13 becomes 1 (PM), and 12 stays 12 (PM);
  // tm_hour 21 with tm_min 5 gives "9:05PM".
  int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %d:%02d%s", DAYS[local.tm_wday], hour, local.tm_min,
                local.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

std::string summary_text(const Assignment& a, const char* key) {
  if (!a.summary.is_object()) return "";
  auto it = a.summary.find(key);
  // A missing or null key gives "" so the caller falls back to "?" or the description; a
  // non-string value is written as its JSON text, e.g. the number 3 as "3".
  if (it == a.summary.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

std::string week_digest(const std::vector<Assignment>& work) {
  long long total = 0;
  size_t open = 0;
  std::string lines;
  for (const auto& a : work) {
    // Only the status "done" is skipped; every other status counts as open.
    if (a.status == "done") continue;
    ++open;
    auto minutes = a.estimated_minutes();
    // An assignment with no estimate adds 0 to the total but prints "?" in its own line.
    total += minutes.value_or(0);
    std::string difficulty = summary_text(a, "difficulty");
    std::string text = summary_text(a, "tldr");
    if (text.empty()) text = cut_text(a.description_text, 120);
    if (!lines.empty()) lines += "\n";
    lines += "\u2022 " + local_when(a.due_at) + " - " + a.title + " (" + a.course_name + ")\n";
    lines += "   " + (difficulty.empty() ? std::string("?") : difficulty) + " \u00b7 ~" +
             (minutes ? std::to_string(*minutes) : std::string("?")) + " min \u00b7 " + text;
  }
  if (open == 0) return "Nothing due this week. Nice.\n\n";
  char hours[64];
  // Total minutes become hours rounded half-even to one decimal: 150 minutes gives 2.5 and 100
  // minutes gives 1.7.
  std::snprintf(hours, sizeof hours, "%.1f", round_half_even(static_cast<double>(total) / 60.0, 1));
  return "This week: " + std::to_string(open) + " things due, ~" + hours + " hours of work.\n\n" + lines;
}


}  // namespace quillmere::sync
