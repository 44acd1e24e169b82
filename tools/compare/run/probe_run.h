// Runs the probe in fresh processes, one after another, and reads the blocks
// each one timed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/process.h"
#include "model/expected.h"
#include "model/probe.h"

namespace shiftmask::probe {

// What one probe process wrote on standard output.
struct ProcessOutput {
  Clocks clocks;
  std::uint64_t seed = 0;
  std::vector<Block> blocks;  // with `process` set to the index it ran as
};

// Reads one process's output, or says why it does not read.
Expected<ProcessOutput> read_output(const std::string& out, int process);

struct Plan {
  std::vector<std::string> programs;  // the probe of each build, or the one probe
  int processes = 6;                  // of each program
  double seconds = 60;                // in all, split evenly between the processes
  std::uint64_t seed = 0;             // process k runs with seed + k
};

struct Ran {
  int finished = 0;        // processes whose blocks were read
  int interrupted_by = 0;  // the stop signal that cut the series short, or 0
  std::string failure;     // why a process gave no blocks, which stopped the series; "" if none
};

// Runs the processes in turn, each program's k-th process with seed + k, the
// programs' order turned by one each time; `done` is called with the program's
// index and each process's blocks as it ends. Stops at the first that fails,
// or when `stop` turns nonzero.
Ran run_processes(const Plan& plan, const std::function<void(std::size_t, ProcessOutput&&)>& done,
                  const std::function<int()>& stop, Cancel cancel);

}  // namespace shiftmask::probe
