#pragma once
// A real HTTP server on 127.0.0.1 and a free port, for standing in for the
// sites and services a test reaches through our HTTP client. Register the
// handlers on server(), then start().
#include <httplib.h>

#include <string>
#include <thread>

namespace quillmere::testing {

class LocalHttpServer {
 public:
  LocalHttpServer() = default;
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  httplib::Server& server() { return server_; }
  // Binds a free port and serves on a background thread until destruction.
  void start();
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace quillmere::testing
