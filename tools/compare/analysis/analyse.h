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
#include "model/warning.h"

namespace shiftmask {

// The figures drawn from a series: `context` as the probe saw the machine, with what the
// series measured of its load added.
// The plan's seed shuffled each round (for runs read back, the one their rows record). With
// `calibrated`, the runs are of calibrated->runs, and each setting's plain figures are those of its
// build like the shipped program.
Findings analyse(const std::vector<Setting>& settings, const std::vector<NamedBuild>& builds,
                 const Plan& plan, const Measured& measured, Context context,
                 const CalibratedRuns* calibrated = nullptr);

// Correlated rounds where the lag-1 of a calibrated setting's rounds reaches the limit for
// their number; else, where that number is too small for the check to catch most slow phases,
// that it sees little; else nothing.
std::optional<Warning> correlation_warning(const std::string& setting,
                                           const calibration::CalibratedFigures& result);

}  // namespace shiftmask
