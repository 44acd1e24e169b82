#include "stats.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace shiftmask {

double median(std::vector<double> sample) {
  if (sample.empty()) throw std::invalid_argument("median of no values");
  std::sort(sample.begin(), sample.end());
  const std::size_t n = sample.size();
  return n % 2 ? sample[n / 2] : (sample[n / 2 - 1] + sample[n / 2]) / 2;
}

double mad(const std::vector<double>& sample) {
  const double m = median(sample);
  std::vector<double> deviations;
  for (const double x : sample) deviations.push_back(std::fabs(x - m));
  return median(deviations);
}

Interval bootstrap_median_interval(const std::vector<double>& sample, int resamples,
                                   std::uint64_t seed) {
  if (sample.empty()) throw std::invalid_argument("interval of no values");
  // mt19937_64's output is fixed by the standard; its distributions are not,
  // so indices are drawn by plain modulo (the bias is negligible here).
  std::mt19937_64 generator(seed);
  std::vector<double> medians, draw(sample.size());
  medians.reserve(static_cast<std::size_t>(resamples));
  for (int r = 0; r < resamples; r++) {
    for (double& x : draw) x = sample[generator() % sample.size()];
    medians.push_back(median(draw));
  }
  std::sort(medians.begin(), medians.end());
  // The outer ranks, so that the interval errs on the wide side.
  const double last = static_cast<double>(medians.size() - 1);
  return {medians[static_cast<std::size_t>(std::floor(0.025 * last))],
          medians[static_cast<std::size_t>(std::ceil(0.975 * last))]};
}

}  // namespace shiftmask
