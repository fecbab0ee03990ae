// A school-year feed of 20,000 events must read in time proportional to its
// size: parse_ics plus the class inference is printed as a ratio to a bare
// line split of the same text in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/ratio_reporter.h"
#include "quillmere/sources/ics/ics_feed.h"

namespace {

// Each of the 20,000 events has a summary from one of four layouts and a start with a time zone.
// Its description has an escaped comma and a folded second line (CRLF, then a space). Event 5 uses
// layout 1 and reads "Essay 5 - ENG 5".
const std::string& feed() {
  static const std::string text = [] {
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    const char* const layouts[] = {"Chem %d: Lab %d", "Essay %d - ENG %d", "Quiz %d [BIO %d]", "Reading %d is due"};
    char summary[96];
    for (int i = 0; i < 20000; ++i) {
      std::snprintf(summary, sizeof summary, layouts[i % 4], i % 7, i);
      out += "BEGIN:VEVENT\r\nUID:" + std::to_string(i) + "@lms\r\nSUMMARY:" + summary +
             "\r\nDTSTART;TZID=Europe/Paris:20260918T090000\r\nDESCRIPTION:Read chapter " + std::to_string(i) +
             "\\, then\r\n  answer https://lms.example/q/" + std::to_string(i) + "\r\nEND:VEVENT\r\n";
    }
    return out + "END:VCALENDAR\r\n";
  }();
  return text;
}

void BM_LineSplit(benchmark::State& state) {
  for (auto _ : state) {
    size_t lines = 0;
    // Counts newlines with find. The ++pos step resumes the search just past each newline.
    for (size_t pos = 0; (pos = feed().find('\n', pos)) != std::string::npos; ++pos) ++lines;
    benchmark::DoNotOptimize(lines);
  }
}

void BM_ParseAndInfer(benchmark::State& state) {
  for (auto _ : state) {
    auto events = quillmere::sources::ics::parse_ics(feed());
    benchmark::DoNotOptimize(quillmere::sources::ics::infer_courses(events, "Feed"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Registered before Initialize so the command-line filter can select them.
  benchmark::RegisterBenchmark("ics/baseline_line_split", BM_LineSplit)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ics/parse_and_infer_20000", BM_ParseAndInfer)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  quillmere::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // cpu_ratio returns 0 when either run is missing, and then nothing is printed.
  if (double r = reporter.cpu_ratio("ics/parse_and_infer_20000", "ics/baseline_line_split"); r > 0)
    std::printf("\nparse_ics + inference vs line split of the same feed: %.1fx\n", r);
  benchmark::Shutdown();
  return 0;
}
