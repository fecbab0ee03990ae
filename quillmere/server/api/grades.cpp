// The Grades tab: snapshots split into this term and past terms, the numbers
// across classes, pasted and hand-entered classes, the grade refresh, the grade
// card saved as a PNG and the capture guard.

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>

#include "quillmere/grades/analytics.h"
#include "quillmere/settings/settings.h"
#include "quillmere/sources/adapter.h"
#include "quillmere/base/crypto.h"
#include "quillmere/store/db.h"
#include "quillmere/grades/grades.h"
#include "quillmere/grades/insights.h"
#include "quillmere/sync/jobs.h"
#include "quillmere/grades/manual.h"
#include "quillmere/base/numbers.h"
#include "quillmere/grades/printable.h"
#include "quillmere/practice/practice.h"
#include "quillmere/cloud/telemetry.h"
#include "quillmere/platform/clock.h"
#include "quillmere/platform/files.h"
#include "quillmere/server/common.h"
#include "quillmere/server/api/handlers.h"
#include "quillmere/sync/sync.h"
#include "quillmere/base/text.h"

namespace quillmere::server {
using quillmere::base::Error;
using quillmere::base::HttpError;
using quillmere::base::Json;
using quillmere::base::ascii_lower;
using quillmere::base::base64_decode;
using quillmere::base::number_at;
using quillmere::base::or_null;
using quillmere::base::random_hex;
using quillmere::base::text_at;
using quillmere::base::trim;
using quillmere::model::Assignment;
using quillmere::store::DB;
using quillmere::sync::Job;
using quillmere::sync::enabled_sources;
using quillmere::sync::sync_grades;
using quillmere::sync::week_days;
using detail::_days_query;
using detail::_get_or_404;
namespace fs = std::filesystem;
namespace api {

// Checked on the decoded bytes, together with the PNG signature.
constexpr size_t CARD_MAX_BYTES = 12'000'000;
// The 400 sent when a paste yields no scored items.
const char* const NO_SCORES =
    "Couldn't find any scores in that. Select your whole grades page (Ctrl+A, Ctrl+C on the page that "
    "lists your assignments) and paste it all.";

// This term's classes, and the hand-entered and pasted classes the student
// marked as current (they have no course record to carry a term).
std::set<std::string> current_class_ids(const Context& ctx) {
  std::set<std::string> ids;
  // Courses without a string id are skipped.
  for (const auto& c : ctx.db.courses(true, false))
    if (c.contains("id") && c["id"].is_string()) ids.insert(c["id"].get<std::string>());
  Json settings = ctx.settings.load();
  // A manual class counts as current only when its `current` is exactly true; a missing or other
  // value leaves it among the past classes.
  if (settings.contains("manual_courses") && settings["manual_courses"].is_array())
    for (const auto& c : settings["manual_courses"])
      if (c.is_object() && c.value("current", Json(false)) == true && c.contains("id") && c["id"].is_string())
        ids.insert(c["id"].get<std::string>());
  return ids;
}

bool is_current(const Json& snapshot, const std::set<std::string>& ids) {
  // Matching is by course_id alone.
  return ids.count(text_at(snapshot, "course_id")) > 0;
}

// Empty when the snapshot has no usable number under `score`.
std::optional<double> score_of(const Json& snapshot) { return number_at(snapshot, "score"); }

std::string new_manual_id() { return "manual:" + random_hex(4); }

// Takes the manual class with this id out of the settings' list; false when
// there was none.
bool remove_manual(Json& settings, const Json& id) {
  // The list is rebuilt without each entry whose id matches, so duplicates all go; non-object
  // entries are kept as they are.
  Json kept = Json::array();
  bool found = false;
  if (settings.contains("manual_courses") && settings["manual_courses"].is_array())
    for (const auto& c : settings["manual_courses"]) {
      bool same = c.is_object() && c.contains("id") && c["id"] == id;
      found = found || same;
      if (!same) kept.push_back(c);
    }
  // The key is set to an array even when it was missing or not an array, which store_manual relies
  // on before push_back.
  settings["manual_courses"] = std::move(kept);
  return found;
}

// Replaces any manual class with the same id, appends the document, saves the
// settings, then stores the snapshot: a failed save leaves the database alone.
void store_manual(const Context& ctx, const Json& course, const Json& snapshot) {
  ctx.settings.update([&](Json& settings) {
    // Saving under an existing id replaces that class, and the saved one moves to the end of the
    // list.
    remove_manual(settings, course["id"]);
    settings["manual_courses"].push_back(course);
  });
  ctx.db.upsert_grades(Json::array({snapshot}));
}

Json grades_payload(const Context& ctx) {
  DB& db = ctx.db;
  Json all = db.grades();
  auto ids = current_class_ids(ctx);
  Json classes = Json::array(), past = Json::array();
  // Each snapshot lands in exactly one of classes and past; overview covers them all,
  // term_overview only the current ones.
  for (const auto& s : all) (is_current(s, ids) ? classes : past).push_back(s);
  Json targets = Json::array();
  // Each target becomes a [letter, cutoff] pair.
  for (const auto& t : grades::TARGETS) targets.push_back(Json::array({t.letter, t.cutoff}));
  std::set<std::string> unsupported;
  // Enabled sources whose type is not in GIVE_GRADES are named, falling back to the type; the set
  // drops repeats and sorts the names.
  for (const auto& src : enabled_sources(ctx.settings.load())) {
    std::string type = text_at(src, "type");
    if (sources::GIVE_GRADES.count(type)) continue;
    std::string name = text_at(src, "name");
    unsupported.insert(name.empty() ? type : name);
  }
  Json unsupported_list = Json::array();
  for (const auto& n : unsupported) unsupported_list.push_back(n);
  // last_sync is null when the meta value is absent.
  auto last = db.get_meta("last_grades_sync");
  return Json{{"classes", classes},
              {"past_classes", past},
              {"overview", grades::overview(all)},
              {"term_overview", grades::overview(classes)},
              {"targets", targets},
              {"last_sync", or_null(last)},
              {"unsupported_sources", unsupported_list}};
}

Response grades_tab(const Context& ctx, const Request&) {
  Json payload = grades_payload(ctx);
  // The event carries only the number of current classes.
  cloud::send(ctx.settings.load(), "grades_viewed", Json{{"count", payload["classes"].size()}});
  return Response::json(payload);
}

Response print_page(const Context& ctx, const Request& req) {
  Assignment a = _get_or_404(ctx, req.param("aid"));
  cloud::send(ctx.settings.load(), "printed");
  Json latest = ctx.db.latest_practice_set(a.id);
  // The printed sheet gets the student view: no answer, solution or trap to leak.
  Json set = latest.is_object() && latest["data"].is_object() ? practice::for_student(latest["data"]) : Json(nullptr);
  // `what` defaults to "all".
  return Response::html(grades::printable::render_print(a, req.query_or("what", "all"), set));
}

bool query_flag(const Request& req, const std::string& name) {
  // Matched without case: true, 1, yes or on give true; false, 0, no, off or empty give false; an
  // absent flag reads "false". For example download=Yes is true and download=2 is refused with
  // 422.
  std::string v = ascii_lower(req.query_or(name, "false"));
  if (v == "true" || v == "1" || v == "yes" || v == "on") return true;
  if (v == "false" || v == "0" || v == "no" || v == "off" || v.empty()) return false;
  throw HttpError(422, "Query '" + name + "' must be a boolean.");
}

Response grade_report(const Context& ctx, const Request& req) {
  // The report is rendered and the event sent before the flag is read, so an invalid `download`
  // value is refused only after both.
  Response out = Response::html(grades::printable::render_grade_report(grades_payload(ctx), ctx.clock.now()));
  cloud::send(ctx.settings.load(), "grade_report");
  if (query_flag(req, "download"))
    out.headers.emplace_back("Content-Disposition", "attachment; filename=\"quillmere-grades.html\"");
  return out;
}

Json average_block(const Json& snapshots) {
  // `average` may be empty when nothing is scored; letter then comes from letter_for on that empty
  // value, and both go out through or_null.
  const auto [scored, average] = grades::mean_score(snapshots);
  Json ov = grades::overview(snapshots);
  return Json{{"classes", snapshots.size()},
              {"scored", scored},
              {"average", or_null(average)},
              {"letter", or_null(grades::letter_for(average))},
              {"gpa", ov["gpa_estimate"]},
              {"gpa_classes", ov["gpa_classes"]}};
}

Response cumulative(const Context& ctx, const Request&) {
  DB& db = ctx.db;
  Json all = db.grades();
  auto ids = current_class_ids(ctx);
  Json current = Json::array();
  struct Row {
    bool current;
    double key;
    Json row;
  };
  std::vector<Row> rows;
  for (const auto& s : all) {
    bool cur = is_current(s, ids);
    if (cur) current.push_back(s);
    auto score = score_of(s);
    Json letter = s.contains("letter") ? s["letter"] : Json(nullptr);
    std::optional<double> points;
    // gpa_points is filled only for a string letter, and may still be null when gpa_points_for has
    // no value for it.
    if (letter.is_string()) points = grades::gpa_points_for(letter.get<std::string>());
    // An unscored class gets the sort key -1, below any score of 0 or more.
    rows.push_back({cur, score.value_or(-1.0),
                    Json{{"course_name", s.value("course_name", Json(nullptr))},
                         {"score", or_null(score)},
                         {"letter", letter},
                         {"gpa_points", or_null(points)},
                         {"current", cur}}});
  }
  // Current classes come first, then higher scores; stable_sort keeps database order among ties.
  // For example current 91, past 88 and current unscored sort as 91, unscored, 88.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.current != b.current) return a.current;
    return a.key > b.key;
  });
  Json breakdown = Json::array();
  for (auto& r : rows) breakdown.push_back(std::move(r.row));
  return Response::json(Json{{"cumulative", average_block(all)},
                             {"term", average_block(current)},
                             {"breakdown", breakdown},
                             {"equal_weight", true}});
}

Json optional_text(const Json& v) {
  // Null for anything but a non-empty string; text of only spaces still passes.
  return v.is_string() && !v.get<std::string>().empty() ? v : Json(nullptr);
}

Response paste(const Context& ctx, const Request& req) {
  const std::string text = req.body["text"].get<std::string>();
  // MAX_PASTED_ITEMS is passed to the parser as its limit.
  Json parsed = grades::manual::parse_pasted(text, grades::manual::MAX_PASTED_ITEMS);
  // A paste with no items is refused before anything is built or stored.
  if (!parsed.contains("items") || parsed["items"].empty()) throw HttpError(400, NO_SCORES);
  // The official percent is read from the same text separately and may be absent.
  auto official = grades::manual::parse_pasted_percent(text);
  Json given_id = optional_text(req.body["course_id"]);
  // A missing or empty course_id gets a new id, so pasting the same class again without its id
  // makes a second class.
  std::string id = given_id.is_string() ? given_id.get<std::string>() : new_manual_id();
  Json given_name = optional_text(req.body["name"]);
  std::string name = given_name.is_string() ? given_name.get<std::string>() : "My class";
  Json course = grades::manual::items_to_course(name, parsed, std::nullopt, id, official);
  course["current"] = req.body["current"].get<bool>();
  Json snapshot = grades::compute(grades::manual::build_raw(course), ctx.clock.now());
  // The snapshot is computed whether or not `save` is set, so save false gives a preview that
  // stores nothing.
  bool save = req.body["save"].get<bool>();
  if (save) store_manual(ctx, course, snapshot);
  return Response::json(Json{{"course", course},
                             {"snapshot", snapshot},
                             {"found", parsed["items"].size()},
                             {"skipped", parsed.value("skipped", Json(0))},
                             {"official_score", or_null(official)},
                             {"saved", save}});
}

Json manual_list(const Context& ctx) {
  Json settings = ctx.settings.load();
  if (settings.contains("manual_courses") && settings["manual_courses"].is_array()) return settings["manual_courses"];
  return Json::array();
}

Response list_manual(const Context& ctx, const Request&) { return Response::json(Json{{"courses", manual_list(ctx)}}); }

Response save_manual(const Context& ctx, const Request& req) {
  const Json& b = req.body;
  std::string name = b["name"].get<std::string>();
  // A name of only spaces is refused, yet the untrimmed name is what gets stored.
  if (trim(name).empty()) throw HttpError(400, "Give the class a name.");
  Json id = optional_text(b["id"]);
  // weighted, groups, official_score and current are kept as sent; build_raw and compute decide
  // whether they can be read.
  Json course{{"id", id.is_string() ? id.get<std::string>() : new_manual_id()},
              {"name", name},
              {"weighted", b["weighted"]},
              {"groups", b["groups"]},
              {"official_score", b["official_score"]},
              {"current", b["current"]}};
  Json snapshot;
  try {
    // Only GradeDataError becomes a 422; any other failure from compute passes through as it is.
    snapshot = grades::compute(grades::manual::build_raw(course), ctx.clock.now());
  } catch (const grades::GradeDataError& e) {  // the student's own entry: say which part to fix
    throw HttpError(422, std::string("Part of this class couldn't be read (") + e.what() +
                             "). Check its groups and scores, then save again.");
  }
  // Stored only after compute succeeds, so an unreadable entry changes neither the settings nor
  // the database.
  store_manual(ctx, course, snapshot);
  return Response::json(Json{{"course", course}, {"snapshot", snapshot}});
}

Response delete_manual(const Context& ctx, const Request& req) {
  const std::string& id = req.param("course_id");
  Json settings = ctx.settings.update([&](Json& s) {
    // The 404 is thrown from inside the update and before delete_grades, so an unknown id deletes
    // no grades.
    if (!remove_manual(s, Json(id))) throw HttpError(404, "No such class.");
  });
  ctx.db.delete_grades(id);
  // The list returned is the one from the document update returned, without the deleted class.
  return Response::json(Json{{"ok", true}, {"courses", settings["manual_courses"]}});
}

Response refresh(const Context& ctx, const Request&) {
  Json settings = ctx.settings.load();
  // The settings are read once here; the job uses that copy, not changes saved after it starts.
  auto job = ctx.jobs.run("grades", [&ctx, settings](Job& j) { return sync_grades(settings, ctx, &j); });
  return Response::json(job->to_dict());
}

std::string local_date_today(const Context& ctx) {
  // The date is the local calendar day, not UTC.
  const std::tm local = platform::local_tm(ctx.clock.now());
  char buf[16];
  // YYYY-MM-DD takes 11 bytes with its terminator, well within the 16-byte buffer.
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

std::string cannot_save(const fs::path& path) {
  return "Couldn't write " + path.string() + ". Check that the folder exists and the disk has room, then try Export again.";
}

Response grade_card(const Context& ctx, const Request& req) {
  auto bytes = base64_decode(req.body["png"].get<std::string>());
  if (!bytes) throw HttpError(400, "That image didn't come through. Try Export again.");
  // The image must be at least 4 bytes, begin with the first four bytes of the PNG signature and
  // be no larger than CARD_MAX_BYTES.
  if (bytes->size() < 4 || bytes->compare(0, 4, "\x89PNG") != 0 || bytes->size() > CARD_MAX_BYTES)
    throw HttpError(400, "That didn't come through as an image.");
  fs::path folder = platform::downloads_folder();
  const std::string stem = "Quillmere-grades-" + local_date_today(ctx);
  // write_new_file is given the folder, stem and extension; it picks the file name and reports the
  // path and whether the bytes were written.
  auto saved = platform::write_new_file(folder, stem, ".png", *bytes);
  if (saved.written)
    return Response::json(Json{{"ok", true},
                               {"path", saved.path.string()},
                               {"folder", folder.filename().string()},
                               {"name", saved.path.filename().string()}});
  // A path with nothing written means a name was found but the write failed; an empty path means
  // no free name was found, the case handled next.
  if (!saved.path.empty()) throw Error(cannot_save(saved.path), 500);
  throw Error("Couldn't find a free file name in " + folder.string() +
                  ". Move or delete some older grade cards there, then try Export again.",
              500);
}

// Only Windows can keep a window out of screen captures.
Response capture_guard(const Context&, const Request&) {
  // The reply always says applied false; no guard is set by this handler.
  return Response::json(Json{{"ok", true}, {"applied", false}});
}

Response analytics_tab(const Context& ctx, const Request&) { return Response::json(grades::analytics::build(ctx.db, ctx.clock.now())); }

Response insights_tab(const Context& ctx, const Request& req) {
  int days = _days_query(req);
  // A days value of 0 or less falls back to the week length from the settings.
  if (days <= 0) days = week_days(ctx.settings.load());
  return Response::json(grades::insights::build(ctx.db, ctx.clock.now(), days));
}

}  // namespace api

}  // namespace quillmere::server
