#pragma once
// Readers of Canvas's JSON shared by the Canvas adapter's files; Canvas
// leaves fields out, sends null, and writes ids as numbers or text.
#include <string>

#include "quillmere/base/json.h"
#include "quillmere/model/records.h"

namespace quillmere::sources::canvas {
using quillmere::base::Json;
using quillmere::model::Attachment;


// obj[key] when it is text, else "".
std::string text_of(const Json& obj, const char* key);
// An id written as a number or as text; "" when absent.
std::string id_text(const Json& obj, const char* key);
// obj[key] is true.
bool truthy_at(const Json& obj, const char* key);
// A Canvas File object as an attachment; `fallback` names a file without a name.
Attachment file_to_attachment(const Json& file, const std::string& fallback);
// The rubric entries of an assignment from Canvas's rubric criteria.
Json rubric_entries(const Json& rubric);

}  // namespace quillmere::sources::canvas
