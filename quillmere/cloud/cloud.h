#pragma once
// Quillmere Cloud: the service address, the device registration that gives
// every install a key without sign-up, and what the service says about this
// install. Every failure is a CloudError carrying the student's sentence.
#include <functional>
#include <string>

#include "quillmere/base/errors.h"
#include "quillmere/base/json.h"
#include "quillmere/platform/http_client.h"
#include "quillmere/settings/settings.h"

namespace quillmere::cloud {
using quillmere::base::Json;

// The `cloud` block's `url`, else the built-in base; trailing "/" removed.
std::string cloud_root(const Json& settings);

// True when both addresses name the same service: scheme, host and port
// (the scheme's default port when none is written), compared without case.
bool same_origin(const std::string& a, const std::string& b);
// Same origin and the same path, trailing "/" ignored.
bool same_address(const std::string& a, const std::string& b);

// Makes sure the install holds a key and gives the whole registration answer.
// The registration keys are written into the stored settings in one locked
// read-modify-write of `store` and copied into `settings`. Throws CloudError.
Json ensure_registered(Json& settings, const settings::SettingsStore& store);

// What the service says about this install, never with a key or token field.
// A dead key (401 from /me) is replaced by a fresh registration.
Json status(Json& settings, const settings::SettingsStore& store);

// Turns a refused answer (status 400 or more) into a CloudError; `key`, the
// key the request carried, never appears in its sentence or its log line.
[[noreturn]] void _raise_for(const std::string& method, const std::string& url,
                             const platform::HttpResponse& answer, const std::string& key = "");

// The answer without `api_key` or any field whose name holds "key" or
// "token", at every depth.
Json strip_keys(const Json& answer);

}  // namespace quillmere::cloud
