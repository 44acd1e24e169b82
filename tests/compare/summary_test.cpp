// The figures drawn from the runs of each setting, paired by round.
#include "analysis/summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

namespace {

// Fixed runs of one setting, as (shift ms, mask ms).
std::vector<shiftmask::Run> Runs(const std::vector<std::pair<int, int>>& times) {
  // Each pair becomes a successful run of setting 0. The round is the size before the push plus
  // one, so the list reads as rounds 1, 2, ... in order.
  std::vector<shiftmask::Run> runs;
  for (const auto& [shift, mask] : times)
    runs.push_back({int(runs.size()) + 1, 0, shiftmask::Times{shift, mask}, 1});
  return runs;
}

// The differences within each run are 10, 190, 10, 10, 480 and 10 ms, whose median is 10. Taken
// alone, the shift has a median of 350 and the mask one of 190, so a difference of medians would
// give 160 and fail here.
TEST(Summary, CostPerElementAndThePairedDifference) {
  // Paired, the shift takes 10 ms more in most runs; the medians differ by 160.
  const std::vector<shiftmask::Run> runs =
      Runs({{100, 90}, {200, 10}, {300, 290}, {400, 390}, {500, 20}, {600, 590}});
  struct Case {
    const char* name;
    shiftmask::Sizes sizes;
    // With 1000 elements and 10 passes, 1 ms is 1e6 ns over 10000 steps, or 100 ns for each. The
    // 1e-4 of the second case means that the default sizes multiply to 1e10.
    double ns_per_ms;  // 1e6 over elements x passes
  };
  const Case cases[] = {
      {"sizes from the build", {1000, 10, true}, 100},
      {"the shipped sizes, assumed", {}, 1e-4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shiftmask::Setting setting{.program = "serial", .path = "x"};
    setting.build.sizes = c.sizes;
    // The result holds one summary per setting, in the order of the settings given, so index 0 is
    // the only one here.
    const shiftmask::Summary m = shiftmask::summarise({setting}, runs)[0];
    EXPECT_DOUBLE_EQ(*m.ns[shiftmask::Test::shift], 350 * c.ns_per_ms);
    EXPECT_DOUBLE_EQ(*m.ns[shiftmask::Test::mask], 190 * c.ns_per_ms);
    EXPECT_DOUBLE_EQ(*m.difference_ns, 10 * c.ns_per_ms);
    // The interval is optional. This check ends the test if it is unset, so that the next two
    // lines never dereference an empty one.
    ASSERT_TRUE(m.difference_interval);
    EXPECT_DOUBLE_EQ(m.difference_interval->low, 10 * c.ns_per_ms);
    // With 6 runs the interval reaches from the smallest difference to the largest. One odd run of
    // 480 ms is enough to widen it, while the median stays at 10.
    EXPECT_DOUBLE_EQ(m.difference_interval->high, 480 * c.ns_per_ms);
  }
  shiftmask::Setting setting{.program = "serial", .path = "x"};
  // No sizes are set, so the default ones apply. The differences of 2 and 4 ms have a median of 3,
  // and 3 times 1e-4 is 3e-4 ns.
  const shiftmask::Summary few = shiftmask::summarise({setting}, Runs({{3, 1}, {5, 1}}))[0];
  EXPECT_DOUBLE_EQ(*few.difference_ns, 3e-4);
  EXPECT_FALSE(few.difference_interval) << "no interval from 2 runs";
}

// Rounds 1, 2, ... with these times.
std::vector<std::pair<int, double>> ByRound(const std::vector<double>& ms) {
  std::vector<std::pair<int, double>> out;
  // Numbering by size gives rounds without gaps. A case that needs a missing round has to write
  // its pairs out by hand, as the one with the failed serial run does.
  for (const double m : ms) out.emplace_back(int(out.size()) + 1, m);
  return out;
}

// The ends of the interval are set or unset together, since the loop looks at `low` alone before
// it reads both.
struct Paired {
  const char* name;
  std::vector<std::pair<int, double>> serial, parallel;  // (round, ms)
  std::optional<int> threads;
  std::optional<double> median;  // unset: no speedup
  std::optional<double> low, high;
  // Only rounds that gave a ratio count as pairs: seven shared rounds with one parallel time of 0
  // are 6 pairs and 1 zero-time pair.
  int pairs, zero_time_pairs;
};

// Each round's speedup is serial over parallel. Sorted, the first case gives 0.33, 2.4, 2.5, 2.67,
// 3 and 4, so the median is the mean of 2.5 and 2.67, and 6 pairs put the interval at the smallest
// and the largest. With 10 pairs one ratio drops off at each end, which leaves 1000/180 to
// 1000/110.
TEST(Summary, SpeedupIsPairedByRoundWithTheMediansInterval) {
  const Paired cases[] = {
      // Drift shared by both builds cancels; the ratio of the medians would say 2.
      {"paired by round, not by rank", ByRound({100, 200, 300, 400, 500, 600}),
       ByRound({300, 50, 100, 150, 200, 250}), 2, (2.5 + 400.0 / 150) / 2, 100.0 / 300, 4, 6, 0},
      {"10 pairs: the second smallest to the second largest",
       ByRound({1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}),
       ByRound({100, 110, 120, 130, 140, 150, 160, 170, 180, 190}), 8,
       (1000.0 / 140 + 1000.0 / 150) / 2, 1000.0 / 180, 1000.0 / 110, 10, 0},
      {"a round whose serial run failed is left out",
       {{1, 800}, {2, 800}, {4, 800}, {5, 800}, {6, 800}, {7, 800}},
       ByRound({400, 400, 100, 400, 400, 400, 400}),
       4,
       2,
       2,
       2,
       6,
       0},
      {"a parallel time of 0 ms is left out, and counted",
       ByRound({600, 600, 600, 600, 600, 600, 600}), ByRound({300, 0, 300, 300, 300, 300, 300}), 2,
       2, 2, 2, 6, 1},
      {"5 pairs: no interval", ByRound({600, 600, 600, 600, 600}),
       ByRound({300, 200, 300, 150, 300}), 4, 2, std::nullopt, std::nullopt, 5, 0},
      {"threads unknown: no efficiency", ByRound({600, 600, 600, 600, 600, 600}),
       ByRound({300, 300, 300, 300, 300, 300}), std::nullopt, 2, 2, 2, 6, 0},
      {"no round in common",
       {{1, 600}},
       {{2, 300}},
       2,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       0,
       0},
  };
  for (const Paired& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<shiftmask::Speedup> g =
        shiftmask::paired_speedup(c.serial, c.parallel, c.threads);
    ASSERT_EQ(g.has_value(), c.median.has_value());
    // Without a round in common there is no result at all, so the case ends before anything is
    // dereferenced.
    if (!g) continue;
    EXPECT_DOUBLE_EQ(g->ratio.median, *c.median);
    EXPECT_EQ(g->ratio.pairs, c.pairs);
    EXPECT_EQ(g->ratio.zero_time_pairs, c.zero_time_pairs);
    ASSERT_EQ(g->ratio.interval.has_value(), c.low.has_value());
    if (c.low) {
      EXPECT_DOUBLE_EQ(g->ratio.interval->low, *c.low);
      EXPECT_DOUBLE_EQ(g->ratio.interval->high, *c.high);
    }
    ASSERT_EQ(g->efficiency.has_value(), c.threads.has_value());
    if (!c.threads) continue;
    // Efficiency is the speedup over the threads, for the median and both ends of the interval
    // alike: a median of 2 on 4 threads is 0.5. An unknown thread count leaves it unset, though
    // the speedup still stands.
    EXPECT_DOUBLE_EQ(*g->efficiency, *c.median / *c.threads);
    ASSERT_EQ(g->efficiency_interval.has_value(), c.low.has_value());
    if (c.low) {
      EXPECT_DOUBLE_EQ(g->efficiency_interval->low, *c.low / *c.threads);
      EXPECT_DOUBLE_EQ(g->efficiency_interval->high, *c.high / *c.threads);
    }
  }
}

TEST(Summary, EachParallelSettingPairsWithTheSerialRunsOfItsRounds) {
  // Round 2 of the serial build failed; the nested setting's team is 4.
  const shiftmask::Setting settings[] = {{.program = "omp", .threads = 2, .inner = 2},
                                         {.program = "serial"}};
  // The runs name their setting by index, and the serial one is second in the list. Its place
  // there must not matter: the base is found by what the setting is.
  std::vector<shiftmask::Run> runs;
  // Seven rounds less the failed second leave 6 pairs, the fewest that give an interval, so the
  // low end read below exists.
  for (int round = 1; round <= 7; round++) {
    runs.push_back(
        {round, 1, round == 2 ? std::nullopt : std::optional(shiftmask::Times{1200, 1000}), 1});
    runs.push_back({round, 0, shiftmask::Times{300, round == 5 ? 500 : 250}, 1});
  }
  const std::vector<shiftmask::Summary> m = shiftmask::summarise({settings[0], settings[1]}, runs);
  EXPECT_FALSE(m[1].speedup[shiftmask::Test::shift]) << "the serial build has none of its own";
  EXPECT_EQ(m[0].paired_rounds, 6);
  ASSERT_TRUE(m[0].speedup[shiftmask::Test::shift] && m[0].speedup[shiftmask::Test::mask]);
  EXPECT_EQ(m[0].speedup[shiftmask::Test::shift]->ratio.pairs, 6);
  EXPECT_DOUBLE_EQ(m[0].speedup[shiftmask::Test::shift]->ratio.median, 4);
  // The speedup is 1200 / 300 = 4 and the team 2 x 2 = 4, so the efficiency is 1. Dividing by the
  // outer threads alone would give 2.
  EXPECT_DOUBLE_EQ(*m[0].speedup[shiftmask::Test::shift]->efficiency, 1);
  EXPECT_DOUBLE_EQ(m[0].speedup[shiftmask::Test::mask]->ratio.median, 4);
  // The mask ratios are 1000 / 250 = 4 in five rounds and 1000 / 500 = 2 in round 5. The median
  // stays at 4, and only the low end shows the slow round.
  EXPECT_DOUBLE_EQ(m[0].speedup[shiftmask::Test::mask]->ratio.interval->low, 2)
      << "round 5's 500 ms";
}

// A build's runs of one setting, round 1 first: (shift ms, mask ms), or a failed run where
// the shift is negative.
void AddRuns(std::vector<shiftmask::Run>& runs, std::size_t setting,
             const std::vector<std::pair<int, int>>& times) {
  int round = 0;
  for (const auto& [shift, mask] : times) {
    // A failed run uses up its round too. Otherwise the runs after it would slip by one and pair
    // with the wrong runs of the other build.
    round++;
    runs.push_back({round, setting,
                    shift < 0 ? std::nullopt : std::optional(shiftmask::Times{shift, mask}), 1});
  }
}

struct CrossBuild {
  const char* name;
  // Only the shift is compared in these cases, so the mask times are fillers.
  std::vector<std::pair<int, int>> first, other;  // the serial build's runs in each
  std::optional<double> median;                   // of other / first; unset: none
  std::optional<double> low, high;
  int pairs, zero_time_pairs;
};

// A ratio is the other build's time over the first build's, so above 1 means slower. In round
// order the first case gives 3, 0.25, 0.33, 0.375, 0.4 and 0.42, and its median is the mean of
// 0.375 and 0.4. The first build's time is the divisor, which is why a 0 there gives no ratio.
TEST(Summary, EachBuildIsPairedByRoundWithTheFirstBuild) {
  const CrossBuild cases[] = {
      // Drift shared by both builds cancels; the ratio of the medians would say 0.5.
      {"paired by round, not by rank",
       {{100, 1}, {200, 1}, {300, 1}, {400, 1}, {500, 1}, {600, 1}},
       {{300, 1}, {50, 1}, {100, 1}, {150, 1}, {200, 1}, {250, 1}},
       (150.0 / 400 + 200.0 / 500) / 2,
       50.0 / 200,
       3,
       6,
       0},
      {"a round whose first-build run failed is left out",
       {{100, 1}, {-1, 0}, {100, 1}, {100, 1}, {100, 1}, {100, 1}, {100, 1}},
       {{120, 1}, {900, 1}, {120, 1}, {130, 1}, {120, 1}, {110, 1}, {120, 1}},
       1.2,
       1.1,
       1.3,
       6,
       0},
      {"a first-build time of 0 ms is left out, and counted",
       {{0, 1}, {100, 1}, {100, 1}, {100, 1}, {100, 1}, {100, 1}, {100, 1}},
       {{100, 1}, {150, 1}, {150, 1}, {150, 1}, {150, 1}, {150, 1}, {150, 1}},
       1.5,
       1.5,
       1.5,
       6,
       1},
      {"5 pairs: no interval",
       {{100, 1}, {100, 1}, {100, 1}, {100, 1}, {100, 1}},
       {{90, 1}, {80, 1}, {70, 1}, {60, 1}, {50, 1}},
       0.7,
       std::nullopt,
       std::nullopt,
       5,
       0},
      {"no round in common", {{100, 1}}, {{-1, 0}}, std::nullopt, std::nullopt, std::nullopt, 0, 0},
  };
  for (const CrossBuild& c : cases) {
    SCOPED_TRACE(c.name);
    // The two settings differ in nothing but the build name, which is what makes them like
    // settings of two builds.
    const shiftmask::Setting first{.program = "serial", .build_name = "gcc"};
    const shiftmask::Setting other{.program = "serial", .build_name = "clang"};
    std::vector<shiftmask::Run> runs;
    AddRuns(runs, 0, c.first);
    AddRuns(runs, 1, c.other);
    const std::vector<shiftmask::Summary> m = shiftmask::summarise({first, other}, runs);
    EXPECT_FALSE(m[0].to_first[shiftmask::Test::shift])
        << "the first build is what the others are measured by";
    // This is expected in the case without a common round as well: the link follows from the
    // settings, and only the ratio needs runs.
    EXPECT_EQ(m[1].first_build_like, std::optional<std::size_t>(0));
    const std::optional<shiftmask::PairedRatio>& r = m[1].to_first[shiftmask::Test::shift];
    ASSERT_EQ(r.has_value(), c.median.has_value());
    if (!r) continue;
    EXPECT_DOUBLE_EQ(r->median, *c.median);
    EXPECT_EQ(r->pairs, c.pairs);
    EXPECT_EQ(r->zero_time_pairs, c.zero_time_pairs);
    ASSERT_EQ(r->interval.has_value(), c.low.has_value());
    if (c.low) {
      EXPECT_DOUBLE_EQ(r->interval->low, *c.low);
      EXPECT_DOUBLE_EQ(r->interval->high, *c.high);
    }
  }
}

TEST(Summary, LikeSettingsPairAcrossBuildsAndEachBuildHasItsOwnSerialBase) {
  // Two builds, each serial, omp x1 and omp x2; the second's parallel build is twice as slow.
  std::vector<shiftmask::Setting> settings;
  // The settings land in the order serial, omp x1, omp x2 for gcc at 0 to 2 and for clang at 3 to
  // 5, so the like of setting s in the first build is s - 3.
  for (const char* build : {"gcc", "clang"}) {
    settings.push_back({.program = "serial", .build_name = build});
    for (const int t : {1, 2})
      settings.push_back({.program = "omp", .threads = t, .build_name = build});
  }
  std::vector<shiftmask::Run> runs;
  for (int round = 1; round <= 6; round++) {
    for (std::size_t s = 0; s < settings.size(); s++) {
      const int threads = settings[s].threads.value_or(1);
      const int slower = s >= 3 && settings[s].program == "omp" ? 2 : 1;
      // The integer divisions leave no remainder for 1 or 2 threads. For omp x2 the shift takes
      // 1200 * 2 / 2 = 1200 ms in clang and 600 ms in gcc.
      runs.push_back({round, s, shiftmask::Times{1200 * slower / threads, 1000 / threads}, 1});
    }
  }
  const std::vector<shiftmask::Summary> m = shiftmask::summarise(settings, runs);
  for (std::size_t s = 0; s < 3; s++) EXPECT_FALSE(m[s].first_build_like) << s;
  // Expected are 1200 / 1200 for serial, 2400 / 1200 for omp x1 and 1200 / 600 for omp x2.
  const double shift_to_first[] = {1, 2, 2};
  for (std::size_t s = 3; s < 6; s++) {
    SCOPED_TRACE(settings[s].label());
    EXPECT_EQ(m[s].first_build_like, std::optional<std::size_t>(s - 3));
    ASSERT_TRUE(m[s].to_first[shiftmask::Test::shift] && m[s].to_first[shiftmask::Test::mask]);
    EXPECT_DOUBLE_EQ(m[s].to_first[shiftmask::Test::shift]->median, shift_to_first[s - 3]);
    EXPECT_DOUBLE_EQ(m[s].to_first[shiftmask::Test::mask]->median, 1);
  }
  // clang omp x2 against clang serial, not gcc serial: 1200 / 1200, not 1200 / 1200 * 2.
  ASSERT_TRUE(m[5].speedup[shiftmask::Test::shift] && m[2].speedup[shiftmask::Test::shift]);
  EXPECT_DOUBLE_EQ(m[5].speedup[shiftmask::Test::shift]->ratio.median, 1);
  EXPECT_DOUBLE_EQ(m[2].speedup[shiftmask::Test::shift]->ratio.median, 2);
  EXPECT_FALSE(m[3].speedup[shiftmask::Test::shift]) << "each build's serial program has none";
}

// --precision's check after each round, kept up run by run.
TEST(PrecisionReach, KeptUpRunByRunItIsWhatTheSummaryGivesAfterEachRound) {
  const std::vector<shiftmask::Setting> settings(3);
  // The seed is fixed and the engine's sequence is set by the standard, so a failure comes back
  // with the same times. The draws inside the braces below are made from left to right.
  std::mt19937 random(11);
  shiftmask::RatioReach reach(settings.size());
  std::vector<shiftmask::Run> runs;
  for (int round = 1; round <= 60; round++) {
    for (std::size_t s = 0; s < settings.size(); s++) {
      // Ties, failed runs and masks of 0 ms among them; the third setting starts late.
      std::optional<shiftmask::Times> times = shiftmask::Times{
          {int(1000 + random() % 40), random() % 9 == 0 ? 0 : int(900 + random() % 30)}};
      // The draw stands first in the condition, so it is made for each setting in each round,
      // whether or not the third setting has started.
      if (random() % 7 == 0 || (s == 2 && round < 20)) times.reset();
      runs.push_back({round, s, times, 1.0});
      reach.add(runs.back());
    }
    // This is the greatest distance from a ratio to either end of its interval, over the settings.
    // A ratio of 1.1 with an interval of 1.05 to 1.2 counts as 0.1. One setting without an
    // interval leaves the whole figure unset.
    std::optional<double> expected = 0;
    for (const shiftmask::Summary& m : shiftmask::summarise(settings, runs)) {
      if (!m.ratio_interval) {
        expected.reset();
        break;
      }
      expected = std::max(
          {*expected, *m.ratio - m.ratio_interval->low, m.ratio_interval->high - *m.ratio});
    }
    // The comparison is exact, so the running figure has to match the full summary to the last
    // bit. The test stops at the first round that differs.
    ASSERT_EQ(reach.widest(), expected) << "round " << round;
  }
  EXPECT_TRUE(reach.widest()) << "every setting has an interval by the end";
}

}  // namespace
