/*
 * Turns the study settings and the stored assignments into a plan of study sessions and due
 * markers, and checks moves of single sessions. available_slots cuts each window into block-length
 * slots on every local day; build_plan gathers open work with deadlines pulled earlier by the
 * buffer, keeps the done and moved sessions, then walks the sorted slots once, giving each free
 * slot to the earliest-deadline work that still needs minutes. It then replaces every stored block
 * with the result. free_slots and move_block share move_check and move_refusal, so the times
 * offered and the moves accepted follow the same rules.
 */
#include "quillmere/plan/planner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>

#include "quillmere/base/crypto.h"
#include "quillmere/base/text.h"
#include "quillmere/model/records.h"

namespace quillmere::plan {
using base::ascii_lower;
using base::cut_chars;
using base::cut_text;
using base::number_at;
using base::random_hex;
using base::text_at;
using base::trim;
using base::whole_at;
using model::Assignment;
using model::StudyBlock;
using model::parse_iso;
namespace {

using std::chrono::minutes;
using TimePoint = platform::TimePoint;

constexpr int MINUTES_PER_DAY = 24 * 60;
// The buffer's upper bound, 366 days in hours; buffer_hours cuts a setting of 1e9 down to 8784.
constexpr double MAX_BUFFER_HOURS = 24.0 * 366;
// Indexed like weekday::c_encoding, so index 0 is Sunday; a day name adds a weekday only when
// cut_chars and ascii_lower turn it into one of these entries.
constexpr const char* DAY_NAMES[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

struct Window {
  std::set<int> weekdays;  // 0 = Sunday
  int start = 0;           // minutes after midnight
  int end = 0;
};

// Accepts one or two ASCII digits whose value is at most `max`: "7" gives 7, while "007", "+7", "
// 7" and "24" with max 23 all give nullopt.
std::optional<int> whole_digits(std::string_view s, int max) {
  if (s.empty() || s.size() > 2) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v <= max ? std::optional<int>(v) : std::nullopt;
}

// Hours before the first ":" and minutes after it; "" is midnight and "18" is 18:00.
std::optional<int> time_of_day(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return 0;
  auto colon = t.find(':');
  // With no colon, substr(0, npos) takes the whole text as hours. "18:5" gives 18*60+5 = 1085, and
  // "18:" fails because its minutes part is empty.
  auto hours = whole_digits(std::string_view(t).substr(0, colon), 23);
  if (!hours) return std::nullopt;
  if (colon == std::string::npos) return *hours * 60;
  auto mins = whole_digits(std::string_view(t).substr(colon + 1), 59);
  if (!mins) return std::nullopt;
  return *hours * 60 + *mins;
}

// An absent or null key uses `fallback`. A non-string value such as the number 18 is unreadable,
// and its JSON dump is quoted in the error. The thrown PlanError keeps the default status 400.
int window_time(const Json& window, const char* key, const char* fallback, size_t number) {
  auto it = window.find(key);
  std::string text = fallback;
  bool readable = true;
  if (it != window.end() && !it->is_null()) {
    if (it->is_string()) text = it->get<std::string>();
    else readable = false, text = it->dump();
  }
  std::optional<int> at = readable ? time_of_day(text) : std::nullopt;
  if (!at)
    throw PlanError("Study window " + std::to_string(number) + (std::string_view(key) == "end" ? " has an " : " has a ") +
                    key + " time \"" + cut_text(text, 40) +
                    "\" that is not a time of day. Use hours and minutes, like 18:30.");
  return *at;
}

// A missing or non-array "windows" gives no windows and therefore no slots. Windows are numbered
// from 1 over every entry, so an error names the entry's position in the list.
std::vector<Window> read_windows(const Json& study) {
  std::vector<Window> out;
  const Json* list = study.is_object() && study.contains("windows") ? &study["windows"] : nullptr;
  if (!list || !list->is_array()) return out;
  size_t number = 0;
  for (const auto& w : *list) {
    ++number;
    if (!w.is_object())
      throw PlanError("Study window " + std::to_string(number) + " is not a window. Give it days, a start and an end.");
    Window win;
    win.start = window_time(w, "start", "18:00", number);
    win.end = window_time(w, "end", "21:00", number);
    // Non-string days and names that match nothing are skipped without error. A window left with
    // no weekdays is kept but produces no slots.
    if (auto days = w.find("days"); days != w.end() && days->is_array())
      for (const auto& d : *days) {
        if (!d.is_string()) continue;
        std::string name = ascii_lower(cut_chars(d.get_ref<const std::string&>(), 3));
        for (int i = 0; i < 7; ++i)
          if (name == DAY_NAMES[i]) win.weekdays.insert(i);
      }
    out.push_back(std::move(win));
  }
  return out;
}

// A positive whole number of minutes, else `fallback`.
long long positive_minutes(const Json& study, const char* key, long long fallback) {
  auto v = whole_at(study, key);
  return v && *v > 0 ? *v : fallback;
}

// Absent gives the usual 3 hours; null, text, negative or non-finite values give none.
double buffer_hours(const Json& study) {
  if (!study.is_object() || !study.contains("buffer_hours_before_due")) return 3.0;
  auto h = number_at(study, "buffer_hours_before_due");
  if (!h || !std::isfinite(*h) || *h < 0) return 0.0;
  // Valid values pass through unchanged, e.g. 1.5 stays 1.5.
  return std::min(*h, MAX_BUFFER_HOURS);
}

// Explicit `days` wins over week_days, and 7 is used when neither is given. week_days is clamped
// before the cast to int so a huge value cannot overflow it. The result always lies in
// 0..MAX_HORIZON_DAYS, so -3 becomes 0.
int horizon(const Json& settings, std::optional<int> days) {
  int d = 7;
  if (days) d = *days;
  else if (auto w = whole_at(settings, "week_days")) d = static_cast<int>(std::clamp<long long>(*w, 0, MAX_HORIZON_DAYS));
  return std::clamp(d, 0, MAX_HORIZON_DAYS);
}

// The instant of `minute` minutes after local midnight of the day, on that day's own clock.
TimePoint local_instant(std::chrono::year_month_day day, int minute) {
  std::tm t{};
  t.tm_year = static_cast<int>(day.year()) - 1900;
  t.tm_mon = static_cast<int>(static_cast<unsigned>(day.month())) - 1;
  t.tm_mday = static_cast<int>(static_cast<unsigned>(day.day()));
  t.tm_hour = minute / 60;
  t.tm_min = minute % 60;
  // -1 lets mktime decide from the zone rules whether daylight saving applies on that date, so a
  // window at 18:00 stays at 18:00 on the clock on both sides of a change.
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// The calendar date of `when` in the machine's local zone.
std::chrono::year_month_day local_day(TimePoint when) {
  std::tm t = platform::local_tm(when);
  return std::chrono::year_month_day{std::chrono::year{t.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(t.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(t.tm_mday)}};
}

// One piece of unfinished work. `a` points into build_plan's `work` vector, which must outlive it.
// `deadline` is `due` minus the buffer. `left` is the minutes still to plan and may be zero or
// negative once the minutes done reach the estimate.
struct Open {
  const Assignment* a;
  TimePoint due;
  TimePoint deadline;
  long long left;
};

// A run of consecutive slots given to open[open], merged into one session.
struct Placed {
  size_t open;
  TimePoint start;
  TimePoint end;
  long long minutes;
};

StudyBlock block_of(const Assignment& a, std::string id, TimePoint start, TimePoint end, long long mins,
                    std::string note, const char* kind) {
  StudyBlock b;
  b.id = std::move(id);
  b.assignment_id = a.id;
  b.title = a.title;
  b.course_name = a.course_name;
  b.start = local_iso(start);
  b.end = local_iso(end);
  b.minutes = mins;
  b.note = std::move(note);
  b.kind = kind;
  return b;
}

// The id depends only on the assignment id, so a marker keeps its id across rebuilds: "canvas:42"
// becomes "due-canvas-42".
std::string due_marker_id(std::string id) {
  std::replace(id.begin(), id.end(), ':', '-');
  return "due-" + id;
}

// Returns a reference either way; the function-local static empty object lives for the whole
// program, so callers can hold the reference.
const Json& study_of(const Json& settings) {
  static const Json NO_STUDY = Json::object();
  return settings.contains("study") && settings["study"].is_object() ? settings["study"] : NO_STUDY;
}

// Intervals are half-open, so sessions that only touch do not overlap: [18:00,18:45) and
// [18:45,19:30) are both free.
bool overlaps(const std::vector<Slot>& taken, TimePoint start, TimePoint end) {
  for (const auto& t : taken)
    if (start < t.end && t.start < end) return true;
  return false;
}

// Whether [start, end) lies inside the study hours: a run of slots, each
// starting where the one before it ends (a long session spans several).
bool inside_study_hours(const std::vector<Slot>& slots, TimePoint start, TimePoint end) {
  // Trace with slots 18:00–18:45 and 18:45–19:30: a 90-minute session at 18:00 reaches 18:45, then
  // 19:30, and passes. A start at 18:10 matches no slot start and fails at once. An empty range
  // passes.
  for (TimePoint at = start; at < end;) {
    TimePoint reach = at;
    for (const auto& s : slots)
      if (s.start == at) reach = std::max(reach, s.end);
    if (reach == at) return false;
    at = reach;
  }
  return true;
}

// "Monday 5 October at 18:00", in local time.
std::string when_text(TimePoint when) {
  std::tm t = platform::local_tm(when);
  char day[32], month[32], clock[16];
  std::strftime(day, sizeof day, "%A", &t);
  std::strftime(month, sizeof month, "%B", &t);
  std::strftime(clock, sizeof clock, "%H:%M", &t);
  return std::string(day) + " " + std::to_string(t.tm_mday) + " " + month + " at " + clock;
}

// What a move of one stored study block is checked against.
struct MoveCheck {
  StudyBlock block;
  std::vector<Slot> slots;  // the study hours within the horizon
  std::vector<Slot> taken;  // every other study block
  // nullopt when the assignment is gone, has no due time, or its due time does not parse; the due
  // check is then skipped.
  std::optional<TimePoint> due;
};

// Refuses a missing or non-study block with 404 and a done one with 422, before anything else is
// read. The slots use the settings' horizon from now. `taken` holds every other study block, done
// or not, apart from rows whose times do not parse.
MoveCheck move_check(const Json& settings, store::DB& db, TimePoint now, const std::string& block_id) {
  auto block = db.block(block_id);
  if (!block || block->kind != "study")
    throw PlanError("That study session is no longer in your plan. Rebuild the plan and try again.", 404);
  if (block->done) throw PlanError("This session is marked done. Mark it not done before moving it.", 422);
  MoveCheck check{*block, {}, {}, std::nullopt};
  check.slots = available_slots(study_of(settings), now, now + std::chrono::days{horizon(settings, std::nullopt)});
  for (const auto& row : db.blocks()) {
    if (text_at(row, "kind") != "study" || text_at(row, "id") == block_id) continue;
    auto start = parse_iso(text_at(row, "start"));
    auto end = parse_iso(text_at(row, "end"));
    if (start && end) check.taken.push_back({*start, *end});
  }
  if (auto a = db.get_assignment(block->assignment_id); a && a->due_at) check.due = parse_iso(*a->due_at);
  return check;
}

// Why the block may not start at `start`, or nullopt when it may.
std::optional<std::string> move_refusal(const MoveCheck& check, TimePoint now, TimePoint start) {
  // The checks run in this order, so a time that is both past and taken is refused as past.
  const TimePoint end = start + minutes(check.block.minutes);
  if (start < now) return "That time has already passed. Pick a time that is still ahead.";
  if (!inside_study_hours(check.slots, start, end))
    return when_text(start) + " is outside your study hours. Pick a free time inside them, or change your study hours.";
  if (overlaps(check.taken, start, end))
    return when_text(start) + " is already taken by another study session. Pick a free time.";
  if (check.due && end > *check.due)
    return "That would end after \"" + check.block.title + "\" is due. Pick a time before " + when_text(*check.due) +
           ".";
  return std::nullopt;
}

}  // namespace

std::string local_iso(TimePoint when) {
  std::tm t = platform::local_tm(when);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &t);
  // tm_gmtoff is seconds east of UTC: -18000 gives "-05:00". Leftover seconds of an offset are
  // dropped.
  long off = t.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  const int mins = static_cast<int>(std::labs(off) / 60 % (24 * 60));
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", sign, mins / 60, mins % 60);
  return std::string(date) + zone;
}

std::vector<Slot> available_slots(const Json& study, TimePoint from, TimePoint until) {
  // The windows are read before the range check, so an unreadable window throws even when `until`
  // is before `from`.
  const std::vector<Window> windows = read_windows(study);
  const long long block = positive_minutes(study, "block_minutes", DEFAULT_BLOCK_MINUTES);
  std::vector<Slot> slots;
  if (until < from) return slots;
  const auto first = std::chrono::sys_days{local_day(from)};
  const auto last = std::chrono::sys_days{local_day(until)};
  for (auto day = first; day <= last; day += std::chrono::days{1}) {
    const int weekday = static_cast<int>(std::chrono::weekday{day}.c_encoding());
    const std::chrono::year_month_day ymd{day};
    for (const auto& w : windows) {
      if (!w.weekdays.count(weekday)) continue;
      // Slots step by whole blocks and a slot must end by the window's end: 18:00–21:00 with
      // 50-minute blocks gives 18:00, 18:50 and 19:40 (20:30 would end at 21:20). A window whose
      // end is not after its start gives none.
      for (long long at = w.start; at + block <= w.end; at += block) {
        TimePoint start = local_instant(ymd, static_cast<int>(at));
        // Only slots before `from` are dropped; the last day keeps all its slots, even those after
        // `until`.
        if (start < from) continue;
        slots.push_back({start, start + minutes(block)});
      }
    }
  }
  // Several windows on one day can interleave, so the slots are sorted once all days are
  // collected.
  std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  return slots;
}

Json build_plan(const Json& settings, store::DB& db, TimePoint now, std::optional<int> horizon_days) {
  const Json& study = study_of(settings);
  const int days = horizon(settings, horizon_days);
  // Reads (and refuses) the windows before anything is looked up or stored.
  const std::vector<Slot> slots = available_slots(study, now, now + std::chrono::days{days});
  const long long block = positive_minutes(study, "block_minutes", DEFAULT_BLOCK_MINUTES);
  const long long default_work = positive_minutes(study, "default_minutes", DEFAULT_WORK_MINUTES);
  // The buffer is kept in whole seconds: 1.5 hours gives 5400 s.
  const auto buffer = std::chrono::seconds(std::llround(buffer_hours(study) * 3600.0));

  const std::vector<Assignment> work = db.assignments_due(days, 0, false);
  std::vector<Open> open;
  for (const auto& a : work) {
    if (a.status == "done" || a.submitted || !a.due_at) continue;
    auto due = parse_iso(*a.due_at);
    if (!due) continue;
    auto estimate = a.estimated_minutes();
    // A missing or non-positive estimate uses default_minutes.
    long long need = estimate && *estimate > 0 ? *estimate : default_work;
    // Example: estimate 120 with 50 minutes done leaves 70. With 150 done, left is -30: the work
    // gets no slot and no unscheduled entry, but it still gets a due marker. A due time of 21:00
    // with a 3-hour buffer gives a deadline of 18:00.
    open.push_back({&a, *due, *due - buffer, need - std::max(0LL, a.minutes_done)});
  }

  // Sessions the student handled stay (the header says which); their time is taken.
  std::vector<StudyBlock> kept;
  std::vector<Slot> taken;
  std::vector<StudyBlock> stored;
  for (const auto& row : db.blocks()) stored.push_back(StudyBlock::from_dict(row));
  // Local midnight today. A done session ending after it is kept; older ones are dropped when the
  // blocks are replaced.
  const TimePoint today = local_instant(local_day(now), 0);
  for (const auto& b : stored) {
    auto start = parse_iso(b.start);
    auto end = parse_iso(b.end);
    if (b.kind != "study" || !b.done || !start || !end || *end <= today) continue;
    kept.push_back(b);
    taken.push_back({*start, *end});
  }
  // Taken by copy so a kept session's minutes and end can be cut. The done sessions are already in
  // `taken`, and each moved session joins it, so a later moved session that overlaps an earlier
  // kept one is dropped.
  for (auto b : stored) {
    auto start = parse_iso(b.start);
    auto end = parse_iso(b.end);
    if (b.kind != "study" || b.done || !b.moved || !start || !end) continue;
    if (*start < now || !inside_study_hours(slots, *start, *end) || overlaps(taken, *start, *end)) continue;
    auto owner = std::find_if(open.begin(), open.end(), [&](const Open& o) { return o.a->id == b.assignment_id; });
    // A session whose assignment is no longer open (done, submitted or outside the horizon) or has
    // no work left is dropped, and its time becomes free.
    if (owner == open.end() || owner->left <= 0) continue;
    // A moved 90-minute session whose work has 45 minutes left becomes 45 minutes long with its
    // end moved earlier.
    b.minutes = std::min(b.minutes, owner->left);
    owner->left -= b.minutes;
    b.end = local_iso(*start + minutes(b.minutes));
    kept.push_back(b);
    taken.push_back({*start, *start + minutes(b.minutes)});
  }

  // Earliest deadline first; equal deadlines keep due order. Every slot is
  // one block long, so slot ends only grow: work whose deadline a slot's end
  // has reached, or that is finished, never becomes a candidate again, and
  // one pointer walks the candidates once over the whole plan.
  std::vector<size_t> by_deadline(open.size());
  for (size_t i = 0; i < open.size(); ++i) by_deadline[i] = i;
  std::stable_sort(by_deadline.begin(), by_deadline.end(),
                   [&](size_t x, size_t y) { return open[x].deadline < open[y].deadline; });
  size_t next = 0;
  std::vector<Placed> placed;
  // Marks the end of the last session placed, so a later slot from an overlapping window that
  // starts inside it is skipped.
  TimePoint busy_until = TimePoint::min();
  for (const Slot& slot : slots) {
    // Overlapping windows give overlapping slots; one hour holds one block.
    if (slot.start < busy_until || overlaps(taken, slot.start, slot.end)) continue;
    // Work is passed over once its deadline is at or before the slot's end. With a deadline of
    // 18:00, the slot 17:15–18:00 no longer serves it, because a session must end strictly before
    // the deadline.
    while (next < by_deadline.size() &&
           (open[by_deadline[next]].deadline <= slot.end || open[by_deadline[next]].left <= 0))
      ++next;
    // Nothing is left to place, so the remaining slots stay free.
    if (next == by_deadline.size()) break;
    const size_t i = by_deadline[next];
    // The last piece may be shorter than a block: 30 minutes left with 45-minute blocks gives a
    // 30-minute session.
    const long long mins = std::min(block, open[i].left);
    open[i].left -= mins;
    const TimePoint end = slot.start + minutes(mins);
    busy_until = std::max(busy_until, end);
    // Back-to-back slots for the same work merge: 18:00–18:45 and 18:45–19:30 become one 90-minute
    // session. A shortened piece ends before the next slot starts, so it is never merged.
    if (!placed.empty() && placed.back().open == i && placed.back().end == slot.start) {
      placed.back().end = end;
      placed.back().minutes += mins;
    } else {
      placed.push_back({i, slot.start, end, mins});
    }
  }

  std::vector<StudyBlock> blocks;
  std::set<std::string> ids;
  long long total = 0;
  for (auto& b : kept) {
    // The kept ids go into the set first, so a new random id can never equal one of them.
    ids.insert(b.id);
    total += b.minutes;
    blocks.push_back(std::move(b));
  }
  for (const auto& p : placed) {
    std::string id;
    // Draws again until the id is unused.
    do id = random_hex(5);
    while (!ids.insert(id).second);
    const Assignment& a = *open[p.open].a;
    blocks.push_back(block_of(a, id, p.start, p.end, p.minutes, text_at(a.summary, "start_by"), "study"));
    // total_minutes counts the kept and new study sessions; due markers add 0.
    total += p.minutes;
  }
  // Every open item gets a 15-minute "DUE" marker at its due time, even work with nothing left to
  // plan.
  for (const auto& o : open)
    blocks.push_back(block_of(*o.a, due_marker_id(o.a->id), o.due, o.due + minutes(15), 0, "DUE", "due"));
  // The sort compares the start text. It is stable, so blocks with equal starts keep the order
  // kept, then new, then markers.
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const StudyBlock& x, const StudyBlock& y) { return x.start < y.start; });
  // The stored blocks are replaced by this list, so done sessions from before today and dropped
  // moved sessions leave the store.
  db.replace_blocks(blocks);

  Json out_blocks = Json::array();
  for (const auto& b : blocks) out_blocks.push_back(b.to_dict());
  Json unscheduled = Json::array();
  for (const auto& o : open)
    if (o.left > 0) unscheduled.push_back(Json{{"id", o.a->id}, {"title", o.a->title}, {"minutes_short", o.left}});
  return Json{{"blocks", std::move(out_blocks)}, {"unscheduled", std::move(unscheduled)}, {"total_minutes", total}};
}

std::vector<Slot> free_slots(const Json& settings, store::DB& db, TimePoint now, const std::string& block_id) {
  const MoveCheck check = move_check(settings, db, now, block_id);
  const auto current = parse_iso(check.block.start);
  std::vector<Slot> out;
  for (const auto& s : check.slots) {
    // Equal starts are adjacent because the slots are sorted by start, so each start is offered
    // once.
    if (!out.empty() && out.back().start == s.start) continue;  // overlapping windows
    if (current && s.start == *current) continue;               // where it already is
    // Each offered slot has the block's own length, which can differ from the slot length after a
    // moved session was cut.
    if (!move_refusal(check, now, s.start)) out.push_back({s.start, s.start + minutes(check.block.minutes)});
  }
  return out;
}

void move_block(const Json& settings, store::DB& db, TimePoint now, const std::string& block_id,
                const std::string& start) {
  // The block's existence and done state are checked before `start` is parsed, so a missing block
  // reports 404 even when the start text is also bad.
  const MoveCheck check = move_check(settings, db, now, block_id);
  auto at = parse_iso(start);
  if (!at) throw PlanError("Field 'start' must be a date and time, like 2026-10-05T18:00:00-04:00.", 422);
  if (auto why = move_refusal(check, now, *at)) throw PlanError(*why, 422);
  // A false return means the block vanished between the check and the write, which is reported
  // like a missing block.
  if (!db.move_block(block_id, local_iso(*at), local_iso(*at + minutes(check.block.minutes))))
    throw PlanError("That study session is no longer in your plan. Rebuild the plan and try again.", 404);
}

}  // namespace quillmere::plan
