// What the probe's runs gave: the blocks of every process, the clocks that
// timed them, and the machine they ran on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "probe_analysis.h"

namespace shiftmask::probe {

// The clocks a probe process names in its first line.
struct Clocks {
  std::string counter, counter_unit;  // "rdtsc", "ticks"
  std::string cpu, cpu_unit;          // "CLOCK_THREAD_CPUTIME_ID", "ns"
  bool operator==(const Clocks&) const = default;
};

// Whether the thread CPU time advances only at the scheduler's tick, as
// GetThreadTimes does (10 to 15.6 ms, longer than a block): then the cycle
// counter times the blocks, and no block can be seen to be switched out.
inline bool coarse_cpu_clock(const Clocks& c) { return c.cpu == "GetThreadTimes"; }

// The blocks of one machine: processes with the same CPU identity, whose
// figures may be pooled.
struct Machine {
  std::string cpu = {};  // the CPU's identity: its model name as the system gives it
  std::string date = {}, host = {};
  Clocks clocks = {};
  int processes = 0;
  double seconds = 0;                     // the time asked of all its processes
  std::vector<std::uint64_t> seeds = {};  // each process's
  std::vector<Block> blocks = {};         // `process` counts from 0 within this machine
};

// The probe's figures for one machine.
struct Figures {
  Machine machine;
  Result result;
  Verdict verdict;
};

}  // namespace shiftmask::probe

namespace shiftmask::probe {

// Everything --probe found, for the reporters.
struct ProbeFindings {
  std::vector<Figures> machines;      // one per CPU identity, in the order first seen
  std::optional<std::uint64_t> seed;  // of the first process; unset with --from
  int processes_asked = 0;
  double seconds_asked = 0;
  std::vector<std::string> from_files;  // with --from
  std::string stopped_by;               // a stop signal's name, or a failed process's story
};

}  // namespace shiftmask::probe
