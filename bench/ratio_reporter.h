#pragma once
// Console output as usual, plus each benchmark's real time per iteration kept
// by name, so a benchmark program can print ours/baseline ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace quillmere::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "ours / baseline = r" when both ran.
  void print_ratio(const std::string& ours, const std::string& baseline) const {
    auto o = times_.find(ours), b = times_.find(baseline);
    if (o == times_.end() || b == times_.end() || b->second <= 0) return;
    std::printf("%-24s / %-24s = %.2f\n", ours.c_str(), baseline.c_str(), o->second / b->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace quillmere::bench
