#include "quillmere/grades/printable.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "quillmere/platform/clock.h"
#include "quillmere/base/text.h"

namespace quillmere::grades::printable {
using quillmere::base::Json;
using quillmere::base::trim;
using quillmere::model::Assignment;
using quillmere::model::parse_iso;
using quillmere::grades::printable::detail::_escape;
using quillmere::grades::printable::detail::_md;
using quillmere::grades::printable::detail::_sparkline;
namespace {

std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string text_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

std::string esc(const Json& v) { return _escape(text_of(v)); }

const Json& member(const Json& obj, const char* key) {
  static const Json NONE;
  if (!obj.is_object()) return NONE;
  auto it = obj.find(key);
  return it == obj.end() ? NONE : *it;
}

const Json& list_at(const Json& obj, const char* key) {
  static const Json EMPTY = Json::array();
  const Json& v = member(obj, key);
  return v.is_array() ? v : EMPTY;
}

std::optional<double> number_at(const Json& obj, const char* key) {
  const Json& v = member(obj, key);
  return v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt;
}

std::string clock_12(const std::tm& t) {
  int hour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d:%02d %s", hour, t.tm_min, t.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const WEEKDAYS[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// 'Friday Sep 5, 9:30 PM' in local time.
std::string due_line(const std::optional<std::string>& due_at) {
  if (!due_at) return "no due date";
  auto when = parse_iso(*due_at);
  if (!when) return "no due date";
  std::tm t = platform::local_tm(*when);
  return std::string(WEEKDAYS[t.tm_wday]) + " " + MONTHS[t.tm_mon] + " " + std::to_string(t.tm_mday) + ", " +
         clock_12(t);
}

// Escapes, then **bold** and `code`, shortest matches.
std::string inline_md(std::string_view raw) {
  std::string s = _escape(raw), out;
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "**") == 0) {
      size_t end = s.find("**", i + 2);
      if (end != std::string::npos && end > i + 2) {
        out += "<b>" + s.substr(i + 2, end - i - 2) + "</b>";
        i = end + 2;
        continue;
      }
    }
    if (s[i] == '`') {
      size_t end = s.find('`', i + 1);
      if (end != std::string::npos && end > i + 1) {
        out += "<code>" + s.substr(i + 1, end - i - 1) + "</code>";
        i = end + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// The cells of one row of a pipe table: the outer pipes are optional and
// "\|" is a pipe inside a cell.
std::vector<std::string> table_cells(std::string_view row) {
  if (!row.empty() && row.front() == '|') row.remove_prefix(1);
  if (!row.empty() && row.back() == '|' && !(row.size() >= 2 && row[row.size() - 2] == '\\')) row.remove_suffix(1);
  std::vector<std::string> cells(1);
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cells.back() += '|';
      ++i;
    } else if (row[i] == '|') {
      cells.emplace_back();
    } else {
      cells.back() += row[i];
    }
  }
  for (auto& c : cells) c = trim(c);
  return cells;
}

// A header row with pipes over a row of dashes (colons allowed) with as many cells.
bool starts_table(const std::string& head, const std::string& rule) {
  if (head.find('|') == std::string::npos || rule.find('|') == std::string::npos) return false;
  auto rule_cells = table_cells(rule);
  for (const auto& c : rule_cells)
    if (c.find('-') == std::string::npos || c.find_first_not_of("-:") != std::string::npos) return false;
  return rule_cells.size() == table_cells(head).size();
}

// Rows past the header's width lose their extra cells; short rows get empty ones.
std::string pipe_table(const std::vector<std::string>& rows) {
  const auto head = table_cells(rows[0]);
  std::string out = "<table>\n<tr>";
  for (const auto& c : head) out += "<th>" + inline_md(c) + "</th>";
  out += "</tr>";
  for (size_t r = 2; r < rows.size(); ++r) {
    auto cells = table_cells(rows[r]);
    cells.resize(head.size());
    out += "\n<tr>";
    for (const auto& c : cells) out += "<td>" + inline_md(c) + "</td>";
    out += "</tr>";
  }
  return out + "\n</table>";
}

std::string bullet_list(const Json& items, const char* tag = "ul") {
  std::string out = std::string("<") + tag + ">";
  for (const auto& it : items) out += "<li>" + esc(it) + "</li>";
  return out + "</" + tag + ">";
}

// The page's policy allows its inline scripts by hash only, never an
// onclick attribute: the button gets its listener from this script.
const char* const PRINT_SCRIPT =
    "document.querySelector('.toolbar button').addEventListener('click',function(){window.print()});";

// Text from the school or the model can hold unbroken runs of any length:
// they wrap anywhere rather than widen the page.
const char* const PRINT_CSS = R"(body{font-family:Georgia,"Times New Roman",serif;color:#111;font-size:13.5px;line-height:1.45;max-width:760px;margin:32px auto;padding:0 16px;overflow-wrap:anywhere}
h1{font-size:22px;margin:0 0 4px}
.sub{color:#555;font-size:12px}
h2{font-size:15px;text-transform:uppercase;letter-spacing:.06em;border-bottom:1px solid #ccc;padding-bottom:3px;margin-top:22px}
h3{font-size:14px}
table{border-collapse:collapse;width:100%}
td,th{border:1px solid #bbb;padding:5px 7px;vertical-align:top;text-align:left}
.card{border:1px solid #bbb;border-radius:6px;padding:8px 10px;margin:8px 0;break-inside:avoid;page-break-inside:avoid}
.card .q{font-weight:bold}
.card .a{color:#333}
.box{border-left:3px solid #333;background:#f6f6f6;padding:8px 12px;margin:8px 0}
.cut{border:0;border-top:1px dashed #999;margin:18px 0}
.work{height:90px}
.toolbar{position:fixed;top:8px;right:8px}
@media print{.toolbar{display:none}body{margin:0;max-width:none}.cards{column-count:2;column-gap:14px}.cards .card{break-inside:avoid}})";


const char* const REPORT_CSS = R"(:root{--bg:#0f1117;--card:#161a23;--line:#262c3a;--text:#e8ebf2;--text2:#a9b1c3;--muted:#7a8397;--green:#3ecf8e;--amber:#f5b449;--red:#ff6b6b;--accent:#6c8cff}
*{box-sizing:border-box}
body{margin:0;font:14px/1.45 -apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;background:var(--bg);color:var(--text);overflow-wrap:anywhere}
.wrap{max-width:980px;margin:0 auto;padding:28px 18px}
.sub2{color:var(--text2)}
.tiles{display:grid;grid-template-columns:repeat(auto-fill,minmax(150px,1fr));gap:10px;margin:16px 0}
.tile{background:var(--card);border:1px solid var(--line);border-radius:12px;padding:12px 14px}
.tile .cap{font-size:11px;color:var(--muted);text-transform:uppercase;letter-spacing:.06em}
.tile .val{font-size:24px;font-weight:800}
.class{background:var(--card);border:1px solid var(--line);border-radius:14px;padding:16px;margin:12px 0;break-inside:avoid;page-break-inside:avoid}
.top{display:flex;align-items:center;gap:14px;flex-wrap:wrap}
.big{font-size:40px;font-weight:800}
.badge{font-size:20px;font-weight:800;background:#1d222e;border-radius:9px;padding:4px 10px}
.name{flex:1;min-width:180px}
.bar{position:relative;height:10px;border-radius:5px;background:#1d222e;margin:14px 0 22px}
.fill{position:absolute;left:0;top:0;bottom:0;border-radius:5px}
.tick{position:absolute;top:-4px;bottom:-4px;width:1px;background:#3a4256}
.tick span{position:absolute;top:18px;transform:translateX(-50%);font-size:10px;color:var(--muted)}
.tables{display:grid;grid-template-columns:repeat(auto-fit,minmax(260px,1fr));gap:14px}
table{width:100%;border-collapse:collapse;font-size:13px}
th{font-size:11px;color:var(--muted);text-transform:uppercase;text-align:left;font-weight:600}
th,td{border-bottom:1px solid var(--line);padding:5px 4px}
td.num,th.num{text-align:right}
h4{font-size:12px;color:var(--muted);text-transform:uppercase;letter-spacing:.06em;margin:14px 0 6px}
.ok{color:var(--green)}.warn{color:var(--amber)}.bad{color:var(--red)}.muted{color:var(--muted)}
.note{color:var(--muted);font-size:12px;margin-top:20px}
@media print{body{background:#fff;color:#111}.tile,.class{background:#fff;border-color:#bbb}.badge,.bar{background:#eee}.sub2{color:#555}th,td{border-color:#ccc}})";

std::string general(double v) { return fmt("%g", v); }

const char* score_colour(std::optional<double> score) {
  if (!score) return "#7a8397";
  if (*score >= 90) return "#3ecf8e";
  if (*score >= 80) return "#6c8cff";
  if (*score >= 70) return "#f5b449";
  return "#ff6b6b";
}

std::string span(const char* cls, const std::string& html) { return "<span class=\"" + std::string(cls) + "\">" + html + "</span>"; }

std::string need_cell(const Json& need) {
  const std::string status = text_of(member(need, "status"));
  if (status == "locked") return span("ok", "locked in");
  if (status == "need") {
    double v = number_at(need, "need").value_or(0);
    return span(v <= 80 ? "ok" : v <= 95 ? "warn" : "bad", fmt("%.1f", v) + "% avg");
  }
  if (status == "out_of_reach") return span("bad", "out of reach");
  if (status == "final") return member(need, "made_it") == true ? span("ok", "made it") : span("bad", "no");
  return span("muted", "-");
}

std::string class_block(const Json& c, const Json& targets) {
  auto score = number_at(c, "score");
  const char* colour = score_colour(score);
  std::string letter = text_of(member(c, "letter"));
  std::string source = number_at(c, "official_score") ? "Official (from your school)" : "Quillmere estimate";
  if (member(c, "hidden_by_teacher") == true) source = "Teacher hides the total \u00b7 Quillmere estimate";
  std::string out = "<div class=\"class\"><div class=\"top\"><div class=\"big\" style=\"color:" + std::string(colour) +
                    "\">" + (score ? fmt("%.1f", *score) + "%" : "-") + "</div><div class=\"badge\">" +
                    (letter.empty() ? "-" : _escape(letter)) + "</div><div class=\"name\"><b>" +
                    esc(member(c, "course_name")) + "</b><div class=\"sub2\">" + esc(member(c, "course_code")) +
                    " \u00b7 " + source + " \u00b7 " + esc(member(c, "graded_count")) + " graded, " +
                    esc(member(c, "remaining_count")) + " to go</div></div>" + _sparkline(member(c, "history")) + "</div>";
  double fill = score ? std::clamp(*score, 0.0, 100.0) : 0.0;
  out += "<div class=\"bar\"><div class=\"fill\" style=\"width:" + fmt("%.1f", fill) + "%;background:" + colour + "\"></div>";
  for (auto [label, at] : {std::pair{"C", 74}, std::pair{"B", 84}, std::pair{"A", 94}})
    out += "<div class=\"tick\" style=\"left:" + std::to_string(at) + "%\"><span>" + label + "</span></div>";
  out += "</div>";

  const bool weighted = member(c, "weighted") == true;
  std::string breakdown = "<div><h4>Breakdown</h4><table><tr><th>Group</th>" +
                          std::string(weighted ? "<th class=\"num\">Weight</th>" : "") +
                          "<th class=\"num\">Points</th><th class=\"num\">Score</th></tr>";
  for (const auto& g : list_at(c, "groups")) {
    breakdown += "<tr><td>" + esc(member(g, "name")) +
                 (list_at(g, "dropped").empty() ? "" : " " + span("muted", "(lowest dropped)")) + "</td>";
    if (weighted) breakdown += "<td class=\"num\">" + general(number_at(g, "weight").value_or(0)) + "%</td>";
    double possible = number_at(g, "graded_possible").value_or(0);
    breakdown += "<td class=\"num\">" +
                 (possible > 0 ? general(number_at(g, "earned").value_or(0)) + " / " + general(possible)
                               : span("muted", "not graded yet")) +
                 "</td><td class=\"num\">";
    auto pct = number_at(g, "pct");
    breakdown += (pct ? fmt("%.1f", *pct) + "%" : "-") + "</td></tr>";
  }
  breakdown += "</table></div>";

  std::string finish = "<div><h4>To finish with\u2026</h4><table><tr><th>Target</th><th class=\"num\">You need on the rest</th></tr>";
  const Json& needs = member(c, "needs");
  for (const auto& t : targets) {
    std::string label = t.is_array() && !t.empty() ? text_of(t[0]) : "";
    if (label != "A" && label != "A-" && label != "B+" && label != "B" && label != "C" && label != letter) continue;
    finish += "<tr><td>" + _escape(label) + "</td><td class=\"num\">" + need_cell(member(needs, label.c_str())) + "</td></tr>";
  }
  // The letter held now, when it is none of the targets (a C+ or a D).
  bool letter_listed = false;
  for (const auto& t : targets) letter_listed = letter_listed || (t.is_array() && !t.empty() && text_of(t[0]) == letter);
  if (!letter.empty() && !letter_listed && needs.is_object() && needs.contains(letter))
    finish += "<tr><td>" + _escape(letter) + "</td><td class=\"num\">" + need_cell(member(needs, letter.c_str())) + "</td></tr>";
  finish += "</table>";
  const Json& proj = member(c, "projection");
  if (proj.is_object())
    finish += "<div class=\"sub2\">Final range if you get 0% \u2192 100% on what's left: <b>" +
              fmt("%.1f", number_at(proj, "if_zero").value_or(0)) + "% \u2192 " +
              fmt("%.1f", number_at(proj, "if_perfect").value_or(0)) + "%</b></div>";
  finish += "</div>";
  out += "<div class=\"tables\">" + breakdown + finish + "</div>";

  const Json& impact = list_at(c, "impact");
  const Json& missing = list_at(c, "missing");
  if (!impact.empty()) {
    out += "<h4>Biggest things left</h4><ul>";
    for (size_t i = 0; i < impact.size() && i < 4; ++i) {
      bool is_missing = false;
      for (const auto& m : missing)
        if (member(m, "id") == member(impact[i], "id") && member(m, "title") == member(impact[i], "title")) is_missing = true;
      out += "<li>" + esc(member(impact[i], "title")) + (is_missing ? " " + span("bad", "(missing)") : "") + " \u00b7 " +
             fmt("%.1f", number_at(impact[i], "pct_of_final").value_or(0)) + "% of grade</li>";
    }
    out += "</ul>";
  }
  if (!missing.empty()) {
    out += "<h4>Missing</h4><ul>";
    for (const auto& m : missing)
      out += "<li>" + span("bad", esc(member(m, "title"))) + " " + span("muted", esc(member(m, "group"))) + "</li>";
    out += "</ul>";
  }
  return out + "</div>";
}

std::string tile(const char* caption, const std::string& value_html) {
  return "<div class=\"tile\"><div class=\"cap\">" + std::string(caption) + "</div><div class=\"val\">" + value_html +
         "</div></div>";
}

}  // namespace

std::string detail::_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string detail::_md(std::string_view text) {
  std::vector<std::string> pieces;
  std::string open;  // "ul", "ol" or empty
  auto close = [&] {
    if (!open.empty()) pieces.push_back("</" + open + ">");
    open.clear();
  };
  auto item = [&](const std::string& kind, std::string_view rest) {
    if (open != kind) {
      close();
      pieces.push_back("<" + kind + ">");
      open = kind;
    }
    pieces.push_back("<li>" + inline_md(rest) + "</li>");
  };
  std::vector<std::string> lines;
  {
    std::string src;
    for (char c : text)
      if (c != '\r') src += c;
    size_t pos = 0;
    while (pos <= src.size()) {
      size_t nl = src.find('\n', pos);
      if (nl == std::string::npos) nl = src.size();
      lines.push_back(trim(std::string_view(src).substr(pos, nl - pos)));
      pos = nl + 1;
    }
  }
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    auto space_after = [&](size_t k) { return k < line.size() && (line[k] == ' ' || line[k] == '\t'); };
    if (line.empty()) {
      close();
      continue;
    }
    if (n + 1 < lines.size() && starts_table(line, lines[n + 1])) {
      close();
      size_t end = n + 2;
      while (end < lines.size() && lines[end].find('|') != std::string::npos) ++end;
      pieces.push_back(pipe_table(std::vector<std::string>(lines.begin() + n, lines.begin() + end)));
      n = end - 1;
      continue;
    }
    size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    if (hashes >= 1 && hashes <= 6 && space_after(hashes)) {
      close();
      std::string level = std::to_string(std::min<size_t>(3, hashes));
      pieces.push_back("<h" + level + ">" + inline_md(trim(line.substr(hashes))) + "</h" + level + ">");
      continue;
    }
    if ((line[0] == '-' || line[0] == '*') && space_after(1)) {
      item("ul", trim(line.substr(1)));
      continue;
    }
    if (line.rfind("\u2022", 0) == 0 && space_after(3)) {
      item("ul", trim(line.substr(3)));
      continue;
    }
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits > 0 && digits < line.size() && (line[digits] == '.' || line[digits] == ')') && space_after(digits + 1)) {
      item("ol", trim(line.substr(digits + 1)));
      continue;
    }
    close();
    pieces.push_back("<p>" + inline_md(line) + "</p>");
  }
  close();
  return join(pieces, "\n");
}

std::string detail::_sparkline(const Json& history) {
  std::vector<double> scores;
  if (history.is_array())
    for (const auto& h : history)
      if (auto v = number_at(h, "score")) scores.push_back(*v);
  if (scores.size() < 2) return "";
  double lo = scores[0], hi = scores[0];
  for (double s : scores) lo = std::min(lo, s), hi = std::max(hi, s);
  const double span = std::max(hi - lo, 2.0);
  std::vector<std::string> points;
  const size_t n = scores.size();
  for (size_t i = 0; i < n; ++i)
    points.push_back(fmt("%.1f", static_cast<double>(i) * 120.0 / static_cast<double>(n - 1)) + "," +
                     fmt("%.1f", 34 - 3 - (scores[i] - lo) / span * 28));
  const char* colour = scores.back() >= scores.front() ? "#3ecf8e" : "#ff6b6b";
  return "<svg class=\"spark\" width=\"120\" height=\"34\" viewBox=\"0 0 120 34\" role=\"img\" aria-label=\"grade trend\">"
         "<polyline fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"2\" points=\"" +
         join(points, " ") + "\"/></svg>";
}

std::string render_print(const Assignment& a, const std::string& what, const Json& practice_set) {
  auto wants = [&](const char* part) { return what == "all" || what == part; };
  std::vector<std::string> sections;
  const Json& sm = a.summary;
  const Json& pack = a.study_pack;
  std::string sub = _escape(a.course_name) + " \u00b7 due " + _escape(due_line(a.due_at));
  if (sm.is_object())
    sub += " \u00b7 " + esc(member(sm, "difficulty")) + " \u00b7 ~" + esc(member(sm, "estimated_minutes")) + " min";
  sections.push_back("<h1>" + _escape(a.title) + "</h1>\n<div class=\"sub\">" + sub + "</div>");
  const size_t first = sections.size();

  if (wants("summary") && sm.is_object()) {
    std::string s = "<h2>The short version</h2>\n<div class=\"box\">" + esc(member(sm, "tldr")) + "</div>";
    if (!list_at(sm, "what_to_do").empty()) s += "\n<h3>What to do</h3>\n" + bullet_list(list_at(sm, "what_to_do"), "ol");
    if (!list_at(sm, "watch_out").empty()) s += "\n<h3>Watch out</h3>\n" + bullet_list(list_at(sm, "watch_out"));
    sections.push_back(s);
  }
  if (wants("notes") && pack.is_object()) {
    std::string s;
    if (!text_of(member(pack, "notes")).empty()) s += "<h2>Notes</h2>\n" + _md(text_of(member(pack, "notes")));
    if (!list_at(pack, "key_terms").empty()) {
      s += "\n<h2>Key terms</h2>\n<table>";
      for (const auto& t : list_at(pack, "key_terms"))
        s += "<tr><td style=\"width:30%\"><b>" + esc(member(t, "term")) + "</b></td><td>" + esc(member(t, "definition")) +
             "</td></tr>";
      s += "</table>";
    }
    if (!text_of(member(pack, "one_page_review")).empty())
      s += "\n<h2>Night-before review</h2>\n<div class=\"box\">" + esc(member(pack, "one_page_review")) + "</div>";
    if (!s.empty()) sections.push_back(s);
  }
  if (wants("study") && pack.is_object()) {
    std::string s;
    if (!list_at(pack, "flashcards").empty()) {
      s += "<h2>Flashcards</h2>\n<div class=\"cards\">";
      for (const auto& c : list_at(pack, "flashcards"))
        s += "<div class=\"card\"><div class=\"q\">Q: " + esc(member(c, "q")) + "</div><div class=\"a\">A: " +
             esc(member(c, "a")) + "</div></div>";
      s += "</div>";
    }
    const Json& qs = list_at(pack, "practice_questions");
    if (!qs.empty()) {
      s += "\n<h2>Practice questions</h2>\n";
      for (size_t i = 0; i < qs.size(); ++i)
        s += "<div class=\"card\"><div class=\"q\">" + std::to_string(i + 1) + ". " + esc(member(qs[i], "q")) +
             "</div></div>";
      s += "\n<hr class=\"cut\">\n<h3>Answer key</h3>\n";
      for (size_t i = 0; i < qs.size(); ++i)
        s += "<p><b>" + std::to_string(i + 1) + ".</b> " + esc(member(qs[i], "a")) + "</p>";
    }
    if (!list_at(pack, "likely_exam_focus").empty())
      s += "\n<h2>Likely to be tested</h2>\n" + bullet_list(list_at(pack, "likely_exam_focus"));
    if (!s.empty()) sections.push_back(s);
  }
  if (wants("practice") && practice_set.is_object()) {
    std::string s = "<h2>Practice problems</h2>";
    if (!text_of(member(practice_set, "topic")).empty())
      s += "\n<div class=\"box\"><b>Drilling:</b> " + esc(member(practice_set, "topic")) + "</div>";
    const Json& problems = list_at(practice_set, "problems");
    for (size_t i = 0; i < problems.size(); ++i) {
      s += "\n<div class=\"card\"><div class=\"q\">" + std::to_string(i + 1) + ". " + esc(member(problems[i], "prompt")) +
           "</div>";
      if (!list_at(problems[i], "choices").empty()) s += bullet_list(list_at(problems[i], "choices"));
      s += "<div class=\"work\"></div></div>";
    }
    sections.push_back(s);
  }
  if (sections.size() == first)
    sections.push_back("<p>Nothing generated for this assignment yet - open it in Quillmere and make notes first.</p>");

  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + _escape(a.title) +
         " - Quillmere</title>\n<style>" + PRINT_CSS +
         "</style></head><body>\n<div class=\"toolbar\"><button type=\"button\">Print / Save as PDF</button></div>\n" +
         join(sections, "\n") +
         "\n<div class=\"sub\" style=\"margin-top:28px\">Made with Quillmere \u00b7 study notes, not a substitute for the "
         "reading.</div>\n<script id=\"print-button\">" + PRINT_SCRIPT + "</script>\n</body></html>\n";
}

std::string render_grade_report(const Json& payload, platform::TimePoint now) {
  // The tiles count the classes the report lists: this term's.
  const Json& ov = member(payload, payload.contains("term_overview") ? "term_overview" : "overview");
  std::tm t = platform::local_tm(now);
  std::string stamp = std::string(MONTHS[t.tm_mon]) + " " + std::to_string(t.tm_mday) + ", " +
                      std::to_string(t.tm_year + 1900) + " \u00b7 " + clock_12(t);
  auto count = [&](const char* key) {
    const Json& v = member(ov, key);
    if (v.is_array()) return static_cast<long long>(v.size());
    return v.is_number() ? v.get<long long>() : 0LL;
  };
  auto gpa = number_at(ov, "gpa_estimate");
  long long missing = count("missing"), late = count("late");
  std::string tiles = "<div class=\"tiles\">" + tile("Est. GPA", gpa ? fmt("%.2f", *gpa) : span("muted", "-")) +
                      tile("Classes", std::to_string(count("classes"))) +
                      tile("Missing", span(missing > 0 ? "bad" : "ok", std::to_string(missing))) +
                      tile("Late", span(late > 0 ? "warn" : "ok", std::to_string(late))) + "</div>";
  std::string blocks;
  for (const auto& c : list_at(payload, "classes")) blocks += class_block(c, list_at(payload, "targets"));
  if (blocks.empty())
    blocks = "<div class=\"class\"><b>No grades yet.</b> " + span("muted", "Connect Canvas in Quillmere and sync.") + "</div>";
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width, initial-scale=1\"><title>My grades - Quillmere</title>\n<style>" +
         std::string(REPORT_CSS) + "</style></head><body><div class=\"wrap\">\n<h1>Where I stand</h1>\n<div class=\"sub2\">Quillmere grade report \u00b7 " +
         stamp + "</div>\n" + tiles + "\n" + blocks +
         "\n<div class=\"note\">GPA is an estimate that treats every class as equal credit. \"You need on the rest\" assumes "
         "the same average on everything not graded yet. When Canvas shares the official grade, that's the number shown; "
         "the breakdown is Quillmere's math from your visible scores. Your grades never leave your computer.</div>\n"
         "</div></body></html>\n";
}

}  // namespace quillmere::grades::printable
