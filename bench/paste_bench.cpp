// Pasted grades pages can be megabytes. Parsing must stay linear: the cost
// per byte of large and hostile pastes is printed as a ratio to the cost per
// byte of a small ordinary page parsed in the same run (about 1 is linear).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "quillmere/grades/manual.h"

namespace {

std::string repeat_to(const std::string& unit, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  return out;
}

// Every kind of line of a grades page, but no item is completed, so the item
// limit never cuts the parse short and the whole text is read.
const std::string PAGE_UNIT =
    "Problem Set 3: Descriptive statistics\nHomework\nDue Sep 25 by 11:59pm\nSubmitted\nHomework 25%\n"
    "Lab 4 - Turned in late\n\nTotal\n450/500\nScore: 18 out of 20 points\n\u2013 / 20\n\n";

const std::map<std::string, std::string>& inputs() {
  static const std::map<std::string, std::string> all = {
      {"baseline_page_64k", repeat_to(PAGE_UNIT, 64 << 10)},
      {"page_4m", repeat_to(PAGE_UNIT, 4 << 20)},
      // One line: every token could start a score, a group name or a status tail.
      {"one_line_scores_1m", repeat_to("1 / 2/ out 3 out of x ", 1 << 20)},
      {"one_line_group_1m", "Homework " + repeat_to("1 2 ", 1 << 20) + "%"},
      {"one_line_statuses_1m", "Quiz" + repeat_to(" - late, graded |", 1 << 20) + " 5/10"},
      {"total_lines_1m", repeat_to("Total\n\n1 2 3 4 5 6 7 8 9\n", 1 << 20)},
  };
  return all;
}

void BM_Paste(benchmark::State& state, const std::string& name) {
  const std::string& text = inputs().at(name);
  for (auto _ : state) {
    benchmark::DoNotOptimize(quillmere::grades::manual::parse_pasted(text));
    benchmark::DoNotOptimize(quillmere::grades::manual::parse_pasted_percent(text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& [name, text] : inputs()) {
    benchmark::RegisterBenchmark(("paste/" + name).c_str(), BM_Paste, name)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  quillmere::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // CPU time per byte (the machine may be shared) against the 64 KB page.
  auto per_byte = [&](const std::string& name) {
    auto it = reporter.cpu_times().find("paste/" + name);
    return it == reporter.cpu_times().end() ? 0.0 : it->second / static_cast<double>(inputs().at(name).size());
  };
  if (double base = per_byte("baseline_page_64k"); base > 0) {
    std::printf("\ncost per byte relative to baseline_page_64k (about 1 is linear):\n");
    for (const auto& [name, text] : inputs())
      if (double cost = per_byte(name); cost > 0) std::printf("  %-24s %6.2fx\n", name.c_str(), cost / base);
  }
  benchmark::Shutdown();
  return 0;
}
