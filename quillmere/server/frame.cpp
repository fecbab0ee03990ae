#include "quillmere/server/frame.h"

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <iostream>

#include "quillmere/base/errors.h"
#include "quillmere/platform/crash.h"
#include "quillmere/server/guard.h"
#include "quillmere/base/text.h"

namespace quillmere::server {
using quillmere::base::Error;
using quillmere::base::Json;
using quillmere::base::ascii_lower;
namespace {

constexpr size_t MAX_BODY_BYTES = 64u * 1024u * 1024u;

bool wants_no_cache(const std::string& path) { return path == "/" || path.rfind("/api", 0) == 0; }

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

void to_httplib(const Response& resp, httplib::Response& out) {
  out.status = resp.status;
  for (const auto& [k, v] : resp.headers) out.set_header(k, v);
  out.set_content(resp.body, resp.content_type.c_str());
}

}  // namespace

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
      log_crash(req, e.what());
      resp = Response::detail(500, "Internal Server Error");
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
  httplib::Server http;
  GuardContext guard;
  int bound_port = 0;
};

Server::Server(std::vector<Route> routes, ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->routes = std::move(routes);
  impl_->options = std::move(options);
  auto* impl = impl_.get();
  const int threads = impl->options.threads;
  impl->http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  impl->http.set_payload_max_length(MAX_BODY_BYTES);
  impl->http.set_tcp_nodelay(true);  // small JSON answers must not wait for delayed ACKs

  auto serve = [impl](const httplib::Request& hr, httplib::Response& hres) {
    Request req = from_httplib(hr);
    GuardResult g = check_request(req, impl->guard);
    Response resp = g.allowed ? dispatch(impl->routes, std::move(req)) : Response::detail(g.status, g.detail);
    if (g.set_cookie) resp.headers.emplace_back("Set-Cookie", *g.set_cookie);
    if (wants_no_cache(hr.path)) {
      resp.headers.emplace_back("Cache-Control", "no-store, must-revalidate");
      resp.headers.emplace_back("Pragma", "no-cache");
    }
    to_httplib(resp, hres);
  };
  const char* any = R"(.*)";
  impl->http.Get(any, serve);
  impl->http.Post(any, serve);
  impl->http.Put(any, serve);
  impl->http.Delete(any, serve);
  impl->http.Patch(any, serve);
  impl->http.Options(any, serve);
  // A request the library itself refuses (too large, malformed) still gets our shape.
  impl->http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    const char* msg = res.status == 413 ? "The request is too large." : "Bad request.";
    res.set_content(Json{{"detail", msg}}.dump(), "application/json");
  });
}

Server::~Server() { stop(); }

int Server::bind() {
  auto& o = impl_->options;
  int port = o.port == 0 ? impl_->http.bind_to_any_port(o.host) : (impl_->http.bind_to_port(o.host, o.port) ? o.port : -1);
  if (port <= 0) throw std::runtime_error("Could not listen on " + o.host + ":" + std::to_string(o.port) + ".");
  impl_->bound_port = port;
  impl_->guard.port = port;
  bool loopback_only = o.host == "127.0.0.1" || o.host == "localhost" || o.host == "::1";
  impl_->guard.reachable_from_network = !loopback_only;
  if (!loopback_only) {
    impl_->guard.own_addresses = machine_addresses();
    if (o.host != "0.0.0.0" && o.host != "::") impl_->guard.own_addresses.insert(o.host);
  }
  impl_->guard.pairing_token = pairing_token();
  return port;
}

void Server::listen() {
  if (impl_->bound_port == 0) bind();
  impl_->http.listen_after_bind();
}

void Server::stop() {
  if (impl_ && impl_->http.is_running()) impl_->http.stop();
}

int Server::port() const { return impl_->bound_port; }
bool Server::running() const { return impl_->http.is_running(); }

}  // namespace quillmere::server
