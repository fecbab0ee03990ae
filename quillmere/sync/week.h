#pragma once
#include <string>
#include <vector>

#include "quillmere/model/records.h"

namespace quillmere::sync {
using quillmere::model::Assignment;

// The week digest: a plain-text overview of the work not yet done, built
// from stored summaries.
std::string week_digest(const std::vector<Assignment>& work);

}  // namespace quillmere::sync
