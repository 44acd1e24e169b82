// What the system accounted to the runs of a series: the CPU time they used,
// the times other work took the CPU from them, and the steal time of the
// machine meanwhile; and from these, how much of their time went elsewhere.
#pragma once

#include <algorithm>
#include <optional>

namespace shiftmask {

struct Accounting {
  int runs = 0;  // the counted runs the system accounted, failed ones too
  double wall_seconds = 0, user_seconds = 0, system_seconds = 0;
  std::optional<long> involuntary_switches;  // set where every one of the runs has a count
  std::optional<double> steal_seconds;       // likewise: the machine's, all CPUs together
  // The runs of a single thread: a team's waits at its barriers are its own, not other work.
  int single_runs = 0;
  double single_wall_seconds = 0, single_cpu_seconds = 0;

  // The share of the single-thread runs' time they spent off the CPU: taken by other work,
  // stolen by a hypervisor, or waiting. Unset without such runs.
  std::optional<double> off_cpu_share() const {
    if (single_runs == 0 || single_wall_seconds <= 0) return std::nullopt;
    return std::max(0.0, 1 - single_cpu_seconds / single_wall_seconds);
  }
};

}  // namespace shiftmask
