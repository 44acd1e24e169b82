// How often the probe's intervals hold the truth, in a simulation (fixed
// seeds) of runs shaped like those of the development machine: its 64 offsets
// as measured, a process effect, clock speeds that change between rounds, an
// order effect of each process, and a quarter of the blocks interrupted with
// heavy tails. Built optimised: it analyses a thousand runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <vector>

#include "analysis/probe_stats.h"

namespace {

using namespace shiftmask::probe;

constexpr double ticks_per_ms = 3e6;

// The 64 offsets as measured on the development machine: 49 at one value, a
// band of 13 (heads 55 to 3) 2% higher, one 5% higher, one 2.6% lower.
std::vector<double> measured_layout() {
  std::vector<double> out(64, 1.002);
  for (int h = 55; h < 55 + 13; h++) out[std::size_t(h % 64)] = 1.020;
  out[20] = 1.054;
  out[40] = 0.974;
  return out;
}

struct Shape {
  bool resampled = false;  // each series's offsets drawn anew from the layout, with replacement
  int processes = 6;
  int cycles = 8;             // each process's rounds: this many shuffled cycles of 64 offsets
  double process_sd = 0.001;  // each process's own effect on the log ratio
  double same_process_sd = 0.0005;
  double interrupted = 0.25;  // the share of blocks an interruption hits
  // A noise in the log ratio carried on from round to round at this correlation;
  // from one process into the next where `drift_across` (a machine that changes slowly).
  double drift_sd = 0, drift_correlation = 0;
  bool drift_across = false;
};

struct Series {
  std::vector<Block> blocks;
  std::vector<double> offset_ratio;  // each offset's truth in this series
};

// Pareto with minimum 1 and tail index 1.5: a heavy tail, of infinite variance.
double pareto(std::mt19937_64& random) {
  return std::pow(1 - std::uniform_real_distribution<double>(0, 1)(random), -1 / 1.5);
}

// Hits one block: half the interruptions take the thread off the CPU (the
// cycle counter runs on; the caches it comes back to cost a little CPU time),
// half run on it (both clocks see them).
void interrupt(Block& b, std::mt19937_64& random) {
  if (std::bernoulli_distribution(0.5)(random)) {
    b.ticks += ticks_per_ms * 0.5 * pareto(random);
    b.cpu *= 1 + 0.001 * pareto(random);
  } else {
    const double extra = b.cpu * 0.002 * pareto(random);
    b.cpu += extra;
    b.ticks += extra * ticks_per_ms;
  }
}

Series simulate(const Shape& s, const std::vector<double>& layout, std::mt19937_64& random) {
  Series out;
  out.offset_ratio = layout;
  if (s.resampled) {
    std::uniform_int_distribution<std::size_t> pick(0, layout.size() - 1);
    for (double& r : out.offset_ratio) r = layout[pick(random)];
  }
  std::normal_distribution<double> unit(0, 1);
  std::bernoulli_distribution hit(s.interrupted);
  std::vector<int> heads(layout.size());
  double drift = 0;
  for (int p = 0; p < s.processes; p++) {
    const double process = s.process_sd * unit(random), same = s.same_process_sd * unit(random);
    const double order = std::bernoulli_distribution(0.5)(random) ? 0.003 : -0.003;
    if (!s.drift_across) drift = 0;
    long round = 0;
    for (int c = 0; c < s.cycles; c++) {
      std::iota(heads.begin(), heads.end(), 0);
      std::shuffle(heads.begin(), heads.end(), random);
      for (const int head : heads) {
        drift =
            s.drift_correlation * drift +
            std::sqrt(1 - s.drift_correlation * s.drift_correlation) * s.drift_sd * unit(random);
        const double ms = 2 * std::exp(0.08 * unit(random));  // the clock speed of the moment
        const double logs[3] = {std::log(out.offset_ratio[std::size_t(head)]) + process + drift, 0,
                                same};
        int order_of[3] = {0, 1, 2};  // the shift, the mask, the mask's second site
        std::shuffle(order_of, order_of + 3, random);
        for (int k = 0; k < 3; k++) {
          const int copy = order_of[k];
          Block b{p, round, head, copy == 0 ? Copy::shift : Copy::mask, 0, 0, 0, 0, copy == 2};
          b.cpu = ms * std::exp(logs[copy] + 0.003 * unit(random) + (k == 0 ? order : 0));
          b.ticks = b.cpu * ticks_per_ms * (1 + 0.0001 * unit(random));
          if (hit(random)) interrupt(b, random);
          out.blocks.push_back(b);
        }
        round++;
      }
    }
  }
  return out;
}

double log_mean(const std::vector<double>& ratios) {
  double sum = 0;
  for (const double r : ratios) sum += std::log(r);
  return sum / double(ratios.size());
}

struct Coverage {
  double ratio = 0, same = 0, offsets = 0, dropped = 0, half_width = 0;
};

Coverage coverage(const Shape& shape, int series, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const std::vector<double> layout = measured_layout();
  const double truth = std::exp(log_mean(layout));
  Coverage out;
  int offsets = 0;
  for (int k = 0; k < series; k++) {
    const Series s = simulate(shape, layout, random);
    const Result r = analyse(s.blocks);
    const auto holds = [](const std::optional<Estimate>& e, double x) {
      return e && e->low <= x && x <= e->high;
    };
    out.ratio += holds(r.ratio, truth);
    out.same += holds(r.same_operation_ratio, 1);
    for (const OffsetRatio& o : r.offsets) {
      out.offsets += holds(o.ratio, s.offset_ratio[std::size_t(o.head)]);
      offsets++;
    }
    out.dropped += r.dropped_share();
    if (r.ratio) out.half_width += (r.ratio->high - r.ratio->low) / 2;
  }
  out.ratio /= series;
  out.same /= series;
  out.offsets /= offsets;
  out.dropped /= series;
  out.half_width /= series;
  return out;
}

void print(const char* name, const Coverage& c) {
  std::printf("| %-44s | %5.1f%% | %5.1f%% | %5.1f%% | %5.1f%% | \u00b1%.2f%% |\n", name,
              100 * c.ratio, 100 * c.same, 100 * c.offsets, 100 * c.dropped, 100 * c.half_width);
}

TEST(ProbeCoverage, IntervalsHoldTheTruthInRunsShapedLikeThisMachines) {
  std::printf("| %-44s | ratio | A/A | offsets | left out | half-width |\n", "case");
  // The offsets as measured, fixed, and the truth their mean: their spread
  // counts in the interval though no series draws them anew, so it holds more
  // often than 95%.
  const Coverage fixed = coverage(Shape{}, 300, 1);
  print("offsets as measured", fixed);
  EXPECT_GE(fixed.ratio, 0.94);
  // The offsets drawn from that layout anew in each series, with replacement:
  // what the interval claims, the mean over a sample of layouts. Over 3000
  // series it held 93.9% of the time: the layout is skewed (a band 2% up, one
  // offset 5% up), and Student's t of 64 values drawn from it alone holds
  // 94.2%. 1000 series read that to about +-0.75%.
  Shape drawn;
  drawn.resampled = true;
  const Coverage c = coverage(drawn, 1000, 2);
  print("offsets drawn from the layout", c);
  EXPECT_GE(c.ratio, 0.925);
  EXPECT_GE(c.same, 0.94);
  EXPECT_GE(c.offsets, 0.94);
  // A quarter of the blocks were hit; the rules leave out some but not most.
  EXPECT_GT(c.dropped, 0.05);
  EXPECT_LT(c.dropped, 0.25);
  // Half-widths as on the development machine, about +-0.26%.
  EXPECT_LT(c.half_width, 0.004);
}

// Noise that does not stay within a round: what docs/probe.md reports. Run
// with --gtest_also_run_disabled_tests.
TEST(ProbeCoverage, DISABLED_CorrelatedNoise) {
  std::printf("| %-44s | ratio | A/A | offsets | left out | half-width |\n", "case");
  struct Case {
    const char* name;
    double correlation;
    bool across;
  };
  const Case cases[] = {
      {"drift 0.3%, carried on at 0.9 a round", 0.9, false},
      {"drift 0.3%, carried on at 0.99 a round", 0.99, false},
      {"drift 0.3%, carried on at 0.999 a round", 0.999, false},
      {"drift 0.3% at 0.999, on into the next process", 0.999, true},
  };
  for (const Case& k : cases) {
    Shape s;
    s.resampled = true;
    s.drift_sd = 0.003;
    s.drift_correlation = k.correlation;
    s.drift_across = k.across;
    print(k.name, coverage(s, 1000, 3));
  }
}

}  // namespace
