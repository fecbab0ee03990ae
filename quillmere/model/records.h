#pragma once
// The plain records every adapter produces and every other unit reads, the one
// time format of storage and the API, and the text rules adapters share.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/base/json.h"
#include "quillmere/platform/clock.h"

namespace quillmere::model {
using quillmere::base::Json;

inline constexpr std::array<std::string_view, 8> KINDS = {"reading",    "essay",   "problem_set",  "quiz",
                                                          "discussion", "project", "presentation", "other"};

// from_dict of every record ignores keys it does not know, gives missing or
// null fields their defaults, and throws std::invalid_argument naming the
// field when a required one is missing or any field has the wrong type.

struct Course {
  std::string id;  // "{source type}:{id inside the LMS}"
  std::string source;
  std::string name;
  std::string code;
  std::string url;
  bool current = true;  // false for a class of a past term

  Json to_dict() const;
  static Course from_dict(const Json& d);
};

struct Attachment {
  std::string name;
  std::string url;
  std::string content_type;  // "text/html" marks an LMS page resolved by the adapter
  long long size = 0;
  std::string native_id;

  Json to_dict() const;
  static Attachment from_dict(const Json& d);
};

struct Assignment {
  std::string id;
  std::string source;
  std::string course_id;
  std::string course_name;
  std::string title;
  std::optional<std::string> due_at;  // stored time form; nullopt for undated work
  std::string url;
  std::string description_html;
  std::string description_text;
  std::optional<double> points;
  std::vector<std::string> submission_types;
  std::string kind = "other";
  std::vector<Attachment> attachments;
  std::vector<std::string> links;
  bool submitted = false;
  Json rubric = Json::array();  // criteria objects as the LMS describes them
  std::vector<std::string> allowed_extensions;
  std::string quiz_id;
  std::string questions_text;
  std::string questions_source;
  std::string content_text;
  Json summary = nullptr;
  Json study_pack = nullptr;
  Json draft = nullptr;
  std::string status = "todo";
  long long minutes_done = 0;
  std::string updated_at;
  std::string done_at;
  // Key of the settings' source entry the row was synced from (the store's
  // own column, not part of the record's dict); "" for a row from before
  // entries were recorded.
  std::string entry;

  Json to_dict() const;
  // to_dict without the three bulky fields (description_html, content_text,
  // study_pack), for lists that show many records at once; a record given
  // up has its fields moved out.
  Json brief_dict() const&;
  Json brief_dict() &&;
  static Assignment from_dict(const Json& d);
  // The summary's estimated minutes cut to a whole number, when it is a number.
  std::optional<long long> estimated_minutes() const;
};

struct StudyBlock {
  std::string id;
  std::string assignment_id;
  std::string title;
  std::string course_name;
  std::string start;  // local time with its UTC offset
  std::string end;
  long long minutes = 0;  // 0 for a due marker
  std::string note;
  std::string kind = "study";  // "study" or "due"
  bool done = false;   // the student marked the session done
  bool moved = false;  // the student put it where it is

  Json to_dict() const;
  static StudyBlock from_dict(const Json& d);
};

// Times travel as UTC text YYYY-MM-DDTHH:MM:SSZ, which orders like the instants.
std::string format_iso(platform::TimePoint when);
// ISO 8601 dates and date-times, with or without fraction and offset; no
// offset means UTC and a date alone is midnight. nullopt for anything else.
std::optional<platform::TimePoint> parse_iso(std::string_view text);

// One of KINDS, from the LMS's submission types and else the words used.
std::string guess_kind(std::string_view title, const std::vector<std::string>& submission_types,
                       std::string_view text = {});
// The most human name for a class: "BUS233-1-94030-202609" becomes "BUS 233".
std::string clean_course_name(std::string_view name, std::string_view code = {});
// A name that fits a narrow label: the course code alone, or cut at a word.
std::string short_course_name(std::string_view name, size_t limit = 22);

}  // namespace quillmere::model
