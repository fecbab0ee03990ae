#include "quillmere/grades/manual.h"
#include "quillmere/base/text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quillmere/grades/values.h"
#include "quillmere/grades/paste_text.h"

namespace quillmere::grades::manual {
using quillmere::base::Json;
using quillmere::base::ascii_lower;
using quillmere::base::cut_text;
using quillmere::base::or_null;
namespace {

using grades::field;
using grades::GradeDataError;

constexpr size_t MAX_TITLE = 120;
constexpr size_t MAX_CATEGORY = 60;

std::string trimmed(const std::string& s) { return std::string(grades::trim_blanks(s)); }

// At most this many weight-table names are tried as the start of a row's
// group text, so a huge paste stays linear.
constexpr size_t MAX_KNOWN_GROUPS = 50;

// The block being read: its first two title lines (all that is ever used
// without a group-and-due line), the latest title line, and its first score.
struct Block {
  std::vector<std::string> titles;
  std::string last_title;
  // Set by a group-and-due row ("Exams Dec 14 by 2pm"): the title is the
  // line before that row and the category is the row's group.
  std::optional<std::string> title;
  std::optional<std::string> category;
  std::optional<std::pair<std::optional<double>, double>> score;
  text::Flags flags;

  void add_title(std::string_view line) {
    if (titles.size() < 2) titles.emplace_back(line);
    last_title = line;
  }
  bool empty() const { return titles.empty() && !score; }
};

// A row of the grades table under the title line: the group's name, then the
// due and submitted dates and the row's statuses.
struct GroupRow {
  std::string category;
  size_t category_end;  // where the dates and statuses begin
};

std::string_view trim_separators(std::string_view s) {
  size_t b = s.find_first_not_of(" -|,:");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" -|,:") - b + 1);
}

class PasteParser {
 public:
  PasteParser(size_t max_items, std::vector<std::string> known_groups)
      : max_items_(max_items), known_groups_(std::move(known_groups)) {}

  // False once the item limit is reached.
  bool feed(const std::string& line) {
    if (line.empty()) {
      flush();
    } else if (auto group = text::match_group_line(line); group && !text::find_score(line)) {
      if (!text::has_total_words(group->name)) groups_.push_back(Json{{"name", group->name}, {"weight", group->weight}});
    } else if (auto score = text::find_score(line)) {
      feed_score(line, *score);
    } else if (text::is_status_line(line)) {
      note_flags(text::find_flags(line));
    } else if (text::looks_like_title(line)) {
      if (auto row = open_row(line)) {
        take_row(line, *row);
      } else {
        // A new title after a score starts the next item.
        if (block_.score) flush();
        block_.add_title(line);
      }
    }
    return items_.size() < max_items_;
  }

  Json finish() {
    flush();
    return Json{{"items", std::move(items_)}, {"groups", std::move(groups_)}, {"skipped", skipped_}};
  }

 private:
  // A group-and-due row belongs to the title above it while that item has no
  // score and no row yet.
  std::optional<GroupRow> open_row(std::string_view line) const {
    if (block_.score || block_.titles.empty() || block_.category) return std::nullopt;
    return group_row(line);
  }

  bool is_known_group(std::string_view name) const {
    for (const std::string& group : known_groups_) {
      if (group.size() == name.size() && text::starts_with_words(name, group)) return true;
    }
    return false;
  }

  std::optional<GroupRow> group_row(std::string_view line) const {
    const auto date = text::find_month_day(line);
    for (const std::string& group : known_groups_) {
      if (!text::starts_with_words(line, group)) continue;
      std::string_view after = trim_separators(line.substr(group.size()));
      // "Homework 3" is an item of its own, "Homework Sep 12" or "Homework Missing" a row.
      const auto first_word = text::find_flags(after.substr(0, after.find(' ')));
      if (after.empty() || (date && static_cast<size_t>(after.data() - line.data()) == *date) ||
          text::starts_with_words(after, "due") || first_word.missing || first_word.late) {
        return GroupRow{std::string(line.substr(0, group.size())), group.size()};
      }
    }
    if (!date) return std::nullopt;
    std::string_view before = trim_separators(line.substr(0, *date));
    // "Homework Due Sep 12": the group is what comes before "Due".
    if (before.size() >= 3 && (before.size() == 3 || before[before.size() - 4] == ' ') &&
        ascii_lower(before.substr(before.size() - 3)) == "due") {
      before = trim_separators(before.substr(0, before.size() - 3));
    }
    return GroupRow{std::string(before), *date};
  }

  void take_row(std::string_view line, const GroupRow& row) {
    block_.title = block_.last_title;
    block_.category = cut_text(row.category, MAX_CATEGORY);
    note_flags(text::find_flags(line.substr(row.category_end)));
  }

  void note_flags(text::Flags flags) {
    // A status under a one-line item belongs to that item.
    if (block_.empty() && !block_.category && !items_.empty()) {
      Json& last = items_.back();
      last["missing"] = last["missing"].get<bool>() || flags.missing;
      last["late"] = last["late"].get<bool>() || flags.late;
      return;
    }
    block_.flags.missing = block_.flags.missing || flags.missing;
    block_.flags.late = block_.flags.late || flags.late;
  }

  void feed_score(const std::string& line, const text::ScoreMatch& score) {
    std::string rest_text = text::clean(line.substr(0, score.begin) + " " + line.substr(score.end));
    std::string_view rest = text::strip_status(rest_text);
    if (score.total <= 0) return;
    if (auto summary = text::match_group_line(rest); summary && is_known_group(summary->name)) {
      // "Homework 45.00% 18.00 / 40.00": the group's own row sums its items.
      return;
    }
    if (auto row = open_row(rest_text)) {
      // "Exams Dec 14 by 2pm - / 100" under its title.
      take_row(rest_text, *row);
      block_.score.emplace(score.value, score.total);
    } else if (text::looks_like_title(rest)) {
      // "Quiz 1: Data basics 18/20 Graded" is an item by itself.
      flush();
      block_.add_title(rest);
      block_.score.emplace(score.value, score.total);
      note_flags(text::find_flags(std::string_view(rest_text).substr(rest.data() - rest_text.data() + rest.size())));
      flush();
    } else if (!block_.score) {
      // The first score of a block stands; a restatement further down adds nothing.
      block_.score.emplace(score.value, score.total);
      note_flags(text::find_flags(rest_text));
    }
  }

  void flush() {
    if (block_.score && items_.size() < max_items_) {
      const std::string* first = block_.title ? &*block_.title : block_.titles.empty() ? nullptr : &block_.titles[0];
      if (first && !text::has_total_words(*first)) {
        std::string_view title = text::strip_status(*first);
        if (title.empty()) title = *first;
        std::string category = block_.category ? *block_.category
                               : block_.titles.size() > 1 ? cut_text(block_.titles[1], MAX_CATEGORY)
                                                          : "";
        auto [value, total] = *block_.score;
        items_.push_back(Json{
            {"title", cut_text(title, MAX_TITLE)},
            {"category", std::move(category)},
            {"score", or_null(value)},
            {"points_possible", total},
            {"missing", block_.flags.missing},
            {"late", block_.flags.late},
        });
      } else {
        ++skipped_;
      }
    }
    block_ = Block{};
  }

  size_t max_items_;
  std::vector<std::string> known_groups_;
  Json items_ = Json::array();
  Json groups_ = Json::array();
  long long skipped_ = 0;
  Block block_;
};

// The names of the page's weight table, longest first so "Exams Final" wins
// over "Exams".
std::vector<std::string> weight_table_names(std::string_view text) {
  std::vector<std::string> names;
  text::CleanLines lines(text);
  for (std::string line; lines.next(line) && names.size() < MAX_KNOWN_GROUPS;) {
    auto group = text::match_group_line(line);
    if (group && !text::find_score(line) && !text::has_total_words(group->name)) names.push_back(group->name);
  }
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return names;
}

// Rows of a weight table ("Homework 30%") and the table's own total row
// ("Total 100%", the sum of the rows above it), which is never a grade.
std::vector<bool> weight_table_lines(const std::vector<std::string>& lines) {
  std::vector<bool> table(lines.size(), false);
  double run_sum = 0;
  size_t run_len = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    auto group = text::match_group_line(lines[i]);
    if (group && !text::has_total_words(group->name)) {
      table[i] = true;
      run_sum += group->weight;
      ++run_len;
      continue;
    }
    table[i] = group && run_len > 0 && std::abs(group->weight - run_sum) < 0.5;
    run_sum = 0;
    run_len = 0;
  }
  return table;
}

Json build_item(const Json& item, size_t group_no, size_t item_no, double points_possible) {
  Json id = grades::scalar(field(item, "id"), "item id");
  if (id.is_null() || (id.is_string() && id.get_ref<const std::string&>().empty())) {
    id = std::to_string(group_no) + "-" + std::to_string(item_no);
  }
  const Json& score = field(item, "score");
  return Json{
      {"id", std::move(id)},
      {"title", cut_text(trimmed(grades::text_or(field(item, "title"), "Item", "item title")), MAX_TITLE)},
      // Left for the engine to read; nested data there is no number either.
      {"score", score.is_primitive() ? score : Json()},
      {"points_possible", points_possible},
      {"due_at", grades::scalar(field(item, "due_at"), "due_at")},
      {"missing", grades::truthy(field(item, "missing"))},
      {"late", grades::truthy(field(item, "late"))},
      {"excused", grades::truthy(field(item, "excused"))},
      {"url", ""},
  };
}

}  // namespace

Json parse_pasted(std::string_view text, int max_items) {
  PasteParser parser(max_items > 0 ? static_cast<size_t>(max_items) : 0, weight_table_names(text));
  text::CleanLines lines(text);
  std::string line;
  while (lines.next(line)) {
    if (!parser.feed(line)) break;
  }
  return parser.finish();
}

std::optional<double> parse_pasted_percent(std::string_view text) {
  std::vector<std::string> lines;
  text::CleanLines reader(text);
  for (std::string line; reader.next(line);) lines.push_back(line);
  const std::vector<bool> in_table = weight_table_lines(lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!text::has_total_words(lines[i]) || in_table[i]) continue;
    for (size_t j = i; j < lines.size() && j <= i + 2; ++j) {
      if (lines[j].empty() || in_table[j]) continue;
      auto value = text::probe_percent(lines[j]);
      if (value && *value >= 0 && *value <= 150) return value;
    }
  }
  return std::nullopt;
}

Json items_to_course(const std::string& name, const Json& parsed, const std::optional<Json>& weights,
                     const std::string& course_id, std::optional<double> official_score) {
  std::map<std::string, double> weight_of;
  for (const Json& g : weights ? *weights : field(parsed, "groups")) {
    if (!g.is_object()) continue;
    weight_of[ascii_lower(trimmed(grades::text_of(field(g, "name"), "group name")))] =
        grades::lenient_number(field(g, "weight")).value_or(0);
  }

  const Json& items = field(parsed, "items");
  auto category_of = [](const Json& item) { return trimmed(grades::text_of(field(item, "category"), "category")); };
  bool any_category = false;
  for (const Json& item : items) any_category = any_category || !category_of(item).empty();

  Json groups = Json::array();
  bool weighted = false;
  if (any_category) {
    std::vector<std::string> order;
    std::map<std::string, Json> members;
    for (const Json& item : items) {
      std::string category = category_of(item);
      if (category.empty()) category = "Other";
      auto [it, fresh] = members.try_emplace(category, Json::array());
      if (fresh) order.push_back(category);
      it->second.push_back(item);
    }
    // Weighted only when every category has a weight line; otherwise points.
    weighted = !weight_of.empty();
    std::vector<double> group_weights;
    for (const std::string& category : order) {
      auto w = weight_of.find(ascii_lower(category));
      group_weights.push_back(w == weight_of.end() ? 0 : w->second);
      weighted = weighted && group_weights.back() > 0;
    }
    for (size_t i = 0; i < order.size(); ++i) {
      groups.push_back(Json{{"name", order[i]},
                            {"weight", weighted ? group_weights[i] : 0.0},
                            {"items", std::move(members[order[i]])}});
    }
  } else {
    groups.push_back(Json{{"name", "Assignments"}, {"weight", 100.0}, {"items", items.is_array() ? items : Json::array()}});
  }

  return Json{
      {"id", course_id},
      {"name", name.empty() ? "Class" : name},
      {"weighted", weighted},
      {"official_score", or_null(official_score)},
      {"groups", std::move(groups)},
  };
}

Json build_raw(const Json& course) {
  if (!course.is_object()) throw GradeDataError("a manual class is not an object");
  Json groups = Json::array();
  bool any_weight = false;
  const Json& course_groups = grades::list_of(field(course, "groups"), "groups");
  for (size_t gi = 0; gi < course_groups.size(); ++gi) {
    const Json& g = course_groups[gi];
    if (!g.is_object()) throw GradeDataError("a group is not an object");
    Json items = Json::array();
    const Json& group_items = grades::list_of(field(g, "items"), "items");
    for (size_t ii = 0; ii < group_items.size(); ++ii) {
      const Json& item = group_items[ii];
      if (!item.is_object()) throw GradeDataError("an item is not an object");
      // An item without points possible cannot be placed in the grade.
      auto possible = grades::strict_number(field(item, "points_possible"), "points_possible");
      if (!possible || *possible == 0) continue;
      items.push_back(build_item(item, gi, ii, *possible));
    }
    const double weight = grades::strict_number(field(g, "weight"), "weight").value_or(0);
    any_weight = any_weight || weight > 0;
    groups.push_back(Json{
        {"id", std::to_string(gi)},
        {"name", cut_text(trimmed(grades::text_or(field(g, "name"), "Assignments", "group name")), MAX_CATEGORY)},
        {"weight", weight},
        {"drop_lowest", grades::whole_number(field(g, "drop_lowest"), "drop_lowest")},
        {"drop_highest", grades::whole_number(field(g, "drop_highest"), "drop_highest")},
        {"never_drop", Json::array()},
        {"items", std::move(items)},
    });
  }

  Json official = Json::object();
  const Json& official_score = field(course, "official_score");
  if (!official_score.is_null()) {
    official["current_score"] = grades::scalar(official_score, "official_score");
    official["current_grade"] = grades::scalar(field(course, "official_letter"), "official_letter");
  }
  return Json{
      {"course_id", grades::text_or(field(course, "id"), "manual:0", "id")},
      {"source", "manual"},
      {"course_name", grades::text_or(field(course, "name"), "Class", "name")},
      {"course_code", grades::text_of(field(course, "code"), "code")},
      {"url", ""},
      // A class marked weighted with no weight above 0 is straight points.
      {"weighted", grades::truthy(field(course, "weighted")) && any_weight},
      {"groups", std::move(groups)},
      {"official", std::move(official)},
  };
}

}  // namespace quillmere::grades::manual
