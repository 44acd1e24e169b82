// Runs the settings in interleaved rounds until the plan says stop: a fixed
// count, or until the intervals are narrow enough, or a stop signal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"
#include "model/plan.h"
#include "model/run.h"
#include "model/setting.h"
#include "system/context.h"

namespace shiftmask {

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
