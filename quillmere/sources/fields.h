#pragma once
// Readers for the loosely typed answers school systems send: ids written as
// numbers or text (and beyond 2^31), numbers written as text ("100",
// "40.000000000"), lists sent as {} or left out. A field of the wrong type
// fails its row, which the adapter skips with a note; it never ends a listing.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillmere/base/json.h"

namespace quillmere::sources {
using quillmere::base::Json;

// One row of a school's answer had a field of the wrong type.
class FieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An id as text: a whole number of any size or non-empty text; nullopt for
// anything else (fractions, flags, lists, empty text).
std::optional<std::string> read_id(const Json& value);
// A number, or text that is one number and nothing else; nullopt otherwise.
std::optional<double> read_number(const Json& value);

// obj[key] when it is text, else "".
std::string text_of(const Json& obj, const char* key);
// obj[key] as read_id; "" when absent, null or unreadable.
std::string id_text(const Json& obj, const char* key);
// obj[key] is true.
bool truthy_at(const Json& obj, const char* key);
// obj[key] as read_number; nullopt when absent, null or unreadable.
std::optional<double> number_of(const Json& obj, const char* key);
// number_of cut toward zero; nullopt beyond long long.
std::optional<long long> whole_of(const Json& obj, const char* key);
// obj[key] as a number when it reads as one (text included), null otherwise;
// for fields passed on as JSON.
Json number_or_null(const Json& obj, const char* key);

// The id at obj[key]; throws FieldError naming the key when it is absent or
// of the wrong type.
std::string required_id(const Json& obj, const char* key);
// The elements of obj[key]: absent, null and {} are an empty list; throws
// FieldError for anything else that is not a list.
std::vector<Json> list_at(const Json& obj, const char* key);

using RowNote = std::function<void(const std::string&)>;

// Calls `read` on each row in order. A row that is not an object, or whose
// read throws FieldError or a JSON type error, is skipped and `note` hears
// "{what}: skipped row {n} ({reason})"; every other error passes through.
// Returns how many rows were skipped.
size_t read_rows(const std::vector<Json>& rows, const std::string& what, const RowNote& note,
                 const std::function<void(const Json& row)>& read);

}  // namespace quillmere::sources
