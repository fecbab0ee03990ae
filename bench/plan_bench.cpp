// The study plan for 500 open assignments and 14 study windows over 60 days,
// against the database read of those same assignments alone. Runs with 125
// and 250 assignments and with 15 and 30 days show how the cost grows: it
// must stay within slots x candidates, so doubling either should at most
// double the time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/ratio_reporter.h"
#include "quillmere/plan/planner.h"
#include "quillmere/settings/settings.h"
#include "quillmere/store/db.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;
using base::Json;
using model::Assignment;
using model::format_iso;
using store::DB;

constexpr int HORIZON = 60;

struct Home {
  fs::path path;
  Home() {
    path = fs::temp_directory_path() / ("qm-plan-bench-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
    settings::set_data_dir(path);
    // A fixed moment: Monday 5 October 2026, noon UTC.
    platform::set_now(std::chrono::sys_days{std::chrono::year{2026} / 10 / 5} + std::chrono::hours{12});
  }
  ~Home() { fs::remove_all(path); }
};

// Two windows a day, every day: 14 in all.
Json settings() {
  Json s = settings::DEFAULT_SETTINGS();
  Json windows = Json::array();
  for (const char* day : {"mon", "tue", "wed", "thu", "fri", "sat", "sun"}) {
    windows.push_back(Json{{"days", {day}}, {"start", "07:00"}, {"end", "08:30"}});
    windows.push_back(Json{{"days", {day}}, {"start", "18:00"}, {"end", "21:00"}});
  }
  s["study"]["windows"] = windows;
  return s;
}

// A database of `n` open assignments spread over the horizon.
DB& filled(int n) {
  static std::map<int, std::unique_ptr<DB>> dbs;
  auto& db = dbs[n];
  if (db) return *db;
  db = std::make_unique<DB>(settings::data_dir() / ("plan-" + std::to_string(n) + ".sqlite3"));
  std::vector<Assignment> work;
  const auto now = platform::system_clock().now();
  for (int i = 0; i < n; ++i) {
    Assignment a;
    a.id = "bench:a" + std::to_string(i);
    a.source = "bench";
    a.course_id = "bench:c" + std::to_string(i % 6);
    a.course_name = "Class " + std::to_string(i % 6);
    a.title = "Assignment " + std::to_string(i);
    a.due_at = format_iso(now + std::chrono::minutes(90 + (i * 7 * 24 * 60 + 13) % ((HORIZON - 1) * 24 * 60)));
    a.summary = Json{{"estimated_minutes", 30 + (i % 5) * 30}, {"start_by", "Start early."}};
    work.push_back(a);
  }
  db->upsert_assignments(work);
  return *db;
}

void BM_ReadAssignments500(benchmark::State& state) {
  DB& db = filled(500);
  for (auto _ : state) benchmark::DoNotOptimize(db.assignments_due(HORIZON, 0, false));
}

void build(benchmark::State& state, int n, int days) {
  DB& db = filled(n);
  const Json s = settings();
  for (auto _ : state) benchmark::DoNotOptimize(plan::build_plan(s, db, platform::system_clock().now(), days));
}

}  // namespace

int main(int argc, char** argv) {
  Home home;
  benchmark::RegisterBenchmark("BM_ReadAssignments500", BM_ReadAssignments500)->UseRealTime();
  for (int n : {125, 250, 500})
    benchmark::RegisterBenchmark(("BM_BuildPlan" + std::to_string(n)).c_str(),
                                 [n](benchmark::State& st) { build(st, n, HORIZON); })
        ->UseRealTime();
  for (int days : {15, 30})
    benchmark::RegisterBenchmark(("BM_BuildPlan500Days" + std::to_string(days)).c_str(),
                                 [days](benchmark::State& st) { build(st, 500, days); })
        ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  quillmere::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Real time and, for a machine others share, CPU time.
  auto both = [&reporter](const char* ours, const char* baseline) {
    reporter.print_ratio(ours, baseline);
    std::printf("%-24s / %-24s = %.2f (CPU)\n", ours, baseline, reporter.cpu_ratio(ours, baseline));
  };
  std::printf("\nThe plan against the read of its assignments:\n");
  both("BM_BuildPlan500", "BM_ReadAssignments500");
  std::printf("Growth with the candidates (about 2 at most):\n");
  both("BM_BuildPlan250", "BM_BuildPlan125");
  both("BM_BuildPlan500", "BM_BuildPlan250");
  std::printf("Growth with the horizon, slots and candidates together (about 2 at most):\n");
  both("BM_BuildPlan500Days30", "BM_BuildPlan500Days15");
  both("BM_BuildPlan500", "BM_BuildPlan500Days30");
  return 0;
}
