// The comparison in words: a verdict for each setting, and the warnings that
// say when not to trust it.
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

// "double bitshift is 12.4% slower than bitmask (95% interval 4.8% to 19.6%)",
// or why no difference can be told. `precision`: what --precision asked for.
std::string verdict(const Summary& summary, std::optional<double> precision);

// One sentence each: what was seen, and what to do about it.
std::vector<std::string> warnings(const std::vector<Setting>& settings,
                                  const std::vector<Summary>& summaries, const Context& context);

}  // namespace shiftmask
