// The statistics: medians, their intervals, MADs and outliers.
#include "analysis/stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

namespace {

// ---- Statistics ---------------------------------------------------------------------------------

TEST(Stats, MedianAndMadOfKnownSamples) {
  EXPECT_DOUBLE_EQ(shiftmask::median_of({5}), 5);
  EXPECT_DOUBLE_EQ(shiftmask::median_of({9, 1, 5}), 5);
  EXPECT_DOUBLE_EQ(shiftmask::median_of({4, 1, 3, 2}), 2.5);
  EXPECT_DOUBLE_EQ(shiftmask::mad_of({1, 2, 3, 4, 100}), 1);  // the outlier does not move it
  EXPECT_DOUBLE_EQ(shiftmask::mad_of({7, 7, 7}), 0);
  EXPECT_DOUBLE_EQ(shiftmask::mad_of({1, 2, 3, 4}), 1);  // deviations 1.5 .5 .5 1.5
  EXPECT_TRUE(std::isnan(shiftmask::median_of({})));
}

TEST(Stats, MedianIntervalIsTheBinomialOrderStatistics) {
  // n, k: the interval runs from the k-th smallest to the k-th largest value.
  const std::pair<std::size_t, std::size_t> ranks[] = {{1, 0},  {5, 0},   {6, 1},   {8, 1},
                                                       {9, 2},  {10, 2},  {12, 3},  {17, 5},
                                                       {20, 6}, {50, 18}, {100, 40}};
  for (const auto& [n, k] : ranks) EXPECT_EQ(shiftmask::median_interval_rank(n), k) << n;
  // At sizes where 2^-n underflows, still about n/2 - sqrt(n) from each end.
  const std::size_t large = shiftmask::median_interval_rank(1000000);
  EXPECT_GT(large, 499000u);
  EXPECT_LT(large, 499100u);

  const std::vector<double> ratios = {1.31, 1.02, 1.18, 1.25, 0.97, 1.40, 1.22, 1.09, 1.15, 1.28};
  const std::optional<shiftmask::Interval> i = shiftmask::median_interval(ratios);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->low, 1.02);  // the second smallest and second largest of 10
  EXPECT_EQ(i->high, 1.31);
  const shiftmask::Interval flat = *shiftmask::median_interval({1.5, 1.5, 1.5, 1.5, 1.5, 1.5});
  EXPECT_EQ(flat.low, 1.5);
  EXPECT_EQ(flat.high, 1.5);
  EXPECT_FALSE(shiftmask::median_interval({1, 2, 3, 4, 5})) << "too few for 95%";
}

// Samples of a skewed distribution with a known median: exp(normal) has median e^0 = 1.
TEST(Stats, MedianIntervalHoldsTheTrueMedianAtLeast94PercentOfTheTime) {
  constexpr int samples = 20000;
  for (const std::size_t n : {6u, 10u, 20u}) {
    std::mt19937_64 generator(20261218 + n);
    // Box-Muller from the generator's fixed output, so every library draws the same values.
    const auto uniform = [&] { return (double(generator() >> 11) + 0.5) / 9007199254740992.0; };
    int held = 0;
    for (int i = 0; i < samples; i++) {
      std::vector<double> sample;
      for (std::size_t j = 0; j < n; j++)
        sample.push_back(std::exp(std::sqrt(-2 * std::log(uniform())) *
                                  std::cos(6.283185307179586 * uniform())));
      const std::optional<shiftmask::Interval> interval = shiftmask::median_interval(sample);
      ASSERT_TRUE(interval) << n;
      held += interval->low <= 1 && 1 <= interval->high;
    }
    EXPECT_GE(double(held) / samples, 0.94) << n << " values";
  }
}

TEST(Stats, OutliersByTheModifiedZScore) {
  struct Case {
    std::vector<double> sample, outliers;
  };
  const Case cases[] = {
      {{100, 101, 99, 100, 102, 98, 100}, {}},
      {{100, 101, 99, 100, 102, 98, 140}, {140}},
      {{1, 2, 3, 4, 100}, {100}},
      {{7, 7, 7, 7}, {}},
      // More than half alike: the MAD is 0, and the mean deviation judges.
      {{6, 6, 6, 6, 6, 7, 7}, {}},
      {{1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 2000}, {2000}},
      // Either side of the limit: the MAD is 1, and a value 3.5 / 0.6745 = 5.189 from the
      // median is the last that is not far off.
      {{100, 101, 99, 100, 102, 98, 105.15}, {}},
      {{100, 101, 99, 100, 102, 98, 105.25}, {105.25}},
      // With a MAD of 0: 10.79 lies 3.52 scaled mean deviations off, 10.78 3.50.
      {{10, 10, 10, 10, 10, 10, 10, 10, 11, 10.78}, {11}},
      {{10, 10, 10, 10, 10, 10, 10, 10, 11, 10.79}, {11, 10.79}},
  };
  for (const Case& c : cases) EXPECT_EQ(shiftmask::outliers_of(c.sample), c.outliers);
}

}  // namespace
