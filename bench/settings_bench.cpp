// /api/health and /api/week before and after saving a big calendar export.
// Every request reads the settings, so the export must not make them heavy:
// the goal is that both answer within 2x of their time before the import.
//   settings_bench [--benchmark_* flags]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/ratio_reporter.h"
#include "quillmere/base/crypto.h"
#include "quillmere/settings/settings.h"
#include "quillmere/server/frame.h"
#include "quillmere/sync/context.h"
#include "tests/support/documents.h"

namespace {

using quillmere::base::Json;
namespace server = quillmere::server;

// The application context and the route table over the bench's folder.
std::unique_ptr<quillmere::sync::AppContext> app;
std::vector<server::Route> table;

server::Response call(const std::string& method, const std::string& path, const std::string& body = "") {
  server::Request req;
  req.method = method;
  req.path = path;
  req.raw_body = body;
  req.remote_addr = "127.0.0.1";
  return server::dispatch(table, req);
}

// An export of about 2.4 MB: calendars of events with text that deflate
// cannot shrink much, like the descriptions of a real school year.
std::string big_export() {
  std::uint64_t seed = 42;
  auto noise = [&](size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      out += "abcdefghijklmnopqrstuvwxyz0123456789 "[(seed >> 33) % 37];
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> members;
  for (int c = 0; c < 6; ++c) {
    std::string text = "BEGIN:VCALENDAR\r\nX-WR-CALNAME:Class " + std::to_string(c) + "\r\n";
    for (int e = 0; e < 600; ++e)
      text += "BEGIN:VEVENT\r\nUID:c" + std::to_string(c) + "e" + std::to_string(e) +
              "\r\nSUMMARY:Homework " + std::to_string(e) + "\r\nDTSTART:20260915T120000Z\r\nDESCRIPTION:" +
              noise(1000) + "\r\nEND:VEVENT\r\n";
    members.push_back({"export/class" + std::to_string(c) + ".ics", text + "END:VCALENDAR\r\n"});
  }
  return quillmere::testing::make_zip(members);
}

bool imported = false;
std::uintmax_t zip_bytes = 0;

void import_once(benchmark::State& state) {
  if (imported) return;
  std::string zip = big_export();
  zip_bytes = zip.size();
  auto r = call("POST", "/api/sources/calendar-import",
                Json{{"data", quillmere::base::base64_encode(zip)}, {"save", true}}.dump());
  if (r.status != 200) state.SkipWithError(("import failed: " + r.body).c_str());
  imported = true;
}

void request(benchmark::State& state, const char* path, bool after_import) {
  if (after_import) import_once(state);
  for (auto _ : state) {
    auto r = call("GET", path);
    if (r.status != 200) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(r.body);
  }
}

// Registered in this order: the "before" runs see an empty data folder.
void BM_HealthBefore(benchmark::State& s) { request(s, "/api/health", false); }
void BM_WeekBefore(benchmark::State& s) { request(s, "/api/week", false); }
void BM_HealthAfter(benchmark::State& s) { request(s, "/api/health", true); }
void BM_WeekAfter(benchmark::State& s) { request(s, "/api/week", true); }
BENCHMARK(BM_HealthBefore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WeekBefore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HealthAfter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WeekAfter)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  auto home = std::filesystem::temp_directory_path() / ("qm-settings-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  quillmere::settings::set_data_dir(home);
  app = std::make_unique<quillmere::sync::AppContext>(home, quillmere::platform::credential_store());
  table = server::routes(app->get());
  // The "before" student already has settings of their own: a feed and a nickname.
  app->get().settings.update([](Json& s) {
    s["sources"].push_back(Json{{"type", "ics"}, {"name", "Biology"}, {"url", "https://feeds.example/bio.ics"}});
    s["course_names"]["ics:bio"] = "Bio";
  });

  benchmark::Initialize(&argc, argv);
  quillmere::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::error_code ec;
  std::uintmax_t settings_bytes = std::filesystem::file_size(home / quillmere::settings::SETTINGS_FILE, ec);
  std::printf("\nafter saving a %.1f MB calendar export (settings.json %ju bytes), against before (goal: under 2):\n",
              static_cast<double>(zip_bytes) / 1e6, ec ? std::uintmax_t{0} : settings_bytes);
  reporter.print_ratio("BM_HealthAfter", "BM_HealthBefore");
  reporter.print_ratio("BM_WeekAfter", "BM_WeekBefore");
  std::filesystem::remove_all(home);
  return 0;
}
