// Everything a comparison found, for the reporters: the machine, the settings
// and their figures, the verdicts, the warnings, and how the series went.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accounting.h"
#include "calibration.h"
#include "context.h"
#include "runner.h"
#include "summary.h"
#include "variants.h"
#include "warnings.h"

namespace shiftmask {

// How the series of runs went.
struct Series {
  int runs_asked = 0;                    // --runs, or --max-runs with --precision
  std::optional<double> precision = {};  // --precision, if given
  int warmup_rounds = 0;                 // run first and left out
  int rounds = 0;                        // rounds that count, begun
  int runs_done = 0, runs_total = 0;
  std::string interrupted_by = {};  // the stop signal's name, if one cut the runs short
  StopReason stop = StopReason::runs_done;
  std::optional<double> reach = {};        // with a precision: see Measured
  std::optional<RunName> failed_run = {};  // the run whose failure stopped the series
};

struct Findings {
  Context context;
  std::vector<NamedBuild> builds;  // empty without --build
  std::vector<Setting> settings;
  std::vector<Summary> summaries;
  std::vector<std::string> verdicts;  // one per setting
  std::vector<Warning> warnings;
  Series series;
  // With --calibrate, one per setting; empty without.
  std::vector<calibration::Result> calibrations;
  std::vector<std::string> calibrated_verdicts;
  std::optional<std::uint64_t> seed;  // that shuffled each round
  // What the system accounted to the runs: by setting (empty with --calibrate, whose runs are
  // of the calibration builds), and all of them together.
  std::vector<std::optional<Accounting>> accounting;
  std::optional<Accounting> accounting_total;
};

// Correlated rounds where the lag-1 of a calibrated setting's rounds reaches the limit for
// their number; else, where that number is too small for the check to catch most slow phases,
// that it sees little; else nothing.
std::optional<Warning> correlation_warning(const std::string& setting,
                                           const calibration::Result& result);

// The figures drawn from a series: `context` as the probe saw the machine, with what the
// series measured of its load added.
// `seed`: that shuffled each round, unset for runs read back. With `calibrated`, the runs are
// of calibrated->runs, and each setting's plain figures are those of its build like the
// shipped program.
Findings analyse(const std::vector<Setting>& settings, const std::vector<NamedBuild>& builds,
                 const Plan& plan, const Measured& measured, Context context,
                 const CalibratedRuns* calibrated = nullptr,
                 std::optional<std::uint64_t> seed = std::nullopt);

}  // namespace shiftmask
