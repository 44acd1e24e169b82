// The runs of a series: each run's figures, and how the series ended.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/program_report.h"
#include "model/machine.h"

namespace shiftmask {

struct Run {
  int round = 0;
  std::size_t setting = 0;
  std::optional<Times> times;  // unset: the run failed
  double seconds = 0;
  // What the system accounted to the run: its CPU time, the times other work took the CPU
  // from it, and the CPU time a hypervisor took from the whole machine meanwhile (all its
  // CPUs together). Unset where the system does not say or the file does not record it.
  std::optional<double> user_seconds = {}, system_seconds = {};
  std::optional<long> involuntary_switches = {};
  std::optional<double> steal_seconds = {};
};

// A run whose program left processes running when it ended.
struct LeftRunning {
  std::string setting;  // its label
  int round = 0;
  bool counted = true;  // false: a warm-up run
  int processes = 0;
};

// Why a series ended.
enum class StopReason {
  signal,      // a stop signal cut it short
  failed_run,  // a run failed, without keep_going
  runs_done,   // the rounds the plan asks for
  precise,     // every ratio interval within the precision
  max_runs,    // the most rounds, with an interval still wider than the precision
  read,        // none ran: read from per-run csv files (--from)
};

// One run of a series, as a message names it.
struct RunName {
  std::string setting;  // its label
  int round = 0;
  bool counted = true;  // false: a warm-up run
};

struct Measured {
  std::vector<Run> runs;   // the rounds that count
  int warmup_done = 0;     // warm-up rounds finished whole
  int rounds = 0;          // rounds that count, begun
  int interrupted_by = 0;  // the stop signal that cut the runs short
  StopReason stop = StopReason::runs_done;
  // With a precision: how far the widest ratio interval reached when the series ended; unset
  // while a setting had none.
  std::optional<double> reach;
  std::optional<LoadAverage> load_start, load_end;
  std::optional<double> other_cpus;  // see Context
  std::vector<LeftRunning> left_running;
  std::optional<RunName> failed_run;  // the run that stopped the series, with its stop
};

}  // namespace shiftmask
