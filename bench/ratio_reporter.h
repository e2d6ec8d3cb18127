#pragma once
// What the benchmarks that print ratios share: the fastest-run statistic and a reporter that keeps each
// benchmark's time per iteration, to print the ratios after the table: with repetitions the median (the machine
// is shared, single runs vary) and the fastest run, else the one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qxn::bench {

// The fastest of the repetitions: on a shared machine load only ever adds time, so it is the steadier figure.
inline double fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") {
          times[name] = run.GetAdjustedRealTime();
          medians.insert(name);
        } else if (run.aggregate_name == "min") {
          fastestTimes[name] = run.GetAdjustedRealTime();
        }
      } else if (!medians.count(name)) {
        times[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times, fastestTimes;
  std::set<std::string> medians;
};

}  // namespace qxn::bench
