#pragma once
// Readers of Canvas's JSON shared by the Canvas adapter's files; the field
// readers every school system needs (ids as numbers or text, numbers as text)
// are in sources/fields.h.
#include <string>

#include "quillmere/base/json.h"
#include "quillmere/model/records.h"
#include "quillmere/sources/fields.h"

namespace quillmere::sources::canvas {
using quillmere::base::Json;
using quillmere::model::Attachment;


// A Canvas File object as an attachment; `fallback` names a file without a name.
Attachment file_to_attachment(const Json& file, const std::string& fallback);
// The rubric entries of an assignment from Canvas's rubric criteria.
Json rubric_entries(const Json& rubric);

}  // namespace quillmere::sources::canvas
