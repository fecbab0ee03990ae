#pragma once
// Console output as usual, plus each benchmark's real and CPU time per
// iteration kept by name, so a benchmark program can print ours/baseline
// ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace quillmere::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations <= 0) continue;
      real_[run.run_name.function_name] = run.GetAdjustedRealTime();
      cpu_[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "ours / baseline = r" on real time when both ran.
  void print_ratio(const std::string& ours, const std::string& baseline) const {
    if (double r = ratio(real_, ours, baseline); r > 0)
      std::printf("%-24s / %-24s = %.2f\n", ours.c_str(), baseline.c_str(), r);
  }
  // ours / baseline on CPU time (for a machine others share), 0 when either is missing.
  double cpu_ratio(const std::string& ours, const std::string& baseline) const {
    return ratio(cpu_, ours, baseline);
  }
  // CPU time per iteration of every run, by registered name.
  const std::map<std::string, double>& cpu_times() const { return cpu_; }

 private:
  static double ratio(const std::map<std::string, double>& times, const std::string& ours,
                      const std::string& baseline) {
    auto o = times.find(ours), b = times.find(baseline);
    return o == times.end() || b == times.end() || b->second <= 0 ? 0 : o->second / b->second;
  }

  std::map<std::string, double> real_;
  std::map<std::string, double> cpu_;
};

}  // namespace quillmere::bench
