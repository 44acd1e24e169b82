// What the system accounted to the runs of a series: the CPU time they used,
// the times other work took the CPU from them, and the steal time of the
// machine meanwhile; and from these, how much of their time went elsewhere.
#pragma once

#include <optional>
#include <vector>

#include "settings.h"
#include "summary.h"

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
  std::optional<double> off_cpu_share() const;
};

// Of each setting's counted runs, by setting; unset where no run was accounted (runs read
// from files that do not record it).
std::vector<std::optional<Accounting>> account(const std::vector<Setting>& settings,
                                               const std::vector<Run>& runs);

// All of them together; unset where none is set.
std::optional<Accounting> total(const std::vector<std::optional<Accounting>>& each);

}  // namespace shiftmask
