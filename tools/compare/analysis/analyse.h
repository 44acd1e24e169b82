// The findings drawn from a series of runs.
#pragma once

#include <cstdint>
#include <vector>

#include "model/calibration.h"
#include "model/findings.h"
#include "model/machine.h"
#include "model/plan.h"
#include "model/run.h"
#include "model/setting.h"

namespace shiftmask {

// The figures drawn from a series: `context` as the probe saw the machine, with what the
// series measured of its load added.
// With `calibrated`, the runs are of calibrated->runs, shuffled by the plan's seed, and each
// setting's plain figures are those of its build like the shipped program.
Findings analyse(const std::vector<Setting>& settings, const std::vector<NamedBuild>& builds,
                 const Plan& plan, const Measured& measured, Context context,
                 const CalibratedRuns* calibrated = nullptr);

}  // namespace shiftmask
