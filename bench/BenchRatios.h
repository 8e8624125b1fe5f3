// The reporter of the benchmarks that compare us with a peer in the same
// run: it prints as usual, keeps each benchmark's time per iteration and
// prints the ratio of two of them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qn {

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> Times;
  // The processor time per iteration, in the benchmark's unit.
  std::map<std::string, double> CpuTimes;
  void ReportRuns(const std::vector<Run>& Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run& r : Runs)
      if (r.run_type == Run::RT_Iteration) {
        Times[r.benchmark_name()] = r.GetAdjustedRealTime();
        CpuTimes[r.benchmark_name()] = r.GetAdjustedCPUTime();
      }
  }
  // "ratio What ours/peer"; nothing when either was not run.
  void PrintRatio(const char* What, const char* Ours, const char* Peer) {
    if (!Times.count(Ours) || !Times.count(Peer)) return;
    std::printf("ratio %-38s %.2f\n", What, Times[Ours] / Times[Peer]);
  }
};

}  // namespace qn
