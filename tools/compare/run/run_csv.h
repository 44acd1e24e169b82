// The per-run csv (--csv): a header, then a row as each counted run ends, on
// disk at once, so that a long series interrupted keeps every finished run.
// After the figures, each row records what --from needs to summarise the runs
// again: the program, its sizes and OpenMP environment, and the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/calibration.h"
#include "model/machine.h"
#include "model/progress.h"
#include "run/run_columns.h"
#include "system/output_file.h"

namespace shiftmask {

class RunCsv : public Observer {
 public:
  // Writes to `file` when it is open; a failed write is told to `told`. `machine`: what
  // each row records of where it ran. With `calibrated`, each row names the calibration
  // build it ran, and its order and placement. `seed`: the one that shuffled each round.
  RunCsv(OutputFile& file, bool with_build, const CalibratedRuns* calibrated,
         const Context& machine, Observer& told, std::optional<std::uint64_t> seed = {})
      : file_(file),
        columns_(columns_of(with_build, calibrated != nullptr)),
        calibrated_(calibrated),
        machine_(machine),
        told_(told),
        seed_(seed) {}

  // The header; why not, when it cannot be written.
  Status begin();
  void counted(const Setting& setting, const Run& run) override;
  // A row could not be written; the runs went on without the file.
  bool broken() const { return broken_; }

 private:
  OutputFile& file_;
  std::vector<RunColumn> columns_;
  const CalibratedRuns* calibrated_;
  const Context& machine_;
  Observer& told_;
  std::optional<std::uint64_t> seed_;
  int rows_ = 0;
  bool broken_ = false;
};

}  // namespace shiftmask
