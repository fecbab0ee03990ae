// Processing a week of 30 assignments against a school whose every file
// arrives after a fixed delay and an AI engine whose every answer does,
// against the critical path those delays allow: four summaries at once,
// each after its files fetched side by side, then three notes at once
// (each a notes and a drills call side by side).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "bench/ratio_reporter.h"
#include "quillmere/settings/settings.h"
#include "quillmere/sources/adapter.h"
#include "quillmere/store/db.h"
#include "quillmere/sync/context.h"
#include "quillmere/sync/process.h"

namespace {

namespace fs = std::filesystem;
using quillmere::base::Json;
using namespace std::chrono_literals;

constexpr int ASSIGNMENTS = 30;
constexpr int FILES_EACH = 2;
constexpr auto FILE_DELAY = 40ms;
constexpr auto CHAT_DELAY = 80ms;
constexpr int SUMMARY_THREADS = 4;
constexpr int NOTES = 3;

// Rounds of four summaries, each waiting for its files and then one chat,
// then one round of notes.
std::chrono::milliseconds critical_path() {
  const int rounds = (ASSIGNMENTS + SUMMARY_THREADS - 1) / SUMMARY_THREADS;
  return rounds * (FILE_DELAY + CHAT_DELAY) + (NOTES > 0 ? CHAT_DELAY : 0ms);
}

struct Home {
  fs::path path;
  Home() {
    path = fs::temp_directory_path() / ("qm-process-bench-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
    quillmere::settings::set_data_dir(path);
  }
  ~Home() { fs::remove_all(path); }
};

const quillmere::sources::AdapterInfo& school_info() {
  static const quillmere::sources::AdapterInfo i{"bench", "Bench school", {}, "", true};
  return i;
}

// Thirty assignments with two files each; the files' ids carry the entry's
// `round`, so every run fetches them afresh instead of reading the cache.
class SlowSchool final : public quillmere::sources::Adapter {
 public:
  explicit SlowSchool(const Json& cfg) : Adapter(school_info(), cfg) {}
  std::pair<bool, std::string> test() override { return {true, ""}; }
  std::vector<quillmere::model::Course> courses() override {
    quillmere::model::Course c;
    c.id = "bench:1";
    c.source = "bench";
    c.name = "Biology";
    return {c};
  }
  std::vector<quillmere::model::Assignment> assignments(quillmere::platform::TimePoint,
                                                        quillmere::platform::TimePoint) override {
    const std::string round = std::to_string(cfg().value("round", 0));
    std::vector<quillmere::model::Assignment> out;
    for (int i = 0; i < ASSIGNMENTS; ++i) {
      quillmere::model::Assignment a;
      a.id = "bench:a" + std::to_string(i);
      a.source = "bench";
      a.course_id = "bench:1";
      a.course_name = "Biology";
      a.title = "Assignment " + std::to_string(i);
      a.due_at = quillmere::model::format_iso(quillmere::platform::system_clock().now() + std::chrono::hours(2 + i * 4));
      for (int f = 0; f < FILES_EACH; ++f) {
        quillmere::model::Attachment att;
        att.name = "file" + std::to_string(f) + ".txt";
        att.native_id = round + "-" + std::to_string(i) + "-" + std::to_string(f);
        att.url = "https://school.example/" + att.native_id;
        att.content_type = "text/plain";
        a.attachments.push_back(att);
      }
      out.push_back(a);
    }
    return out;
  }
  quillmere::sources::FetchedFile fetch_attachment(const quillmere::model::Attachment& att) override {
    std::this_thread::sleep_for(FILE_DELAY);
    return {"Reading for " + att.name + ": cells, enzymes and membranes.", "text/plain"};
  }
};

// An OpenAI-compatible engine answering by the schema key in the prompt.
struct SlowEngine {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  SlowEngine() {
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    server.Post("/v1/chat/completions", [](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(CHAT_DELAY);
      std::string content = R"({"tldr": "Short.", "kind": "reading", "estimated_minutes": 30})";
      if (req.body.find("flashcards") != std::string::npos)
        content = R"({"flashcards": [{"q": "Q", "a": "A"}]})";
      else if (req.body.find("key_terms") != std::string::npos)
        content = R"({"notes": "# Notes"})";
      Json body{{"choices", Json::array({Json{{"index", 0},
                                               {"message", {{"role", "assistant"}, {"content", content}}},
                                               {"finish_reason", "stop"}}})},
                {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}};
      res.set_content(body.dump(), "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    for (int i = 0; i < 200 && !server.is_running(); ++i) std::this_thread::sleep_for(10ms);
  }
  ~SlowEngine() {
    server.stop();
    thread.join();
  }
};

double ratio_seen = 0;

void BM_ProcessWeek30(benchmark::State& state) {
  SlowEngine engine;
  quillmere::sources::detail::_add_extra_type(
      {school_info(), [](const Json& cfg) { return std::make_unique<SlowSchool>(cfg); }});
  quillmere::sync::AppContext app(quillmere::settings::data_dir(), quillmere::platform::credential_store());
  Json settings = quillmere::settings::DEFAULT_SETTINGS();
  settings["llm"] = {{"preset", "custom"},
                     {"base_url", "http://127.0.0.1:" + std::to_string(engine.port) + "/v1"},
                     {"api_key", "k"},
                     {"model", "m"}};
  // A closed port: the prompt overrides fail at once and are not asked for again within the hour.
  settings["cloud"] = {{"url", "http://127.0.0.1:9"}};
  int round = 0;
  std::chrono::steady_clock::duration spent{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    settings["sources"] = Json::array({Json{{"type", "bench"}, {"round", ++round}}});
    // Forced, so every assignment is read and summarised and three get notes on every run.
    Json report = quillmere::sync::process_week(app.get(), settings, nullptr, true);
    spent += std::chrono::steady_clock::now() - start;
    if (report["summarized"] != ASSIGNMENTS || report["noted"] != NOTES) {
      std::fprintf(stderr, "%s\n", report.dump().c_str());
      state.SkipWithError("the run fell short");
    }
  }
  const double per_run =
      std::chrono::duration<double, std::milli>(spent).count() / static_cast<double>(state.iterations());
  const double critical = std::chrono::duration<double, std::milli>(critical_path()).count();
  state.counters["critical_ms"] = critical;
  state.counters["ratio"] = per_run / critical;
  ratio_seen = per_run / critical;
  quillmere::sources::detail::_remove_extra_type("bench");
}
BENCHMARK(BM_ProcessWeek30)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  Home home;
  benchmark::Initialize(&argc, argv);
  quillmere::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nProcessing 30 assignments / critical path of the fakes' delays (%lld ms) = %.2f (goal: at most 1.3)\n",
              static_cast<long long>(critical_path().count()), ratio_seen);
  return 0;
}
