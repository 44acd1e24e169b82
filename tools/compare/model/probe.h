// The probe's plain data: the blocks every process timed, the clocks that
// timed them and the machine they ran on, and the figures drawn from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/cpu_identity.h"
#include "model/figures.h"
#include "model/warning.h"

namespace shiftmask::probe {

// Which operation's loop a block timed; its site says which of the operation's copies at the
// offset. The A/A is the mask's site 1 over its site 0.
enum class Copy { shift, mask };
constexpr int copies = 2;

// One timed block, as the probe wrote it.
struct Block {
  int process = 0;  // which probe process, 0 to N-1
  long round = 0;   // its round within the process
  int head = 0;     // the round's offset: the double-shift copy's loop head modulo 64
  Copy copy = Copy::shift;
  double ticks = 0;  // the cycle counter over the block (a constant-rate counter)
  double cpu = 0;    // the thread's CPU time over the block, in any unit
  int position = 0;  // its place in its round, which is in random order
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

// Where a loop lies against the 16-, 32- and 64-byte boundaries at one head.
struct Boundaries {
  int crossed = 0;                 // boundaries inside the loop
  std::vector<int> straddling;     // the instructions (by index) a boundary cuts
  bool compare_straddles = false;  // the compare, or the backward jump, is cut
  bool branch_straddles = false;
  bool pair_split = false;  // a boundary lies within or between the compare and the jump
};

struct LoopGeometry {
  int bytes = 0;
  int start = 0, end = 0;  // its first and last byte within their 64-byte lines
  int lines = 0;           // the 64-byte lines it touches
  int branch_end = -1;  // the backward jump's last byte, from its head's line's first; -1 unknown
  Boundaries at16, at32, at64;
};

// The time of one pass of each loop, in the CPU clock's unit: exp of the mean
// of its cells' mean log time, over every site.
struct LoopTimes {
  double shift = 0, mask = 0;
};

// What the blocks alone do not say: the loops' machine code, the elements a
// pass updates, the CPU clock's unit in ns, the core clock the probe measured.
struct LoopFacts {
  std::optional<LoopLayout> shift, mask;
  double elements = 0;     // per pass; 0 unknown
  double ns_per_unit = 0;  // of the CPU clock; 0 unknown
  std::optional<double> core_hz;
};

// Each loop's time per update, in ns and in core cycles, where known.
struct UpdateTimes {
  std::optional<LoopTimes> ns, cycles;
};

struct OffsetRatio {
  int head = 0;
  double estimate = 0;            // exp of the mean of its cells
  std::optional<Estimate> ratio;  // t over its processes; unset below two
  int processes = 0;              // the processes with a kept round at this offset
  LoopTimes pass = {};            // each loop's time per pass here
  double standard_error = 0;      // of its log ratio less its processes' means; 0 below two
  UpdateTimes update = {};
  std::optional<LoopGeometry> shift_geometry = {}, mask_geometry = {};
};

// Placements that cost alike: a class of heads.
struct Group {
  std::vector<int> heads;         // ascending
  double estimate = 0;            // exp of the mean of its heads' cells
  std::optional<Estimate> ratio;  // t over processes of each process's mean over its heads
  double share = 0;               // of the offsets classed
  LoopTimes pass = {};            // each loop's time per pass, over its heads
  UpdateTimes update = {};
};

// Heads as runs of neighbours, modulo 64: {55, 3} is 55 to 63 and 0 to 3.
inline std::vector<std::pair<int, int>> head_ranges(const std::vector<int>& sorted) {
  std::vector<std::pair<int, int>> out;
  for (const int h : sorted) {
    if (!out.empty() && out.back().second + 1 == h)
      out.back().second = h;
    else
      out.push_back({h, h});
  }
  if (out.size() > 1 && out.front().first == 0 && out.back().second == 63) {
    out.front().first = out.back().first;
    out.pop_back();
  }
  return out;
}

struct PoolAnalysis {
  // Over all the offsets every process timed, with an interval of the
  // measurement alone (noise and the processes' differences; offsets fixed).
  std::optional<Estimate> census;                 // shift/mask
  std::optional<Estimate> same_operation_census;  // A/A: the mask at site 1 over site 0
  // The same operation at the same offset, the other sites over site 0:
  // unset where the operation has one site.
  std::optional<Estimate> shift_site_effect, mask_site_effect;
  // The mean over offsets as a sample of the layouts builds could have (the
  // crossed random-effects interval): the mean of a build placed at random.
  std::optional<Estimate> ratio;
  std::optional<Estimate> same_operation_ratio;  // the A/A, likewise
  std::vector<OffsetRatio> offsets;              // by head, ascending
  std::vector<Group> groups;                     // by ratio, ascending; none below two processes
  int processes = 0;
  int sites = 1;                     // the most sites an operation has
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

// A round's comparison (d, or a site effect) is left out as slow when it lies
// further from the median of its cell (itself included) than this many robust
// standard deviations (the MAD over 0.6745, of every cell of its process): the
// modified Z-score past which the command calls a run an outlier. Two-sided,
// so that the noise that stays is still symmetric and the mean of what stays
// is not pushed either way.
constexpr double slow_limit = 3.5;

// Two neighbouring classes of placements (by ratio) must differ by more than
// this many standard errors of the difference of their means, by more than
// `class_min_step` (a step finer than that is no class of its own for what a
// build costs, and Zen 5's three slowest heads spread over 0.4%), and by more
// than `class_separation` standard deviations of their heads about their
// means. At most `class_most` classes.
constexpr double class_gap_errors = 4;
constexpr double class_min_step = 0.005;
constexpr double class_separation = 4;
constexpr int class_most = 8;

// The verdict's A/A caveat: where the A/A departs from 1 by at least this
// share of the effect (or of the resolution); otherwise it is the floor.
constexpr double same_operation_share = 0.2;

// What the verdict says, and how finely: of the census, and of each class.
enum class PoolVerdictKind { too_few_processes, slower, faster, no_difference };
struct GroupVerdict {
  PoolVerdictKind kind = PoolVerdictKind::too_few_processes;
  int heads = 0;          // how many placements
  double ratio = 0;       // its estimate
  double resolution = 0;  // no_difference: its interval's farthest end from 1, as a share
};
struct PoolVerdict {
  PoolVerdictKind kind = PoolVerdictKind::too_few_processes;  // of the census
  double resolution = 0;  // no_difference: the interval's farthest end from 1, as a share
  // The A/A leaves out 1 by at least a fifth of the effect (or of the
  // resolution): differences of the comparison's size may be the layout's.
  bool same_operation_off = false;
  std::vector<GroupVerdict> groups;  // the classes, most placements first
  int offsets = 0;                   // the placements classed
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
struct Pool {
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
  std::vector<double> core_hz = {};  // each process's that measured the core clock
  std::optional<LoopLayout> shift_loop = {}, mask_loop = {};
  int processes = 0;
  double seconds = 0;                     // the time asked of all its processes
  std::vector<std::uint64_t> seeds = {};  // each process's
  std::vector<Block> blocks = {};         // `process` counts from 0 within this machine
};

// The probe's figures for one machine.
struct PoolFigures {
  Pool pool;
  PoolAnalysis result;
  PoolVerdict verdict;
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
  std::vector<PoolFigures> pools;     // one per CPU identity, in the order first seen
  std::optional<std::uint64_t> seed;  // of the first process; unset with --from
  int processes_asked = 0;
  double seconds_asked = 0;
  std::vector<std::string> from_files;  // with --from
  ProbeStop stop;
  std::vector<Warning> warnings;
};

}  // namespace shiftmask::probe
