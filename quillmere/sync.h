#pragma once
// Pulling the student's schoolwork in: every enabled source's classes,
// assignments in the week's window and grades, then the student's nicknames
// and hand-entered classes on top.
#include <memory>
#include <string>
#include <vector>

#include "quillmere/adapters/base.h"
#include "quillmere/db.h"
#include "quillmere/jobs.h"
#include "quillmere/json.h"

namespace quillmere {

// Source types in the order the sync knows them.
const std::vector<std::string>& SOURCE_TYPES();

// Entries of `sources` whose `enabled` is missing or true, in settings order.
Json enabled_sources(const Json& settings);

// The adapter of the first enabled entry of `type`, or nullptr.
std::unique_ptr<adapters::Adapter> adapter_for(const Json& settings, const std::string& type);

// `job` may be null.
Json sync_sources(const Json& settings, DB& db, Job* job);
Json sync_grades(const Json& settings, DB& db, Job* job);
int sync_manual(const Json& settings, DB& db);

// Messages in reports are cut to this many characters.
inline constexpr size_t REPORT_CUT = 300;
inline constexpr size_t SKIPPED_CUT = 120;

}  // namespace quillmere
