// Summary statistics for a handful of timed runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace shiftmask {

double median(std::vector<double> sample);

// Median absolute deviation from the median, unscaled: half the runs lie
// within this distance of the median.
double mad(const std::vector<double>& sample);

struct Interval {
  double low = 0, high = 0;
};

// The fewest values a 95% interval for the median is drawn from. A bootstrap
// interval lies within the sample's range, and with n values the range misses
// the median with probability 2^(1-n): above 5% for fewer than 6.
constexpr std::size_t interval_min_values = 6;

// A 95% percentile-bootstrap interval for the median. The generator and the
// way it draws indices are fixed, so the same sample always gives the same
// interval, on any standard library.
Interval bootstrap_median_interval(const std::vector<double>& sample, int resamples = 10000,
                                   std::uint64_t seed = 20261218);

}  // namespace shiftmask
