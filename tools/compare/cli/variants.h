// The calibration builds beside a program: calibration/variants.json in its
// folder, and each listed build's copy of the program.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/calibration.h"
#include "model/expected.h"
#include "model/setting.h"

namespace shiftmask {

// Reads the list for `program` (a path, through any links to the program's own
// folder) and names each variant's copy of it, calibration/DIR/<the program's
// file name>; a usage error naming the file
// and what is wrong when the file is missing or does not read, or it lists
// no build like the shipped program.
Expected<CalibrationBuilds> read_calibration_builds(const std::string& program);

// A usage error where a setting's list is missing or wrong, or a build it lists cannot be run.
Expected<CalibratedRuns> calibrated_runs(const std::vector<Setting>& settings);

}  // namespace shiftmask
