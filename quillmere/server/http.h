#pragma once
// Our own request and response types. Handlers are plain functions from a
// Request to a Response, so tests can call them without a socket; the HTTP
// library stays inside frame.cpp.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/base/json.h"

namespace quillmere::server {
using quillmere::base::Json;

enum class FieldType { String, Integer, Number, Boolean, Object, Array, Any };

// One declared field of a JSON request body.
struct Field {
  std::string name;
  FieldType type = FieldType::Any;
  bool required = false;
  Json default_value = nullptr;  // used when the field is absent
  bool nullable = false;         // null is accepted as a value
};

Field required(std::string name, FieldType type);
Field optional(std::string name, FieldType type, Json default_value, bool nullable = false);

struct Request {
  std::string method;
  std::string path;
  std::map<std::string, std::string> params;   // path parameters, decoded
  std::map<std::string, std::string> query;    // first value of each query key
  std::map<std::string, std::string> headers;  // names in lower case
  Json body = Json::object();                  // validated, with defaults filled in
  std::string raw_body;
  std::string remote_addr;

  const std::string& param(const std::string& name) const;
  std::string query_or(const std::string& name, const std::string& fallback) const;
  std::string header(const std::string& lower_name) const;
  bool from_loopback() const;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  static Response json(const Json& value, int status = 200);
  static Response html(std::string text, int status = 200);
  static Response bytes(std::string data, std::string content_type, int status = 200);
  // {"detail": message}
  static Response detail(int status, const std::string& message);
};

using Handler = std::function<Response(const Request&)>;

struct Route {
  std::string method;   // GET, POST, PUT, DELETE
  std::string pattern;  // "/api/assignments/{aid}"; "{name:path}" takes the rest, slashes included
  Handler handler;
  std::vector<Field> body;  // declared fields; a route without any takes no JSON body
  bool json_body = false;   // the body must be a JSON object
};

// Checks `body_text` against the route's declared fields. Returns the body
// with defaults filled in, or the 422 detail naming the offending field.
struct BodyCheck {
  Json body;
  std::optional<std::string> error;
};
BodyCheck check_body(const Route& route, const std::string& body_text);

// Matches `path` against `pattern`; fills `params` on success.
bool match_path(const std::string& pattern, const std::string& path, std::map<std::string, std::string>& params);

}  // namespace quillmere::server
