// Runs saved with --csv, read back for --from: the settings they ran, each
// run's figures, and what the files record of the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/calibration.h"
#include "model/expected.h"
#include "model/machine.h"
#include "model/run.h"
#include "model/setting.h"

namespace shiftmask {

struct SavedRuns {
  // Matched by their columns, in the order of their position column (the command's order);
  // without one, in the order they first appear. The builds likewise.
  std::vector<Setting> settings;
  std::vector<NamedBuild> builds;  // from the build column, where there is one
  std::vector<Run> runs;           // the rounds of each file after those of the one before
  // Of a --calibrate series: the calibration builds each setting ran, which the runs point to;
  // settings then holds the plain settings.
  std::optional<CalibratedRuns> calibrated;
  int rounds = 0;
  // What the rows record of the machine, with the files in from_files: its words in
  // machine.recorded (several values where the rows differ), its numbers where they agree.
  Context machine;
  std::optional<std::uint64_t> seed;  // that shuffled each round, where every row says the one
};

// Reads and merges the files in the order given; a usage error naming the file and the line
// where one cannot be read or is no per-run csv, a last row cut short included.
Expected<SavedRuns> read_saved_runs(const std::vector<std::string>& files);

}  // namespace shiftmask
