// The probe's plain data: the blocks every process timed, the clocks that
// timed them and the machine they ran on, and the figures drawn from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/cpu_identity.h"
#include "model/warning.h"

namespace shiftmask::probe {

// Which operation's loop a block timed; its site says which of the operation's copies at the
// offset. The A/A is the mask's site 1 over its site 0.
enum class Copy { shift, mask };

// One timed block, as the probe wrote it.
struct Block {
  int process = 0;  // which probe process, 0 to N-1
  long round = 0;   // its round within the process
  int head = 0;     // the round's offset: the double-shift copy's loop head modulo 64
  Copy copy = Copy::shift;
  double ticks = 0;  // the cycle counter over the block (a constant-rate counter)
  double cpu = 0;    // the thread's CPU time over the block, in any unit
  int position = 0;  // 0 to 2: its place in its round, which is in random order
  int passes = 0;    // of the array, in the block
  int site = 0;      // which copy of its operation at its offset: they differ above 64 bytes
};

// One block as the probe wrote it, its clocks' readings exact: a counter that went back reads
// near 2^64 after the probe's unsigned subtraction, beyond what a double holds.
struct Row {
  long round = 0;
  int head = 0;
  Copy copy = Copy::shift;
  int site = 0;
  int position = 0;
  std::uint64_t counter = 0, cpu = 0;
  bool operator==(const Row&) const = default;
};

// One instruction of a loop, from its head: where it begins and how long it is, in bytes.
struct LoopInstruction {
  int offset = 0, length = 0;
  enum Role { other, compare, branch } role = other;
  bool operator==(const LoopInstruction&) const = default;
};
// A loop's instructions from its head to its backward jump, the same bytes in every copy.
struct LoopLayout {
  int bytes = 0;
  std::vector<LoopInstruction> instructions;
  bool operator==(const LoopLayout&) const = default;
};

// Why a block was left out, or that it was not.
enum class Drop {
  kept,
  switched_out,  // its cycle count says it took longer than its CPU time: the thread was off
  slow,          // its round's comparison lay far from the others of its offset and process
};

// A ratio and its 95% interval.
struct Estimate {
  double estimate = 0, low = 0, high = 0;
};

struct OffsetRatio {
  int head = 0;
  double estimate = 0;            // exp of the mean of its cells
  std::optional<Estimate> ratio;  // t over its processes; unset below two
  int processes = 0;              // the processes with a kept round at this offset
};

struct Result {
  std::optional<Estimate> ratio;                 // placement-averaged shift/mask
  std::optional<Estimate> same_operation_ratio;  // placement-averaged A/A
  std::vector<OffsetRatio> offsets;              // by head, ascending
  int processes = 0;
  int offsets_in_every_process = 0;  // the offsets the averaged ratios are over
  std::size_t blocks = 0;
  std::size_t switched_out = 0, slow = 0;  // blocks left out, by rule
  double dropped_share() const { return blocks ? double(switched_out + slow) / double(blocks) : 0; }
};

// A block is switched out when its cycle count, in CPU time at the rate of
// its round's cleanest block, exceeds its CPU time by more than this share.
// A switch away costs at least a scheduler slice, far more than this share of
// a block of a few milliseconds; reading the two clocks a few hundred
// nanoseconds apart costs far less.
constexpr double switched_out_share = 0.01;

// A round's comparison (d, or a) is left out as slow when it lies further
// from the median of the others of its cell than this many robust standard
// deviations (the MAD over 0.6745, of every cell of its process): the modified Z-score past
// which the command calls a run an outlier. Two-sided, so that the noise that
// stays is still symmetric and the mean of what stays is not pushed either
// way.
constexpr double slow_limit = 3.5;

// What the verdict says, and how finely.
enum class VerdictKind { too_few_processes, slower, faster, no_difference };
struct Verdict {
  VerdictKind kind = VerdictKind::too_few_processes;
  double resolution = 0;            // no_difference: the interval's farthest end from 1, as a share
  bool same_operation_off = false;  // the A/A interval leaves out 1
};
// The clocks a probe process names in its first line.
struct Clocks {
  std::string counter, counter_unit;  // "rdtsc", "ticks"
  std::string cpu, cpu_unit;          // "CLOCK_THREAD_CPUTIME_ID", "ns"
  bool operator==(const Clocks&) const = default;
};

// Whether the thread CPU time advances only at the scheduler's tick, as
// GetThreadTimes does (10 to 15.6 ms, longer than a block): then the cycle
// counter times the blocks, and no block can be seen to be switched out.
inline bool coarse_cpu_clock(const Clocks& c) { return c.cpu == "GetThreadTimes"; }

// What one probe process wrote on standard output, and what its first lines say of it.
struct ProcessOutput {
  Clocks clocks;
  std::uint64_t seed = 0;
  int passes = 0;                 // of the array, in each block
  int offsets = 0;                // the offsets its cycle goes over; 0 where it does not say
  int sites = 1;                  // the copies of each operation at each offset
  std::optional<double> core_hz;  // the core clock it measured; unset in older output
  std::optional<LoopLayout> shift_loop, mask_loop;
  std::vector<Row> rows;
};

// The seconds of each probe process: the time asked of them all, shared evenly.
inline double seconds_each(double seconds, int processes) {
  return processes > 0 ? seconds / processes : 0;
}

// The blocks of one build on one machine: processes of one probe with the
// same CPU identity and clocks, whose figures may be pooled.
struct Machine {
  std::string build = {};  // --build NAME=DIR's NAME; "" without --build
  std::string cpu = {};    // its model name as the system gives it
  CpuIdentity identity = {};
  // From a csv of the layout before identities were fields: the identity as it was worded there,
  // by which its rows are grouped; "" otherwise.
  std::string identity_words = {};
  std::string date = {}, host = {};
  Clocks clocks = {};
  int offsets = 0;  // as the processes' headers say; 0 unsaid
  int sites = 1;
  std::optional<double> core_hz = {};  // as its first process measured it
  std::optional<LoopLayout> shift_loop = {}, mask_loop = {};
  int processes = 0;
  double seconds = 0;                     // the time asked of all its processes
  std::vector<std::uint64_t> seeds = {};  // each process's
  std::vector<Block> blocks = {};         // `process` counts from 0 within this machine
};

// The probe's figures for one machine.
struct Figures {
  Machine machine;
  Result result;
  Verdict verdict;
};

// What was wrong with a probe process's output, for the words of report/.
struct OutputFault {
  enum class Kind {
    no_header,       // it does not begin with the header line
    no_seed,         // the header gives no seed
    other_seed,      // the header's seed is not the one asked; `figure`: the seed it gives
    no_passes,       // the header gives no passes
    no_columns,      // no header of columns after the first line(s)
    bad_row,         // a row does not read
    other_passes,    // a row's passes is not the header's
    mixed_heads,     // a round's blocks name different heads
    negative_round,  // a row's round is below 0
    repeated_row,    // a row repeats a block of its round already read
    no_block,        // it timed no block
  };
  Kind kind = Kind::no_header;
  int line = 0;           // 1 for the first line; 0 for the output as a whole
  std::string text = {};  // the line as it stands, where one is at fault
  std::uint64_t figure = 0;
};

// Why a probe process gave no blocks, which stopped the series.
struct ProcessFailure {
  int process = 0;      // 1 to `processes`
  int processes = 0;    // of each program
  std::string program;  // its path, where there are several; "" otherwise
  enum class Kind { not_started, timed_out, killed, exited, unreadable } kind = Kind::exited;
  int code = 0;            // killed: the signal; exited: the status
  double limit = 0;        // timed_out: the seconds it was given
  std::string detail;      // not_started: the system's reason; killed, exited: its first line
                           // on standard error
  OutputFault fault = {};  // unreadable
};

// How a --probe series ended, where it ended short.
struct ProbeStop {
  int interrupted_by = 0;  // the stop signal, or 0
  int finished = 0;        // the processes whose blocks were read
  std::optional<ProcessFailure> failure = {};
  bool early() const { return interrupted_by || failure; }
};

}  // namespace shiftmask::probe

namespace shiftmask::probe {

// Everything --probe found, for the reporters.
struct ProbeFindings {
  std::vector<Figures> machines;      // one per CPU identity, in the order first seen
  std::optional<std::uint64_t> seed;  // of the first process; unset with --from
  int processes_asked = 0;
  double seconds_asked = 0;
  std::vector<std::string> from_files;  // with --from
  ProbeStop stop;
  std::vector<Warning> warnings;
};

}  // namespace shiftmask::probe
