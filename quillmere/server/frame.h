#pragma once
// The HTTP frame: routing, body checks, the guards, the error mapper and the
// no-cache headers around one route table, served on a worker pool.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "quillmere/server/http.h"
#include "quillmere/sync/context.h"

namespace quillmere::server {

// A connection that has not sent a whole request head this long after it
// started waiting for one is dropped, however it trickles.
inline constexpr std::chrono::seconds HEAD_DEADLINE{10};

// Routes `req`, checks its body, runs the handler and maps every error to its
// answer. No guards and no socket: tests call this directly.
Response dispatch(const std::vector<Route>& routes, Request req);

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8765;  // 0 picks a free port
  // Each open connection holds a worker while it is read, at most the head
  // deadline for a slow one: 200 slow clients still leave workers for the
  // page's own connections.
  int threads = 256;
  // What the routes were made over: the pairing token lives in its data
  // folder, and stopping the server stops its jobs. Without one (tests of
  // the frame alone) the token lives in the process's data folder.
  const sync::Context* context = nullptr;
  // Start the background scheduler over the context when serving begins
  // (and stop it with the server).
  bool scheduler = true;
  std::chrono::milliseconds head_deadline = HEAD_DEADLINE;
};

// A connection idle between requests is closed after this long.
inline constexpr int KEEP_ALIVE_SECONDS = 2;
// The wait for each next piece of a request; the head of a request also
// has HEAD_DEADLINE as a whole.
inline constexpr int READ_TIMEOUT_SECONDS = 5;
inline constexpr int LISTEN_BACKLOG = 128;

// The Content-Security-Policy of an HTML answer: no framing, no script but
// the page's own inline ones (by hash), nothing loaded from elsewhere.
std::string page_policy(const std::string& html);

class Server {
 public:
  Server(std::vector<Route> routes, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the socket; returns the port. Throws std::runtime_error when the
  // address cannot be bound, also when another process listens on it.
  int bind();
  // Serves until stop(). Runs the start-up hook first: the scheduler starts.
  void listen();
  // Stops serving and the scheduler, then stops the context's jobs and waits for them.
  void stop();
  bool scheduler_running() const;
  int port() const;
  bool running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The program's route table, every handler bound to `ctx`, which must
// outlive the routes.
std::vector<Route> routes(const sync::Context& ctx);

}  // namespace quillmere::server
