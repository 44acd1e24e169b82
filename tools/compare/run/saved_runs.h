// Runs saved with --csv, read back for --from: the settings they ran, each
// run's figures, and what the files record of the machine.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/setting.h"
#include "model/expected.h"
#include "model/machine.h"
#include "model/run.h"

namespace shiftmask {

struct SavedRuns {
  std::vector<Setting> settings;   // matched by their columns, in the order they first appear
  std::vector<NamedBuild> builds;  // from the build column, where there is one
  std::vector<Run> runs;           // the rounds of each file after those of the one before
  int rounds = 0;
  // What the rows record of the machine (several values where the files differ), with the
  // files in from_files; "unknown" where no row records a field.
  Context machine;
};

// Reads and merges the files in the order given; a usage error naming the file and the line
// where one cannot be read or is no per-run csv, a last row cut short included.
Expected<SavedRuns> read_saved_runs(const std::vector<std::string>& files);

}  // namespace shiftmask
