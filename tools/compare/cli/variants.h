// The calibration builds beside a program: calibration/variants.json in its
// folder, and each listed build's copy of the program.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calibration.h"
#include "settings.h"

namespace shiftmask {

struct CalibrationBuilds {
  std::string file;  // the variants.json read
  std::vector<calibration::Variant> variants;
  std::vector<std::string> programs;  // each variant's copy of the program, by index
  std::size_t shipped = 0;  // the variant built like the shipped program: shift first, offset 0
};

// Reads the list for `program` (a path, through any links to the program's own
// folder) and names each variant's copy of it, calibration/DIR/<the program's
// file name>. Unset, with `error` naming the
// file and what is wrong, when the file is missing or does not read, or it
// lists no build like the shipped program.
std::optional<CalibrationBuilds> read_calibration_builds(const std::string& program,
                                                         std::string& error);

// With --calibrate, what a round runs: every setting's calibration builds in its place.
struct CalibratedRuns {
  std::vector<Setting> runs;  // each a calibration build's program, in its setting's environment
  std::vector<std::pair<std::size_t, std::size_t>> origin;  // of runs[k]: setting, variant
  std::vector<CalibrationBuilds> builds;                    // by setting
};

// Unset, with `error` set, where a setting's list is missing or wrong, or a build it lists
// cannot be run.
std::optional<CalibratedRuns> calibrated_runs(const std::vector<Setting>& settings,
                                              std::string& error);

}  // namespace shiftmask
