// The shift/mask ratio from the probe's short blocks: every loop-head offset,
// several fresh processes, interrupted blocks left out.
//
// Each round of a probe process times three blocks at one offset, in random
// order: the double shift, the mask, and a second copy of the mask (A/A). Every
// figure is worked in logarithms of ratios of blocks of one round, where the
// clock speed of the moment cancels:
//   d = log(shift / mask)       the comparison
//   a = log(same / mask)        A/A: two copies of one loop, 0 in truth
// A cell is one offset in one process: the mean of its rounds' d (or a). The
// placement-averaged ratio is exp of the grand mean of the cells, with a 95%
// interval in which offsets and processes are both random: offsets as a
// sample of the layouts the code could have, processes as a sample of the
// processes it could run in (each has an effect of its own, which no amount
// of time within one process averages away). That is the crossed two-way
// random-effects model of calibration.h, offsets in place of placements and
// processes in place of rounds.
#pragma once

#include <cstddef>
#include <optional>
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
// from the median of its cell than this many robust standard deviations (the
// MAD over 0.6745, of every cell of its process): the modified Z-score past
// which the command calls a run an outlier. Two-sided, so that the noise that
// stays is still symmetric and the mean of what stays is not pushed either
// way.
constexpr double slow_limit = 3.5;

// Which rule, if any, leaves each block out: `drops[i]` for `blocks[i]`.
std::vector<Drop> drops(const std::vector<Block>& blocks);

// The figures from every process's blocks.
Result analyse(const std::vector<Block>& blocks);

// What the verdict says, and how finely.
enum class VerdictKind { too_few_processes, slower, faster, no_difference };
struct Verdict {
  VerdictKind kind = VerdictKind::too_few_processes;
  double resolution = 0;            // no_difference: the interval's farthest end from 1, as a share
  bool same_operation_off = false;  // the A/A interval leaves out 1
};
Verdict verdict(const Result& result);

}  // namespace shiftmask::probe
