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

enum class WarningKind { unstable, busy_machine, frequency_scaling, too_few_runs };

struct Warning {
  WarningKind kind = WarningKind::unstable;
  std::string setting = {};  // unstable, too_few_runs: the setting's label
  Test test = Test::shift;   // unstable
  std::optional<double> mad_share =
      {};                             // unstable: MAD over median, where above unstable_mad_share
  std::vector<double> outliers = {};  // unstable: the far-off times, in ms
  std::optional<double> load = {};    // busy_machine: the 1-minute load, where busy
  std::optional<double> other_cpus = {};  // busy_machine: the other work, where busy
  std::string governor = {};              // frequency_scaling
  int runs = 0;                           // too_few_runs: the successful runs
};

std::vector<Warning> warnings(const std::vector<Setting>& settings,
                              const std::vector<Summary>& summaries, const Context& context);

}  // namespace shiftmask
