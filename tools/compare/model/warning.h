// When not to trust the figures: each warning a kind and the figures that
// raised it; the reporters put them into words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/program_report.h"
#include "model/accounting.h"
#include "model/correlated_rounds.h"
#include "model/cpu_identity.h"
#include "model/run.h"

namespace shiftmask {

// Above this share of its median, a test's MAD makes a setting unstable.
constexpr double unstable_mad_share = 0.05;

// The machine counts as busy when the 1-minute load average before the first
// run, or the CPUs that the rest of the machine kept busy on average during
// the runs, reach this: half a CPU is a build, a test suite or another
// benchmark, far above what the daemons of a quiet machine use.
constexpr double busy_cpus = 0.5;

// The kinds: each type of warning names its own, and its key in the JSON.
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
  mixed_processors,
  repeated_probe_process,
  missing_probe_offsets,
  stray_probe_rows,
};

// One type per kind of warning, each with the figures that raised it.
namespace warning {

// A test whose runs spread wide, or have far-off ones.
struct Unstable {
  static constexpr WarningKind kind = WarningKind::unstable;
  static constexpr const char* key = "unstable";
  std::string setting;  // its label
  Test test = Test::shift;
  std::optional<double> mad_share = {};       // MAD over median, where above unstable_mad_share
  std::vector<double> outliers = {};          // the far-off times, in ms
  std::optional<Accounting> accounting = {};  // what the system accounted to its runs
};

struct BusyMachine {
  static constexpr WarningKind kind = WarningKind::busy_machine;
  static constexpr const char* key = "busy_machine";
  std::optional<double> load = {};            // the 1-minute load before the first run, where busy
  std::optional<double> other_cpus = {};      // the other work during the runs, where busy
  std::optional<Accounting> accounting = {};  // what the system accounted to all runs
};

struct FrequencyScaling {
  static constexpr WarningKind kind = WarningKind::frequency_scaling;
  static constexpr const char* key = "frequency_scaling";
  std::string governor;
};

struct TooFewRuns {
  static constexpr WarningKind kind = WarningKind::too_few_runs;
  static constexpr const char* key = "too_few_runs";
  std::string setting;  // its label
  int runs = 0;         // the successful runs
  int failed_runs = 0;  // the failed ones
  int runs_asked = 0;   // of each setting
};

// A build whose loops the machine-code check cannot prove alike.
struct UnprovenLoops {
  static constexpr WarningKind kind = WarningKind::unproven_loops;
  static constexpr const char* key = "unproven_loops";
  std::string program;  // the program's path
};

struct MoreThreadsThanCpus {
  static constexpr WarningKind kind = WarningKind::more_threads_than_cpus;
  static constexpr const char* key = "more_threads_than_cpus";
  std::vector<std::string> settings;  // their labels
  long usable_cpus = 0, logical_cpus = 0;
};

struct LeftProcesses {
  static constexpr WarningKind kind = WarningKind::left_running;
  static constexpr const char* key = "left_running";
  std::vector<LeftRunning> runs;  // the runs that left processes running
};

// With --calibrate: successive rounds that are not independent; the lag-1 reached the limit
// for their number.
struct CorrelatedRounds {
  static constexpr WarningKind kind = WarningKind::correlated_rounds;
  static constexpr const char* key = "correlated_rounds";
  std::string setting;                       // its label
  std::optional<double> lag1 = {};           // of the per-round calibrated ratios
  int rounds = 0;                            // that gave a calibrated value
  calibration::CorrelationCheck check = {};  // what the simulation found at that many
};

// With --calibrate: too few rounds for the correlated-rounds check to catch most slow phases,
// and it did not fire.
struct WeakCorrelationCheck {
  static constexpr WarningKind kind = WarningKind::weak_correlation_check;
  static constexpr const char* key = "weak_correlation_check";
  std::string setting;
  std::optional<double> lag1 = {};
  int rounds = 0;
  calibration::CorrelationCheck check = {};
};

// With --calibrate: calibration builds with no successful run, which the calibrated figures
// leave out.
struct FailedCalibrationBuilds {
  static constexpr WarningKind kind = WarningKind::failed_calibration_builds;
  static constexpr const char* key = "failed_calibration_builds";
  std::string setting;              // its label
  std::vector<std::string> builds;  // their names
};

// A system that lists processors unlike each other (a big.LITTLE phone, or two sockets of two
// steppings): the figures are of whichever ran them, and are reported under the first.
struct MixedProcessors {
  static constexpr WarningKind kind = WarningKind::mixed_processors;
  static constexpr const char* key = "mixed_processors";
  CpuIdentity first = {}, other = {};  // the first listed, and the first unlike it
};

// --probe --from: a probe process already read, from the same file or a copy of it, whose
// blocks are left out rather than counted twice.
struct RepeatedProbeProcess {
  static constexpr WarningKind kind = WarningKind::repeated_probe_process;
  static constexpr const char* key = "repeated_probe_process";
  std::string file;        // where it was read again
  int process = 0;         // its number in that file
  std::string first_file;  // where it was read first
};

// --probe: a pool whose processes timed fewer offsets than their cycle goes over.
struct MissingProbeOffsets {
  static constexpr WarningKind kind = WarningKind::missing_probe_offsets;
  static constexpr const char* key = "missing_probe_offsets";
  std::string build;  // "" without --build
  std::string cpu;    // its model name
  int timed = 0;      // the offsets with a block
  int offsets = 0;    // the cycle's, as the probe's header says
};

// --probe --from: a pool of fewer blocks than one round: rows of another build, CPU or clock
// among the rest.
struct StrayProbeRows {
  static constexpr WarningKind kind = WarningKind::stray_probe_rows;
  static constexpr const char* key = "stray_probe_rows";
  std::string build, cpu;
  std::size_t blocks = 0;
};

}  // namespace warning

using Warning =
    std::variant<warning::Unstable, warning::BusyMachine, warning::FrequencyScaling,
                 warning::TooFewRuns, warning::UnprovenLoops, warning::MoreThreadsThanCpus,
                 warning::LeftProcesses, warning::CorrelatedRounds, warning::WeakCorrelationCheck,
                 warning::FailedCalibrationBuilds, warning::MixedProcessors,
                 warning::RepeatedProbeProcess, warning::MissingProbeOffsets,
                 warning::StrayProbeRows>;

// Every kind is one type's, and no two types share a kind or a key.
namespace warning {
template <std::size_t... i>
constexpr bool kinds_apart(std::index_sequence<i...>) {
  constexpr WarningKind kinds[] = {std::variant_alternative_t<i, Warning>::kind...};
  constexpr std::string_view keys[] = {std::variant_alternative_t<i, Warning>::key...};
  for (std::size_t a = 0; a < sizeof...(i); a++) {
    if (std::size_t(kinds[a]) >= sizeof...(i) || keys[a].empty()) return false;
    for (std::size_t b = 0; b < a; b++) {
      if (kinds[a] == kinds[b] || keys[a] == keys[b]) return false;
    }
  }
  return true;
}
static_assert(kinds_apart(std::make_index_sequence<std::variant_size_v<Warning>>()),
              "each warning type names a kind and a key of its own");
}  // namespace warning

inline WarningKind kind_of(const Warning& w) {
  return std::visit([](const auto& x) { return x.kind; }, w);
}
// The kind's name in the JSON: "busy_machine".
inline const char* key_of(const Warning& w) {
  return std::visit([](const auto& x) { return x.key; }, w);
}

}  // namespace shiftmask
