// When not to trust the figures: each warning a kind and the figures that
// raised it; the reporters put them into words.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "summary.h"

namespace shiftmask {

// Above this share of its median, a test's MAD makes a setting unstable.
constexpr double unstable_mad_share = 0.05;

// The machine counts as busy when the 1-minute load average before the first
// run, or the CPUs that the rest of the machine kept busy on average during
// the runs, reach this: half a CPU is a build, a test suite or another
// benchmark, far above what the daemons of a quiet machine use.
constexpr double busy_cpus = 0.5;

enum class WarningKind {
  unstable,
  busy_machine,
  frequency_scaling,
  too_few_runs,
  unproven_loops,
  more_threads_than_cpus,
  left_running,
  correlated_rounds,
  failed_calibration_builds,
};

// A run whose program left processes running when it ended.
struct LeftRunning {
  std::string setting;  // its label
  int round = 0;
  bool counted = true;  // false: a warm-up run
  int processes = 0;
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
  // failed_calibration_builds: of `setting`, the calibration builds with no successful run.
  std::vector<std::string> builds = {};
};

// `runs_asked`: of each setting, the most with a precision.
std::vector<Warning> warnings(const std::vector<Setting>& settings,
                              const std::vector<Summary>& summaries, const Context& context,
                              int runs_asked);

}  // namespace shiftmask
