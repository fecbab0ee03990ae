#include "quillmere/server/connection.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace quillmere::server::detail {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits up to `wait` for `events` on `sock`; true when they came.
bool wait_for(int sock, short events, milliseconds wait) {
  const auto until = Clock::now() + wait;
  for (;;) {
    auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
    pollfd p{sock, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

bool ip_and_port(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
  if (addr.ss_family == AF_INET) port = ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  else if (addr.ss_family == AF_INET6) port = ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  else return false;
  std::array<char, NI_MAXHOST> text{};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, text.data(), text.size(), nullptr, 0,
                    NI_NUMERICHOST) != 0)
    return false;
  ip = text.data();
  return true;
}

// One connection's socket, buffered: the library reads a request head a
// byte at a time. While a head is being read, every wait ends at its deadline.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int sock, milliseconds read_wait, milliseconds write_wait)
      : sock_(sock), read_wait_(read_wait), write_wait_(write_wait) {}

  void expect_head(Clock::time_point deadline) {
    head_deadline_ = deadline;
    in_head_ = true;
  }
  void head_done() { in_head_ = false; }
  // The head missed its deadline: the connection gets no answer and is closed.
  bool dropped() const { return dropped_; }

  // Waits for the next request to start: false when the connection stays
  // idle for `idle`, the head deadline passes or the server stops listening.
  bool next_request(const std::atomic<socket_t>& listening, milliseconds idle) {
    if (buffered()) return true;
    const auto until = std::min(Clock::now() + idle, head_deadline_);
    // Short waits, so that a stopping server is not held by idle connections.
    while (listening != INVALID_SOCKET) {
      auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{sock_, POLLIN, 0};
      int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 10)));
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
    return false;
  }

  bool is_readable() const override { return buffered() || (!head_late() && wait_for(sock_, POLLIN, read_wait())); }

  bool is_writable() const override {
    return !dropped_ && wait_for(sock_, POLLOUT, write_wait_) && peer_still_there();
  }

  ssize_t read(char* ptr, size_t size) override {
    if (buffered()) return take(ptr, size);
    // Past the deadline even a byte already waiting is not read.
    if (head_late()) {
      dropped_ = true;
      return -1;
    }
    const milliseconds wait = read_wait();
    if (!wait_for(sock_, POLLIN, wait)) {
      // A wait the deadline cut short: poll() may wake a moment before it.
      dropped_ = in_head_ && (wait < read_wait_ || head_late());
      return -1;
    }
    if (size >= buffer_.size()) return receive(ptr, size);
    ssize_t n = receive(buffer_.data(), buffer_.size());
    if (n <= 0) return n;
    start_ = 0;
    end_ = static_cast<size_t>(n);
    return take(ptr, size);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (dropped_ || !is_writable()) return -1;
    for (;;) {
      ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip_and_port(addr, len, ip, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip_and_port(addr, len, ip, port);
  }

  socket_t socket() const override { return sock_; }

 private:
  bool buffered() const { return start_ < end_; }

  ssize_t take(char* ptr, size_t size) {
    size_t n = std::min(size, end_ - start_);
    std::memcpy(ptr, buffer_.data() + start_, n);
    start_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t receive(char* ptr, size_t size) const {
    for (;;) {
      ssize_t n = ::recv(sock_, ptr, size, 0);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  bool head_late() const { return in_head_ && Clock::now() >= head_deadline_; }

  milliseconds read_wait() const {
    if (!in_head_) return read_wait_;
    auto left = std::chrono::ceil<milliseconds>(head_deadline_ - Clock::now());
    return std::clamp(left, milliseconds(0), read_wait_);
  }

  // A peer that has closed its end gets no answer written (the library's rule).
  bool peer_still_there() const {
    pollfd p{sock_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    char byte;
    return ::recv(sock_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  int sock_;
  milliseconds read_wait_;
  milliseconds write_wait_;
  Clock::time_point head_deadline_ = Clock::time_point::max();
  bool in_head_ = false;
  bool dropped_ = false;
  std::array<char, 4096> buffer_{};
  size_t start_ = 0;
  size_t end_ = 0;
};

milliseconds to_ms(time_t sec, time_t usec) { return milliseconds(sec * 1000 + usec / 1000); }

}  // namespace

// The library's own loop for a connection, with our stream under it: up to
// the keep-alive count of requests, each waited for at most the keep-alive
// time, each head bounded by the deadline.
bool HttpServer::process_and_close_socket(socket_t sock) {
  ConnectionStream stream(sock, to_ms(read_timeout_sec_, read_timeout_usec_),
                          to_ms(write_timeout_sec_, write_timeout_usec_));
  bool served = false;
  for (size_t left = keep_alive_max_count_; left > 0; --left) {
    stream.expect_head(Clock::now() + head_deadline_);
    if (!stream.next_request(svr_sock_, std::chrono::seconds(keep_alive_timeout_sec_))) break;
    bool closed = false;
    served = process_request(stream, left == 1, closed, [&stream](httplib::Request&) { stream.head_done(); });
    if (!served || closed || stream.dropped()) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

}  // namespace quillmere::server::detail
