// A sync of the sample classes, and GET /api/week over 5,000 stored
// assignments under a concurrent load, each against the bare cpp-httplib
// server answering /api/health's JSON in the same run.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "bench/ratio_reporter.h"
#include "quillmere/settings/settings.h"
#include "quillmere/store/db.h"
#include "quillmere/server/frame.h"
#include "quillmere/sync/context.h"
#include "quillmere/sync/sync.h"

namespace {

namespace fs = std::filesystem;

// The body the bare server built by Running answers /api/health with, set whole with set_content.
const std::string HEALTH_JSON =
    R"({"ok":true,"app":"Quillmere","version":"1.1.2","root":"/x","built":"","engine":{"preset":"quillmere","model":"quillmere"}})";

// Gives the process its own data folder under the temporary folder, named after the pid, emptied
// before use. set_data_dir runs before the context is built so that both point at the same folder.
struct Home {
  fs::path path;
  Home() {
    path = fs::temp_directory_path() / ("qm-week-bench-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
    quillmere::settings::set_data_dir(path);
    app = std::make_unique<quillmere::sync::AppContext>(path, quillmere::platform::credential_store());
  }
  // The context is released before its folder is deleted, so nothing still holds files in it when
  // remove_all runs.
  ~Home() {
    app.reset();
    fs::remove_all(path);
  }
  std::unique_ptr<quillmere::sync::AppContext> app;
};

// The bench's data folder and its application context, made in main().
Home* home = nullptr;
// Only valid while main's Home is alive; a call before main sets `home` dereferences a null
// pointer.
const quillmere::sync::Context& ctx() { return home->app->get(); }

// Fills the shared database with `n` assignments over the coming week.
void fill(int n) {
  // The wipe makes a second call replace the rows rather than add to them, so the database holds
  // exactly `n` assignments afterwards.
  quillmere::store::DB& db = ctx().db;
  db.wipe();
  std::vector<quillmere::model::Course> courses;
  for (int c = 0; c < 8; ++c) {
    quillmere::model::Course course;
    course.id = "bench:" + std::to_string(c);
    course.source = "bench";
    course.name = "Class " + std::to_string(c);
    courses.push_back(course);
  }
  db.upsert_courses(courses);
  std::vector<quillmere::model::Assignment> work;
  auto now = quillmere::platform::system_clock().now();
  for (int i = 0; i < n; ++i) {
    quillmere::model::Assignment a;
    a.id = "bench:a" + std::to_string(i);
    a.source = "bench";
    // Assignments go round-robin over the eight courses, e.g. i = 13 lands in course 5.
    a.course_id = courses[static_cast<size_t>(i % 8)].id;
    a.course_name = courses[static_cast<size_t>(i % 8)].name;
    a.title = "Assignment " + std::to_string(i);
    a.description_text = std::string(300, 'x');
    // 6 * 24 * 60 = 8,640 minutes, so due times step one minute apart over six days from now and
    // then wrap around: i = 8,641 is due one minute from now, the same as i = 1.
    a.due_at = quillmere::model::format_iso(now + std::chrono::minutes(i % (6 * 24 * 60)));
    work.push_back(a);
  }
  db.upsert_assignments(work);
}

struct Running {
  std::unique_ptr<httplib::Server> bare;
  std::unique_ptr<quillmere::server::Server> ours;
  std::thread thread;
  int port = 0;
  // `real` starts the program's server on ctx() with 8 threads and no scheduler; otherwise it
  // starts a bare httplib server with an 8-thread pool. Each binds an ephemeral loopback port and
  // listens on `thread`. The poll then tries /api/health up to 200 times, 10 ms apart, and gives
  // up quietly after about 2 s.
  explicit Running(bool real) {
    if (real) {
      quillmere::server::ServerOptions options{"127.0.0.1", 0, 8};
      options.context = &ctx();
      options.scheduler = false;
      ours = std::make_unique<quillmere::server::Server>(quillmere::server::routes(ctx()), options);
      port = ours->bind();
      thread = std::thread([this] { ours->listen(); });
    } else {
      bare = std::make_unique<httplib::Server>();
      bare->set_tcp_nodelay(true);
      bare->new_task_queue = [] { return new httplib::ThreadPool(8); };
      bare->Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(HEALTH_JSON, "application/json");
      });
      port = bare->bind_to_any_port("127.0.0.1");
      thread = std::thread([this] { bare->listen_after_bind(); });
    }
    httplib::Client c("127.0.0.1", port);
    for (int i = 0; i < 200 && !c.Get("/api/health"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // stop() is what makes listen() return; without it the join would block for good.
  ~Running() {
    if (ours) ours->stop();
    if (bare) bare->stop();
    thread.join();
  }
};

// Shared by every benchmark thread of one run; only thread 0 creates it and resets it.
std::unique_ptr<Running> running;

// Other threads first read `running` inside the loop, after the library's start barrier, by which
// point thread 0 has built it. Each thread keeps one keep-alive client, with a 60 s read timeout
// so a slow reply under load is not counted as a failure.
void load(benchmark::State& state, bool real, const char* path) {
  if (state.thread_index() == 0) running = std::make_unique<Running>(real);
  std::unique_ptr<httplib::Client> client;
  for (auto _ : state) {
    if (!client) {
      client = std::make_unique<httplib::Client>("127.0.0.1", running->port);
      client->set_keep_alive(true);
      client->set_tcp_nodelay(true);
      client->set_read_timeout(60);
    }
    auto res = client->Get(path);
    if (!res || res->status != 200) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
  // The client closes before thread 0 resets `running`, so no open connection stays on a server
  // that is being stopped.
  client.reset();
  if (state.thread_index() == 0) running.reset();
}

void BM_BareHealth(benchmark::State& s) { load(s, false, "/api/health"); }
void BM_Week5000(benchmark::State& s) { load(s, true, "/api/week"); }
BENCHMARK(BM_BareHealth)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Week5000)->Threads(4)->UseRealTime()->MinTime(2.0);

// Each iteration syncs the demo source into the shared context, passing a null third argument to
// sync_sources.
void BM_SyncSampleClasses(benchmark::State& state) {
  quillmere::base::Json settings = quillmere::settings::DEFAULT_SETTINGS();
  settings["sources"] = quillmere::base::Json::array({quillmere::base::Json{{"type", "demo"}}});
  for (auto _ : state) quillmere::sync::sync_sources(settings, ctx(), nullptr);
  state.SetItemsProcessed(state.iterations());
}
// One round trip to the bare server, for the sync's ratio.
void BM_BareHealthOnce(benchmark::State& state) {
  // The server is started once per run of this benchmark and stopped by Running's destructor when
  // the function returns.
  Running bare(false);
  httplib::Client c("127.0.0.1", bare.port);
  c.set_keep_alive(true);
  for (auto _ : state) benchmark::DoNotOptimize(c.Get("/api/health"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyncSampleClasses)->UseRealTime();
BENCHMARK(BM_BareHealthOnce)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  Home folder;
  home = &folder;
  // The rows are filled before any benchmark runs, so BM_Week5000 reads 5,000 of them. `folder`
  // lives on main's stack, so the data folder is removed only after the report has been printed.
  fill(5000);
  benchmark::Initialize(&argc, argv);
  quillmere::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nTime per request or sync against the bare server:\n");
  reporter.print_ratio("BM_Week5000", "BM_BareHealth");
  reporter.print_ratio("BM_SyncSampleClasses", "BM_BareHealthOnce");
  return 0;
}
