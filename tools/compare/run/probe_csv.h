// The probe's per-block csv (--csv with --probe): a header, then every block
// of a process as soon as the process ends, each row with what --from needs
// to work the figures again: the process, its seed and time, the clocks, and
// the machine, by which rows are grouped and never pooled across CPUs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/expected.h"
#include "model/machine.h"
#include "run/probe_run.h"
#include "system/output_file.h"

namespace shiftmask::probe {

inline constexpr const char* csv_columns =
    "process,seed,seconds,round,head,copy,position,passes,counter,cpu,counter_clock,counter_unit,"
    "cpu_clock,cpu_unit,date,host,cpu_model,cpu_identity,build";

class BlockCsv {
 public:
  // Each row records `machine` and `identity`, the CPU's in words.
  BlockCsv(OutputFile& file, const Context& machine, std::string identity)
      : file_(file), machine_(machine), identity_(std::move(identity)) {}
  // The header, written where the file is open.
  Status begin();
  // One process's rows, of the build named `build` ("" without --build).
  Status write(const ProcessOutput& process, double seconds, const std::string& build);

 private:
  OutputFile& file_;
  const Context& machine_;
  std::string identity_;
  bool replaced_ = false;
};

// The blocks of each build on each machine in `files`, in the order each first appears;
// or, naming the file and the line, why one does not read.
Expected<std::vector<Machine>> read_block_csv(const std::vector<std::string>& files);

// Whether `path` begins with the per-block header.
bool is_block_csv(const std::string& path);

}  // namespace shiftmask::probe
