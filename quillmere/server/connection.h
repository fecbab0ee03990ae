#pragma once
// How the frame serves one connection: cpp-httplib parses and answers each
// request, we read the socket. The library bounds each read of a request
// head, never the whole head, so a client sending a byte every few seconds
// holds a worker for as long as it likes; here the whole head has a deadline.
// Brings in cpp-httplib: included only by the frame's own .cpp files.
#include <httplib.h>

#include <chrono>

namespace quillmere::server::detail {

class HttpServer : public httplib::Server {
 public:
  // Each request head must be whole within `limit` of the connection
  // starting to wait for it (its opening, or the end of the answer before).
  void set_head_deadline(std::chrono::milliseconds limit) { head_deadline_ = limit; }

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::chrono::milliseconds head_deadline_{10000};
};

}  // namespace quillmere::server::detail
