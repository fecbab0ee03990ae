#pragma once
// Anonymous product counters: an allowed event name, a few whole numbers and
// the program version, sent under the install's cloud key. Fire and forget.
#include <functional>
#include <optional>
#include <string>

#include "quillmere/base/json.h"

namespace quillmere::cloud {
using quillmere::base::Json;

// The student's setting `telemetry.enabled`, true when absent.
bool enabled(const Json& settings);

// The event's request body (`event`, `meta` with only the allowed fields,
// `version`), or nullopt when the event must not be sent at all.
std::optional<Json> event_body(const Json& settings, const std::string& event, const Json& fields);

// Records one event in the background; never throws and never waits.
void send(const Json& settings, const std::string& event, const Json& fields = Json::object());

// How send runs its request; by default a detached thread. Tests run it inline.
using TaskRunner = std::function<void(std::function<void()>)>;
void set_task_runner(TaskRunner runner);

}  // namespace quillmere::cloud
