#include "analysis/stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace shiftmask {

double median_of(std::vector<double> sample) {
  std::sort(sample.begin(), sample.end());
  return median_of_sorted(sample);
}

double median_of_sorted(const std::vector<double>& sorted) {
  if (sorted.empty()) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t n = sorted.size();
  return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

double mad_of(const std::vector<double>& sample) {
  const double m = median_of(sample);
  std::vector<double> deviations;
  for (const double x : sample) deviations.push_back(std::fabs(x - m));
  return median_of(deviations);
}

std::size_t median_interval_rank(std::size_t n) {
  constexpr double tail = 0.025;  // on each side, for 95%
  // P(heads <= j) summed up in logarithms, so that 2^-n does not underflow at large n.
  const double log_half_n = -double(n) * std::log(2.0);
  const double log_n_factorial = std::lgamma(double(n) + 1);
  double below = 0;  // P(heads < k)
  std::size_t k = 0;
  for (std::size_t j = 0; j <= n / 2; j++) {
    below += std::exp(log_n_factorial - std::lgamma(double(j) + 1) -
                      std::lgamma(double(n - j) + 1) + log_half_n);
    if (below > tail) break;
    k = j + 1;
  }
  return k;
}

std::optional<Interval> median_interval(std::vector<double> sample) {
  std::sort(sample.begin(), sample.end());
  return median_interval_of_sorted(sample);
}

std::optional<Interval> median_interval_of_sorted(const std::vector<double>& sorted) {
  const std::size_t k = median_interval_rank(sorted.size());
  if (k == 0) return std::nullopt;
  return Interval{sorted[k - 1], sorted[sorted.size() - k]};
}

std::vector<double> outliers_of(const std::vector<double>& sample) {
  constexpr double consistency = 0.6745;  // makes the MAD estimate a normal's sigma
  constexpr double limit = 3.5;
  // Where more than half the values are equal the MAD is 0; the mean absolute
  // deviation, scaled to match, takes its place, as Iglewicz and Hoaglin advise.
  constexpr double mean_consistency = 1.253314;
  const double m = median_of(sample);
  double scale = mad_of(sample) / consistency;
  if (scale == 0) {
    double sum = 0;
    for (const double x : sample) sum += std::fabs(x - m);
    scale = mean_consistency * sum / double(sample.size());
  }
  std::vector<double> out;
  if (scale == 0) return out;
  for (const double x : sample) {
    if (std::fabs(x - m) / scale > limit) out.push_back(x);
  }
  return out;
}

int values_for_half_width(std::size_t n, double half_width, double target) {
  const double scale = half_width / target;
  return int(std::lround(double(n) * scale * scale));
}

}  // namespace shiftmask
