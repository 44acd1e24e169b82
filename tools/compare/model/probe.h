// The probe's plain data: the blocks every process timed, the clocks that
// timed them and the machine they ran on, and the figures drawn from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace shiftmask::probe {

// Which loop a block timed.
enum class Copy { shift, mask, same };  // same: the mask's second copy, for A/A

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

// The blocks of one build on one machine: processes of one probe with the
// same CPU identity, whose figures may be pooled.
struct Machine {
  std::string build = {};     // --build NAME=DIR's NAME; "" without --build
  std::string cpu = {};       // its model name as the system gives it
  std::string identity = {};  // vendor, family, model, stepping, microcode, in words; "" unknown
  std::string date = {}, host = {};
  Clocks clocks = {};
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

}  // namespace shiftmask::probe

namespace shiftmask::probe {

// Everything --probe found, for the reporters.
struct ProbeFindings {
  std::vector<Figures> machines;      // one per CPU identity, in the order first seen
  std::optional<std::uint64_t> seed;  // of the first process; unset with --from
  int processes_asked = 0;
  double seconds_asked = 0;
  std::vector<std::string> from_files;  // with --from
  std::string stopped_by;               // a stop signal's name, or a failed process's story
};

}  // namespace shiftmask::probe
