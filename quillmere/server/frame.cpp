#include "quillmere/server/frame.h"

#include <httplib.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <iostream>
#include <stop_token>

#include "quillmere/base/crypto.h"
#include "quillmere/base/errors.h"
#include "quillmere/base/stop.h"
#include "quillmere/store/db.h"
#include "quillmere/sync/jobs.h"
#include "quillmere/sync/scheduler.h"
#include "quillmere/platform/crash.h"
#include "quillmere/platform/memory.h"
#include "quillmere/server/connection.h"
#include "quillmere/server/guard.h"
#include "quillmere/settings/settings.h"
#include "quillmere/base/text.h"

namespace quillmere::server {
using quillmere::base::Error;
using quillmere::base::Json;
using quillmere::base::ascii_lower;
using quillmere::base::base64_encode;
using quillmere::base::sha256_hex;
namespace {

constexpr size_t MAX_BODY_BYTES = 64u * 1024u * 1024u;
// An answer at least this large has its freed memory handed back after it is built.
constexpr size_t LARGE_ANSWER_BYTES = 4u * 1024u * 1024u;

bool wants_no_cache(const std::string& path) { return path == "/" || path.rfind("/api", 0) == 0; }

// A write that found the disk full, whichever layer it came through.
bool disk_full(const std::exception& e) {
  if (dynamic_cast<const base::DiskFullError*>(&e)) return true;
  if (auto* db = dynamic_cast<const store::DBError*>(&e)) return db->disk_full();
  if (auto* sys = dynamic_cast<const std::system_error*>(&e))
    return sys->code() == std::errc::no_space_on_device || sys->code().value() == EDQUOT;
  return false;
}

void log_crash(const Request& req, const std::string& what) {
  std::fprintf(stderr, "[crash] %s %s\n%s: %s\nTraceback (most recent call first):\n%s", req.method.c_str(),
               req.path.c_str(), platform::exception_type_name().c_str(), what.c_str(), platform::stack_trace().c_str());
  std::fflush(stderr);
}

Request from_httplib(const httplib::Request& r) {
  Request req;
  req.method = r.method;
  req.path = r.path;
  for (const auto& [k, v] : r.params) req.query.emplace(k, v);  // keeps the first of repeated keys
  for (const auto& [k, v] : r.headers) req.headers.emplace(ascii_lower(k), v);
  req.raw_body = r.body;
  req.remote_addr = r.remote_addr;
  return req;
}

// A request whose method carries a body but that sends neither a length
// nor chunks has an empty body; the library would wait for the peer to close.
bool body_without_length(const httplib::Request& r) {
  bool has_body_method = r.method == "POST" || r.method == "PUT" || r.method == "PATCH" || r.method == "DELETE";
  return has_body_method && !r.has_header("Content-Length") && !r.has_header("Transfer-Encoding");
}

std::string hex_to_bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Bodies go out as they are. Given a plain body, the library compresses every
// text answer for a client that accepts it, with brotli at its slowest setting:
// half a second for the page and most of an /api/week answer's time, which no
// client of a server on this machine (or its Wi-Fi) gains from. A body handed
// over as a sized content provider is always sent uncompressed.
void set_body(httplib::Response& out, std::string body, const std::string& content_type) {
  if (body.empty()) {
    out.set_content(body, content_type);
    return;
  }
  auto data = std::make_shared<const std::string>(std::move(body));
  out.set_content_provider(data->size(), content_type,
                           [data](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(data->data() + offset, length);
                           });
}

void to_httplib(Response resp, httplib::Response& out) {
  out.status = resp.status;
  for (const auto& [k, v] : resp.headers) out.set_header(k, v);
  set_body(out, std::move(resp.body), resp.content_type);
}

}  // namespace

std::string page_policy(const std::string& html) {
  std::string scripts;
  const std::string lower = ascii_lower(html);
  for (size_t at = lower.find("<script"); at != std::string::npos; at = lower.find("<script", at)) {
    size_t open_end = lower.find('>', at);
    size_t close = open_end == std::string::npos ? open_end : lower.find("</script", open_end);
    if (close == std::string::npos) break;
    std::string body = html.substr(open_end + 1, close - open_end - 1);
    if (!body.empty()) scripts += " 'sha256-" + base64_encode(hex_to_bytes(sha256_hex(body))) + "'";
    at = close;
  }
  return "default-src 'self'; script-src 'self'" + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; object-src 'none'; base-uri 'none'; "
         "form-action 'self'; frame-ancestors 'none'";
}

Response dispatch(const std::vector<Route>& routes, Request req) {
  const Route* route = nullptr;
  bool path_known = false;
  for (const auto& r : routes) {
    std::map<std::string, std::string> params;
    if (!match_path(r.pattern, req.path, params)) continue;
    path_known = true;
    bool same = r.method == req.method || (req.method == "HEAD" && r.method == "GET");
    if (!same) continue;
    route = &r;
    req.params = std::move(params);
    break;
  }
  Response resp;
  if (!route) {
    resp = path_known ? Response::detail(405, "Method Not Allowed") : Response::detail(404, "Not Found");
  } else {
    try {
      if (route->json_body || !route->body.empty()) {
        BodyCheck check = check_body(*route, req.raw_body);
        if (check.error) return Response::detail(422, *check.error);
        req.body = std::move(check.body);
      }
      resp = route->handler(req);
    } catch (const Error& e) {
      resp = Response::detail(e.status(), e.what());
    } catch (const std::exception& e) {
      if (disk_full(e)) {
        resp = Response::detail(base::DiskFullError().status(), base::DISK_FULL_SENTENCE);
      } else {
        log_crash(req, e.what());
        resp = Response::detail(500, "Internal Server Error");
      }
    } catch (...) {
      log_crash(req, "(not a standard exception)");
      resp = Response::detail(500, "Internal Server Error");
    }
  }
  return resp;
}

struct Server::Impl {
  std::vector<Route> routes;
  ServerOptions options;
  detail::HttpServer http;
  GuardContext guard;
  int bound_port = 0;
  int listen_fd = -1;
  std::unique_ptr<sync::Scheduler> scheduler;  // when asked for; runs while serving
  // Requests are answered under this token: stopping ends their transfers
  // (an AI check, a school's page), so the workers can be joined.
  std::stop_source serving;

  void stop_work() {
    if (scheduler) scheduler->stop();
    // The workers are done: no request can start a job any more.
    if (options.context) options.context->jobs.stop();
  }
};

Server::Server(std::vector<Route> routes, ServerOptions options) : impl_(std::make_unique<Impl>()) {
  platform::keep_heap_headroom();
  impl_->routes = std::move(routes);
  impl_->options = std::move(options);
  // Made here, before any thread, and only started by listen().
  if (impl_->options.scheduler && impl_->options.context)
    impl_->scheduler = std::make_unique<sync::Scheduler>(*impl_->options.context);
  auto* impl = impl_.get();
  const int threads = impl->options.threads;
  impl->http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  impl->http.set_payload_max_length(MAX_BODY_BYTES);
  impl->http.set_tcp_nodelay(true);  // small JSON answers must not wait for delayed ACKs
  impl->http.set_keep_alive_timeout(KEEP_ALIVE_SECONDS);
  impl->http.set_keep_alive_max_count(100);
  impl->http.set_read_timeout(READ_TIMEOUT_SECONDS);
  impl->http.set_head_deadline(impl->options.head_deadline);
  // SO_REUSEADDR alone: the library's default adds SO_REUSEPORT, which lets a
  // second process bind our port and take half of the requests.
  impl->http.set_socket_options([impl](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    impl->listen_fd = sock;
  });

  auto serve = [impl](const httplib::Request& hr, httplib::Response& hres) {
    base::StopScope scope(impl->serving.get_token());
    Request req = from_httplib(hr);
    req.server_host = impl->options.host;
    req.server_port = impl->bound_port;
    GuardResult g = check_request(req, impl->guard);
    req.paired = g.paired;
    Response resp = g.allowed ? dispatch(impl->routes, std::move(req))
                    : g.show_launcher_page
                        ? Response::html("<!doctype html><html><head><meta charset=\"utf-8\"><title>Quillmere</title>"
                                         "</head><body><p>" + std::string(LAUNCHER_PAGE_TEXT) + "</p></body></html>",
                                         g.status)
                        : Response::detail(g.status, g.detail);
    if (g.set_cookie) resp.headers.emplace_back("Set-Cookie", *g.set_cookie);
    if (wants_no_cache(hr.path)) {
      resp.headers.emplace_back("Cache-Control", "no-store, must-revalidate");
      resp.headers.emplace_back("Pragma", "no-cache");
    }
    resp.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (resp.content_type.rfind("text/html", 0) == 0)
      resp.headers.emplace_back("Content-Security-Policy", page_policy(resp.body));
    // The tree a large answer was built from is freed by now; its pages go
    // back rather than staying with this worker thread.
    const bool large = resp.body.size() >= LARGE_ANSWER_BYTES;
    to_httplib(std::move(resp), hres);
    if (large) platform::release_free_memory();
  };
  impl->http.set_pre_routing_handler([serve](const httplib::Request& hr, httplib::Response& hres) {
    if (!body_without_length(hr)) return httplib::Server::HandlerResponse::Unhandled;
    serve(hr, hres);
    return httplib::Server::HandlerResponse::Handled;
  });
  const char* any = R"(.*)";
  impl->http.Get(any, serve);
  impl->http.Post(any, serve);
  impl->http.Put(any, serve);
  impl->http.Delete(any, serve);
  impl->http.Patch(any, serve);
  impl->http.Options(any, serve);
  // A request the library itself refuses (too large, malformed) still gets our shape.
  impl->http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty() || res.has_header("Content-Type")) return;  // an answer of ours
    const char* msg = res.status == 413 ? "The request is too large." : "Bad request.";
    set_body(res, Json{{"detail", msg}}.dump(), "application/json");
  });
}

Server::~Server() { stop(); }

int Server::bind() {
  auto& o = impl_->options;
  int port = o.port == 0 ? impl_->http.bind_to_any_port(o.host) : (impl_->http.bind_to_port(o.host, o.port) ? o.port : -1);
  if (port <= 0) throw std::runtime_error("Could not listen on " + o.host + ":" + std::to_string(o.port) + ".");
  // The library listens with a backlog of 5; a burst of connects beyond it
  // would see resets. Listening again only raises the queue.
  if (impl_->listen_fd >= 0) ::listen(impl_->listen_fd, LISTEN_BACKLOG);
  impl_->bound_port = port;
  impl_->guard.port = port;
  bool loopback_only = loopback_host(o.host);
  impl_->guard.reachable_from_network = !loopback_only;
  if (!loopback_only) {
    impl_->guard.own_addresses = machine_addresses();
    if (o.host != "0.0.0.0" && o.host != "::") impl_->guard.own_addresses.insert(o.host);
  }
  impl_->guard.pairing_token =
      pairing_token(o.context ? o.context->data_dir : settings::data_dir());
  return port;
}

void Server::listen() {
  if (impl_->bound_port == 0) bind();
  if (impl_->scheduler) impl_->scheduler->start();
  impl_->http.listen_after_bind();
  impl_->stop_work();
}

void Server::stop() {
  if (impl_) impl_->serving.request_stop();
  if (impl_ && impl_->http.is_running()) impl_->http.stop();
  if (impl_) impl_->stop_work();
}

bool Server::scheduler_running() const { return impl_->scheduler && impl_->scheduler->running(); }

int Server::port() const { return impl_->bound_port; }
bool Server::running() const { return impl_->http.is_running(); }

}  // namespace quillmere::server
