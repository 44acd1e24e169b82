// Runs the settings in interleaved rounds until the plan says stop: a fixed
// count, or until the intervals are narrow enough, or a stop signal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "output.h"
#include "platform.h"
#include "summary.h"

namespace shiftmask {

struct Plan {
  int runs = 10;                    // rounds that count; with precision, the most
  std::optional<double> precision;  // stop once every ratio interval is within +-this
  int min_runs = int(interval_min_values);
  int warmup = 0;  // rounds run first and left out
  double timeout = 0;
  bool keep_going = false;
  std::optional<WineUse> wine;  // runs the settings that are Windows programs
};

struct Measured {
  std::vector<Run> runs;  // the rounds that count
  int warmup_done = 0, rounds = 0;
  int interrupted_by = 0;  // the stop signal that cut the runs short
  bool stopped_at_failure = false;
  bool csv_broken = false;  // a row could not be written; the runs went on
  std::string stopped;      // why the runs ended, as a sentence
  // The runs that left processes running, as "run 2 of serial".
  std::vector<std::string> left_running;
  std::optional<LoadAverage> load_start, load_end;
  std::optional<double> other_cpus;  // see Context
};

// Writes a row to `csv` (if open) as each counted run ends, and progress to
// standard error when `progress`.
Measured run_series(const std::vector<Setting>& settings, const Plan& plan, const Probe& probe,
                    OutputFile& csv, bool progress);

}  // namespace shiftmask
