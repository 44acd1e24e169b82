// The per-run csv (--csv): a header, then a row as each counted run ends, on
// disk at once, so that a long series interrupted keeps every finished run.
// After the figures, each row records what --from needs to summarise the runs
// again: the program, its sizes and OpenMP environment, and the machine.
#pragma once

#include <string>

#include "console.h"
#include "context.h"
#include "output_file.h"
#include "variants.h"

namespace shiftmask {

// The columns after a setting's own: the run, then what it ran and where, then the CPUs the
// command could use, the processor's identity and what the system accounted to the run.
// Files written before the later columns existed end at "seconds" or at "cpu_mhz".
inline constexpr const char* run_columns = "ok,double_bitshift_ms,bitmask_ms,seconds";
inline constexpr const char* recorded_columns =
    "path,elements,passes,omp_env,date,host,os,kernel,cpu_model,logical_cpus,cpu_mhz";
inline constexpr const char* identity_columns =
    "usable_cpus,cpu_vendor,cpu_family,cpu_model_number,cpu_stepping,cpu_variant,cpu_microcode,"
    "hypervisor";
inline constexpr const char* accounting_columns =
    "user_seconds,system_seconds,involuntary_switches,steal_seconds";
// The setting's place in the series' list, from 1: the runs of a round are shuffled, and this
// gives --from the settings, and the builds, in the order the command had them.
inline constexpr const char* position_column = "position";
// With --calibrate, last: the order and placement of the build the row ran, as variants.json
// lists it, so that --from can calibrate the runs again.
inline constexpr const char* variant_columns =
    "variant_first,variant_loop_offset,variant_same_operation";

// A csv field, quoted as RFC 4180 asks where it holds a comma, a quote or a line end.
std::string csv_field(const std::string& text);

class RunCsv : public Observer {
 public:
  // Writes to `file` when it is open; a failed write is told on `console`. `machine`: what
  // each row records of where it ran. With `calibrated`, each row names the calibration
  // build it ran, and its order and placement.
  RunCsv(OutputFile& file, bool with_build, const CalibratedRuns* calibrated,
         const Context& machine, Console& console)
      : file_(file),
        with_build_(with_build),
        with_variant_(calibrated != nullptr),
        calibrated_(calibrated),
        machine_(machine),
        console_(console) {}

  // The header; false, with file.error() set, when it cannot be written.
  bool begin();
  void counted(const Setting& setting, const Run& run) override;
  // A row could not be written; the runs went on without the file.
  bool broken() const { return broken_; }

 private:
  // ",bitmask,16,0": the calibration build's order and placement; "" without --calibrate.
  std::string variant_fields(const Run& r) const;
  OutputFile& file_;
  bool with_build_, with_variant_;
  const CalibratedRuns* calibrated_;
  const Context& machine_;
  Console& console_;
  int rows_ = 0;
  bool broken_ = false;
};

}  // namespace shiftmask
