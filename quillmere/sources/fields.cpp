/*
 * Turns loosely typed JSON values into ids, numbers, flags and lists. The per-key helpers look up
 * obj[key] only when obj is an object and pass the value to read_id or read_number, so a missing
 * key, a non-object or an unreadable value comes back empty rather than throwing. required_id and
 * list_at throw FieldError instead. read_rows catches that error and JSON type errors one row at a
 * time, counting and reporting the skipped rows, while any other exception leaves the loop.
 */
#include "quillmere/sources/fields.h"

#include <cmath>
#include <cstdlib>

#include "quillmere/base/text.h"

namespace quillmere::sources {
using quillmere::base::trim;

namespace {

// Plain decimal text: an optional sign, digits with at most one point, an
// optional exponent. No "nan", "inf", hex or blanks inside.
bool decimal_text(std::string_view s) {
  // digits counts the digits before any exponent, wherever the point falls, so ".5" and "5." both
  // pass and a lone "." does not.
  size_t i = 0, digits = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  bool point = false;
  // A second point stops the scan, so "1.2.3" leaves characters behind and fails the final check.
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') ++digits;
    else if (s[i] == '.' && !point) point = true;
    else break;
  }
  if (digits == 0) return false;
  // An exponent needs at least one digit: "1e5" and "1e-5" pass, while "1e" and "1e+" fail.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

}  // namespace

std::optional<std::string> read_id(const Json& value) {
  // Unsigned is tested first so ids above the long long range keep their full value.
  if (value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_number_float()) {
    double x = value.get<double>();
    // Some systems write ids as 12345.0; a true fraction is not an id.
    if (!std::isfinite(x) || x != std::trunc(x) || std::fabs(x) >= 9.2e18) return std::nullopt;
    return std::to_string(static_cast<long long>(x));
  }
  if (value.is_string()) {
    // Text is trimmed, and blank text falls through to nullopt.
    std::string t = trim(value.get_ref<const std::string&>());
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

std::optional<double> read_number(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  std::string t = trim(value.get_ref<const std::string&>());
  if (!decimal_text(t)) return std::nullopt;
  // decimal_text has already refused anything strtod would read only in part.
  double x = std::strtod(t.c_str(), nullptr);
  // Overflowing text such as "1e999" reads as infinity and is refused.
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

std::string text_of(const Json& obj, const char* key) { return base::text_at(obj, key); }

std::string id_text(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  if (it == obj.end()) return "";
  return read_id(*it).value_or("");
}

bool truthy_at(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

std::optional<double> number_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  return read_number(*it);
}

std::optional<long long> whole_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  // Signed integers are taken exactly; unsigned values, floats and text go through read_number and
  // are cut toward zero, so "-2.7" gives -2.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<long long>();
  auto x = read_number(*it);
  if (!x || std::fabs(*x) >= 9.2e18) return std::nullopt;
  return static_cast<long long>(std::trunc(*x));
}

Json number_or_null(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end()) return nullptr;
  if (it->is_number()) return *it;  // as sent, so whole numbers stay whole
  auto x = read_number(*it);
  // Text is parsed, so "40.000000000" becomes 40.0 as a double; unreadable text becomes null.
  return x ? Json(*x) : Json(nullptr);
}

std::string required_id(const Json& obj, const char* key) {
  std::string id = id_text(obj, key);
  // The message names the key, such as "no usable id" for the key id, and reaches read_rows' note
  // as the reason.
  if (id.empty()) throw FieldError(std::string("no usable ") + key);
  return id;
}

std::vector<Json> list_at(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_array()) return it->get<std::vector<Json>>();
  // An empty list written by a serialiser that cannot tell lists from maps.
  if (it->is_object() && it->empty()) return {};
  // Text, numbers, flags and non-empty objects land here, failing the row that asked.
  throw FieldError(std::string(key) + " is not a list");
}

size_t read_rows(const std::vector<Json>& rows, const std::string& what, const RowNote& note,
                 const std::function<void(const Json& row)>& read) {
  size_t skipped = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string reason;
    if (!rows[i].is_object()) {
      reason = "not an object";
    } else {
      try {
        read(rows[i]);
        // A row read without an exception is not counted.
        continue;
      } catch (const FieldError& e) {
        reason = e.what();
      } catch (const Json::type_error& e) {  // a field read as the wrong type
        reason = "a field of the wrong type";
      }
    }
    ++skipped;
    // Rows are numbered from 1 in the note, and an empty note is allowed.
    if (note) note(what + ": skipped row " + std::to_string(i + 1) + " (" + reason + ")");
  }
  return skipped;
}

}  // namespace quillmere::sources
