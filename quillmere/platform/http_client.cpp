/*
 * Sends HTTP requests through libcurl's easy interface and provides the header, URL-encoding,
 * origin and address helpers around them. http_send either hands the request to perform in one
 * call or, when credentials or resign are set and redirects are followed, follows redirects
 * itself, calling perform once per hop in hop_mode so curl stops at each redirect and reports its
 * target. perform fills a Transfer and points curl's header, body, progress and socket callbacks
 * at it. Those callbacks share only that Transfer, and perform reads it afterwards to build an
 * HttpResponse or an HttpFailure. curl_global_init runs once per process, before the first handle
 * is made.
 */
#include "quillmere/platform/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "quillmere/base/stop.h"

namespace quillmere::platform {
using quillmere::base::Json;
namespace {

// Case-insensitive comparison for header names. The sizes are compared first so std::equal never
// reads past the end of b, and each char goes through unsigned char because tolower on a negative
// char is undefined.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The front is stripped of spaces and tabs only, the back also of CR and LF, so a raw header line
// "Name: v\r\n" comes back as "Name: v".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// std::call_once runs curl_global_init at most once across threads. If it throws, call_once leaves
// the flag unset, so the next call tries again.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
  });
}

// These deleters let unique_ptr free the easy handle and the header list on every way out of
// perform, including early failures and rethrown callback exceptions.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What one exchange collects while curl runs its callbacks.
struct Transfer {
  // Borrowed from perform's caller; it is read only while curl_easy_perform runs.
  const HttpRequest* request = nullptr;
  CURL* handle = nullptr;
  HttpResponse response;
  // on_body calls deliver_head for every chunk, so this flag keeps on_head to at most one call per
  // exchange.
  bool head_delivered = false;
  bool aborted = false;  // we ended it on purpose: cap, on_head or on_data
  // Redirects are followed by http_send itself: a redirect's own body is
  // dropped and the caller's callbacks wait for the final answer.
  bool hop_mode = false;
  // Set in hop_mode for a 3xx answer with a Location header; on_body then discards its body, and
  // perform reads the redirect target.
  bool is_redirect = false;
  // Body bytes passed on so far, counted after the cap trims a chunk, and compared with
  // max_body_bytes.
  std::uint64_t received = 0;
  std::exception_ptr error;  // thrown by a caller's callback, rethrown after curl returns
  bool refused = false;      // a connection went to a non-public address under public_only
  std::stop_token stop;
  // stop_seen and stalled record why on_progress aborted, so perform can report stopped or timeout
  // instead of a plain network failure.
  bool stop_seen = false;
  std::optional<std::chrono::milliseconds> stall_timeout;
  bool stalled = false;
  // The transfer totals from the previous progress call; any change means a byte moved, which
  // resets last_byte.
  curl_off_t last_down = 0, last_up = 0;
  // Set when the Transfer is built in perform, so a stall is counted from before the connection
  // opens.
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();

  // Called from deliver_head before the body and again after curl returns, so the final status and
  // URL overwrite earlier ones. A status of 0 or a length of -1 (curl knows none) leaves the
  // previous value in place.
  void fill_head() {
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (code > 0) response.status = static_cast<int>(code);
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) response.content_length = static_cast<std::uint64_t>(length);
    char* url = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
    if (url) response.url = url;
  }

  // True when the body is still wanted.
  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    fill_head();
    // In hop_mode, a 3xx answer with a Location header is not the final answer: on_head is skipped
    // and its body keeps flowing only to be discarded, so the caller sees only the last hop. A 3xx
    // answer without Location counts as final.
    if (hop_mode && response.status >= 300 && response.status < 400 && response.headers.has("Location")) {
      is_redirect = true;
      return true;
    }
    // Returning false makes on_body return 0. curl then fails with a write error, which perform
    // accepts because on_body sets aborted.
    if (request->on_head && !request->on_head(response)) {
      response.stopped = true;
      return false;
    }
    return true;
  }
};

// curl calls this once per header line, status and blank lines included, for every answer in the
// exchange, including interim answers and each hop that curl follows. Returning n tells curl the
// line was consumed; any other value aborts the transfer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new answer begins (a redirect or an interim answer came before).
    t->response.headers = HttpHeaders();
    // Clearing the length together with the headers keeps an earlier hop's Content-Length from
    // passing as the final answer's.
    t->response.content_length.reset();
    return n;
  }
  std::string_view stripped = trim(line);
  // The blank line that ends a head adds nothing.
  if (stripped.empty()) return n;
  // This tests the untrimmed line, because trim removes the leading whitespace. Before any field
  // has been stored, such a line is parsed as an ordinary field.
  if ((line.front() == ' ' || line.front() == '\t') && !t->response.headers.empty()) {
    return n;  // obsolete line folding: ignored rather than mis-parsed
  }
  size_t colon = stripped.find(':');
  // A line without a colon is skipped rather than stored.
  if (colon == std::string_view::npos) return n;
  // For example, "Content-Type :  text/html\r\n" gives the name "Content-Type" and the value
  // "text/html". add keeps repeated names such as Set-Cookie as separate fields.
  t->response.headers.add(std::string(trim(stripped.substr(0, colon))), std::string(trim(stripped.substr(colon + 1))));
  return n;
}

// Any return other than n makes curl stop with CURLE_WRITE_ERROR. Every return of 0 here also sets
// aborted, so perform can tell a deliberate stop from a real write failure.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  try {
    // The first body chunk is the earliest point at which the final answer's head is complete, so
    // the head is reported here.
    if (!t->deliver_head()) {
      t->aborted = true;
      return 0;
    }
    if (t->is_redirect) return n;
    std::string_view chunk(data, n);
    const auto& cap = t->request->max_body_bytes;
    // With a cap of 100, received at 90 and a chunk of 30, the chunk is over the cap: it is cut to
    // 10 bytes, received becomes 100, and the exchange ends after delivery. A chunk that reaches
    // the cap exactly is not over it; the next chunk triggers the cut instead.
    bool over = cap && t->received + n > *cap;
    if (over) {
      chunk = chunk.substr(0, static_cast<size_t>(*cap - t->received));
      t->response.cap_hit = true;
    }
    t->received += chunk.size();
    if (t->request->on_data) {
      // An empty chunk, such as one cut to nothing once the cap is already reached, is never
      // passed to on_data.
      if (!chunk.empty() && !t->request->on_data(chunk)) {
        t->response.stopped = true;
        t->aborted = true;
        return 0;
      }
    } else {
      t->response.body.append(chunk);
    }
    // The trimmed part is delivered before aborting, so body ends up holding exactly
    // max_body_bytes bytes.
    if (over) {
      t->aborted = true;
      return 0;
    }
    return n;
  } catch (...) {  // not swallowed: carried past curl's C frames and rethrown by http_send
    t->error = std::current_exception();
    t->aborted = true;
    return 0;
  }
}

// curl calls this about once a second at least, bytes or not.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK. A stop request is checked
  // first, so it wins over a stall.
  auto* t = static_cast<Transfer*>(user);
  if (t->stop.stop_requested()) {
    t->stop_seen = true;
    return 1;
  }
  auto now = std::chrono::steady_clock::now();
  // A stall is measured from the last change in either total. For example, with stall_timeout at
  // 10 s and both totals unchanged for 12 s, the transfer ends as stalled.
  if (down != t->last_down || up != t->last_up) {
    t->last_down = down;
    t->last_up = up;
    t->last_byte = now;
  } else if (t->stall_timeout && now - t->last_byte >= *t->stall_timeout) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// Used to refuse CR or LF in header names, header values and URLs before they reach curl.
bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// a points at four bytes in network order. For the 172.16/12 range, masking the second byte with
// 0xf0 gives 16 for 16 through 31: 172.31.x.x is refused, while 172.32.x.x passes.
bool is_public_v4(const unsigned char* a) {
  if (a[0] == 0 || a[0] == 10 || a[0] == 127 || a[0] >= 224) return false;  // this host, private, loopback, multicast
  if (a[0] == 169 && a[1] == 254) return false;                              // link-local
  if (a[0] == 172 && (a[1] & 0xf0) == 16) return false;                      // 172.16/12
  if (a[0] == 192 && a[1] == 168) return false;
  return true;
}

// a points at sixteen bytes in network order. An IPv4 address mapped as ::ffff:a.b.c.d is judged
// by the IPv4 rules on its last four bytes. Since the second check looks only at the first fifteen
// bytes, any address from :: to ::ff is refused.
bool is_public_v6(const unsigned char* a) {
  static const unsigned char zeros[16] = {0};
  // In the unique-local check below, masking with 0xfe covers both fc and fd as the first byte.
  if (std::equal(a, a + 10, zeros) && a[10] == 0xff && a[11] == 0xff) return is_public_v4(a + 12);  // mapped
  if (std::equal(a, a + 15, zeros)) return false;  // :: and ::1
  if ((a[0] & 0xfe) == 0xfc) return false;         // unique-local fc00::/7
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;  // link-local fe80::/10
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) return false;  // old site-local fec0::/10
  if (a[0] == 0xff) return false;                            // multicast
  return true;
}

// Any family other than IPv4 or IPv6 counts as not public.
bool is_public_sockaddr(const sockaddr* addr) {
  if (addr->sa_family == AF_INET)
    return is_public_v4(reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(addr)->sin_addr));
  if (addr->sa_family == AF_INET6)
    return is_public_v6(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr.s6_addr);
  return false;
}

// Called for every connection curl opens, after name resolution.
curl_socket_t open_public_socket(void* data, curlsocktype purpose, curl_sockaddr* address) {
  // Installed only under public_only. Because curl calls it with the resolved address, a public
  // name that resolves to a private address is still refused, and so is every connection curl
  // opens while following redirects. Returning CURL_SOCKET_BAD fails the connect, and refused lets
  // perform report private_address instead of a network error. Socket purposes other than IPCXN
  // are refused as well.
  auto* t = static_cast<Transfer*>(data);
  if (purpose != CURLSOCKTYPE_IPCXN || !is_public_sockaddr(&address->addr)) {
    t->refused = true;
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the socket from being inherited by child processes the program starts.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

// The text is copied into a std::string because inet_pton needs a NUL-terminated string. Host
// names and anything else inet_pton rejects return false.
bool is_public_address(std::string_view ip) {
  std::string text(ip);
  unsigned char bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return is_public_v4(bytes);
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return is_public_v6(bytes);
  return false;
}

bool is_loopback_host(std::string_view host) {
  std::string text(host);
  // The brackets are stripped so a URL host such as "[::1]" parses as an address.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "localhost") return true;
  unsigned char bytes[16];
  // Any 127.x.y.z address counts, for example 127.8.0.1. A name such as "127.example" fails
  // inet_pton and is not loopback.
  if (inet_pton(AF_INET, lower.c_str(), bytes) == 1) return bytes[0] == 127;
  if (inet_pton(AF_INET6, lower.c_str(), bytes) != 1) return false;
  static const unsigned char LOOPBACK[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(bytes, bytes + 16, LOOPBACK)) return true;
  // Covers the IPv4-mapped form, such as ::ffff:127.0.0.1.
  return std::equal(bytes, bytes + 12, MAPPED) && bytes[12] == 127;
}

// add appends, keeping order and repeats.
void HttpHeaders::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

// Because set removes and then adds, the field moves to the end of the order.
void HttpHeaders::set(const std::string& name, std::string value) {
  remove(name);
  add(name, std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return iequals(f.first, name); });
}

// Returns the first match in insertion order.
std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::vector<std::string> HttpHeaders::get_all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_)
    if (iequals(k, name)) out.push_back(v);
  return out;
}

// Returns an empty string when the header is missing. The value comes back whole, with parameters
// such as charset.
std::string HttpResponse::content_type() const { return headers.get("Content-Type").value_or(""); }

// set also replaces an earlier Content-Type written in any case.
HttpRequest& HttpRequest::json(const Json& value) {
  body = value.dump();
  headers.set("Content-Type", "application/json");
  return *this;
}

HttpRequest& HttpRequest::form(const std::vector<std::pair<std::string, std::string>>& fields) {
  body = form_encode(fields);
  headers.set("Content-Type", "application/x-www-form-urlencoded");
  return *this;
}

// std::map iterates in name order, so {"b":"2","a":"1"} gives "a=1; b=2". Names and values are not
// encoded, and an empty jar removes any Cookie header.
HttpRequest& HttpRequest::cookies(const std::map<std::string, std::string>& jar) {
  std::string line;
  for (const auto& [name, value] : jar) {
    if (!line.empty()) line += "; ";
    line += name + "=" + value;
  }
  if (line.empty()) {
    headers.remove("Cookie");
  } else {
    headers.set("Cookie", line);
  }
  return *this;
}

// Letters, digits and - _ . ~ are kept; every other byte, including each byte of a UTF-8 sequence,
// becomes %XX in upper case. For example, "a b/é" gives "a%20b%2F%C3%A9".
std::string url_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  auto encode = [](std::string_view s) {
    std::string e = url_encode(s);
    // Forms write a blank as '+'.
    std::string out;
    for (size_t i = 0; i < e.size(); ++i) {
      // url_encode writes a literal '%' only as "%25", so "%20" here always stands for a space. An
      // input "%20" becomes "%2520" and stays as it is.
      if (e.compare(i, 3, "%20") == 0) {
        out += '+';
        i += 2;
      } else {
        out += e[i];
      }
    }
    return out;
  };
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    // For example, {("q","a b"),("x","&")} gives "q=a+b&x=%26".
    out += encode(k) + "=" + encode(v);
  }
  return out;
}

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One exchange with `url`; with `hop_mode` a redirect is not followed but its
// target is left in `next_url`.
HttpResult perform(const HttpRequest& request, const std::string& url, const std::string& method,
                   const HttpHeaders* credentials, bool hop_mode, std::string* next_url) {
  // Each call makes a new easy handle, so no connection or other curl state carries over from one
  // request or hop to the next.
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return HttpFailure{HttpFailure::Kind::network, "could not start an HTTP request"};
  CURL* h = easy.get();

  // A line break in a header would smuggle in headers of its own.
  HttpHeaders all = request.headers;
  if (credentials)
    for (const auto& [name, value] : *credentials) all.set(name, value);
  for (const auto& [name, value] : all) {
    // A colon in a name would turn part of the name into a value, and an empty name makes no
    // header. These failures are permanent because resending the same request cannot help.
    if (name.empty() || has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos)
      return HttpFailure{HttpFailure::Kind::network, "invalid header: " + name, true};
  }
  if (has_line_break(url)) return HttpFailure{HttpFailure::Kind::network, "invalid URL", true};

  std::unique_ptr<curl_slist, ListDeleter> header_list;
  // curl_slist_append returns the list head, or null and leaves the list intact when it fails. The
  // pointer is released before reset because the head is usually the same pointer, and reset with
  // the old pointer would free the list.
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (!next) throw std::bad_alloc();
    (void)header_list.release();
    header_list.reset(next);
  };
  // A header with an empty value is written "Name;", because curl reads "Name:" with nothing after
  // it as removing that header.
  for (const auto& [name, value] : all) append(value.empty() ? name + ";" : name + ": " + value);
  append("Expect:");  // no 100-continue round trip before bodies

  Transfer t;
  t.request = &request;
  t.handle = h;
  t.hop_mode = hop_mode;
  // The request's own token is used when it can be stopped; otherwise the calling thread's token
  // applies.
  t.stop = request.stop.stop_possible() ? request.stop : base::current_stop();
  t.stall_timeout = request.stall_timeout;
  // A stop already requested fails the exchange before any connection is opened.
  if (t.stop.stop_requested()) return HttpFailure{HttpFailure::Kind::stopped, "stopped"};
  // curl writes a readable reason here on failure. The buffer starts zeroed, so an empty first
  // character means curl wrote nothing.
  char error_text[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Both the first request and any redirect curl follows are limited to http and https.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // NOSIGNAL keeps curl from using signals, for example for timeouts during name resolution; this
  // matters when requests run on several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  // An empty string makes curl offer every encoding it supports and decode the body, so on_body
  // and the cap see decoded bytes.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // In hop_mode, curl must stop at each redirect so http_send can decide which credentials the
  // next hop gets.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects && !hop_mode ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 20L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // The progress callback is installed only when there is a stop token or a stall timeout to
  // watch. NOPROGRESS must be 0, or curl never calls it.
  if (t.stop.stop_possible() || t.stall_timeout) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (request.public_only) {
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_public_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
  }

  // POSTFIELDS makes curl read request.body during the transfer, so the body must stay unchanged
  // until perform returns. Giving the size explicitly means embedded NUL bytes are sent too.
  auto send_body = [&] {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  };
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    // With NOBODY, on_body never runs, so the head is reported after curl returns.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    send_body();
  } else if (method == "PUT" || method == "DELETE" || method == "PATCH") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    // DELETE sends a body only when one is set; PUT and PATCH always send theirs, even when it is
    // empty.
    if (method != "DELETE" || !request.body.empty()) send_body();
  } else {
    // Method names are compared exactly, so "get" in lower case also ends here, as a permanent
    // failure.
    return HttpFailure{HttpFailure::Kind::network, "unsupported method " + method, true};
  }

  CURLcode rc = curl_easy_perform(h);
  // A caller's callback exception is rethrown before rc is examined, so it replaces any failure
  // value.
  if (t.error) std::rethrow_exception(t.error);
  // A write error with aborted set means the cap, on_head or on_data ended the exchange on
  // purpose. That still counts as a response, with whatever body had arrived.
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.aborted)) {
    // No body came (HEAD, 204, empty page): the head is still reported once.
    if (!t.head_delivered) t.deliver_head();
    // Reading the head again means the status and final URL reflect curl's final state, even after
    // an abort.
    t.fill_head();
    if (t.is_redirect && next_url) {
      char* target = nullptr;
      // REDIRECT_URL is the address curl would have gone to next. An empty next_url makes
      // http_send treat the answer as final.
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target);
      *next_url = target ? target : "";
    }
    return std::move(t.response);
  }
  std::string message = error_text[0] ? error_text : curl_easy_strerror(rc);
  // refused is checked first because a vetoed socket surfaces as an ordinary connect error. A stop
  // and a stall both abort through on_progress, so only their flags tell them apart.
  if (t.refused) return HttpFailure{HttpFailure::Kind::private_address, "private address"};
  if (t.stop_seen) return HttpFailure{HttpFailure::Kind::stopped, "stopped"};
  if (t.stalled) return HttpFailure{HttpFailure::Kind::timeout, "no data arrived for too long"};
  if (rc == CURLE_OPERATION_TIMEDOUT) return HttpFailure{HttpFailure::Kind::timeout, message};
  // Only a malformed URL or an unsupported protocol is permanent; any other failure may succeed
  // when tried again.
  bool permanent = rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL;
  return HttpFailure{HttpFailure::Kind::network, message, permanent};
}

}  // namespace

std::optional<UrlOrigin> url_origin(std::string_view url) {
  if (has_line_break(url)) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* out = nullptr;
    if (curl_url_get(u.get(), which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string value(out);
    curl_free(out);
    return value;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  // CURLU_DEFAULT_PORT fills in the scheme's default port when the URL gives none.
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || host->empty()) return std::nullopt;
  UrlOrigin o;
  for (char c : *scheme) o.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Other schemes, such as ftp, give nullopt even though curl parsed them.
  if (o.scheme != "http" && o.scheme != "https") return std::nullopt;
  for (char c : *host) o.host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  try {
    o.port = std::stoi(*port);
  } catch (const std::exception&) {  // curl checked it is a number; out of range reads as unreadable
    return std::nullopt;
  }
  return o;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view ref) {
  if (has_line_break(base) || has_line_break(ref)) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(ref).c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string value(out);
  curl_free(out);
  return value;
}

// Without credentials or resign, perform runs once and curl follows any redirects itself.
HttpResult http_send(const HttpRequest& request) {
  if (request.credentials.empty() && !request.resign)
    return perform(request, request.url, request.method, nullptr, false, nullptr);
  auto home = url_origin(request.url);
  // Credentials are tied to the origin of url, so a url with no readable origin fails permanently.
  if (!home) return HttpFailure{HttpFailure::Kind::network, "invalid URL", true};
  // Without redirect-following, perform runs once with the credentials attached.
  if (!request.follow_redirects) return perform(request, request.url, request.method, &request.credentials, false, nullptr);

  // Followed here rather than by curl, so the credentials go only where they belong.
  std::string url = request.url, method = request.method;
  // Hop 0 is the original request, so this allows up to 20 redirects, the same as the
  // CURLOPT_MAXREDIRS limit curl uses when it follows redirects itself.
  for (int hop = 0; hop <= 20; ++hop) {
    // Scheme, host and port must all match, so a move from https to http on the same host drops
    // the credentials. A later hop back to the home origin gets them again.
    bool same_origin = url_origin(url) == home;
    HttpHeaders fresh;
    // resign is asked only for later hops that stay on the home origin; hop 0 always uses the
    // credentials as given.
    if (same_origin && hop > 0 && request.resign) fresh = request.resign(method, url);
    const HttpHeaders* credentials = !same_origin ? nullptr : hop > 0 && request.resign ? &fresh : &request.credentials;
    std::string next;
    HttpResult result = perform(request, url, method, credentials, true, &next);
    // The loop ends with a failure, or with a final answer, which perform signals by leaving next
    // empty.
    if (!result || next.empty()) return result;
    int status = result->status;
    // The next URL must be absolute http(s); otherwise the redirect fails, without being marked
    // permanent.
    if (!url_origin(next)) return HttpFailure{HttpFailure::Kind::network, "redirect to an address that is not http(s)"};
    // A 303 always becomes GET, and a 301 or 302 after POST does too, with no body since perform
    // sends none for GET. A 307 or 308 keeps the method and the body.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) method = "GET";
    url = next;
  }
  return HttpFailure{HttpFailure::Kind::network, "too many redirects"};
}

}  // namespace quillmere::platform
