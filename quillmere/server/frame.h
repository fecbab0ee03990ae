#pragma once
// The HTTP frame: routing, body checks, the guards, the error mapper and the
// no-cache headers around one route table, served on a worker pool.
#include <memory>
#include <string>
#include <vector>

#include "quillmere/server/http.h"

namespace quillmere::server {

// Routes `req`, checks its body, runs the handler and maps every error to its
// answer. No guards and no socket: tests call this directly.
Response dispatch(const std::vector<Route>& routes, Request req);

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8765;  // 0 picks a free port
  int threads = 8;
};

class Server {
 public:
  Server(std::vector<Route> routes, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the socket; returns the port. Throws std::runtime_error when the
  // address cannot be bound.
  int bind();
  // Serves until stop(). Runs the start-up hook first.
  void listen();
  void stop();
  int port() const;
  bool running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The program's route table.
const std::vector<Route>& routes();

}  // namespace quillmere::server
