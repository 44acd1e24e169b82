// The probe's statistics worked by hand: the averaged ratio, the rules that
// leave blocks out, the verdict. probe_coverage_test.cpp simulates whole runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "analysis/probe_stats.h"

namespace {

using namespace shiftmask::probe;

constexpr double ticks_per_ms = 3e6;

// A round of three clean blocks: the mask `ms` long, the shift `ratio` times it, the mask's
// second site `same` times it.
void add_round(std::vector<Block>& out, int process, long round, int head, double ms, double ratio,
               double same = 1) {
  out.push_back({process, round, head, Copy::shift, ms * ratio * ticks_per_ms, ms * ratio});
  out.push_back({process, round, head, Copy::mask, ms * ticks_per_ms, ms});
  out.push_back({process, round, head, Copy::mask, ms * same * ticks_per_ms, ms * same, 0, 0, 1});
}

TEST(ProbeAnalysis, AveragesTheOffsetsGeometricallyAcrossProcesses) {
  // Two offsets, at 1.02 and 1.00; the processes differ by a factor that
  // multiplies both alike; the clock speed changes from round to round.
  std::vector<Block> blocks;
  for (int p = 0; p < 3; p++) {
    const double process = std::exp(0.001 * (p - 1));  // 1 on average
    for (long r = 0; r < 8; r++)
      add_round(blocks, p, r, int(r % 2) * 32, 2 + 0.1 * double(r), (r % 2 ? 1.0 : 1.02) * process);
  }
  const Result r = analyse(blocks);
  ASSERT_TRUE(r.ratio);
  EXPECT_NEAR(r.ratio->estimate, std::sqrt(1.02), 1e-9);
  EXPECT_LT(r.ratio->low, r.ratio->estimate);
  EXPECT_GT(r.ratio->high, r.ratio->estimate);
  ASSERT_EQ(r.offsets.size(), 2u);
  EXPECT_EQ(r.offsets[0].head, 0);
  EXPECT_NEAR(r.offsets[0].estimate, 1.02, 1e-9);
  EXPECT_EQ(r.offsets[1].head, 32);
  EXPECT_NEAR(r.offsets[1].estimate, 1, 1e-9);
  ASSERT_TRUE(r.offsets[0].ratio);
  // The processes' values spread with SD 0.001: t(2) = 4.303.
  EXPECT_NEAR(r.offsets[0].ratio->low, 1.02 * std::exp(-4.303 * 0.001 / std::sqrt(3.0)), 1e-9);
  ASSERT_TRUE(r.same_operation_ratio);
  EXPECT_NEAR(r.same_operation_ratio->estimate, 1, 1e-12);
  EXPECT_EQ(r.processes, 3);
  EXPECT_EQ(r.offsets_in_every_process, 2);
  EXPECT_EQ(r.dropped_share(), 0);
}

TEST(ProbeAnalysis, NeedsTwoProcessesForAnInterval) {
  std::vector<Block> blocks;
  for (long r = 0; r < 8; r++) add_round(blocks, 0, r, int(r % 2), 2, 1.01);
  const Result r = analyse(blocks);
  EXPECT_FALSE(r.ratio);
  EXPECT_EQ(verdict(r).kind, VerdictKind::too_few_processes);
  ASSERT_EQ(r.offsets.size(), 2u);
  EXPECT_NEAR(r.offsets[0].estimate, 1.01, 1e-12);
  EXPECT_FALSE(r.offsets[0].ratio);
}

// One cell of 12 rounds with a little noise of its own, and one block changed.
struct Fault {
  const char* what;
  int block;  // in add_round's order: the shift, the mask, the mask's second site
  double cpu_factor, ticks_factor;
  Drop expected;
  std::vector<Copy> others_left;  // other blocks of that round also left out
};

TEST(ProbeAnalysis, LeavesOutBlocksThatWereSwitchedOutOrSlow) {
  const Fault faults[] = {
      {"switched out: ticks ran on, CPU time did not", 1, 1, 1.5, Drop::switched_out, {}},
      {"a clock that did not see it run", 2, 0, 1, Drop::switched_out, {}},
      {"slow on the CPU: both clocks agree", 0, 1.2, 1.2, Drop::slow, {}},
      {"a slow mask spoils both comparisons", 1, 1.2, 1.2, Drop::slow, {}},
      {"a fast shift is as far out", 0, 0.8, 0.8, Drop::slow, {}},
      {"within the noise", 0, 1.0005, 1.0005, Drop::kept, {}},
      {"off the CPU for under 1%", 0, 1, 1.005, Drop::kept, {}},
  };
  for (const Fault& f : faults) {
    std::vector<Block> blocks;
    std::mt19937_64 random(7);
    std::normal_distribution<double> noise(0, 0.001);
    for (int p = 0; p < 2; p++) {
      for (long r = 0; r < 12; r++) add_round(blocks, p, r, 5, 2 + 0.1 * double(r % 3), 1.01);
    }
    for (Block& b : blocks) b.cpu *= std::exp(noise(random)), b.ticks = b.cpu * ticks_per_ms;
    const std::size_t hit = 3 * 4 + std::size_t(f.block);  // process 0, round 4
    blocks[hit].cpu *= f.cpu_factor;
    blocks[hit].ticks *= f.ticks_factor;
    const std::vector<Drop> d = drops(blocks);
    for (std::size_t i = 0; i < d.size(); i++) {
      const bool in_round = i / 3 == hit / 3;
      const Drop expected = i == hit ? f.expected : Drop::kept;
      EXPECT_EQ(int(d[i]), int(in_round ? expected : Drop::kept)) << f.what << ", block " << i;
    }
    const Result r = analyse(blocks);
    EXPECT_EQ(r.switched_out + r.slow, f.expected == Drop::kept ? 0u : 1u) << f.what;
  }
}

TEST(ProbeAnalysis, VerdictStatesItsResolution) {
  struct Case {
    Estimate ratio, same;
    VerdictKind kind;
    double resolution;
    bool same_off;
  };
  const Case cases[] = {
      {{1.006, 1.003, 1.009}, {1, 0.9999, 1.0001}, VerdictKind::slower, 0, false},
      {{0.99, 0.985, 0.995}, {1, 0.999, 1.001}, VerdictKind::faster, 0, false},
      {{1.001, 0.998, 1.003}, {1, 0.999, 1.001}, VerdictKind::no_difference, 0.003, false},
      {{1.001, 0.996, 1.003}, {1.002, 1.001, 1.003}, VerdictKind::no_difference, 0.004, true},
  };
  for (const Case& c : cases) {
    Result r;
    r.ratio = c.ratio;
    r.same_operation_ratio = c.same;
    const Verdict v = verdict(r);
    EXPECT_EQ(int(v.kind), int(c.kind)) << c.ratio.estimate;
    EXPECT_NEAR(v.resolution, c.resolution, 1e-12) << c.ratio.estimate;
    EXPECT_EQ(v.same_operation_off, c.same_off) << c.ratio.estimate;
  }
}

}  // namespace
