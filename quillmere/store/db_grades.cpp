// Grade snapshots with their history of changes, practice storage and the
// AI token log: the rows that are JSON documents or running sums.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "quillmere/store/db.h"

#include <set>
#include "quillmere/base/numbers.h"

namespace quillmere::store {
using quillmere::base::Json;
using quillmere::base::round_half_even;
using quillmere::base::text_at;
using quillmere::base::whole_at;
using quillmere::model::format_iso;

using sqlite::Connection;
using sqlite::parse_json_text;
using sqlite::Statement;

namespace {

// A latest score this close to the new one is the same score: scores are kept
// to hundredths, and 91.02 - 91.01 falls just short of 0.01 in binary.
constexpr double SCORE_STEP = 0.01 - 1e-9;

// True only when "score" is present and not null, so a snapshot whose score is missing and one
// whose score is an explicit null both sort as unscored in grades().
bool has_score(const Json& snap) {
  auto it = snap.find("score");
  return it != snap.end() && !it->is_null();
}

}  // namespace

// ---- grades ----

void DB::upsert_grades(const Json& snapshots, const std::optional<std::string>& source,
                       const std::optional<std::string>& entry, const std::vector<std::string>& keep) {
  // Every snapshot is checked before the transaction opens, so a malformed list throws
  // std::invalid_argument without touching the file; the same pass gathers the course ids used by
  // the drop below.
  if (!snapshots.is_array()) throw std::invalid_argument("upsert_grades needs a list of snapshots");
  Json ids = Json::array();
  for (const auto& snap : snapshots) {
    if (!snap.is_object() || !snap.contains("course_id") || !snap["course_id"].is_string())
      throw std::invalid_argument("A grade snapshot needs its course_id");
    ids.push_back(snap["course_id"]);
  }
  // The drop, the saves and the history appends share one write transaction, so a throw part way
  // leaves the stored grades exactly as they were.
  write([&](Connection& c) {
    // One stamp for the whole call, so every snapshot's updated_at and every history ts written by
    // one refresh are equal.
    std::string now = format_iso(clock_.now());
    if (source) {
      // Classes this entry no longer returns lose their snapshot; their history stays.
      Json kept = ids;
      for (const auto& id : keep) kept.push_back(id);
      Statement drop(c,
                     "DELETE FROM grades WHERE COALESCE(entry, source) = ?1 "
                     "AND course_id NOT IN (SELECT value FROM json_each(?2))");
      // COALESCE(entry, source) lets a row stored without an entry be matched by its source, while
      // a row with an entry is matched only by that entry.
      drop.bind(1, entry ? *entry : *source).bind_json(2, kept).run();
    }
    // The conflict target is course_id, so a class holds one snapshot and a later one overwrites
    // its source, data, stamp and entry.
    Statement save(c,
                   "INSERT INTO grades (course_id, source, data, updated_at, entry) VALUES (?1, ?2, ?3, ?4, ?5) "
                   "ON CONFLICT(course_id) DO UPDATE SET source = excluded.source, data = excluded.data, "
                   "updated_at = excluded.updated_at, entry = excluded.entry");
    // Prepared once, outside the loop; each bind on a finished statement resets it, so the same
    // two statements serve every snapshot.
    Statement latest(c, "SELECT score FROM grade_history WHERE course_id = ?1 ORDER BY id DESC LIMIT 1");
    Statement append(c, "INSERT INTO grade_history (course_id, ts, score) VALUES (?1, ?2, ?3)");
    for (const auto& snap : snapshots) {
      const std::string& course_id = snap["course_id"].get_ref<const std::string&>();
      auto own_source = snap.find("source");
      save.bind(1, course_id);
      // A snapshot without a source of its own is filed under the one it was
      // stored for, so that source's next refresh can replace it.
      if (own_source != snap.end() && own_source->is_string())
        save.bind(2, own_source->get_ref<const std::string&>());
      else if (source)
        save.bind(2, *source);
      else
        save.bind(2, nullptr);
      // The whole snapshot object, course_id and any own source included, is stored as the data
      // text; a null entry is stored as NULL.
      save.bind_json(3, snap).bind(4, now).bind(5, entry).run();

      auto score = snap.find("score");
      // History records only numeric scores; a snapshot with a missing, null or text score is
      // still saved above but adds no history row.
      if (score == snap.end() || !score->is_number()) continue;
      double value = score->get<double>();
      latest.bind(1, course_id);
      // A row is appended when the class has no history yet, its latest score is NULL, or the
      // change reaches SCORE_STEP. Example: latest 91.01, new 91.02 differ by about 0.0099999 in
      // binary, above 0.01 - 1e-9, so a row is added; 91.014 after 91.01 differs by 0.004 and adds
      // none.
      bool changed =
          !latest.step() || latest.is_null(0) || std::fabs(value - latest.column(0).get<double>()) >= SCORE_STEP;
      // When step() found a row the statement is not yet done, and the next bind would not reset
      // it; run() steps to the end and resets it for the next snapshot.
      latest.run();
      if (changed) append.bind(1, course_id).bind(2, now).bind(3, value).run();
    }
  });
}

Json DB::grades() {
  Json out = Json::array();
  read([&](Connection& c) {
    Statement rows(c, "SELECT course_id, data FROM grades");
    // The inner query takes the 60 newest rows by id and the outer one reverses them, so history
    // runs oldest to newest and never holds more than 60 points.
    Statement history(c,
                      "SELECT ts, score FROM (SELECT id, ts, score FROM grade_history WHERE course_id = ?1 "
                      "ORDER BY id DESC LIMIT 60) ORDER BY id");
    while (rows.step()) {
      Json snap = parse_json_text(rows.column(1));
      // Data that is NULL, unparseable, not an object, or an empty object is left out of the
      // result.
      if (!snap.is_object() || snap.empty()) continue;
      history.bind(1, rows.text(0));
      // Any "history" field stored inside the snapshot is replaced by the rows from grade_history.
      snap["history"] = history.rows();
      out.push_back(std::move(snap));
    }
  });
  // Scored classes come before unscored ones, then by the course_name text; stable_sort keeps the
  // table's order for equal names.
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    bool sa = has_score(a), sb = has_score(b);
    if (sa != sb) return sa;
    return text_at(a, "course_name") < text_at(b, "course_name");
  });
  return out;
}

int DB::delete_grades(const std::string& course_id) {
  // Only the count from the second DELETE is returned, so the number counts snapshot rows, not
  // history rows.
  int deleted = 0;
  write([&](Connection& c) {
    Statement history(c, "DELETE FROM grade_history WHERE course_id = ?1");
    history.bind(1, course_id).run();
    Statement row(c, "DELETE FROM grades WHERE course_id = ?1");
    row.bind(1, course_id).run();
    deleted = c.changes();
  });
  return deleted;
}

// ---- practice ----

void DB::save_practice_set(const std::string& set_id, const std::string& assignment_id, const Json& data) {
  write([&](Connection& c) {
    // INSERT OR REPLACE makes saving under an existing set id replace that row whole, with
    // created_at set to now, so it becomes that assignment's latest.
    Statement st(c,
                 "INSERT OR REPLACE INTO practice_sets (id, assignment_id, data, created_at) VALUES (?1, ?2, ?3, ?4)");
    st.bind(1, set_id).bind(2, assignment_id).bind_json(3, data).bind(4, format_iso(clock_.now())).run();
  });
}

Json DB::practice_set(const std::string& set_id, const std::optional<std::string>& assignment_id) {
  Json out;
  read([&](Connection& c) {
    // With an assignment id, a set that belongs to another assignment gives null exactly like an
    // unknown id.
    Statement st(c, assignment_id ? "SELECT data FROM practice_sets WHERE id = ?1 AND assignment_id = ?2"
                                  : "SELECT data FROM practice_sets WHERE id = ?1");
    st.bind(1, set_id);
    if (assignment_id) st.bind(2, *assignment_id);
    // Stored NULL or unparseable data also yields null through parse_json_text.
    if (st.step()) out = parse_json_text(st.column(0));
  });
  return out;
}

Json DB::latest_practice_set(const std::string& assignment_id) {
  Json out;
  read([&](Connection& c) {
    // Sets made within the same second: the one written last is the latest.
    Statement st(c,
                 "SELECT id, data FROM practice_sets WHERE assignment_id = ?1 "
                 "ORDER BY created_at DESC, rowid DESC LIMIT 1");
    st.bind(1, assignment_id);
    if (st.step()) out = Json{{"id", st.column(0)}, {"data", parse_json_text(st.column(1))}};
  });
  return out;
}

std::set<std::string> DB::practiced_assignments() {
  std::set<std::string> out;
  read([&](Connection& c) {
    // NULL assignment ids are left out, so get<std::string> below never meets a null column.
    Statement st(c, "SELECT DISTINCT assignment_id FROM practice_sets WHERE assignment_id IS NOT NULL");
    while (st.step()) out.insert(st.column(0).get<std::string>());
  });
  return out;
}

long long DB::save_attempt(const std::string& set_id, const std::string& assignment_id, const Json& result) {
  long long id = 0;
  // The result's own marked_at wins; only when it is absent or empty is the time of saving used,
  // and attempts() orders by this value.
  std::string marked_at = text_at(result, "marked_at");
  if (marked_at.empty()) marked_at = format_iso(clock_.now());
  write([&](Connection& c) {
    Statement st(c,
                 "INSERT INTO practice_attempts (set_id, assignment_id, data, score, total, marked_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    st.bind(1, set_id).bind(2, assignment_id).bind_json(3, result);
    // score and total are copied out of the result into their own columns (0 when whole_at finds
    // none) so practice_stats can sum them in SQL.
    st.bind(4, whole_at(result, "score").value_or(0)).bind(5, whole_at(result, "total").value_or(0)).bind(6, marked_at).run();
    // Read on the same connection inside the transaction, right after the insert, so it is this
    // attempt's rowid.
    id = c.last_insert_rowid();
  });
  return id;
}

Json DB::attempts(const std::optional<std::string>& assignment_id, int limit) {
  Json out = Json::array();
  read([&](Connection& c) {
    // Both texts put the limit at ?1, so the bind below serves either one; only the filtered text
    // has ?2.
    Statement st(c, assignment_id ? "SELECT data FROM practice_attempts WHERE assignment_id = ?2 "
                                    "ORDER BY marked_at DESC, id DESC LIMIT ?1"
                                  : "SELECT data FROM practice_attempts ORDER BY marked_at DESC, id DESC LIMIT ?1");
    st.bind(1, static_cast<long long>(limit));
    if (assignment_id) st.bind(2, *assignment_id);
    while (st.step()) {
      Json data = parse_json_text(st.column(0));
      // Attempts whose data is null or unparseable are skipped, so fewer than `limit` can come
      // back.
      if (!data.is_null()) out.push_back(std::move(data));
    }
  });
  return out;
}

Json DB::practice_stats() {
  Json out;
  read([&](Connection& c) {
    // An aggregate without GROUP BY always yields one row, so the unchecked step() is sound;
    // COALESCE makes the sums 0 on an empty table.
    Statement st(c, "SELECT COUNT(*), COALESCE(SUM(total), 0), COALESCE(SUM(score), 0) FROM practice_attempts");
    st.step();
    // answered is the sum of totals and correct the sum of scores. Example: 17 right of 20 gives
    // 85; 1 of 8 gives 12.5, which rounds half to even as 12.
    long long answered = st.integer(1), correct = st.integer(2);
    Json pct = nullptr;
    // pct stays null when nothing was answered, which also keeps the division from running with a
    // zero divisor.
    if (answered > 0)
      pct = static_cast<long long>(
          round_half_even(100.0 * static_cast<double>(correct) / static_cast<double>(answered), 0));
    out = Json{{"attempts", st.integer(0)}, {"answered", answered}, {"correct", correct}, {"pct", pct}};
  });
  return out;
}

// ---- AI token log ----

void DB::record_usage(const std::string& model, long long in_tok, long long out_tok) {
  // A negative count would take spend off the meter.
  in_tok = std::max(0LL, in_tok);
  out_tok = std::max(0LL, out_tok);
  std::string ts = format_iso(clock_.now());
  write([&](Connection& c) {
    Statement st(c, "INSERT INTO ai_usage (ts, day, model, in_tok, out_tok) VALUES (?1, ?2, ?3, ?4, ?5)");
    // The day column is the first ten characters of the ISO stamp, its date part, which usage()
    // groups and filters by.
    st.bind(1, ts).bind(2, ts.substr(0, 10)).bind(3, model).bind(4, in_tok).bind(5, out_tok).run();
  });
}

Json DB::usage(int days) {
  // The window is compared as date text: with days = 30 it holds the date 30 days ago through
  // today, 31 dates. It limits by_model and by_day only; all_time counts every row.
  std::string since = format_iso(clock_.now() - std::chrono::days{days}).substr(0, 10);
  Json out;
  read([&](Connection& c) {
    Statement models(c,
                     "SELECT COALESCE(model, '') AS model, COUNT(*) AS calls, COALESCE(SUM(MAX(in_tok, 0)), 0) AS i, "
                     "COALESCE(SUM(MAX(out_tok, 0)), 0) AS o FROM ai_usage WHERE day >= ?1 GROUP BY model ORDER BY model");
    models.bind(1, since);
    Statement by_day(c,
                     "SELECT day, COUNT(*) AS calls, COALESCE(SUM(MAX(in_tok, 0)), 0) + COALESCE(SUM(MAX(out_tok, 0)), 0) AS tok "
                     "FROM ai_usage WHERE day >= ?1 GROUP BY day ORDER BY day");
    by_day.bind(1, since);
    Statement all(c,
                  "SELECT COUNT(*) AS calls, COALESCE(SUM(MAX(in_tok, 0)), 0) AS \"in\", "
                  "COALESCE(SUM(MAX(out_tok, 0)), 0) AS out FROM ai_usage");
    all.step();
    // The object keys come from the column aliases, so callers read i and o per model, tok per
    // day, and in and out for all time.
    out = Json{{"by_model", models.rows()}, {"by_day", by_day.rows()}, {"all_time", all.row()}};
  });
  return out;
}

}  // namespace quillmere::store
