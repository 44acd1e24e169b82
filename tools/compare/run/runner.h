// Runs the settings in interleaved rounds until the plan says stop: a fixed
// count, or until the intervals are narrow enough, or a stop signal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "process.h"
#include "summary.h"
#include "warnings.h"

namespace shiftmask {

struct Plan {
  int runs = 10;                         // rounds that count; with precision, the most
  std::optional<double> precision = {};  // stop once every ratio interval is within +-this
  int min_runs = int(interval_min_values);
  int warmup = 0;  // rounds run first and left out
  double timeout = 0;
  bool keep_going = false;
  std::optional<WineUse> wine = {};  // runs the settings that are Windows programs
  // Set: each round runs the settings in an order shuffled by a generator of this seed.
  std::optional<std::uint64_t> shuffle_seed = {};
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

// A run about to start: the `done` + 1-th of `of`, counted or warm-up.
struct Upcoming {
  const Setting& setting;
  bool counted = true;
  int done = 0, of = 0;
  bool up_to = false;  // `of` is the most, as with a precision
  double spent = 0;    // seconds since the series began
};

// A run that failed, counted or warm-up: why, and what it printed.
struct Failure {
  const Setting& setting;
  int round = 0;
  bool counted = true;
  std::string why;
  const Outcome& outcome;
};

// What a series tells as it goes: the progress line, the per-run csv, the failures.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void starting(const Upcoming&) {}
  virtual void counted(const Setting&, const Run&) {}
  virtual void failed(const Failure&) {}
  virtual void left_running(const LeftRunning&) {}
  virtual void ended() {}
};

// Starts a run and waits for it: run() from process.h, or a stand-in in tests.
using Launch = std::function<Outcome(const Child&)>;

// The stop signal the series watches for, and where it ends a run in progress.
struct StopWatch {
  std::function<int()> signal;  // the stop signal noted, 0 while none
  Cancel cancel = no_cancel;
};

Measured run_series(const std::vector<Setting>& settings, const Plan& plan, const Probe& probe,
                    Observer& observer, const StopWatch& stop, const Launch& launch = run);

}  // namespace shiftmask
