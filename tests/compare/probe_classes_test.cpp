// The classes of placements on maps shaped like those measured: Zen 5's
// (31 heads at 1.000, 30 at 1.013, 3 at 1.12) and Zen 3's (49 near 1.005, 13
// near 1.02, one at 1.05, one that swings between series), with noise.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "analysis/probe_stats.h"

namespace {

using namespace shiftmask::probe;

// Each head's true ratio.
std::vector<double> zen5(std::mt19937_64& random) {
  std::uniform_real_distribution<double> spread(-0.001, 0.001);
  std::vector<double> out(64);
  for (int h = 0; h < 64; h++) {
    const bool slow_band = h >= 24 && h <= 53, edge = h == 23 || h == 54 || h == 63;
    out[std::size_t(h)] = (edge ? 1.119 : slow_band ? 1.0135 : 1.000) + spread(random);
  }
  return out;
}

std::vector<double> zen3(std::mt19937_64& random) {
  std::uniform_real_distribution<double> spread(-0.001, 0.001);
  std::vector<double> out(64, 1.005);
  for (int h = 55; h < 55 + 13; h++) out[std::size_t(h % 64)] = 1.02;
  out[20] = 1.05;
  out[54] = std::bernoulli_distribution(0.5)(random) ? 1.005 : 1.02;  // swings between series
  for (double& r : out) r += spread(random);
  return out;
}

// A series's cells: each head's log ratio in each process, with the
// process's own effect and the noise of a minute's cell.
CellMap cells_of(const std::vector<double>& truth, int processes, double noise,
                 std::mt19937_64& random) {
  std::normal_distribution<double> unit(0, 1);
  CellMap out;
  for (int p = 0; p < processes; p++) {
    const double process = 0.0002 * unit(random);
    for (int h = 0; h < 64; h++)
      out[h][p] = std::log(truth[std::size_t(h)]) + process + noise * unit(random);
  }
  return out;
}

// Each head's class, as the rank of its class by ratio.
std::vector<int> rank_of_heads(const std::vector<Group>& groups) {
  std::vector<int> out(64, -1);
  for (std::size_t k = 0; k < groups.size(); k++) {
    for (const int h : groups[k].heads) out[std::size_t(h)] = int(k);
  }
  return out;
}

std::vector<std::size_t> sizes(const std::vector<Group>& groups) {
  std::vector<std::size_t> out;
  for (const Group& g : groups) out.push_back(g.heads.size());
  return out;
}

TEST(ProbeClasses, FindZen5sThreeClasses) {
  std::mt19937_64 random(1);
  for (int series = 0; series < 20; series++) {
    const std::vector<double> truth = zen5(random);
    const std::vector<Group> g = classes(cells_of(truth, 6, 0.001, random), 6);
    ASSERT_EQ(sizes(g), (std::vector<std::size_t>{31, 30, 3})) << "series " << series;
    EXPECT_EQ(g[2].heads, (std::vector<int>{23, 54, 63}));
    EXPECT_EQ(g[1].heads.front(), 24);
    EXPECT_EQ(g[1].heads.back(), 53);
    EXPECT_NEAR(g[0].share, 31.0 / 64, 1e-12);
    ASSERT_TRUE(g[1].ratio);
    EXPECT_LT(g[1].ratio->low, 1.0135 * 1.0005);
    EXPECT_GT(g[1].ratio->high, 1.0135 / 1.0005);
    EXPECT_NEAR(g[2].estimate, 1.119, 0.002);
  }
}

TEST(ProbeClasses, FindZen3sClassesWithTheSwingingHeadInEither) {
  std::mt19937_64 random(2);
  for (int series = 0; series < 20; series++) {
    const std::vector<double> truth = zen3(random);
    const std::vector<Group> g = classes(cells_of(truth, 6, 0.001, random), 6);
    const std::size_t low = truth[54] < 1.01 ? 50 : 49;
    ASSERT_EQ(sizes(g), (std::vector<std::size_t>{low, 63 - low, 1})) << "series " << series;
    EXPECT_EQ(g[2].heads, std::vector<int>{20});
  }
}

// Two series of one truth give the same classes within two heads.
TEST(ProbeClasses, TwoSeriesOfOneTruthAgreeWithinTwoHeads) {
  std::mt19937_64 random(3);
  for (const bool five : {true, false}) {
    for (int k = 0; k < 20; k++) {
      const std::vector<double> truth = five ? zen5(random) : zen3(random);
      // Cells as noisy as in a minute's simulated run, and as in a minute's
      // real one on this Zen 5 VM (12 s gave per-offset intervals of +-1%).
      const double noise = k % 2 ? 0.001 : 0.004;
      const std::vector<Group> a = classes(cells_of(truth, 6, noise, random), 6);
      const std::vector<Group> b = classes(cells_of(truth, 6, noise, random), 6);
      ASSERT_EQ(a.size(), b.size()) << (five ? "Zen 5" : "Zen 3") << ", pair " << k;
      const std::vector<int> x = rank_of_heads(a), y = rank_of_heads(b);
      int differ = 0;
      for (int h = 0; h < 64; h++) differ += x[std::size_t(h)] != y[std::size_t(h)];
      EXPECT_LE(differ, 2) << (five ? "Zen 5" : "Zen 3") << ", pair " << k;
    }
  }
}

TEST(ProbeClasses, AnEvenSpreadIsOneClassAndFewProcessesNone) {
  std::mt19937_64 random(4);
  std::vector<double> truth(64);
  for (int h = 0; h < 64; h++) truth[std::size_t(h)] = 1 + 0.01 * h / 63;  // 1.000 to 1.010
  const CellMap cells = cells_of(truth, 6, 0.001, random);
  EXPECT_EQ(sizes(classes(cells, 6)), std::vector<std::size_t>{64});
  CellMap one;
  for (const auto& [head, by_process] : cells) one[head][0] = by_process.at(0);
  EXPECT_TRUE(classes(one, 1).empty());
}

// A process's own effect moves all its offsets alike: 2% apart, the processes still find Zen 5's
// three classes.
TEST(ProbeClasses, EachProcesssOwnEffectTellsNoTwoOffsetsApart) {
  std::mt19937_64 random(8);
  CellMap cells = cells_of(zen5(random), 6, 0.001, random);
  for (auto& [head, by_process] : cells) {
    for (auto& [process, value] : by_process) value += 0.02 * (process - 2.5);
  }
  EXPECT_EQ(sizes(classes(cells, 6)), (std::vector<std::size_t>{31, 30, 3}));
}

// A head that only one process timed has no spread across processes: it is in no class.
TEST(ProbeClasses, AHeadOfOneProcessIsInNoClass) {
  std::mt19937_64 random(6);
  CellMap cells = cells_of(zen5(random), 6, 0.001, random);
  for (int h = 60; h < 64; h++) cells[h] = {{0, cells[h][0]}};
  const std::vector<Group> g = classes(cells, 6);
  std::size_t heads = 0;
  for (const Group& k : g) {
    heads += k.heads.size();
    for (const int h : k.heads) EXPECT_LT(h, 60);
  }
  EXPECT_EQ(heads, 60u);
}

// A step of 1% on average that the processes disagree on (1.75% in some, 0.25% in others) is
// judged by that disagreement, however close each process's own offsets lie: no class of its own.
TEST(ProbeClasses, AStepTheProcessesDisagreeOnIsNoClass) {
  std::mt19937_64 random(7);
  std::normal_distribution<double> noise(0, 0.0001);
  for (const double disagree : {0.0, 0.0075}) {
    CellMap cells;
    for (int p = 0; p < 6; p++) {
      const double step = 0.01 + (p % 2 ? disagree : -disagree);
      for (int h = 0; h < 64; h++) cells[h][p] = (h < 32 ? 0 : std::log1p(step)) + noise(random);
    }
    EXPECT_EQ(classes(cells, 6).size(), disagree > 0 ? 1u : 2u) << disagree;
  }
}

// A step finer than class_min_step is no class of its own, however well measured.
TEST(ProbeClasses, AStepBelowTheLeastIsNoClass) {
  std::mt19937_64 random(5);
  for (const double step : {0.003, 0.01}) {
    std::vector<double> truth(64, 1.0);
    for (int h = 32; h < 64; h++) truth[std::size_t(h)] += step;
    const std::vector<Group> g = classes(cells_of(truth, 6, 0.0001, random), 6);
    EXPECT_EQ(g.size(), step < class_min_step ? 1u : 2u) << step;
  }
}

}  // namespace
