// The figures drawn from a series for each setting.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/program_report.h"

namespace shiftmask {

// A ratio, its point figure (a geometric mean, a median or a mean: see each use), and its 95%
// interval.
struct Estimate {
  double estimate = 0, low = 0, high = 0;
};

struct Interval {
  double low = 0, high = 0;
  double half_width() const { return (high - low) / 2; }
};

// The fewest values a 95% interval for the median is drawn from. The widest
// interval that values give, their range, misses the median with probability
// 2^(1-n): above 5% for fewer than 6.
constexpr std::size_t interval_min_values = 6;

struct Spread {
  double median = 0, min = 0, max = 0, mad = 0;
  std::vector<double> outliers;  // by the modified Z-score
};

// One setting's time in a round over another's in the same round: the median
// of those ratios, with its interval. Pairing by round takes out what drifts
// over a series and hits both alike.
struct PairedRatio {
  double median = 0;
  std::optional<Interval> interval;  // unset below interval_min_values pairs
  int pairs = 0;                     // the rounds it is drawn from
  int zero_time_pairs = 0;           // left out: a denominator of 0 ms has no finite ratio
};

// The serial time of a round over this setting's time in the same round: the
// median of those ratios, with its interval; and that over the threads.
struct Speedup {
  PairedRatio ratio;                 // zero_time_pairs: parallel times of 0 ms
  std::optional<double> efficiency;  // median / threads, where the threads are known
  std::optional<Interval> efficiency_interval;
};

struct Summary {
  int ok = 0, failed = 0;
  PerTest<std::optional<Spread>> spread;   // unset without a successful run
  std::optional<double> ratio;             // median of the per-run shift/mask ratios
  int ratio_runs = 0;                      // the runs it is drawn from
  int zero_mask_runs = 0;                  // left out of it: their ratio has no finite value
  int zero_both_runs = 0;                  // of those, 0 ms for the shift too: no ratio at all
  std::optional<Interval> ratio_interval;  // unset below interval_min_values runs
  // Over the serial build of the same build directory, paired by round; unset for the
  // serial build itself.
  PerTest<std::optional<Speedup>> speedup;
  int paired_rounds = 0;  // rounds in which this setting and the serial build both succeeded

  // With builds named: this setting's time over the like setting's of the first build (the
  // same program and OpenMP setting), paired by round; unset for the first build itself.
  std::optional<std::size_t> first_build_like;  // that setting's index
  PerTest<std::optional<PairedRatio>> to_first;

  // Nanoseconds per element update: each test's median, and the median of the
  // per-run differences shift - mask with its interval.
  PerTest<std::optional<double>> ns;
  std::optional<double> difference_ns;
  std::optional<Interval> difference_interval;
};

}  // namespace shiftmask
