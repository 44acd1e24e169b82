// When not to trust the figures: each warning a kind and the figures that
// raised it; the reporters put them into words.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/program_report.h"
#include "model/run.h"

namespace shiftmask {

// Above this share of its median, a test's MAD makes a setting unstable.
constexpr double unstable_mad_share = 0.05;

// The machine counts as busy when the 1-minute load average before the first
// run, or the CPUs that the rest of the machine kept busy on average during
// the runs, reach this: half a CPU is a build, a test suite or another
// benchmark, far above what the daemons of a quiet machine use.
constexpr double busy_cpus = 0.5;

// At or above this lag-1 autocorrelation of the per-round calibrated values,
// successive rounds are not independent, and the interval is too narrow: in
// the simulation of calibration_test.cpp (placements SD 0.5%, each run's
// noise 1% and carried on into the next at 0.97), the series that reached it
// kept the calibrated interval around the true ratio only this share of the
// time. Independent rounds reach it about 1% of the time.
namespace calibration {
constexpr double correlated_rounds = 0.5;
constexpr double correlated_rounds_coverage = 0.7;

}  // namespace calibration

enum class WarningKind {
  unstable,
  busy_machine,
  frequency_scaling,
  too_few_runs,
  unproven_loops,
  more_threads_than_cpus,
  left_running,
  correlated_rounds,
};

struct Warning {
  WarningKind kind = WarningKind::unstable;
  std::string setting = {};  // unstable, too_few_runs: the setting's label
  Test test = Test::shift;   // unstable
  std::optional<double> mad_share =
      {};                             // unstable: MAD over median, where above unstable_mad_share
  std::vector<double> outliers = {};  // unstable: the far-off times, in ms
  std::optional<double> load = {};    // busy_machine: the 1-minute load, where busy
  std::optional<double> other_cpus = {};   // busy_machine: the other work, where busy
  std::string governor = {};               // frequency_scaling
  int runs = 0;                            // too_few_runs: the successful runs
  int failed_runs = 0;                     // too_few_runs: the failed ones
  int runs_asked = 0;                      // too_few_runs: of each setting
  std::string program = {};                // unproven_loops: the program's path
  std::vector<std::string> settings = {};  // more_threads_than_cpus: their labels
  long usable_cpus = 0, logical_cpus = 0;  // more_threads_than_cpus
  std::vector<LeftRunning> left = {};      // left_running
  // correlated_rounds: the lag-1 autocorrelation of the per-round calibrated ratios.
  std::optional<double> lag1 = {};
};

}  // namespace shiftmask
