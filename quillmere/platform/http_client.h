#pragma once
// The one HTTP client of the program. Every call is independent and may run
// on any thread; a failure to get an answer at all comes back as a value
// (network failure or time-out), while any answer, 404 and 500 included, is a
// response for the caller to judge.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quillmere/base/json.h"

namespace quillmere::platform {
using quillmere::base::Json;

// Header fields in their order, repeats kept; names compare without case.
class HttpHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

  void add(std::string name, std::string value);
  // Replaces every field of that name with one.
  void set(const std::string& name, std::string value);
  void remove(std::string_view name);
  // The first value of that name.
  std::optional<std::string> get(std::string_view name) const;
  std::vector<std::string> get_all(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }

  bool empty() const { return fields_.empty(); }
  const std::vector<Field>& fields() const { return fields_; }
  std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
  std::vector<Field>::const_iterator end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // of the last answer when redirects were followed
  std::string body;
  std::string url;  // where the answer came from, after any redirects
  // The declared Content-Length, when the answer had one.
  std::optional<std::uint64_t> content_length;
  // More than `max_body_bytes` arrived; `body` holds the first max_body_bytes.
  bool cap_hit = false;
  // `on_head` or `on_data` declined the body; reading stopped there.
  bool stopped = false;

  // The Content-Type header, or empty.
  std::string content_type() const;
};

struct HttpRequest {
  std::string method = "GET";  // GET, HEAD, POST, PUT, DELETE
  std::string url;
  HttpHeaders headers;
  // Sent only to the scheme, host and port of `url`: a redirect to another
  // origin is followed without them (a school's token never reaches its
  // file store or any other host).
  HttpHeaders credentials;
  // When set, asked for fresh credentials before each later hop of a
  // redirect that stays on the origin of `url` (a signature with a nonce
  // cannot be sent twice); its answer replaces `credentials` for that hop.
  std::function<HttpHeaders(const std::string& method, const std::string& url)> resign;
  std::string body;
  bool follow_redirects = true;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // the whole exchange
  // Stop reading once more than this many body bytes have arrived.
  std::optional<std::uint64_t> max_body_bytes;
  // Called once with the final answer's status, headers and declared length,
  // before any of its body is read; returning false ends the exchange there.
  std::function<bool(const HttpResponse& head)> on_head;
  // When set, the body goes here chunk by chunk instead of into `body`;
  // returning false ends the exchange.
  std::function<bool(std::string_view chunk)> on_data;
  // Refuse every connection, redirects included, whose resolved address is
  // not public (see is_public_address); the result is a private_address failure.
  bool public_only = false;
  // Asking this to stop ends the exchange within about a second, as a
  // `stopped` failure. Without one, the token the calling thread works under
  // (base::current_stop) applies.
  std::stop_token stop;
  // No byte in either direction for this long ends the exchange as a time-out,
  // however long `timeout` still runs.
  std::optional<std::chrono::milliseconds> stall_timeout;

  // Body setters that also set the matching Content-Type.
  HttpRequest& json(const Json& value);
  HttpRequest& form(const std::vector<std::pair<std::string, std::string>>& fields);
  // A Cookie header made of these name=value pairs.
  HttpRequest& cookies(const std::map<std::string, std::string>& jar);
};

struct HttpFailure {
  enum class Kind { network, timeout, private_address, stopped };
  Kind kind = Kind::network;
  std::string message;
  // The request itself can never work (an address that is not http(s) or
  // cannot be read, a line break in a header): sending it again cannot help.
  bool permanent = false;
};

class HttpResult {
 public:
  HttpResult(HttpResponse response) : value_(std::move(response)) {}
  HttpResult(HttpFailure failure) : value_(std::move(failure)) {}

  bool ok() const { return std::holds_alternative<HttpResponse>(value_); }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  const HttpResponse& response() const { return std::get<HttpResponse>(value_); }
  HttpResponse& response() { return std::get<HttpResponse>(value_); }
  const HttpResponse* operator->() const { return &response(); }
  // Only when !ok().
  const HttpFailure& failure() const { return std::get<HttpFailure>(value_); }
  bool timed_out() const { return !ok() && failure().kind == HttpFailure::Kind::timeout; }
  bool stopped() const { return !ok() && failure().kind == HttpFailure::Kind::stopped; }

 private:
  std::variant<HttpResponse, HttpFailure> value_;
};

// The scheme, host and port of an address, as the client reaches them
// (lower case, the scheme's default port filled in).
struct UrlOrigin {
  std::string scheme;
  std::string host;
  int port = 0;
  bool operator==(const UrlOrigin&) const = default;
};
// nullopt for an address that is not absolute http(s).
std::optional<UrlOrigin> url_origin(std::string_view url);
// `ref` made absolute against `base`; nullopt when either cannot be read.
std::optional<std::string> resolve_url(std::string_view base, std::string_view ref);

// Sends one request and waits for the whole answer (or for it to be cut).
// Only http and https addresses are followed, including redirects.
HttpResult http_send(const HttpRequest& request);

// True for "localhost" and numeric loopback addresses (127.0.0.0/8, ::1 and
// IPv4 loopback inside IPv6), with or without IPv6 brackets; a name that
// merely starts with "127." is not one.
bool is_loopback_host(std::string_view host);

// False for loopback, private, link-local, unique-local, unspecified and
// multicast addresses (IPv4, IPv6 and IPv4 inside IPv6), and for text that is
// not a numeric address.
bool is_public_address(std::string_view ip);

// application/x-www-form-urlencoded, in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);
// Percent-encodes everything but unreserved characters.
std::string url_encode(std::string_view text);

}  // namespace quillmere::platform
