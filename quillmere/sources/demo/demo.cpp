#include "quillmere/sources/demo/demo.h"

#include <ctime>

namespace quillmere::sources::demo {
using quillmere::base::Json;
using quillmere::base::or_null;
using quillmere::model::Assignment;
using quillmere::model::Attachment;
using quillmere::model::Course;
using quillmere::model::format_iso;
namespace {

// Prefix for every assignment, gradebook and grade item URL built below.
constexpr const char* HOST = "https://lms.example.edu";
// fetch_attachment compares attachment URLs to this exact text, so the attachment built by
// reading_attachment and the content served for it stay tied together through this one constant.
constexpr const char* READING_URL = "demo://reading1";
constexpr const char* READING_NAME = "Ch7_Bullwhip_Effect.txt";

// Built once on first use as a function-local static, so the adapter and the registry entry refer
// to the same object for the life of the program.
const AdapterInfo& demo_info() {
  static const AdapterInfo info{
      "demo", "Demo classes (sample data)", {},
      "Fake classes with realistic assignments so you can try everything. Remove once a real LMS is connected.", true};
  return info;
}

struct DemoCourse {
  const char* id;
  const char* name;
  const char* code;
};
// Raw course ids; WORK rows and the gradebook calls refer to courses by these same strings, and
// course_name and gradebook search this table by them.
constexpr DemoCourse COURSES[] = {
    {"101", "Operations & Supply Chain Management", "MGT 340"},
    {"102", "Intro to Data Analytics", "BUS 215"},
    {"103", "Business Ethics", "PHI 220"},
};

// Linear search over COURSES; an unknown id gives an empty name rather than failing.
const char* course_name(const std::string& id) {
  for (const auto& c : COURSES)
    if (id == c.id) return c.name;
  return "";
}

// Local clock time `days` calendar days after today, in UTC, using the
// offset in force right now.
platform::TimePoint local_due(platform::TimePoint now, int days, int hour, int minute) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  // tm_gmtoff is seconds east of UTC at `now`, so adding it turns the epoch count into a count on
  // the local clock.
  long offset = platform::local_tm(now).tm_gmtoff;
  // Days since the epoch of today's local date.
  long long local_seconds = static_cast<long long>(t) + offset;
  // Floor division, so a negative local count still lands on the day that holds it: -1 gives (-1 -
  // 86399) / 86400 = -1, where plain division would give 0.
  long long day = local_seconds >= 0 ? local_seconds / 86400 : (local_seconds - 86399) / 86400;
  // Worked example: local_seconds 100000 falls on day 1; days 2 at 23:59 gives (1 + 2) * 86400 +
  // 82800 + 3540 = 345540 local seconds.
  long long target_local = (day + days) * 86400 + hour * 3600LL + minute * 60LL;
  // The offset taken at `now` is subtracted back, turning the local count into a UTC instant.
  return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(target_local - offset));
}

// The size is the byte length of demo_reading(), the same string fetch_attachment returns, so the
// listed size matches the served content.
Attachment reading_attachment() {
  Attachment a;
  a.name = READING_NAME;
  a.url = READING_URL;
  a.content_type = "text/plain";
  a.size = static_cast<long long>(demo_reading().size());
  return a;
}

// The four criteria carry 20 + 15 + 10 + 5 = 50 points, the same as a4's points in WORK; only the
// first criterion has a description.
Json rubric() {
  // Turns label and points pairs into an array of {label, points} objects in the order given,
  // which below is highest rating first.
  auto ratings = [](std::initializer_list<std::pair<const char*, int>> rs) {
    Json out = Json::array();
    for (const auto& [label, points] : rs) out.push_back(Json{{"label", label}, {"points", points}});
    return out;
  };
  return Json::array({
      Json{{"criterion", "Analysis of order variability"},
           {"points", 20},
           {"description", "Uses your actual position data from the game."},
           {"ratings", ratings({{"Specific numbers, correct interpretation", 20},
                                {"General description only", 12},
                                {"Missing", 0}})}},
      Json{{"criterion", "Identifies a bullwhip cause with evidence"},
           {"points", 15},
           {"ratings", ratings({{"Names the cause and proves it from play", 15}, {"Names a cause", 9}})}},
      Json{{"criterion", "Policy recommendation"},
           {"points", 10},
           {"ratings", ratings({{"One concrete policy, defended", 10}, {"Vague suggestion", 5}})}},
      Json{{"criterion", "Two citations of Ch. 7, correct format"},
           {"points", 5},
           {"ratings", ratings({{"Two or more, formatted", 5}, {"One", 2}})}},
  });
}

// One sample assignment; assignments() turns each row into an Assignment with a due time relative
// to today.
struct DemoWork {
  const char* id;
  const char* course;
  const char* title;
  // days counts calendar days from today's local date, and hour and minute give the local clock
  // time on that day, as passed to local_due.
  int days, hour, minute;
  double points;
  const char* submission_type;
  const char* kind;
  // Appended to HOST to form the assignment URL.
  const char* path;
  const char* text;
  const char* html;  // nullptr: the text in one paragraph
};

// Rows are not in due order; assignments() keeps table order and only drops rows whose due time
// falls outside the asked window.
const DemoWork WORK[] = {
    {"a1", "101", "Reading: The Bullwhip Effect (Ch. 7) + reading quiz", 1, 23, 59, 10, "online_quiz", "reading",
     "/courses/101/assignments/a1",
     "Read the attached chapter excerpt on the bullwhip effect. Then complete the 10-question reading quiz on Canvas. "
     "You may use your notes. One attempt.",
     "<p>Read the attached chapter excerpt on the bullwhip effect. Then complete the 10-question reading quiz on "
     "Canvas. You may use your notes. <strong>One attempt.</strong></p>"},
    {"a2", "102", "Problem Set 3: Descriptive statistics in Excel", 2, 17, 0, 25, "online_upload", "problem_set",
     "/courses/102/assignments/a2",
     "Using the retail_sales.xlsx dataset from Module 3: 1) Compute mean, median, standard deviation, and IQR for "
     "weekly sales by region. 2) Build a histogram of order size and describe the distribution shape (skew, "
     "outliers). 3) Write a 150-word paragraph: which region is most volatile and what might explain it? Submit the "
     ".xlsx and a PDF of your write-up.",
     "<p>Using the <em>retail_sales.xlsx</em> dataset from Module 3:</p><ol><li>Compute mean, median, standard "
     "deviation, and IQR for weekly sales by region.</li><li>Build a histogram of order size and describe the "
     "distribution shape (skew, outliers).</li><li>Write a 150-word paragraph: which region is most volatile and "
     "what might explain it?</li></ol><p>Submit the .xlsx and a PDF of your write-up.</p>"},
    {"a3", "103", "Discussion 4: Is it ethical to use dynamic pricing?", 3, 23, 59, 15, "discussion_topic",
     "discussion", "/courses/103/discussion_topics/a3",
     "Post an initial response (250+ words) arguing for or against dynamic pricing (e.g. surge pricing, airline "
     "fares) using at least one ethical framework from class (utilitarianism, deontology, or virtue ethics). Then "
     "reply substantively to two classmates by Sunday.",
     nullptr},
    {"a4", "101", "Case Write-Up: Beer Game reflection (2 pages)", 5, 23, 59, 50, "online_upload", "essay",
     "/courses/101/assignments/a4",
     "After playing the Beer Distribution Game in class, write a 2-page reflection: What happened to order "
     "variability at your position? Which of the four bullwhip causes did you personally fall into? What one policy "
     "change would have helped most, and why? Cite the Ch. 7 reading at least twice. 12pt, double-spaced, PDF.",
     nullptr},
    {"a5", "102", "Quiz 2: Data types, sampling, and bias", 4, 12, 0, 20, "online_quiz", "quiz",
     "/courses/102/quizzes/a5",
     "20 multiple-choice questions, 30 minutes, covers Modules 1-3 (data types, sampling methods, selection bias, "
     "survivorship bias, correlation vs. causation). Opens Thursday 8am.",
     nullptr},
    {"a6", "103", "Group project check-in: stakeholder map draft", 6, 23, 59, 10, "online_upload", "project",
     "/courses/103/assignments/a6",
     "Upload a one-page stakeholder map for your group's chosen company. Identify at least six stakeholders, their "
     "interests, and their power/influence. One submission per group.",
     nullptr},
};

// ---- gradebooks ----
struct Item {
  const char* id;
  const char* title;
  double possible;
  // An empty score marks an item not yet graded.
  std::optional<double> score;
  // Whole 24-hour periods from now, negative for past items; gradebook adds them to the current
  // instant, so these keep the time of day of the call, unlike WORK rows.
  int due_days;
  // The flags follow due_days in brace order, so {..., -10, true} sets missing and {..., -6,
  // false, true} sets late; each is written to JSON only when true.
  bool missing = false;
  bool late = false;
};
struct Group {
  const char* id;
  const char* name;
  // Left empty for the unweighted course, in which case no weight key is written.
  std::optional<double> weight;
  // Zero leaves the drop_lowest key out of the JSON.
  int drop_lowest;
  std::vector<Item> items;
};

// `course` must name a COURSES entry, since the matching row is dereferenced for name and code
// without a check. Each group becomes an object holding its items, and the course object gets a
// demo: prefixed id and an official block with null score and grade.
Json gradebook(const char* course, bool weighted, const std::vector<Group>& groups, platform::TimePoint now) {
  const DemoCourse* c = nullptr;
  for (const auto& dc : COURSES)
    if (std::string(dc.id) == course) c = &dc;
  Json g = Json::array();
  for (const auto& group : groups) {
    Json items = Json::array();
    for (const auto& it : group.items) {
      // The item URL is HOST, then /demo/, then the item id, so item h1 ends in /demo/h1.
      Json item{{"id", it.id},
                {"title", it.title},
                {"points_possible", it.possible},
                {"score", or_null(it.score)},
                {"due_at", format_iso(now + std::chrono::hours(24) * it.due_days)},
                {"url", std::string(HOST) + "/demo/" + it.id}};
      if (it.missing) item["missing"] = true;
      if (it.late) item["late"] = true;
      items.push_back(std::move(item));
    }
    Json gj{{"id", group.id}, {"name", group.name}};
    if (group.weight) gj["weight"] = *group.weight;
    if (group.drop_lowest) gj["drop_lowest"] = group.drop_lowest;
    gj["items"] = std::move(items);
    g.push_back(std::move(gj));
  }
  return Json{{"course_id", std::string("demo:") + course},
              {"source", "demo"},
              {"course_name", c->name},
              {"course_code", c->code},
              {"url", std::string(HOST) + "/courses/" + course + "/grades"},
              {"weighted", weighted},
              {"official", Json{{"current_score", nullptr}, {"current_grade", nullptr}, {"hidden", false}}},
              {"groups", std::move(g)}};
}

// Keeps no state of its own; every listing is rebuilt from the tables on each call.
class DemoAdapter final : public Adapter {
 public:
  explicit DemoAdapter(const Json& cfg) : Adapter(demo_info(), cfg) {}

  // Always reports success, as no connection is involved.
  std::pair<bool, std::string> test() override { return {true, "Demo data ready."}; }

  // One Course per COURSES row, in table order, with ids passed through qualify.
  std::vector<Course> courses() override {
    std::vector<Course> out;
    for (const auto& c : COURSES) {
      Course course;
      course.id = qualify(c.id);
      course.source = "demo";
      course.name = c.name;
      course.code = c.code;
      out.push_back(course);
    }
    return out;
  }

  std::vector<Assignment> assignments(platform::TimePoint since, platform::TimePoint until) override {
    // Read once so every row of this listing is placed against the same instant.
    const auto now = Adapter::now();
    std::vector<Assignment> out;
    for (const auto& w : WORK) {
      auto due = local_due(now, w.days, w.hour, w.minute);
      // Both window ends are inclusive: a due time equal to since or until is kept.
      if (due < since || due > until) continue;
      Assignment a;
      a.id = qualify(w.id);
      a.source = "demo";
      a.course_id = qualify(w.course);
      a.course_name = course_name(w.course);
      a.title = w.title;
      a.due_at = format_iso(due);
      a.url = std::string(HOST) + w.path;
      a.description_text = w.text;
      // Rows without HTML get their plain text wrapped in one paragraph, so every row has an HTML
      // description.
      a.description_html = w.html ? w.html : std::string("<p>") + w.text + "</p>";
      a.points = w.points;
      a.submission_types = {w.submission_type};
      a.kind = w.kind;
      // Compared after qualify, so these strings are the qualified forms of a1 and a4; only those
      // two carry the reading, and only a4 gets allowed file types and the rubric.
      if (a.id == "demo:a1" || a.id == "demo:a4") a.attachments = {reading_attachment()};
      if (a.id == "demo:a4") {
        a.allowed_extensions = {"pdf", "docx"};
        a.rubric = rubric();
      }
      out.push_back(std::move(a));
    }
    return out;
  }

  std::optional<Json> grades() override {
    const auto now = Adapter::now();
    Json out = Json::array();
    // Course 101 is weighted 40 + 25 + 25 + 10 = 100, and Homework drops its lowest score. Each
    // item reads id, title, possible, score, due_days.
    out.push_back(gradebook("101", true,
                            {{"g11", "Exams", 40, 0, {{"e1", "Midterm Exam", 100, 84, -20}, {"e2", "Final Exam", 100, {}, 60}}},
                             {"g12", "Homework", 25, 1,
                              {{"h1", "HW 1: Process mapping", 20, 19, -35},
                               {"h2", "HW 2: Forecasting", 20, 17, -28},
                               {"h3", "HW 3: Inventory models", 20, 11, -21},
                               {"h4", "HW 4: Bullwhip", 20, {}, 5},
                               {"h5", "HW 5: Capacity", 20, {}, 19}}},
                             {"g13", "Case Write-Ups", 25, 0,
                              {{"c1", "Case 1: Zara", 50, 46, -14}, {"c2", "Beer Game reflection", 50, {}, 5}}},
                             {"g14", "Participation", 10, 0, {{"p1", "Participation (to date)", 10, 9, -1}}}},
                            now));
    // Course 102 is passed as unweighted, so every group leaves weight empty.
    out.push_back(gradebook("102", false,
                            {{"g21", "Problem Sets", {}, 0,
                              {{"ps1", "Problem Set 1", 25, 23, -21},
                               {"ps2", "Problem Set 2", 25, 21, -9},
                               {"ps3", "Problem Set 3: Descriptive statistics", 25, {}, 2}}},
                             {"g22", "Quizzes", {}, 0,
                              {{"q1", "Quiz 1: Data basics", 20, 18, -12}, {"q2", "Quiz 2: Sampling and bias", 20, {}, 4}}},
                             {"g23", "Project", {}, 0, {{"pr1", "Final project", 100, {}, 45}}}},
                            now));
    // Course 103 is weighted 30 + 40 + 30 = 100 and holds the only missing item (d3) and the only
    // late item (pa1).
    out.push_back(gradebook("103", true,
                            {{"g31", "Discussions", 30, 0,
                              {{"d1", "Discussion 1", 15, 14, -24},
                               {"d2", "Discussion 2", 15, 12, -17},
                               {"d3", "Discussion 3", 15, {}, -10, true},
                               {"d4", "Discussion 4: Dynamic pricing", 15, {}, 3}}},
                             {"g32", "Papers", 40, 0,
                              {{"pa1", "Paper 1: Stakeholder theory", 100, 78, -6, false, true},
                               {"pa2", "Paper 2", 100, {}, 30}}},
                             {"g33", "Group Project", 30, 0,
                              {{"gp1", "Stakeholder map draft", 10, {}, 6}, {"gp2", "Final presentation", 90, {}, 50}}}},
                            now));
    return out;
  }

  // Only the reading's URL yields content; any other attachment gets a default-constructed
  // FetchedFile.
  FetchedFile fetch_attachment(const Attachment& attachment) override {
    if (attachment.url == READING_URL) return {demo_reading(), "text/plain"};
    return {};
  }
};

}  // namespace

// A function-local static built once, so the returned reference stays valid and reading_attachment
// and fetch_attachment see the same bytes.
const std::string& demo_reading() {
  static const std::string text =
      "The Bullwhip Effect: Why Small Demand Changes Become Big Supply Swings\n"
      "\n"
      "Picture a neighborhood grocery store that sells about one hundred cases of a soft drink each week. One warm "
      "week, sales climb ten percent. The store manager, worried about running out, orders not 110 cases but 130, "
      "adding a cushion. The distributor sees that order jump by thirty percent and, wanting its own cushion, asks the "
      "bottler for half again as much as usual. The bottler reads the same signal one step later and orders more "
      "syrup and cans to match. By the time the request reaches the factory, a ten percent rise at the register has "
      "become a one hundred percent surge at the plant. Each link reacted sensibly to what it saw, yet together they "
      "turned a ripple into a wave. This amplification of order swings as you move up a supply chain is called the "
      "bullwhip effect.\n"
      "\n"
      "Researchers point to four main causes. The first is demand-signal processing: each company forecasts from the "
      "orders it receives rather than from real sales, so every forecast adds its own guess on top of the last one. "
      "The second is order batching: firms save on shipping and paperwork by ordering in large, infrequent lots, which "
      "makes demand upstream look lumpy. The third is price fluctuation: discounts and promotions pull purchases "
      "forward, so buyers stock up when prices are low and then order nothing for weeks. The fourth is rationing and "
      "shortage gaming: when supply is tight and a supplier rations by order size, customers inflate their orders, "
      "then cancel the extra once the shortage ends.\n"
      "\n"
      "The costs are real. Factories add overtime during surges and sit idle during lulls. Warehouses fill with "
      "safety stock that ties up cash. Trucks run half empty one month and cannot keep up the next. Customers still "
      "see empty shelves, because inventory piles up in the wrong places at the wrong times.\n"
      "\n"
      "The fixes target the causes. Sharing point-of-sale data lets every link plan from actual customer demand "
      "instead of from the orders in front of it. Vendor-managed inventory hands the replenishment decision to the "
      "supplier, removing one layer of guessing. Smaller and more frequent orders, helped by cheaper ordering and "
      "mixed truckloads, smooth out batching. Everyday low prices reduce the stock-up-then-stop pattern that "
      "promotions create. When supply runs short, allocating on past sales rather than on current orders takes away "
      "the reason to game the system.\n"
      "\n"
      "The lesson for managers is that the bullwhip effect is rarely caused by one bad decision. It grows from "
      "reasonable local choices made with limited information. The cure is to widen what each link can see and to "
      "slow the urge to overreact to a single week of numbers.\n";
  return text;
}

// The factory builds a fresh DemoAdapter for each config it is given, all sharing demo_info.
RegistryEntry demo_registry_entry() {
  return RegistryEntry{demo_info(), [](const Json& cfg) { return std::make_unique<DemoAdapter>(cfg); }};
}

}  // namespace quillmere::sources::demo
