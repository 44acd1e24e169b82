// What the figures say about the shift/mask ratio, as a kind with the figures
// it rests on; the reporters put it into words.
#pragma once

#include <optional>
#include <vector>

#include "model/calibration.h"
#include "model/figures.h"

namespace shiftmask {

enum class VerdictKind {
  no_ratio,       // no run gave a shift/mask ratio
  too_few_runs,   // a ratio, but too few runs for an interval
  slower,         // the shift slower: the whole interval above 1
  faster,         // the shift faster: the whole interval below 1
  no_difference,  // the interval holds 1
};

// A setting's verdict on its plain figures, for its test order and code placement only.
struct Verdict {
  VerdictKind kind = VerdictKind::no_ratio;
  std::optional<double> ratio = {};       // shift/mask: the median of the per-run ratios
  std::optional<Interval> interval = {};  // its 95% interval
  int runs = 0;                           // the runs the ratio is drawn from
  // no_difference, where the interval is wider than it need be: about how many runs would
  // narrow it to +-narrow_to.
  std::optional<int> runs_to_narrow = {};
  std::optional<double> narrow_to = {};
};

enum class CalibratedKind {
  too_few_placements,  // fewer than two placements ran in both orders in the same round
  slower,              // beyond what order and placement do
  faster,
  no_difference,
};

// A setting's verdict with order and placement taken out.
struct CalibratedVerdict {
  CalibratedKind kind = CalibratedKind::too_few_placements;
  std::optional<Estimate> ratio = {};  // the calibrated ratio
  std::optional<double> placement_low = {},
                        placement_high = {};  // the placements' ratios, least and most
  std::optional<Estimate> order_effect = {};  // first over second
  int placements = 0;                         // that ran in both orders
  std::vector<int> missing_placements = {};   // listed, but left out: see Result
};

}  // namespace shiftmask
