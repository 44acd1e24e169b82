// When not to trust the figures: each warning a kind and the figures that
// raised it; the reporters put them into words.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/program_report.h"
#include "model/accounting.h"
#include "model/correlated_rounds.h"
#include "model/run.h"

namespace shiftmask {

// Above this share of its median, a test's MAD makes a setting unstable.
constexpr double unstable_mad_share = 0.05;

// The machine counts as busy when the 1-minute load average before the first
// run, or the CPUs that the rest of the machine kept busy on average during
// the runs, reach this: half a CPU is a build, a test suite or another
// benchmark, far above what the daemons of a quiet machine use.
constexpr double busy_cpus = 0.5;

// One type per kind of warning, each with the figures that raised it.
namespace warning {

// A test whose runs spread wide, or have far-off ones.
struct Unstable {
  std::string setting;  // its label
  Test test = Test::shift;
  std::optional<double> mad_share = {};       // MAD over median, where above unstable_mad_share
  std::vector<double> outliers = {};          // the far-off times, in ms
  std::optional<Accounting> accounting = {};  // what the system accounted to its runs
};

struct BusyMachine {
  std::optional<double> load = {};            // the 1-minute load before the first run, where busy
  std::optional<double> other_cpus = {};      // the other work during the runs, where busy
  std::optional<Accounting> accounting = {};  // what the system accounted to all runs
};

struct FrequencyScaling {
  std::string governor;
};

struct TooFewRuns {
  std::string setting;  // its label
  int runs = 0;         // the successful runs
  int failed_runs = 0;  // the failed ones
  int runs_asked = 0;   // of each setting
};

// A build whose loops the machine-code check cannot prove alike.
struct UnprovenLoops {
  std::string program;  // the program's path
};

struct MoreThreadsThanCpus {
  std::vector<std::string> settings;  // their labels
  long usable_cpus = 0, logical_cpus = 0;
};

struct LeftProcesses {
  std::vector<LeftRunning> runs;  // the runs that left processes running
};

// With --calibrate: successive rounds that are not independent; the lag-1 reached the limit
// for their number.
struct CorrelatedRounds {
  std::string setting;                       // its label
  std::optional<double> lag1 = {};           // of the per-round calibrated ratios
  int rounds = 0;                            // that gave a calibrated value
  calibration::CorrelationCheck check = {};  // what the simulation found at that many
};

// With --calibrate: too few rounds for the correlated-rounds check to catch most slow phases,
// and it did not fire.
struct WeakCorrelationCheck {
  std::string setting;
  std::optional<double> lag1 = {};
  int rounds = 0;
  calibration::CorrelationCheck check = {};
};

// With --calibrate: calibration builds with no successful run, which the calibrated figures
// leave out.
struct FailedCalibrationBuilds {
  std::string setting;              // its label
  std::vector<std::string> builds;  // their names
};

// --probe --from: a probe process already read, from the same file or a copy of it, whose
// blocks are left out rather than counted twice.
struct RepeatedProbeProcess {
  std::string file;        // where it was read again
  int process = 0;         // its number in that file
  std::string first_file;  // where it was read first
};

// --probe: a pool whose processes timed fewer offsets than their cycle goes over.
struct MissingProbeOffsets {
  std::string build;  // "" without --build
  std::string cpu;    // its model name
  int timed = 0;      // the offsets with a block
  int offsets = 0;    // the cycle's, as the probe's header says
};

// --probe --from: a pool of fewer blocks than one round: rows of another build, CPU or clock
// among the rest.
struct StrayProbeRows {
  std::string build, cpu;
  std::size_t blocks = 0;
};

}  // namespace warning

using Warning =
    std::variant<warning::Unstable, warning::BusyMachine, warning::FrequencyScaling,
                 warning::TooFewRuns, warning::UnprovenLoops, warning::MoreThreadsThanCpus,
                 warning::LeftProcesses, warning::CorrelatedRounds, warning::WeakCorrelationCheck,
                 warning::FailedCalibrationBuilds, warning::RepeatedProbeProcess,
                 warning::MissingProbeOffsets, warning::StrayProbeRows>;

// The kinds, in the order of the types in Warning.
enum class WarningKind {
  unstable,
  busy_machine,
  frequency_scaling,
  too_few_runs,
  unproven_loops,
  more_threads_than_cpus,
  left_running,
  correlated_rounds,
  weak_correlation_check,
  failed_calibration_builds,
  repeated_probe_process,
  missing_probe_offsets,
  stray_probe_rows,
};

inline WarningKind kind_of(const Warning& w) { return WarningKind(w.index()); }

}  // namespace shiftmask
