// Summary statistics for a handful of timed runs.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "model/figures.h"

namespace shiftmask {

// NaN for no values, which no caller asks of it: every figure is of a sample of one or more.
double median_of(std::vector<double> sample);
// The same of values already in ascending order, which it does not copy.
double median_of_sorted(const std::vector<double>& sorted);

// Median absolute deviation from the median, unscaled: half the runs lie
// within this distance of the median.
double mad_of(const std::vector<double>& sample);

// The distribution-free interval for the median: with the n values sorted,
// from the k-th smallest to the k-th largest, for the largest k at which
// fewer than k of n fair coin flips come up heads with probability at most
// 2.5%. It holds the median at least 95% of the time for any continuous
// distribution, at any n; ties only widen it. Unset below
// interval_min_values values.
std::optional<Interval> median_interval(std::vector<double> sample);
std::optional<Interval> median_interval_of_sorted(const std::vector<double>& sorted);

// That k, 1-based, for n values; 0 when n is too small.
std::size_t median_interval_rank(std::size_t n);

// The values that lie far from the rest by the modified Z-score:
// |0.6745 (x - median) / MAD| > 3.5. With a MAD of 0, the mean absolute
// deviation times 1.253314 stands in for MAD / 0.6745.
std::vector<double> outliers_of(const std::vector<double>& sample);

// About how many values would narrow an interval from `half_width` to
// `target`: its width shrinks as one over the square root of the count.
int values_for_half_width(std::size_t n, double half_width, double target);

}  // namespace shiftmask
