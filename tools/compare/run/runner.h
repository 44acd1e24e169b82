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
#include "model/progress.h"
#include "model/run.h"
#include "model/setting.h"
#include "system/context.h"

namespace shiftmask {

// Starts a run and waits for it: run() from process.h, or a stand-in in tests.
using Launch = std::function<Outcome(const Child&)>;

// The stop signal the series watches for, and where it ends a run in progress.
struct StopWatch {
  std::function<int()> signal;  // the stop signal noted, 0 while none
  Cancel cancel = no_cancel;
};

Measured run_series(const std::vector<Setting>& settings, const Plan& plan,
                    const ContextReader& reader, Observer& observer, const StopWatch& stop,
                    const Launch& launch = run);

}  // namespace shiftmask
