// Everything a comparison found, for the reporters: the machine, the settings
// and their figures, the verdicts, the warnings, and how the series went.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/accounting.h"
#include "model/calibration.h"
#include "model/figures.h"
#include "model/machine.h"
#include "model/run.h"
#include "model/setting.h"
#include "model/verdict.h"
#include "model/warning.h"

namespace shiftmask {

// How the series of runs went.
struct SeriesOutcome {
  int runs_asked = 0;                    // --runs, or --max-runs with --precision
  std::optional<double> precision = {};  // --precision, if given
  int warmup_rounds = 0;                 // run first and left out
  int rounds = 0;                        // rounds that count, begun
  int runs_done = 0, runs_total = 0;
  int interrupted_by = 0;  // the stop signal that cut the runs short, 0 if none
  StopReason stop = StopReason::runs_done;
  std::optional<double> reach = {};        // with a precision: see Measured
  std::optional<RunName> failed_run = {};  // the run whose failure stopped the series
};

struct Findings {
  Context context;
  std::vector<NamedBuild> builds;  // empty without --build
  std::vector<Setting> settings;
  std::vector<Summary> summaries;
  std::vector<Verdict> verdicts;  // one per setting
  std::vector<Warning> warnings;
  SeriesOutcome series;
  // With --calibrate, one per setting; empty without.
  std::vector<calibration::CalibratedFigures> calibrations;
  std::vector<CalibratedVerdict> calibrated_verdicts;
  std::optional<std::uint64_t> seed;  // that shuffled each round
  // What the system accounted to the runs: by setting (empty with --calibrate, whose runs are
  // of the calibration builds), and all of them together.
  std::vector<std::optional<Accounting>> accounting;
  std::optional<Accounting> accounting_total;
};

}  // namespace shiftmask
