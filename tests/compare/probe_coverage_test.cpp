// How often the probe's intervals hold the truth, in a simulation (fixed
// seeds) of runs shaped like those of the development machine: its 64 offsets
// as measured, a process effect, clock speeds that change between rounds, an
// order effect of each process, and a quarter of the blocks interrupted with
// heavy tails. Built optimised: it analyses a thousand runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "analysis/probe_stats.h"

namespace {

using namespace shiftmask::probe;
using shiftmask::Estimate;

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

// Zen 5's map as measured (issue figures): 31 heads at 1.000, 30 at 1.0135,
// three at 1.119 (23, 54 and 63).
std::vector<double> zen5_layout() {
  std::vector<double> out(64, 1.000);
  for (int h = 24; h <= 53; h++) out[std::size_t(h)] = 1.0135;
  for (const int h : {23, 54, 63}) out[std::size_t(h)] = 1.119;
  return out;
}

// The classes each layout holds, by ratio: their sizes.
std::vector<std::size_t> classes_of(const std::vector<double>& layout) {
  std::map<double, std::size_t> by_value;
  for (const double r : layout) by_value[r]++;
  std::vector<std::size_t> out;
  for (const auto& [r, n] : by_value) out.push_back(n);
  return out;
}

struct Shape {
  bool resampled = false;  // each series's offsets drawn anew from the layout, with replacement
  int processes = 6;
  int cycles = 8;             // each process's rounds: this many shuffled cycles of 64 offsets
  int sites = 2;              // of each operation at each offset
  bool one_shift = false;     // as the probe was: the shift at site 0 alone
  double process_sd = 0.001;  // each process's own effect on the log ratio
  double same_process_sd = 0.0005;
  double shift_site = 0;      // the shift's site 1 over its site 0, as a log
  double interrupted = 0.25;  // the share of blocks an interruption hits
  // A noise in the log ratio carried on from round to round at this correlation;
  // from one process into the next where `drift_across` (a machine that changes slowly).
  double drift_sd = 0, drift_correlation = 0;
  bool drift_across = false;
  double swing_sd = 0;   // head 54's own effect in each process, as on Zen 3
  double series_sd = 0;  // the whole series's effect: the machine of that minute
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

// One process's effects, drawn once.
struct ProcessEffects {
  double ratio = 0, same = 0, order = 0, swing = 0;
};

// One round: every copy at every site, in random order.
void simulate_round(const Shape& s, const ProcessEffects& e, double truth, int process, long round,
                    int head, std::mt19937_64& random, std::vector<Block>& out) {
  std::normal_distribution<double> unit(0, 1);
  std::bernoulli_distribution hit(s.interrupted);
  const double ms = 2 * std::exp(0.08 * unit(random));  // the clock speed of the moment
  std::vector<std::pair<Copy, int>> order;
  for (int site = 0; site < (s.one_shift ? 1 : s.sites); site++)
    order.push_back({Copy::shift, site});
  for (int site = 0; site < s.sites; site++) order.push_back({Copy::mask, site});
  std::shuffle(order.begin(), order.end(), random);
  for (std::size_t k = 0; k < order.size(); k++) {
    const auto [copy, site] = order[k];
    const double log_time =
        copy == Copy::shift ? truth + (site == 1 ? s.shift_site : 0) : (site == 1 ? e.same : 0);
    Block b{process, round, head, copy, 0, 0, int(k), 10, site};
    b.cpu = ms * std::exp(log_time + 0.003 * unit(random) + (k == 0 ? e.order : 0));
    b.ticks = b.cpu * ticks_per_ms * (1 + 0.0001 * unit(random));
    if (hit(random)) interrupt(b, random);
    out.push_back(b);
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
  std::vector<int> heads(layout.size());
  double drift = 0;
  const double series = s.series_sd * unit(random);
  for (int p = 0; p < s.processes; p++) {
    ProcessEffects e{s.process_sd * unit(random), s.same_process_sd * unit(random),
                     std::bernoulli_distribution(0.5)(random) ? 0.003 : -0.003,
                     s.swing_sd * unit(random)};
    if (!s.drift_across) drift = 0;
    long round = 0;
    for (int c = 0; c < s.cycles; c++) {
      std::iota(heads.begin(), heads.end(), 0);
      std::shuffle(heads.begin(), heads.end(), random);
      for (const int head : heads) {
        drift =
            s.drift_correlation * drift +
            std::sqrt(1 - s.drift_correlation * s.drift_correlation) * s.drift_sd * unit(random);
        const double truth = std::log(out.offset_ratio[std::size_t(head)]) + e.ratio + drift +
                             series + (head == 54 ? e.swing : 0);
        simulate_round(s, e, truth, p, round++, head, random, out.blocks);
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
  double census = 0, same_census = 0, shift_site = 0, ratio = 0, same = 0, offsets = 0;
  double dropped = 0, census_half_width = 0, half_width = 0, lost = 0;
  double classes = 0;  // the share of series that found the layout's classes, head for head
};

bool holds(const std::optional<Estimate>& e, double x) { return e && e->low <= x && x <= e->high; }

bool same_classes(const PoolAnalysis& r, const std::vector<double>& truth) {
  std::vector<std::size_t> sizes;
  for (const Group& g : r.groups) {
    sizes.push_back(g.heads.size());
    for (const int h : g.heads) {
      if (truth[std::size_t(h)] != truth[std::size_t(g.heads.front())]) return false;
    }
  }
  return sizes == classes_of(truth);
}

void count(const Shape& shape, const Series& s, const PoolAnalysis& r, double layout_mean,
           Coverage& out, int& offsets) {
  out.classes += same_classes(r, s.offset_ratio);
  // d averages the sites: half the shift's site effect is in the truth.
  const double census_truth = std::exp(log_mean(s.offset_ratio) + shape.shift_site / 2);
  out.census += holds(r.census, census_truth);
  out.same_census += holds(r.same_operation_census, 1);
  out.shift_site += holds(r.shift_site_effect, std::exp(shape.shift_site));
  out.ratio += holds(r.ratio, layout_mean * std::exp(shape.shift_site / 2));
  out.same += holds(r.same_operation_ratio, 1);
  for (const OffsetRatio& o : r.offsets) {
    out.offsets +=
        holds(o.ratio, s.offset_ratio[std::size_t(o.head)] * std::exp(shape.shift_site / 2));
    offsets++;
  }
  out.dropped += r.dropped_share();
  out.lost += 64 - r.offsets_in_every_process;
  if (r.census) out.census_half_width += (r.census->high - r.census->low) / 2;
  if (r.ratio) out.half_width += (r.ratio->high - r.ratio->low) / 2;
}

Coverage coverage(const Shape& shape, int series, std::uint64_t seed,
                  const std::vector<double>& layout = measured_layout()) {
  std::mt19937_64 random(seed);
  const double layout_mean = std::exp(log_mean(layout));
  Coverage out;
  int offsets = 0;
  for (int k = 0; k < series; k++) {
    const Series s = simulate(shape, layout, random);
    count(shape, s, analyse(s.blocks), layout_mean, out, offsets);
  }
  for (double* x : {&out.census, &out.same_census, &out.shift_site, &out.ratio, &out.same,
                    &out.dropped, &out.census_half_width, &out.half_width, &out.lost, &out.classes})
    *x /= series;
  out.offsets /= offsets;
  return out;
}

void heading() {
  std::printf(
      "| %-44s | census | A/A census | shift site | ratio | A/A | offsets | left out | "
      "census half-width | ratio half-width | classes |\n",
      "case");
}

void print(const char* name, const Coverage& c) {
  std::printf(
      "| %-44s | %5.1f%% | %5.1f%% | %5.1f%% | %5.1f%% | %5.1f%% | %5.1f%% | %5.1f%% | "
      "\u00b1%.3f%% | \u00b1%.2f%% | %5.1f%% |\n",
      name, 100 * c.census, 100 * c.same_census, 100 * c.shift_site, 100 * c.ratio, 100 * c.same,
      100 * c.offsets, 100 * c.dropped, 100 * c.census_half_width, 100 * c.half_width,
      100 * c.classes);
}

TEST(ProbeCoverage, IntervalsHoldTheTruthInRunsShapedLikeThisMachines) {
  heading();
  // The offsets as measured, fixed, and the truth their mean: the census's
  // question. The ratio counts their spread though no series draws them
  // anew, so it holds more often than 95%.
  Shape shape;
  shape.shift_site = 0.002;
  const Coverage fixed = coverage(shape, 300, 1);
  print("offsets as measured", fixed);
  EXPECT_GE(fixed.census, 0.93);
  EXPECT_GE(fixed.same_census, 0.93);
  EXPECT_GE(fixed.shift_site, 0.93);
  EXPECT_GE(fixed.ratio, 0.94);
  // The census counts the processes' differences, SD 0.1% here: about
  // t(5) 0.1% / sqrt(6); the offsets' spread is not its error.
  EXPECT_LT(fixed.census_half_width, 0.0013);
  EXPECT_GT(fixed.half_width, 2 * fixed.census_half_width);
  // The four classes (one head low, 49, 13, one head high), head for head.
  EXPECT_GE(fixed.classes, 0.95);
  // The offsets drawn from that layout anew in each series, with replacement:
  // what the ratio claims, the mean over a sample of layouts. Over 3000
  // series it held 93.9% of the time: the layout is skewed (a band 2% up, one
  // offset 5% up), and Student's t of 64 values drawn from it alone holds
  // 94.2%. 1000 series read that to about +-0.75%.
  Shape drawn;
  drawn.resampled = true;
  const Coverage c = coverage(drawn, 1000, 2);
  print("offsets drawn from the layout", c);
  EXPECT_GE(c.ratio, 0.925);
  EXPECT_GE(c.census, 0.93);
  EXPECT_GE(c.same, 0.94);
  EXPECT_GE(c.offsets, 0.94);
  // A quarter of the blocks were hit; the rules leave out some but not most.
  EXPECT_GT(c.dropped, 0.05);
  EXPECT_LT(c.dropped, 0.30);
  // Half-widths as on the development machine, about +-0.26%.
  EXPECT_LT(c.half_width, 0.004);
}

// The census where processes drift, where one offset's cost changes from
// process to process (head 54 on Zen 3), and where the processes' own effect
// is as small as on Zen 5: each still holds, since each process's mean
// carries all of it and t over processes counts it.
TEST(ProbeCoverage, CensusHoldsWhereProcessesDriftOrOneOffsetSwings) {
  heading();
  struct Case {
    const char* name;
    Shape shape;
  };
  Shape drift, swing, small;
  drift.drift_sd = 0.003, drift.drift_correlation = 0.999;
  swing.swing_sd = 0.02;
  small.process_sd = 0.00002, small.same_process_sd = 0.00002;
  const Case cases[] = {{"processes drift 0.3% (0.999 a round)", drift},
                        {"head 54 swings, SD 2% between processes", swing},
                        {"process effect 0.002% (Zen 5)", small}};
  std::uint64_t seed = 10;
  for (const Case& k : cases) {
    const Coverage c = coverage(k.shape, 300, seed++);
    print(k.name, c);
    // 300 series read a coverage to about +-2.5%.
    EXPECT_GE(c.census, 0.92) << k.name;
    EXPECT_GE(c.same_census, 0.92) << k.name;
  }
}

// Zen 5's map, its processes alike to 0.002%, a minute's rounds (about 20
// cycles of the offsets in each of 6 processes of 10 s): the census within
// +-0.05% and the three classes found head for head.
TEST(ProbeCoverage, Zen5sMapInAMinute) {
  heading();
  Shape s;
  s.process_sd = 0.00002, s.same_process_sd = 0.00002, s.cycles = 20;
  const Coverage c = coverage(s, 100, 30, zen5_layout());
  print("Zen 5's map, a minute", c);
  EXPECT_GE(c.census, 0.9);  // 100 series read a coverage to about +-4%
  EXPECT_LT(c.census_half_width, 0.0005);
  EXPECT_GE(c.classes, 0.95);
}

// Offsets lost from the average (some process kept no round of them) at few
// rounds per cell: what docs/compare-probe.md reports.
TEST(ProbeCoverage, FewRoundsPerCellLoseFewOffsets) {
  std::printf("| shape | rounds per cell | offsets lost per series | left out |\n");
  for (const bool one_shift : {true, false}) {
    for (const int cycles : {3, 4, 8}) {
      Shape s;
      s.cycles = cycles;
      s.one_shift = one_shift;
      const Coverage c = coverage(s, 100, 20 + std::uint64_t(cycles));
      std::printf("| %s | %d | %.2f | %.1f%% |\n", one_shift ? "one shift" : "two sites each",
                  cycles, c.lost, 100 * c.dropped);
      // One shift: most of what is lost is cells whose every round lost a
      // block to the switched-out rule; the old rule lost 5.5, 1.9 and 0.07.
      const double most = !one_shift ? 0.2 : cycles == 3 ? 5.0 : cycles == 4 ? 1.5 : 0.05;
      EXPECT_LT(c.lost, most) << cycles << " rounds per cell";
    }
  }
}

// Noise that does not stay within a round, and a whole series moved: what
// docs/compare-probe.md reports. Run with --gtest_also_run_disabled_tests.
TEST(ProbeCoverage, DISABLED_CorrelatedNoise) {
  heading();
  struct Case {
    const char* name;
    double correlation;
    bool across;
    double series_sd;
  };
  const Case cases[] = {
      {"drift 0.3%, carried on at 0.9 a round", 0.9, false, 0},
      {"drift 0.3%, carried on at 0.99 a round", 0.99, false, 0},
      {"drift 0.3%, carried on at 0.999 a round", 0.999, false, 0},
      {"drift 0.3% at 0.999, on into the next process", 0.999, true, 0},
      {"each series moved, SD 0.1%", 0, false, 0.001},
  };
  for (const Case& k : cases) {
    Shape s;
    s.resampled = true;
    s.drift_sd = k.series_sd > 0 ? 0 : 0.003;
    s.drift_correlation = k.correlation;
    s.drift_across = k.across;
    s.series_sd = k.series_sd;
    print(k.name, coverage(s, 1000, 3));
  }
}

}  // namespace
