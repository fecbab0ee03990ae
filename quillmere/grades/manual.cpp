#include "quillmere/grades/manual.h"
#include "quillmere/base/text.h"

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

// The block being read: its first two title lines (all that is ever used)
// and its first score.
struct Block {
  std::vector<std::string> titles;
  std::optional<std::pair<std::optional<double>, double>> score;

  void add_title(std::string_view line) {
    if (titles.size() < 2) titles.emplace_back(line);
  }
};

class PasteParser {
 public:
  explicit PasteParser(size_t max_items) : max_items_(max_items) {}

  // False once the item limit is reached.
  bool feed(const std::string& line) {
    if (line.empty()) {
      flush();
    } else if (auto group = text::match_group_line(line); group && !text::find_score(line)) {
      if (!text::has_total_words(group->name)) groups_.push_back(Json{{"name", group->name}, {"weight", group->weight}});
    } else if (auto score = text::find_score(line)) {
      feed_score(line, *score);
    } else if (text::looks_like_title(line)) {
      // A new title after a score starts the next item.
      if (block_.score) flush();
      block_.add_title(line);
    }
    return items_.size() < max_items_;
  }

  Json finish() {
    flush();
    return Json{{"items", std::move(items_)}, {"groups", std::move(groups_)}, {"skipped", skipped_}};
  }

 private:
  void feed_score(const std::string& line, const text::ScoreMatch& score) {
    std::string rest_text = text::clean(line.substr(0, score.begin) + " " + line.substr(score.end));
    std::string_view rest = text::strip_status(rest_text);
    if (score.total > 0 && text::looks_like_title(rest)) {
      // "Quiz 1: Data basics 18/20 Graded" is an item by itself.
      flush();
      block_.add_title(rest);
      block_.score.emplace(score.value, score.total);
      flush();
    } else if (score.total > 0 && !block_.score) {
      // The first score of a block stands; a restatement further down adds nothing.
      block_.score.emplace(score.value, score.total);
    }
  }

  void flush() {
    if (block_.score && items_.size() < max_items_) {
      if (!block_.titles.empty() && !text::has_total_words(block_.titles[0])) {
        std::string_view title = text::strip_status(block_.titles[0]);
        if (title.empty()) title = block_.titles[0];
        auto [value, total] = *block_.score;
        items_.push_back(Json{
            {"title", cut_text(title, MAX_TITLE)},
            {"category", block_.titles.size() > 1 ? cut_text(block_.titles[1], MAX_CATEGORY) : ""},
            {"score", or_null(value)},
            {"points_possible", total},
        });
      } else {
        ++skipped_;
      }
    }
    block_ = Block{};
  }

  size_t max_items_;
  Json items_ = Json::array();
  Json groups_ = Json::array();
  long long skipped_ = 0;
  Block block_;
};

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
  PasteParser parser(max_items > 0 ? static_cast<size_t>(max_items) : 0);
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
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!text::has_total_words(lines[i])) continue;
    for (size_t j = i; j < lines.size() && j <= i + 2; ++j) {
      if (lines[j].empty()) continue;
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
