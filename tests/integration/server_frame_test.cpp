// The frame on a real socket: what slow, idle or many clients and a second
// process on the same port can do to it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "quillmere/base/text.h"
#include "quillmere/sync/jobs.h"
#include "quillmere/server/frame.h"
#include "quillmere/server/guard.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using quillmere::sync::Job;
namespace {

using Clock = std::chrono::steady_clock;

// A TCP connection to 127.0.0.1:port, non-blocking; -1 when the socket
// could not be made.
int connect_to(int port) {
  // The socket is non-blocking, so connect returns at once; EINPROGRESS just means the handshake
  // is still under way.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True once the connection is established (within `ms`).
bool connected(int fd, int ms) {
  // Waits until the socket is writable, then reads SO_ERROR, which holds the outcome of the
  // connect. It returns false on timeout or on a failed connect.
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, ms) != 1) return false;
  int err = 0;
  socklen_t len = sizeof err;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

// Because the socket is non-blocking, each chunk waits up to 5 s for room. MSG_NOSIGNAL makes a
// closed peer give an error instead of SIGPIPE. The result is false on timeout, error or a
// zero-byte send.
bool send_all(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 5000) != 1) return false;
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// What the peer sends within `ms`: until it closes, or with `first_line`
// until the first line is in.
std::string receive(int fd, int ms, bool first_line = false) {
  std::string got;
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  // Stops at the deadline, at the peer's close (recv returns 0), on error, or, in first_line mode,
  // once a CRLF has arrived.
  while (!(first_line && got.find("\r\n") != std::string::npos) && Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    // Clamps the wait to at least 1 ms; a negative poll timeout would wait forever once the
    // deadline has passed.
    if (::poll(&p, 1, std::max(left, 1)) != 1) break;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// The answer's status line (or "" when none came within `ms`).
std::string status_line(int fd, int ms) {
  std::string got = receive(fd, ms, true);
  auto end = got.find("\r\n");
  return end == std::string::npos ? "" : got.substr(0, end);
}

// Connection: close makes the server close after answering, which lets receive() end on the close.
// Any extra headers must end with CRLF; the final CRLF ends the head.
std::string request_text(const std::string& method, const std::string& path, int port, const std::string& token,
                         const std::string& extra = "") {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n" + extra + "\r\n";
}

class ServerFrameTest : public testing::DataFolderTest {};

TEST_F(ServerFrameTest, SlowClientsLeaveRoomForANormalRequest) {
  testing::RunningServer server;
  constexpr int SLOW = 50;
  std::vector<int> slow;
  for (int i = 0; i < SLOW; ++i) {
    int fd = connect_to(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(connected(fd, 5000)) << "slow client " << i;
    // Only the request line is sent, so the head stays unfinished and each slow client ties up a
    // connection.
    ASSERT_TRUE(send_all(fd, "GET /api/health HTTP/1.1\r\n"));
    slow.push_back(fd);
  }
  // Each slow client sends one more header byte every 200 ms, so no read
  // of it ever times out.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      // MSG_DONTWAIT keeps the trickle thread from blocking on a client whose send buffer is full.
      for (int fd : slow) ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every slow client has been taken up
  auto started = Clock::now();
  int fd = connect_to(server.port());
  ASSERT_TRUE(connected(fd, 5000));
  ASSERT_TRUE(send_all(fd, request_text("GET", "/api/health", server.port(), server.token())));
  std::string answer = status_line(fd, 4000);  // the library's own per-read timeout is 5 s
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  ::close(fd);
  done = true;
  trickle.join();
  for (int s : slow) ::close(s);
  EXPECT_EQ(answer, "HTTP/1.1 200 OK");
  // The timing is printed as a figure, not asserted.
  std::printf("[figure] normal request with %d slow clients connected: %lld ms\n", SLOW, static_cast<long long>(ms));
}

// One piece of what a client sends, `after` the piece before.
struct Piece {
  // How long to read from the connection before sending this piece's text.
  int after_ms;
  std::string text;
};

struct Played {
  std::string received;
  bool closed_early = false;  // the server closed before every piece was sent
};

// Sends `pieces` on a new connection, reading what comes back meanwhile, then
// whatever follows within `tail_ms`.
Played play(int port, const std::vector<Piece>& pieces, int tail_ms) {
  // If the connection cannot be made, the result comes back empty with closed_early false.
  Played out;
  int fd = connect_to(port);
  if (!connected(fd, 5000)) return out;
  // Reads until `ms` have passed or the peer closes; a recv of 0 or an error marks the connection
  // as closed.
  auto read_for = [&](int ms) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!out.closed_early) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
      if (left <= 0) return;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, left) != 1) return;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) out.closed_early = true;
      else out.received.append(buf, static_cast<size_t>(n));
    }
  };
  for (size_t i = 0; i < pieces.size() && !out.closed_early; ++i) {
    read_for(pieces[i].after_ms);
    if (!out.closed_early && !send_all(fd, pieces[i].text)) out.closed_early = true;
  }
  // Only a close before every piece was sent counts as early. A close during the tail after a
  // Connection: close request is normal, so the flag is cleared.
  bool all_sent = !out.closed_early;
  read_for(tail_ms);
  if (all_sent) out.closed_early = false;
  ::close(fd);
  return out;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Counting overlapping matches is possible because the next search starts one character past the
  // previous match.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(ServerFrameTest, ARequestHeadMustBeWholeWithinTheDeadline) {
  server::ServerOptions options{"127.0.0.1", 0};
  options.head_deadline = std::chrono::milliseconds(2000);
  server::Server srv(server::routes(context()), options);
  // Binding to port 0 lets the system pick a free port, and bind returns it.
  int port = srv.bind();
  std::string token = server::pairing_token(home());
  // listen() blocks, so it runs on its own thread until stop() and the join at the end.
  std::thread serving([&] { srv.listen(); });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " + token + "\r\n";
  const std::string start = "GET /api/health HTTP/1.1\r\n" + host;
  // A header trickled a byte every 50 ms for 8 s: no single read ever waits long.
  std::vector<Piece> trickled{{0, start + "X-Slow: "}};
  // 160 pieces at 50 ms each take 8 s, far past the 2 s deadline.
  for (int i = 0; i < 160; ++i) trickled.push_back({50, "x"});
  const char* ok = "HTTP/1.1 200 OK";
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    const char* status;
    size_t answers;
    bool closed_early;
  } cases[] = {
      {"a head trickled past the deadline is dropped unanswered", trickled, ok, 0, true},
      {"a head sent in pieces within the deadline is answered",
       {{0, "GET /api/health HT"}, {300, "TP/1.1\r\n" + host}, {300, "Connection: close\r\n\r\n"}}, ok, 1, false},
      // Together the two heads and the pause between them take longer than
      // the deadline; each alone does not.
      {"each request on a kept-alive connection has its own deadline",
       {{0, start}, {500, "Accept: */*\r\n"}, {500, "\r\n"}, {1400, start + "Connection: close\r\n\r\n"}}, ok, 2,
       false},
      // Only the head has the deadline; a body has the per-read wait.
      {"a body may take longer than the head deadline",
       {{0, "POST /api/health HTTP/1.1\r\n" + host + "Content-Length: 4\r\nConnection: close\r\n\r\n"},
        {800, "a"}, {800, "b"}, {800, "c"}, {800, "d"}},
       "HTTP/1.1 405 Method Not Allowed", 1, false},
  };
  for (const auto& c : cases) {
    // Each case waits 3 s after its last piece for what is still to come.
    Played got = play(port, c.pieces, 3000);
    EXPECT_EQ(count_of(got.received, c.status), c.answers) << c.name << "\n" << got.received;
    // Counting every status line proves no other answer, such as a timeout error, was sent.
    EXPECT_EQ(count_of(got.received, "HTTP/1.1 "), c.answers) << c.name << ": nothing else is answered";
    EXPECT_EQ(got.closed_early, c.closed_early) << c.name;
  }
  srv.stop();
  serving.join();
}

TEST_F(ServerFrameTest, BurstOfConnectsAllSucceed) {
  // The connects come before the server accepts any: only the listen queue
  // holds them.
  server::Server srv(server::routes(context()), server::ServerOptions{"127.0.0.1", 0});
  int port = srv.bind();
  std::string token = server::pairing_token(home());
  constexpr int BURST = 50;
  std::vector<int> fds;
  // None of these can have been accepted yet; whether they establish depends on the listen queue
  // alone.
  for (int i = 0; i < BURST; ++i) fds.push_back(connect_to(port));
  int established = 0;
  // A client counts only if its socket was made and its connect completed.
  for (int fd : fds) established += fd >= 0 && connected(fd, 2000);
  EXPECT_EQ(established, BURST);
  std::thread serving([&] { srv.listen(); });
  int answered = 0;
  // Requests go out one at a time, and each answer gets up to 10 s.
  for (int fd : fds) {
    if (fd < 0) continue;
    if (send_all(fd, request_text("GET", "/api/health", port, token)) && status_line(fd, 10000) == "HTTP/1.1 200 OK")
      ++answered;
    ::close(fd);
  }
  srv.stop();
  serving.join();
  EXPECT_EQ(answered, established);
  std::printf("[figure] burst of %d connects: %d established, %d answered\n", BURST, established, answered);
}

TEST_F(ServerFrameTest, BodyMethodsWithoutLengthHaveAnEmptyBody) {
  std::vector<server::Route> routes{
      {"POST", "/api/echo", [](const server::Request& r) { return server::Response::json(Json{{"bytes", r.raw_body.size()}}); }},
      {"PUT", "/api/echo", [](const server::Request& r) { return server::Response::json(Json{{"bytes", r.raw_body.size()}}); }},
      {"DELETE", "/api/echo", [](const server::Request& r) { return server::Response::json(Json{{"bytes", r.raw_body.size()}}); }},
      {"POST", "/api/checked", [](const server::Request& r) { return server::Response::json(r.body); },
       {server::optional("n", server::FieldType::Integer, 3)}},
  };
  server::Server srv(routes, server::ServerOptions{"127.0.0.1", 0});
  int port = srv.bind();
  std::string token = server::pairing_token(home());
  std::thread serving([&] { srv.listen(); });
  struct Case {
    const char* method;
    const char* path;
  } cases[] = {{"POST", "/api/echo"}, {"PUT", "/api/echo"}, {"DELETE", "/api/echo"}, {"POST", "/api/checked"}};
  for (const auto& c : cases) {
    int fd = connect_to(port);
    ASSERT_TRUE(connected(fd, 5000)) << c.method;
    ASSERT_TRUE(send_all(fd, request_text(c.method, c.path, port, token)));
    // The library alone waits for the peer, then answers "Bad request.".
    EXPECT_EQ(status_line(fd, 30000), "HTTP/1.1 200 OK") << c.method << " " << c.path;
    ::close(fd);
  }
  srv.stop();
  serving.join();
}

TEST_F(ServerFrameTest, ASecondProcessCannotBindOurPort) {
  server::Server first(server::routes(context()), server::ServerOptions{"127.0.0.1", 0});
  int port = first.bind();
  // The second server asks for the exact port the first one holds; its bind must throw.
  server::Server second(server::routes(context()), server::ServerOptions{"127.0.0.1", port});
  EXPECT_THROW(second.bind(), std::runtime_error);
}

TEST_F(ServerFrameTest, StoppingWithAJobRunningNeitherHangsNorLeavesItRunning) {
  ::testing::internal::CaptureStderr();
  auto owned = std::make_unique<int>(7);  // what the job reads: freed right after the stop
  std::atomic<bool> stepping{false};
  std::mutex mu;
  std::shared_ptr<Job> started;
  std::vector<server::Route> routes{
      {"POST", "/api/work", [&](const server::Request&) {
         // The job runs up to 10000 steps of 1 ms or more each, so it is still running when the
         // server stops. It reads the int through a raw pointer.
         auto job = context().jobs.run("work", [value = owned.get(), &stepping](Job& j) -> Json {
           for (int i = 0; i < 10000; ++i) {
             j.step("step " + std::to_string(*value));
             stepping = true;
             std::this_thread::sleep_for(std::chrono::milliseconds(1));
           }
           return nullptr;
         });
         // The handler runs on the server's thread, and the test reads `started` from the main
         // thread.
         std::lock_guard lock(mu);
         started = job;
         return server::Response::json(job->to_dict());
       }}};
  server::ServerOptions options{"127.0.0.1", 0};
  options.context = &context();  // the server stops the context's jobs
  auto srv = std::make_unique<server::Server>(routes, options);
  int port = srv->bind();
  std::string token = server::pairing_token(home());
  std::thread serving([&] { srv->listen(); });
  int fd = connect_to(port);
  ASSERT_TRUE(connected(fd, 5000));
  // Content-Length: 0 means the server has no body to wait for.
  ASSERT_TRUE(send_all(fd, request_text("POST", "/api/work", port, token, "Content-Length: 0\r\n")));
  ASSERT_EQ(status_line(fd, 30000), "HTTP/1.1 200 OK");
  ::close(fd);
  // Waits up to 10 s for the job's first step.
  for (int i = 0; i < 1000 && !stepping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(stepping);
  // Order matters: stop and join the server, destroy it, then free the int the job reads.
  srv->stop();
  serving.join();
  srv.reset();
  owned.reset();  // a job still running now reads freed memory (AddressSanitizer)
  // Each step sets `stepping`, and a step takes about 1 ms, so a job still running within 20 ms
  // would set it again.
  stepping = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(stepping) << "the job still steps after the server stopped";
  std::lock_guard lock(mu);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status(), "error");
  EXPECT_EQ(started->to_dict()["error"], "Quillmere is stopping.");
  ::testing::internal::GetCapturedStderr();
}

TEST_F(ServerFrameTest, AnswersGoOutUncompressedToClientsThatAcceptCompression) {
  // Browsers ask for brotli; compressing on this machine only costs time.
  testing::RunningServer server;
  // Every request offers gzip, deflate and brotli.
  const std::string accepts = "Accept-Encoding: gzip, deflate, br\r\n";
  struct Case {
    const char* method;
    const char* path;
    bool token;
    const char* status;
    const char* body_start;  // "" for HEAD
  } cases[] = {
      {"GET", "/api/health", true, "HTTP/1.1 200 OK", "{\"ok\":true"},
      {"GET", "/api/week", true, "HTTP/1.1 200 OK", "{\"days\":"},
      {"GET", "/api/no-such-thing", true, "HTTP/1.1 404 Not Found", "{\"detail\":\"Not Found\"}"},
      {"GET", "/", false, "HTTP/1.1 403 Forbidden", "<!doctype html>"},
      {"HEAD", "/api/health", true, "HTTP/1.1 200 OK", ""},
  };
  // Set by the GET /api/health case; the HEAD case comes later in the array so it can compare
  // against it.
  size_t health_length = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    int fd = connect_to(server.port());
    ASSERT_TRUE(connected(fd, 5000));
    // The "/" case sends an empty token and expects 403 with an HTML page.
    ASSERT_TRUE(send_all(fd, request_text(c.method, c.path, server.port(), c.token ? server.token() : "", accepts)));
    std::string answer = receive(fd, 10000);
    ::close(fd);
    auto split = answer.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos) << answer;
    // The head is lowercased so header names match whatever case the server uses.
    std::string head = base::ascii_lower(answer.substr(0, split));
    std::string body = answer.substr(split + 4);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status);
    EXPECT_EQ(head.find("content-encoding"), std::string::npos) << head;
    auto at = head.find("content-length: ");
    ASSERT_NE(at, std::string::npos) << head;
    // 16 is the length of "content-length: ".
    size_t length = std::stoul(head.substr(at + 16));
    if (std::string(c.method) == "HEAD") {
      EXPECT_EQ(body, "");
      EXPECT_EQ(length, health_length) << "HEAD names the length GET sends";
    } else {
      EXPECT_EQ(body.size(), length);
      // An rfind at position 0 returning 0 means the body starts with body_start.
      EXPECT_EQ(body.rfind(c.body_start, 0), 0u) << body.substr(0, 80);
      if (std::string(c.path) == "/api/health") health_length = length;
    }
  }
}

}  // namespace
}  // namespace quillmere
