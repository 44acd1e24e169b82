// Runs the probe in fresh processes, one after another, reads the blocks each
// one timed, and pools them by build into the figures of each machine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/process.h"
#include "model/csv.h"
#include "model/expected.h"
#include "model/probe.h"

namespace shiftmask::probe {

// Reads one process's output, checked against the seed it was given where `seed` is set.
std::variant<ProcessOutput, OutputFault> read_output(std::string_view out,
                                                     std::optional<std::uint64_t> seed);

// One block row's fields into `row`, by `columns`' names (`old`: the layout before sites, its
// second mask at site 1); false where they do not read or fall outside a round of
// `per_round` blocks at `sites` sites. The round's sign is the caller's to judge.
bool read_block_fields(const CsvColumns& columns, const std::vector<std::string>& fields, bool old,
                       int per_round, int sites, Row& row);

// "bytes=75 instructions=0+4,4+3,70+3:cmp,73+2:jcc" as a loop, and back; unset where it does
// not read.
std::optional<LoopLayout> loop_layout(std::string_view words);
std::string loop_words(const LoopLayout& loop);

struct Plan {
  std::vector<std::string> programs;  // the probe of each build, or the one probe
  int processes = 6;                  // of each program
  double seconds = 60;                // in all, split evenly between the processes
  std::uint64_t seed = 0;             // process k runs with seed + k (modulo 2^64)
  double each() const { return seconds_each(seconds, processes); }
};

// The least one round can take, over-generous to the fastest core: two copies of two
// operations, each ten passes over 100,000 elements at 0.1 ns an element.
constexpr double fastest_round_seconds = 4 * 10 * 100e3 * 0.1e-9;

// Where each process's share cannot hold one cycle over the offsets even at the fastest, the
// usage error that says so, before anything runs.
Status check_plan(const Plan& plan);

// Runs the processes in turn, each program's k-th process with seed + k, the
// programs' order turned by one each time; `done` is called with the program's
// index and each process's output as it ends. Stops at the first that fails,
// or when `stop` turns nonzero.
ProbeStop run_processes(const Plan& plan,
                        const std::function<void(std::size_t, ProcessOutput&&)>& done,
                        const std::function<int()>& stop, Cancel cancel);

// The pool's core clock: the median of its processes' readings, whatever their order; unset
// where none measured it.
std::optional<double> core_clock(const Pool& pool);

// One process's blocks added to its machine, as its `processes`-th, given `seconds`.
void add_process(Pool& machine, const ProcessOutput& process, double seconds);

// The machines' figures, the empty ones left out, and what they warn of.
void add_figures(std::vector<Pool> machines, ProbeFindings& findings);

}  // namespace shiftmask::probe
