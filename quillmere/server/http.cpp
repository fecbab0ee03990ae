/*
 * Defines the request and response types that routes see, the check of a JSON body against a
 * route's field list, and the path matcher. dispatch in the frame calls match_path for each route
 * until one matches, then check_body when the route declares a body. After that the handler builds
 * its answer with the Response constructors and reads its input through the Request accessors.
 */
#include "quillmere/server/http.h"

#include <arpa/inet.h>

namespace quillmere::server {
using quillmere::base::Json;
using quillmere::base::parse_untrusted;
using quillmere::base::json_depth_ok;
using quillmere::base::whole_number;
namespace {

// Wording used in the "must be …" body errors.
const char* type_name(FieldType t) {
  switch (t) {
    case FieldType::String: return "a string";
    case FieldType::Integer: return "an integer";
    case FieldType::Number: return "a number";
    case FieldType::Boolean: return "true or false";
    case FieldType::Object: return "an object";
    case FieldType::Array: return "a list";
    case FieldType::Any: return "a value";
  }
  return "a value";
}

// Whole floats (3.0) count as integers; nothing else is coerced.
bool fits(const Json& v, FieldType t) {
  switch (t) {
    case FieldType::String: return v.is_string();
    // A float passes as an integer only when whole_number yields a value equal to it as a double:
    // 3.0 passes, and 3.5 can never pass.
    case FieldType::Integer:
      if (v.is_number_integer()) return true;
      if (auto whole = whole_number(v); whole && v.is_number_float())
        return static_cast<double>(*whole) == v.get<double>();
      return false;
    case FieldType::Number: return v.is_number();
    case FieldType::Boolean: return v.is_boolean();
    case FieldType::Object: return v.is_object();
    case FieldType::Array: return v.is_array();
    case FieldType::Any: return true;
  }
  return false;
}

}  // namespace

// A required field has a null default and is not nullable.
Field required(std::string name, FieldType type) { return Field{std::move(name), type, true, nullptr, false}; }

Field optional(std::string name, FieldType type, Json default_value, bool nullable) {
  return Field{std::move(name), type, false, std::move(default_value), nullable};
}

// A missing parameter returns a reference to a static empty string, so the reference stays valid
// for the caller.
const std::string& Request::param(const std::string& name) const {
  static const std::string empty;
  auto it = params.find(name);
  return it == params.end() ? empty : it->second;
}

std::string Request::query_or(const std::string& name, const std::string& fallback) const {
  auto it = query.find(name);
  return it == query.end() ? fallback : it->second;
}

std::string Request::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

bool Request::from_loopback() const {
  std::string a = remote_addr;
  if (a.rfind("::ffff:", 0) == 0) a = a.substr(7);
  in_addr v4{};
  if (inet_pton(AF_INET, a.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return a == "::1";
}

Response Response::json(const Json& value, int status) {
  Response r;
  r.status = status;
  r.body = base::compact_text(value);
  return r;
}

Response Response::html(std::string text, int status) {
  Response r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::move(text);
  return r;
}

Response Response::bytes(std::string data, std::string content_type, int status) {
  Response r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body = std::move(data);
  return r;
}

// Every error answer has the JSON shape {"detail": message}.
Response Response::detail(int status, const std::string& message) { return json(Json{{"detail", message}}, status); }

BodyCheck check_body(const Route& route, const std::string& body_text) {
  BodyCheck out;
  Json body = Json::object();
  // A body of only whitespace, or an empty one, is an empty object, so optional fields take their
  // defaults and required ones fail.
  bool blank = body_text.find_first_not_of(" \t\r\n") == std::string::npos;
  if (!blank) {
    // The depth is checked before parsing, so a deeply nested body is refused without building it.
    if (!json_depth_ok(body_text)) {
      out.error = "The request body is nested too deeply.";
      return out;
    }
    body = parse_untrusted(body_text);
    if (body.is_discarded()) {
      out.error = "The request body is not valid JSON.";
      return out;
    }
    if (!body.is_object()) {
      out.error = "The request body must be a JSON object.";
      return out;
    }
  }
  // Only the declared fields are checked. Other keys stay in the body as sent.
  for (const auto& f : route.body) {
    auto it = body.find(f.name);
    if (it == body.end()) {
      if (f.required) {
        out.error = "Field '" + f.name + "' is required.";
        return out;
      }
      // The default is written into the body, so the handler sees the field either way.
      body[f.name] = f.default_value;
      continue;
    }
    // A null is accepted when the field is nullable, or optional with a null default. Otherwise it
    // goes to fits and fails for any type but Any.
    if (it->is_null() && (f.nullable || (!f.required && f.default_value.is_null()))) continue;
    if (!fits(*it, f.type)) {
      out.error = "Field '" + f.name + "' must be " + type_name(f.type) + ".";
      return out;
    }
    // A whole float is stored back as an integer: 3.0 becomes 3.
    if (f.type == FieldType::Integer && it->is_number_float()) *it = static_cast<long long>(it->get<double>());
  }
  out.body = std::move(body);
  return out;
}

// Literal characters match one for one. "{id}" takes everything up to the next '/'; "{rest:path}"
// takes all but the pattern's literal tail. "/files/{rest:path}/raw" on "/files/a/b/raw" gives
// rest = "a/b".
bool match_path(const std::string& pattern, const std::string& path, std::map<std::string, std::string>& params) {
  std::map<std::string, std::string> found;
  size_t pi = 0, si = 0;
  while (pi < pattern.size()) {
    if (pattern[pi] == '{') {
      size_t close = pattern.find('}', pi);
      std::string spec = pattern.substr(pi + 1, close - pi - 1);
      bool rest = false;
      if (auto colon = spec.find(':'); colon != std::string::npos) {
        rest = spec.substr(colon + 1) == "path";
        spec = spec.substr(0, colon);
      }
      pi = close + 1;
      size_t end;
      if (rest) {
        // Takes as much as possible while leaving the pattern's literal tail.
        std::string tail = pattern.substr(pi);
        if (tail.find('{') != std::string::npos) return false;  // not supported
        if (path.size() < si + tail.size() || path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
          return false;
        end = path.size() - tail.size();
      } else {
        end = path.find('/', si);
        if (end == std::string::npos) end = path.size();
      }
      // "/api/items/{id}" does not match "/api/items/", because a parameter cannot be empty.
      if (end <= si) return false;  // a parameter is never empty
      found[spec] = path.substr(si, end - si);
      si = end;
    } else {
      if (si >= path.size() || path[si] != pattern[pi]) return false;
      ++si;
      ++pi;
    }
  }
  // Leftover path fails the match: "/api/items/{id}" does not match "/api/items/42/x".
  if (si != path.size()) return false;
  // The caller's map is written only on a full match.
  params = std::move(found);
  return true;
}

}  // namespace quillmere::server
