// Start-up and /api/health throughput of the real server, each against a
// bare cpp-httplib server doing the same in the same run.
//   server_bench [--benchmark_* flags]
// Start-up: time from launching the program with --no-window in an empty data
// folder until /api/health answers, and resident memory once idle, against
// this binary started as a bare server (--bare-server PORT).
// /api/week: p50 and p99 per request for a 60-row week, one client and eight
// at once, beside the bare server's /api/health measured the same way.
// Slow clients: /api/health on a new connection each time while 200 clients
// trickle request heads (and connect again when dropped), beside the same
// requests with no slow client, on the program's own pool and head deadline.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <algorithm>
#include <atomic>

#include "bench/ratio_reporter.h"
#include "quillmere/base/json.h"
#include "quillmere/store/db.h"
#include "tests/support/ports.h"
#include "quillmere/server/frame.h"
#include "quillmere/server/guard.h"
#include "quillmere/settings/settings.h"
#include "quillmere/sync/context.h"

extern char** environ;

namespace {

const std::string HEALTH_JSON =
    R"({"ok":true,"app":"Quillmere","version":"1.1.2","root":"/x","built":"","engine":{"preset":"quillmere","model":"quillmere"}})";

std::string self_path;
std::string program_path;

void serve_bare(httplib::Server& s) {
  s.set_tcp_nodelay(true);
  s.new_task_queue = [] { return new httplib::ThreadPool(8); };
  // Sent uncompressed like ours, whatever the client accepts.
  s.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store, must-revalidate");
    res.set_header("Pragma", "no-cache");
    res.set_content_provider(HEALTH_JSON.size(), "application/json",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(HEALTH_JSON.data() + offset, length);
                             });
  });
}

struct Running {
  std::unique_ptr<httplib::Server> bare;
  std::unique_ptr<quillmere::server::Server> ours;
  std::thread thread;
  int port = 0;
};

// Our server runs over this context.
std::unique_ptr<quillmere::sync::AppContext> app;

// A fresh data folder named `name` under the temporary folder, and `app` over it.
std::filesystem::path open_app(const std::string& name) {
  std::filesystem::path home = std::filesystem::temp_directory_path() / name;
  app.reset();
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  quillmere::settings::set_data_dir(home);
  app = std::make_unique<quillmere::sync::AppContext>(home, quillmere::platform::credential_store());
  return home;
}

std::unique_ptr<Running> start(bool ours) {
  auto r = std::make_unique<Running>();
  if (ours) {
    quillmere::server::ServerOptions options{"127.0.0.1", 0, 8};
    options.context = &app->get();
    options.scheduler = false;
    r->ours = std::make_unique<quillmere::server::Server>(quillmere::server::routes(app->get()), options);
    r->port = r->ours->bind();
    r->thread = std::thread([s = r->ours.get()] { s->listen(); });
  } else {
    r->bare = std::make_unique<httplib::Server>();
    serve_bare(*r->bare);
    r->port = r->bare->bind_to_any_port("127.0.0.1");
    r->thread = std::thread([s = r->bare.get()] { s->listen_after_bind(); });
  }
  httplib::Client c("127.0.0.1", r->port);
  for (int i = 0; i < 200 && !c.Get("/api/health"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return r;
}

void stop(std::unique_ptr<Running>& r) {
  if (r->ours) r->ours->stop();
  if (r->bare) r->bare->stop();
  r->thread.join();
}

std::unique_ptr<Running> shared;

void health_load(benchmark::State& state, bool ours) {
  if (state.thread_index() == 0) shared = start(ours);
  // Every thread waits at the first iteration until thread 0 has the server up.
  httplib::Client* client = nullptr;
  std::unique_ptr<httplib::Client> owned;
  for (auto _ : state) {
    if (!client) {
      owned = std::make_unique<httplib::Client>("127.0.0.1", shared->port);
      owned->set_keep_alive(true);
      owned->set_tcp_nodelay(true);
      client = owned.get();
    }
    auto res = client->Get("/api/health");
    if (!res || res->status != 200) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    owned.reset();
    stop(shared);
    // Gone before the context it works over.
    shared.reset();
  }
}

void BM_HealthBare(benchmark::State& s) { health_load(s, false); }
void BM_HealthQuillmere(benchmark::State& s) { health_load(s, true); }
BENCHMARK(BM_HealthBare)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HealthQuillmere)->Threads(4)->UseRealTime()->MinTime(2.0);

// ---- /api/week latency ----

struct Latency {
  double p50_ms = 0;
  double p99_ms = 0;
  bool failed = false;
};

// `clients` keep-alive clients at once, each sending `per_client` requests after a warm-up.
// `token` is the pairing token our server asks for; the bare server ignores it.
Latency latency(int port, const std::string& path, int clients, int per_client, const std::string& token = "") {
  std::vector<double> ms(static_cast<size_t>(clients * per_client));
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      // What the page's own requests carry: the token and a browser's Accept-Encoding.
      httplib::Headers headers{{"Accept-Encoding", "gzip, deflate, br"}};
      if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
      client.set_default_headers(headers);
      for (int i = -20; i < per_client; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto res = client.Get(path);
        double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (!res || res->status != 200) failed = true;
        if (i >= 0) ms[static_cast<size_t>(c * per_client + i)] = took;
      }
    });
  }
  for (auto& t : threads) t.join();
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100], failed};
}

// A week of 60 assignments in six classes, due over the next six days.
void fill_week() {
  using quillmere::model::Assignment;
  using quillmere::model::Course;
  using quillmere::model::format_iso;
  namespace platform = quillmere::platform;
  std::vector<Course> courses;
  for (int c = 0; c < 6; ++c) {
    Course course;
    course.id = "canvas:c" + std::to_string(c);
    course.source = "canvas";
    course.name = "Class " + std::to_string(c);
    courses.push_back(course);
  }
  std::vector<Assignment> rows;
  for (int i = 0; i < 60; ++i) {
    Assignment a;
    a.id = "canvas:" + std::to_string(i);
    a.source = "canvas";
    a.course_id = "canvas:c" + std::to_string(i % 6);
    a.course_name = "Class " + std::to_string(i % 6);
    a.title = "Lab report " + std::to_string(i) + ": enzyme kinetics";
    a.due_at = format_iso(platform::system_clock().now() + std::chrono::hours(2 + i * 2));
    a.description_html = "<p>" + std::string(400, 'x') + "</p>";
    a.description_text = std::string(300, 'x');
    a.points = 20;
    a.kind = "essay";
    a.links = {"https://example.org/a"};
    rows.push_back(std::move(a));
  }
  app->get().db.upsert_courses(courses);
  app->get().db.upsert_assignments(rows);
}

void week_figures() {
  std::filesystem::path home = open_app("qm-bench-week");
  fill_week();
  auto ours = start(true);
  auto bare = start(false);
  std::printf("\nper request, p50 / p99 in ms (60-row week):\n");
  for (int clients : {1, 8}) {
    const int per_client = 1600 / clients;
    Latency health = latency(bare->port, "/api/health", clients, per_client);
    Latency week = latency(ours->port, "/api/week", clients, per_client, quillmere::server::pairing_token(home));
    std::printf("  %d client(s): /api/week %.3f / %.3f, bare /api/health %.3f / %.3f, p50 ratio %.1f%s\n", clients,
                week.p50_ms, week.p99_ms, health.p50_ms, health.p99_ms, week.p50_ms / health.p50_ms,
                week.failed || health.failed ? " (some requests failed)" : "");
  }
  stop(ours);
  stop(bare);
  app.reset();
  std::filesystem::remove_all(home);
}

// ---- slow clients ----

// A client that sends a request line and then one header byte a second, so
// that no single read of it ever times out; one the server dropped connects again.
class SlowClients {
 public:
  SlowClients(int port, int count) : port_(port), fds_(static_cast<size_t>(count), -1) {
    for (auto& fd : fds_) fd = open_one();
    thread_ = std::thread([this] {
      while (!done_) {
        for (auto& fd : fds_) {
          pollfd p{fd, POLLIN, 0};
          char buf[256];
          bool gone = fd < 0 || (::poll(&p, 1, 0) == 1 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) ||
                      ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0;
          if (gone) {
            if (fd >= 0) ::close(fd);
            fd = open_one();
            ++reconnects_;
          }
        }
        for (int i = 0; i < 10 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~SlowClients() {
    done_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  int reconnects() const { return reconnects_; }

 private:
  int open_one() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port_));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    const std::string line = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    return fd;
  }

  int port_;
  std::vector<int> fds_;
  std::atomic<bool> done_{false};
  std::atomic<int> reconnects_{0};
  std::thread thread_;
};

struct Spread {
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
  int failed = 0;
};

// `count` requests for /api/health, each on a new connection, `gap_ms` apart.
Spread fresh_connections(int port, const std::string& token, int count, int gap_ms) {
  std::vector<double> ms;
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    auto t0 = std::chrono::steady_clock::now();
    auto res = client.Get("/api/health", httplib::Headers{{"Authorization", "Bearer " + token}});
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!res || res->status != 200) ++failed;
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(), failed};
}

void slow_client_figures() {
  std::filesystem::path home = open_app("qm-bench-slow");
  quillmere::server::ServerOptions options;  // the program's own pool and head deadline
  options.port = 0;
  options.context = &app->get();
  options.scheduler = false;
  quillmere::server::Server server(quillmere::server::routes(app->get()), options);
  const int port = server.bind();
  std::thread serving([&] { server.listen(); });
  const std::string token = quillmere::server::pairing_token(home);
  Spread idle = fresh_connections(port, token, 100, 20);
  constexpr int SLOW = 200;
  Spread loaded;
  int reconnects = 0;
  {
    SlowClients slow(port, SLOW);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // every slow client holds a worker
    // 12 s: past the head deadline, so some requests meet the slow clients connecting again.
    loaded = fresh_connections(port, token, 120, 100);
    reconnects = slow.reconnects();
  }
  server.stop();
  serving.join();
  app.reset();
  std::filesystem::remove_all(home);
  std::printf("\n/api/health on a new connection, p50 / p99 / max in ms (%d threads, head deadline %llds):\n",
              options.threads, static_cast<long long>(quillmere::server::HEAD_DEADLINE.count()));
  std::printf("  no slow client: %.3f / %.3f / %.3f%s\n", idle.p50_ms, idle.p99_ms, idle.max_ms,
              idle.failed ? " (some requests failed)" : "");
  std::printf("  %d slow clients (%d dropped and back): %.3f / %.3f / %.3f, %d failed; p99 ratio %.1f; "
              "every request within 200 ms: %s\n",
              SLOW, reconnects, loaded.p50_ms, loaded.p99_ms, loaded.max_ms, loaded.failed,
              loaded.p99_ms / idle.p99_ms, loaded.max_ms <= 200 && loaded.failed == 0 ? "yes" : "no");
}

// ---- start-up ----
struct StartUp {
  double seconds = 0;
  long rss_kb = 0;
};

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

StartUp measure_start(const std::vector<std::string>& args, int port) {
  std::filesystem::path home = std::filesystem::temp_directory_path() / ("qm-bench-" + std::to_string(port));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  ::setenv("QUILLMERE_HOME", home.c_str(), 1);
  ::setenv("QUILLMERE_NO_BROWSER", "1", 1);
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  StartUp out;
  for (int i = 0; i < 5000; ++i) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(0, 100000);
    if (auto r = c.Get("/api/health"); r && r->status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // idle
  out.rss_kb = rss_kb(pid);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(home);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--bare-server") {
    httplib::Server s;
    serve_bare(s);
    s.listen("127.0.0.1", std::atoi(argv[2]));
    return 0;
  }
  self_path = std::filesystem::read_symlink("/proc/self/exe").string();
  program_path = (std::filesystem::path(self_path).parent_path().parent_path() / "quillmere").string();

  benchmark::Initialize(&argc, argv);
  quillmere::bench::RatioReporter reporter;
  // The health benchmark's server needs a context too.
  std::filesystem::path health_home = open_app("qm-bench-health");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  app.reset();
  std::filesystem::remove_all(health_home);
  std::printf("\n/api/health time per request, 4 clients, against the bare server:\n");
  reporter.print_ratio("BM_HealthQuillmere", "BM_HealthBare");
  week_figures();
  slow_client_figures();

  StartUp base{}, mine{};
  const int runs = 3;
  for (int i = 0; i < runs; ++i) {
    int p1 = quillmere::testing::free_port(), p2 = quillmere::testing::free_port();
    StartUp b = measure_start({self_path, "--bare-server", std::to_string(p1)}, p1);
    StartUp m = measure_start({program_path, "--no-window", "--port", std::to_string(p2)}, p2);
    base.seconds += b.seconds / runs;
    base.rss_kb += b.rss_kb / runs;
    mine.seconds += m.seconds / runs;
    mine.rss_kb += m.rss_kb / runs;
  }
  std::printf("start-up until /api/health answers: quillmere %.3fs, bare %.3fs, ratio %.2f\n", mine.seconds,
              base.seconds, mine.seconds / base.seconds);
  std::printf("resident memory once idle: quillmere %ld kB, bare %ld kB, ratio %.2f\n", mine.rss_kb, base.rss_kb,
              static_cast<double>(mine.rss_kb) / static_cast<double>(base.rss_kb));
  return 0;
}
