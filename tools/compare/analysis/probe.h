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

#include <vector>

#include "model/probe.h"

namespace shiftmask::probe {

// Which rule, if any, leaves each block out: `drops[i]` for `blocks[i]`.
std::vector<Drop> drops(const std::vector<Block>& blocks);

// The figures from every process's blocks.
Result analyse(const std::vector<Block>& blocks);

// What the verdict says, and how finely.
Verdict verdict(const Result& result);

}  // namespace shiftmask::probe
