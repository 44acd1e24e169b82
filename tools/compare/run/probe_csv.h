// The probe's per-block csv (--csv with --probe). Each line's first field names its kind: a
// process record holds what is the same for every block of one process (its seed and time,
// the clocks, the machine and the build), and the block rows after it each one block. The
// first line of each kind names its columns. docs/compare-probe.md has the layout; the layout
// before it, a row per block with every constant on it, is still read.
#pragma once

#include <string>
#include <vector>

#include "model/expected.h"
#include "model/machine.h"
#include "model/probe.h"
#include "system/output_file.h"

namespace shiftmask::probe {

inline constexpr const char* process_columns =
    "process,index,seed,seconds,passes,offsets,sites,counter_clock,counter_unit,cpu_clock,"
    "cpu_unit,core_hz,date,host,build,cpu_model,cpu_vendor,cpu_family,cpu_model_number,"
    "cpu_stepping,cpu_variant,cpu_microcode,hypervisor,shift_loop,mask_loop";
inline constexpr const char* block_columns = "block,round,head,copy,site,position,counter,cpu";

// The layout before the process records, a row per block.
inline constexpr const char* old_columns =
    "process,seed,seconds,round,head,copy,position,passes,counter,cpu,counter_clock,counter_unit,"
    "cpu_clock,cpu_unit,date,host,cpu_model,cpu_identity,build";

class BlockCsv {
 public:
  // Each process record records `machine`.
  BlockCsv(OutputFile& file, const Context& machine) : file_(file), machine_(machine) {}
  // The headers, written where the file is open.
  Status begin();
  // One process's record and blocks: the `index`-th of the build named `build` ("" without
  // --build), given `seconds`.
  Status write(const ProcessOutput& process, int index, double seconds, const std::string& build);

 private:
  OutputFile& file_;
  const Context& machine_;
  bool replaced_ = false;
};

// The blocks of each build on each machine in `files`, in the order each first appears, and
// what the files warn of; or, naming the file and the line, why one does not read. "-" is
// standard input.
Expected<std::vector<Pool>> read_block_csv(const std::vector<std::string>& files,
                                           std::vector<Warning>& warnings);

// Whether `path` holds a per-block csv, of either layout. Standard input, once read, is left
// for the next reader to read again.
bool is_block_csv(const std::string& path);

}  // namespace shiftmask::probe
