// The probe's statistics worked by hand: the averaged ratio, the rules that
// leave blocks out, the verdict; and the reading of the probe's output, on the
// csv toolkit. probe_coverage_test.cpp simulates whole runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "analysis/probe_stats.h"
#include "model/csv.h"
#include "model/number.h"
#include "report/reporter.h"
#include "run/probe_run.h"
#include "shiftmask/probe_format.h"

namespace {

using namespace shiftmask::probe;
using shiftmask::Estimate;

// Clean blocks get their ticks from their CPU time at this rate, so the two clocks agree: 2 ms of
// CPU time makes 6e6 ticks.
constexpr double ticks_per_ms = 3e6;

// A round of three clean blocks, as the probe's rounds were: the mask `ms`
// long at sites 0 and 1 (`same` times it), the shift `ratio` times it at site 0.
void add_round(std::vector<Block>& out, int process, long round, int head, double ms, double ratio,
               double same = 1) {
  out.push_back({process, round, head, Copy::shift, ms * ratio * ticks_per_ms, ms * ratio, 0, 10});
  out.push_back({process, round, head, Copy::mask, ms * ticks_per_ms, ms, 1, 10});
  out.push_back({process, round, head, Copy::mask, ms * same * ticks_per_ms, ms * same, 2, 10, 1});
}

// A round of four: both operations at two sites; the shift's site 1 `shift_site` times its site 0.
void add_round4(std::vector<Block>& out, int process, long round, int head, double ms, double ratio,
                double shift_site = 1) {
  for (int site = 0; site < 2; site++) {
    const double shift = ms * ratio * (site ? shift_site : 1);
    out.push_back(
        {process, round, head, Copy::shift, shift * ticks_per_ms, shift, 2 * site, 10, site});
    out.push_back(
        {process, round, head, Copy::mask, ms * ticks_per_ms, ms, 2 * site + 1, 10, site});
  }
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
  const PoolAnalysis r = analyse(blocks);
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
  const double t2 = 4.302652729749464;  // Student's t, 2 degrees of freedom, 97.5%
  EXPECT_NEAR(r.offsets[0].ratio->low, 1.02 * std::exp(-t2 * 0.001 / std::sqrt(3.0)), 1e-12);
  // The census: each process's mean over both offsets, then t over the three.
  ASSERT_TRUE(r.census);
  EXPECT_NEAR(r.census->estimate, std::sqrt(1.02), 1e-9);
  EXPECT_NEAR(r.census->high, std::sqrt(1.02) * std::exp(t2 * 0.001 / std::sqrt(3.0)), 1e-12);
  // The offsets as a sample: their spread counts too, so it is wider.
  EXPECT_LT(r.ratio->low, r.census->low);
  ASSERT_TRUE(r.same_operation_ratio);
  EXPECT_NEAR(r.same_operation_ratio->estimate, 1, 1e-12);
  EXPECT_EQ(r.processes, 3);
  EXPECT_EQ(r.offsets_in_every_process, 2);
  EXPECT_EQ(r.dropped_share(), 0);
}

TEST(ProbeAnalysis, NeedsTwoProcessesForAnInterval) {
  std::vector<Block> blocks;
  for (long r = 0; r < 8; r++) add_round(blocks, 0, r, int(r % 2), 2, 1.01);
  const PoolAnalysis r = analyse(blocks);
  EXPECT_FALSE(r.ratio);
  EXPECT_EQ(verdict(r).kind, PoolVerdictKind::too_few_processes);
  ASSERT_EQ(r.offsets.size(), 2u);
  EXPECT_NEAR(r.offsets[0].estimate, 1.01, 1e-12);
  EXPECT_FALSE(r.offsets[0].ratio);
}

// One cell of 12 rounds with a little noise of its own, and one block changed.
struct Fault {
  const char* what;
  Copy copy;
  int site;
  double cpu_factor, ticks_factor;
  Drop expected;
};

const Fault faults[] = {
    {"switched out: ticks ran on, CPU time did not", Copy::mask, 0, 1, 1.5, Drop::switched_out},
    {"a clock that did not see it run", Copy::mask, 1, 0, 1, Drop::switched_out},
    {"a counter that did not see it run", Copy::shift, 0, 1, 0, Drop::switched_out},
    {"slow on the CPU: both clocks agree", Copy::shift, 0, 1.2, 1.2, Drop::slow},
    {"a slow mask spoils both comparisons", Copy::mask, 0, 1.2, 1.2, Drop::slow},
    {"a slow mask at site 1", Copy::mask, 1, 1.2, 1.2, Drop::slow},
    {"a fast shift is as far out", Copy::shift, 0, 0.8, 0.8, Drop::slow},
    {"within the noise", Copy::shift, 0, 1.0005, 1.0005, Drop::kept},
    {"off the CPU for under 1%", Copy::shift, 0, 1, 1.005, Drop::kept},
};

// Each round's blocks: as the probe's were (the shift at site 0 alone) or both at two sites.
struct RoundShape {
  const char* name;
  std::size_t size;
  std::size_t (*index)(Copy, int);
};
const RoundShape shapes[] = {
    {"one shift", 3, [](Copy c, int site) { return site ? 2 : std::size_t(c); }},
    {"two sites each", 4, [](Copy c, int site) { return 2 * std::size_t(site) + std::size_t(c); }},
};

std::vector<Block> cell_of(const RoundShape& shape, long rounds) {
  std::vector<Block> blocks;
  std::mt19937_64 random(7);
  std::normal_distribution<double> noise(0, 0.001);
  for (int p = 0; p < 2; p++) {
    for (long r = 0; r < rounds; r++) {
      const double ms = 2 + 0.1 * double(r % 3);
      if (shape.size == 3)
        add_round(blocks, p, r, 5, ms, 1.01);
      else
        add_round4(blocks, p, r, 5, ms, 1.01);
    }
  }
  for (Block& b : blocks) b.cpu *= std::exp(noise(random)), b.ticks = b.cpu * ticks_per_ms;
  return blocks;
}

TEST(ProbeAnalysis, LeavesOutBlocksThatWereSwitchedOutOrSlow) {
  for (const RoundShape& shape : shapes) {
    for (const Fault& f : faults) {
      if (f.copy == Copy::shift && f.site == 1 && shape.size == 3) continue;
      std::vector<Block> blocks = cell_of(shape, 12);
      const std::size_t hit = shape.size * 4 + shape.index(f.copy, f.site);  // process 0, round 4
      blocks[hit].cpu *= f.cpu_factor;
      blocks[hit].ticks *= f.ticks_factor;
      const std::vector<Drop> d = drops(blocks);
      for (std::size_t i = 0; i < d.size(); i++) {
        EXPECT_EQ(int(d[i]), int(i == hit ? f.expected : Drop::kept))
            << shape.name << ": " << f.what << ", block " << i;
      }
      const PoolAnalysis r = analyse(blocks);
      EXPECT_EQ(r.switched_out + r.slow, f.expected == Drop::kept ? 0u : 1u) << f.what;
    }
  }
}

// A cell of three rounds with one slow block: judged against the others
// alone, each clean round would be measured from the mean of the slow one and
// the other clean one, and the whole cell left out.
TEST(ProbeAnalysis, OneSlowBlockInACellOfThreeLeavesOutThatBlockAlone) {
  for (const RoundShape& shape : shapes) {
    // Many cells of three rounds, so that the process's scale is the noise's.
    std::vector<Block> blocks;
    std::mt19937_64 random(3);
    std::normal_distribution<double> noise(0, 0.002);
    for (int p = 0; p < 2; p++) {
      for (long r = 0; r < 3 * 16; r++) {
        if (shape.size == 3)
          add_round(blocks, p, r, int(r % 16), 2, 1.01);
        else
          add_round4(blocks, p, r, int(r % 16), 2, 1.01);
      }
    }
    for (Block& b : blocks) b.cpu *= std::exp(noise(random)), b.ticks = b.cpu * ticks_per_ms;
    const std::vector<Drop> clean = drops(blocks);
    const std::size_t hit = shape.size * 16 + shape.index(Copy::shift, 0);  // head 0, round 16
    blocks[hit].cpu *= 1.1;
    blocks[hit].ticks *= 1.1;
    const std::vector<Drop> d = drops(blocks);
    EXPECT_EQ(int(d[hit]), int(Drop::slow)) << shape.name;
    for (std::size_t i = 0; i < d.size(); i++) {
      if (i != hit) {
        EXPECT_EQ(int(d[i]), int(clean[i])) << shape.name << ", block " << i;
      }
    }
    const PoolAnalysis r = analyse(blocks);
    EXPECT_EQ(r.offsets_in_every_process, 16) << shape.name;
  }
}

// Comparisons that all agree exactly, but one: their spread is 0, which gives no scale to judge
// that one by (a clock too coarse to tell blocks apart reads so), and none is left out.
TEST(ProbeAnalysis, NoSpreadGivesNoScaleAndLeavesNothingOut) {
  for (const RoundShape& shape : shapes) {
    std::vector<Block> blocks;
    for (int p = 0; p < 2; p++) {
      for (long r = 0; r < 12; r++) {
        if (shape.size == 3)
          add_round(blocks, p, r, 5, 2, 1.01);
        else
          add_round4(blocks, p, r, 5, 2, 1.01);
      }
    }
    const std::size_t hit = shape.size * 4 + shape.index(Copy::shift, 0);
    blocks[hit].cpu *= 1.2;
    blocks[hit].ticks *= 1.2;
    for (const Drop d : drops(blocks)) EXPECT_EQ(int(d), int(Drop::kept)) << shape.name;
  }
}

// A round whose A/A block is already out, and whose one comparison left is slow: nothing tells its
// two blocks apart, so both are blamed.
TEST(ProbeAnalysis, ASlowComparisonWithNothingElseInItsRoundBlamesBothBlocks) {
  const RoundShape& shape = shapes[0];
  std::vector<Block> blocks = cell_of(shape, 12);
  const std::size_t round = shape.size * 4;  // process 0, round 4
  const std::size_t shift = round + shape.index(Copy::shift, 0);
  const std::size_t mask = round + shape.index(Copy::mask, 0);
  const std::size_t aa = round + shape.index(Copy::mask, 1);
  blocks[aa].ticks *= 1.5;
  blocks[shift].cpu *= 1.2;
  blocks[shift].ticks *= 1.2;
  const std::vector<Drop> d = drops(blocks);
  for (std::size_t i = 0; i < d.size(); i++) {
    const Drop expected = i == aa                   ? Drop::switched_out
                          : i == shift || i == mask ? Drop::slow
                                                    : Drop::kept;
    EXPECT_EQ(int(d[i]), int(expected)) << "block " << i;
  }
}

// Each loop's time per pass is of the blocks kept: one switched out, far slower, counts not.
TEST(ProbeAnalysis, TimesPerPassLeaveOutTheBlocksLeftOut) {
  std::vector<Block> blocks;
  for (int p = 0; p < 2; p++) {
    for (long r = 0; r < 8; r++) add_round4(blocks, p, r, 0, 2, 1.01);
  }
  blocks[1].cpu *= 1.5;  // a mask: its counter ran on three times, its CPU time half again
  blocks[1].ticks *= 3;
  const PoolAnalysis r = analyse(blocks);
  ASSERT_EQ(r.switched_out, 1u);
  ASSERT_EQ(r.offsets.size(), 1u);
  EXPECT_NEAR(r.offsets[0].pass.mask, 0.2, 1e-12);
  EXPECT_NEAR(r.offsets[0].pass.shift, 0.202, 1e-12);
}

TEST(ProbeAnalysis, SiteEffectsAreEachOperationAtOneSiteOverTheOther) {
  std::vector<Block> blocks;
  for (int p = 0; p < 3; p++) {
    for (long r = 0; r < 8; r++)
      add_round4(blocks, p, r, int(r % 4), 2 + 0.1 * double(r), 1.01 * (1 + 0.001 * p), 1.004);
  }
  const PoolAnalysis r = analyse(blocks);
  EXPECT_EQ(r.sites, 2);
  ASSERT_TRUE(r.shift_site_effect && r.mask_site_effect && r.census);
  EXPECT_NEAR(r.shift_site_effect->estimate, 1.004, 1e-12);
  EXPECT_NEAR(r.mask_site_effect->estimate, 1, 1e-12);
  // The comparison is the mean over sites: half the shift's site effect is in it.
  const double processes = std::exp((std::log(1.0) + std::log(1.001) + std::log(1.002)) / 3);
  EXPECT_NEAR(r.census->estimate, 1.01 * std::sqrt(1.004) * processes, 1e-12);
  // Each loop's time per pass, over both sites.
  ASSERT_FALSE(r.offsets.empty());
  EXPECT_GT(r.offsets[0].pass.shift, r.offsets[0].pass.mask);
  // The probe as it was has no second shift: no site effect for it.
  std::vector<Block> old;
  for (int p = 0; p < 3; p++) {
    for (long r = 0; r < 8; r++) add_round(old, p, r, int(r % 4), 2, 1.01);
  }
  EXPECT_FALSE(analyse(old).shift_site_effect);
  EXPECT_TRUE(analyse(old).mask_site_effect);
}

TEST(ProbeAnalysis, StudentsTQuantileIsExact) {
  struct Case {
    double df, t;
  };
  const Case cases[] = {{1, 12.706204736174707}, {2, 4.302652729749464},   {5, 2.570581835636314},
                        {10, 2.228138851986274}, {30, 2.042272456301238},  {1000, 1.962339080826},
                        {2.5, 3.574654842004},   {1e4, 1.960201239890626}, {1e6, 1.959966356814107},
                        {0.5, 164.5576734804885}};
  for (const Case& c : cases) EXPECT_NEAR(student_t_95(c.df), c.t, 1e-9 * c.t) << c.df;
}

TEST(ProbeAnalysis, VerdictStatesItsResolution) {
  struct Case {
    Estimate census, same;
    PoolVerdictKind kind;
    double resolution;
    bool same_off;
  };
  const Case cases[] = {
      {{1.006, 1.003, 1.009}, {1, 0.9999, 1.0001}, PoolVerdictKind::slower, 0, false},
      {{0.99, 0.985, 0.995}, {1, 0.999, 1.001}, PoolVerdictKind::faster, 0, false},
      {{1.001, 0.998, 1.003}, {1, 0.999, 1.001}, PoolVerdictKind::no_difference, 0.003, false},
      {{1.001, 0.996, 1.003}, {1.002, 1.001, 1.003}, PoolVerdictKind::no_difference, 0.004, true},
      // An A/A of 0.03% beside an effect of 1.2% is the floor, not a caveat.
      {{1.012, 1.006, 1.018}, {0.99966, 0.99937, 0.99995}, PoolVerdictKind::slower, 0, false},
      // One of a fifth of it or more is.
      {{1.012, 1.006, 1.018}, {0.997, 0.996, 0.998}, PoolVerdictKind::slower, 0, true},
  };
  for (const Case& c : cases) {
    PoolAnalysis r;
    r.census = c.census;
    r.same_operation_census = c.same;
    // The offsets as a sample no longer decide.
    r.ratio = Estimate{1, 0.9, 1.1};
    r.same_operation_ratio = Estimate{1.5, 1.4, 1.6};
    const PoolVerdict v = verdict(r);
    EXPECT_EQ(int(v.kind), int(c.kind)) << c.census.estimate;
    EXPECT_NEAR(v.resolution, c.resolution, 1e-12) << c.census.estimate;
    EXPECT_EQ(v.same_operation_off, c.same_off) << c.census.estimate << " " << c.same.estimate;
  }
}

// The output of one probe process with sites, seed 7, and its two loops.
const std::string with_sites =
    "# shiftmask_probe version=1 seed=7 passes=10 elements=100000 seconds=1 offsets=64 sites=2 "
    "counter=rdtsc counter_unit=ticks cpu=CLOCK_THREAD_CPUTIME_ID cpu_unit=ns core_hz=4480123456\n"
    "# loop copy=double_bitshift bytes=75 instructions=0+4,4+3,70+3:cmp,73+2:jcc\n"
    "# loop copy=bitmask bytes=74 instructions=0+4,69+3:cmp,72+2:jcc\n"
    "round,head,copy,site,position,passes,counter,cpu\n"
    "0,26,double_bitshift,0,2,10,18446744073709550616,45678901\n"
    "0,26,double_bitshift,1,0,10,123456790,45678902\n"
    "0,26,bitmask,0,1,10,123456791,45678903\n"
    "0,26,bitmask,1,3,10,123456792,45678904\n";

ProcessOutput read_or_fail(const std::string& text, std::optional<std::uint64_t> seed) {
  auto read = read_output(text, seed);
  if (const auto* fault = std::get_if<OutputFault>(&read)) {
    ADD_FAILURE() << "line " << fault->line << ": kind " << int(fault->kind) << ": " << fault->text;
    return {};
  }
  return std::get<ProcessOutput>(read);
}

TEST(ProbeOutput, ReadsTheSitesTheLoopsAndACounterPastADoublesReach) {
  const ProcessOutput o = read_or_fail(with_sites, 7);
  EXPECT_EQ(o.seed, 7u);
  EXPECT_EQ(o.passes, 10);
  EXPECT_EQ(o.sites, 2);
  EXPECT_EQ(o.offsets, 64);
  EXPECT_EQ(o.core_hz, 4480123456.0);
  ASSERT_TRUE(o.shift_loop && o.mask_loop);
  EXPECT_EQ(o.shift_loop->bytes, 75);
  ASSERT_EQ(o.shift_loop->instructions.size(), 4u);
  EXPECT_EQ(o.shift_loop->instructions[2], (LoopInstruction{70, 3, LoopInstruction::compare}));
  EXPECT_EQ(o.shift_loop->instructions[3], (LoopInstruction{73, 2, LoopInstruction::branch}));
  EXPECT_EQ(loop_words(*o.mask_loop), "bytes=74 instructions=0+4,69+3:cmp,72+2:jcc");
  ASSERT_EQ(o.rows.size(), 4u);
  EXPECT_EQ(o.rows[0].counter, 18446744073709550616ull);  // through a double, 2^64
  EXPECT_EQ(o.rows[1], (Row{0, 26, Copy::shift, 1, 0, 123456790, 45678902}));
  EXPECT_EQ(o.rows[3], (Row{0, 26, Copy::mask, 1, 3, 123456792, 45678904}));
}

// Files of one CPU pool into one series: its core clock is its processes' median, not the
// first file's, so that the cycles per update do not hang on the files' order.
TEST(ProbeOutput, APoolsCoreClockIsItsProcessesMedianInAnyOrder) {
  const double readings[] = {4.40e9, 4.52e9, 4.47e9};
  for (const int first : {0, 1, 2}) {
    Pool pool;
    for (int k = 0; k < 3; k++) {
      ProcessOutput p;
      p.core_hz = readings[(first + k) % 3];
      add_process(pool, p, 1);
    }
    EXPECT_EQ(core_clock(pool), 4.47e9) << "first " << first;
  }
  Pool none;
  add_process(none, ProcessOutput{}, 1);  // a probe from before the core clock
  EXPECT_FALSE(core_clock(none));
}

TEST(ProbeOutput, ReadsTheOutputBeforeSitesWithItsSecondMaskAtSite1) {
  const ProcessOutput o = read_or_fail(
      "# shiftmask_probe version=1 seed=3 passes=10 counter=rdtsc counter_unit=ticks cpu=c "
      "cpu_unit=ns\r\nround,head,copy,position,passes,counter,cpu\r\n"
      "0,5,bitmask_aa,0,10,100,40\r\n0,5,bitmask,1,10,100,40\r\n0,5,double_bitshift,2,10,101,"
      "41\r\n",
      std::nullopt);
  EXPECT_EQ(o.sites, 1);
  EXPECT_FALSE(o.core_hz || o.shift_loop);
  ASSERT_EQ(o.rows.size(), 3u);
  EXPECT_EQ(o.rows[0], (Row{0, 5, Copy::mask, 1, 0, 100, 40}));
  EXPECT_EQ(o.rows[1], (Row{0, 5, Copy::mask, 0, 1, 100, 40}));
}

TEST(ProbeOutput, RefusesOutputThatIsNotWhatWasAsked) {
  using Kind = OutputFault::Kind;
  struct Case {
    std::string from, to;  // the first `from` of the output made `to`
    Kind kind;
    int line;
  };
  const Case cases[] = {
      {"seed=7", "seed=8", Kind::other_seed, 1},
      {"seed=7", "seed=x", Kind::no_seed, 1},
      {" passes=10", "", Kind::no_passes, 1},
      {"# shiftmask_probe", "# another", Kind::no_header, 1},
      {"round,head,copy,site", "round,head,site,copy", Kind::no_columns, 4},
      {"0,26,double_bitshift,1,0", "0,27,double_bitshift,1,0", Kind::mixed_heads, 6},
      {"0,26,bitmask,0,1,10", "0,26,bitmask,0,1,11", Kind::other_passes, 7},
      {"0,26,bitmask,1,3", "0,26,bitmask,0,3", Kind::repeated_row, 8},
      {"0,26,double_bitshift,0,2", "-1,26,double_bitshift,0,2", Kind::negative_round, 5},
      {",18446744073709550616,", ",18446744073709551616,", Kind::bad_row, 5},  // 2^64
      {"0,26,bitmask,1,3", "0,26,bitmask,2,3", Kind::bad_row, 8},              // no site 2
      {"0,26,bitmask,1,3", "0,26,bitmask,1,4", Kind::bad_row, 8},              // four a round
      {"0,26,bitmask,1,3", "0,26,bitmask_aa,1,3", Kind::bad_row, 8},           // an old name
  };
  for (const Case& c : cases) {
    std::string text = with_sites;
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    auto read = read_output(text, 7);
    const auto* fault = std::get_if<OutputFault>(&read);
    ASSERT_TRUE(fault) << c.to;
    EXPECT_EQ(int(fault->kind), int(c.kind)) << c.to;
    EXPECT_EQ(fault->line, c.line) << c.to;
  }
  auto none = read_output(with_sites.substr(0, with_sites.find("0,26")), 7);
  ASSERT_TRUE(std::get_if<OutputFault>(&none));
  EXPECT_EQ(int(std::get<OutputFault>(none).kind), int(Kind::no_block));
}

TEST(CsvToolkit, SplitsFieldsAsRfc4180Writes) {
  struct Case {
    std::string line;
    std::optional<std::vector<std::string>> fields;
  };
  const Case cases[] = {
      {"a,b,c", std::vector<std::string>{"a", "b", "c"}},
      {"", std::vector<std::string>{""}},
      {"a,,", std::vector<std::string>{"a", "", ""}},
      {"\"x,y\",z", std::vector<std::string>{"x,y", "z"}},
      {"\"say \"\"hi\"\"\",1", std::vector<std::string>{"say \"hi\"", "1"}},
      {"\"two\nlines\"", std::vector<std::string>{"two\nlines"}},
      {"\"open,1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(shiftmask::csv_fields(c.line), c.fields) << c.line;
  for (const std::string text : {"plain", "with,comma", "with \"quote\"", "line\nend"})
    EXPECT_EQ(shiftmask::csv_fields(shiftmask::csv_field(text)), std::vector<std::string>{text});
}

TEST(CsvToolkit, FindsRecordsAcrossLineEndsAndWithoutAByteOrderMark) {
  const std::string text =
      "\xEF\xBB\xBF"
      "a,\"b\r\nc\"\r\nd\n\"e";
  const std::string_view body = shiftmask::without_bom(text);
  ASSERT_EQ(body.substr(0, 2), "a,");
  const shiftmask::CsvNext first = shiftmask::next_csv_record(body, 0);
  ASSERT_TRUE(first.record);
  EXPECT_EQ(first.record->text, "a,\"b\r\nc\"");
  EXPECT_EQ(first.record->lines, 2);
  const shiftmask::CsvNext second = shiftmask::next_csv_record(body, first.record->next);
  ASSERT_TRUE(second.record);
  EXPECT_EQ(second.record->text, "d");
  const shiftmask::CsvNext third = shiftmask::next_csv_record(body, second.record->next);
  EXPECT_FALSE(third.record);
  EXPECT_EQ(int(third.cut), int(shiftmask::CsvCut::open_quote));
  EXPECT_EQ(int(shiftmask::next_csv_record("x", 0).cut), int(shiftmask::CsvCut::no_line_end));
}

// Columns by name: a name given twice is the first column of that name, as a reader that went
// left to right would take it; a row cut short has no field there.
TEST(CsvToolkit, FindsColumnsByNameTheFirstOfTwoOfOneName) {
  const shiftmask::CsvColumns c({"seed", "round", "seed"});
  EXPECT_EQ(c.width(), 3u);
  EXPECT_EQ(c.of({"1", "2", "3"}, "seed"), "1");
  EXPECT_EQ(c.of({"1", "2", "3"}, "round"), "2");
  EXPECT_EQ(c.of({"1"}, "round"), "");
  EXPECT_EQ(c.of({"1", "2", "3"}, "head"), "");
  EXPECT_EQ(c.missing(std::vector<std::string>{"round", "head", "cpu"}), "head");
  EXPECT_EQ(c.missing(std::vector<std::string>{"round", "seed"}), std::nullopt);
}

TEST(CsvToolkit, ANumberIsTheWholeText) {
  using shiftmask::number;
  EXPECT_EQ(number<std::uint64_t>("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(number<std::uint64_t>("18446744073709551616"), std::nullopt);
  EXPECT_EQ(number<std::uint64_t>("-1"), std::nullopt);
  EXPECT_EQ(number<int>(" 1"), std::nullopt);
  EXPECT_EQ(number<int>("1 "), std::nullopt);
  EXPECT_EQ(number<int>("0x10"), std::nullopt);
  EXPECT_EQ(number<int>(""), std::nullopt);
  EXPECT_EQ(number<long>("-7"), -7);
  EXPECT_EQ(number<double>("0.5"), 0.5);
}

TEST(ProbeFormats, AreTheReportersOfTheSeriesAndRefuseAnUnknownName) {
  ProbeFindings findings;
  for (const char* format : {"text", "markdown", "csv", "json", "svg"}) {
    const auto series = shiftmask::reporter(format);
    const auto probe = shiftmask::probe_reporter(format);
    ASSERT_TRUE(series && probe) << format;
    std::ostringstream out;
    probe->write(out, findings);
    EXPECT_FALSE(out.str().empty()) << format;
  }
  for (const char* unknown : {"", "xml", "Text", "jsonl"}) {
    EXPECT_FALSE(shiftmask::probe_reporter(unknown)) << unknown;
    EXPECT_FALSE(shiftmask::reporter(unknown)) << unknown;
  }
}

TEST(ProbeAnalysis, VerdictNamesTheClassesMostPlacementsFirst) {
  PoolAnalysis r;
  r.census = Estimate{1.0116, 1.0114, 1.0118};
  const auto group = [](int heads, Estimate e) {
    return Group{std::vector<int>(std::size_t(heads)), e.estimate, e, heads / 64.0};
  };
  r.groups = {group(31, {1.0001, 0.9998, 1.0004}), group(30, {1.013, 1.0127, 1.0133}),
              group(3, {1.12, 1.118, 1.122})};
  std::rotate(r.groups.begin(), r.groups.begin() + 1, r.groups.end());
  const PoolVerdict v = verdict(r);
  ASSERT_EQ(v.groups.size(), 3u);
  EXPECT_EQ(v.offsets, 64);
  EXPECT_EQ(v.groups[0].heads, 31);
  EXPECT_EQ(int(v.groups[0].kind), int(PoolVerdictKind::no_difference));
  EXPECT_NEAR(v.groups[0].resolution, 0.0004, 1e-12);
  EXPECT_EQ(v.groups[1].heads, 30);
  EXPECT_EQ(int(v.groups[1].kind), int(PoolVerdictKind::slower));
  EXPECT_EQ(v.groups[2].heads, 3);
  EXPECT_NEAR(v.groups[2].ratio, 1.12, 1e-12);
}

}  // namespace

namespace {

TEST(ProbeAnalysis, TimesPerUpdateInNsAndCoreCyclesWhereKnown) {
  std::vector<Block> blocks;
  for (int p = 0; p < 2; p++) {
    for (long r = 0; r < 8; r++) add_round4(blocks, p, r, int(r % 2), 2, 1.01);
  }
  PoolAnalysis r = analyse(blocks);
  ASSERT_EQ(r.offsets.size(), 2u);
  // 2 ms a block of 10 passes: 0.2 ms a pass.
  EXPECT_NEAR(r.offsets[0].pass.mask, 0.2, 1e-12);
  EXPECT_FALSE(r.offsets[0].update.ns);
  LoopFacts facts;
  facts.elements = 1e6;
  facts.ns_per_unit = 1e6;  // the blocks' CPU time is in ms
  add_facts(r, facts);
  ASSERT_TRUE(r.offsets[0].update.ns);
  EXPECT_NEAR(r.offsets[0].update.ns->mask, 0.2, 1e-12);
  EXPECT_NEAR(r.offsets[0].update.ns->shift, 0.202, 1e-12);
  EXPECT_FALSE(r.offsets[0].update.cycles);
  EXPECT_FALSE(r.offsets[0].shift_geometry);
  facts.core_hz = 4.5e9;
  facts.shift =
      LoopLayout{75, {{70, 3, LoopInstruction::compare}, {73, 2, LoopInstruction::branch}}};
  add_facts(r, facts);
  ASSERT_TRUE(r.offsets[1].update.cycles);
  EXPECT_NEAR(r.offsets[1].update.cycles->mask, 0.9, 1e-12);
  ASSERT_TRUE(r.offsets[1].shift_geometry);
  EXPECT_EQ(r.offsets[1].shift_geometry->start, r.offsets[1].head);
  EXPECT_FALSE(r.offsets[1].mask_geometry);
  ASSERT_FALSE(r.groups.empty());
  ASSERT_TRUE(r.groups[0].update.ns);
  EXPECT_NEAR(r.groups[0].update.ns->mask, 0.2, 1e-12);
}

}  // namespace

namespace {

// A pool of two processes' rounds at two sites, its CPU time read by `cpu` in `unit`.
Pool pool_of(const std::string& cpu, const std::string& unit) {
  Pool m;
  m.clocks = {"rdtsc", "ticks", cpu, unit};
  m.sites = 2;
  m.processes = 2;
  for (int p = 0; p < 2; p++) {
    for (long r = 0; r < 8; r++) add_round4(m.blocks, p, r, int(r % 2), 2, 1.01);
  }
  return m;
}

TEST(ProbeFigures, TimesPerUpdateByTheUnitOfTheCpuClock) {
  struct Case {
    const char *cpu, *unit;
    double ns_per_unit;  // 0: no time per update
  };
  const Case cases[] = {
      {"CLOCK_THREAD_CPUTIME_ID", "ns", 1},
      {"a clock", "100ns", 100},
      {"QueryThreadCycleTime", "cycles", 0},
      {"GetThreadTimes", "100ns", 0},  // too coarse: the counter times the blocks
  };
  for (const Case& c : cases) {
    ProbeFindings findings;
    add_figures({pool_of(c.cpu, c.unit)}, findings);
    ASSERT_EQ(findings.pools.size(), 1u);
    const OffsetRatio& o = findings.pools[0].result.offsets.at(0);
    ASSERT_EQ(bool(o.update.ns), c.ns_per_unit > 0) << c.unit;
    if (!o.update.ns) continue;
    // 2 units a block of 10 passes over the array.
    const double expected = 0.2 * c.ns_per_unit / double(shiftmask::probe_format::elements);
    EXPECT_NEAR(o.update.ns->mask, expected, 1e-9 * expected) << c.unit;
  }
}

TEST(ProbeFigures, APoolOfFewerBlocksThanOneRoundIsStray) {
  for (const std::size_t blocks : {3u, 4u, 8u}) {
    Pool m = pool_of("CLOCK_THREAD_CPUTIME_ID", "ns");
    m.blocks.resize(blocks);
    m.processes = 1;
    ProbeFindings findings;
    add_figures({m}, findings);
    std::size_t stray = 0;
    for (const shiftmask::Warning& w : findings.warnings)
      stray += std::holds_alternative<shiftmask::warning::StrayProbeRows>(w);
    EXPECT_EQ(stray, blocks < 4 ? 1u : 0u) << blocks << " blocks";
  }
}

}  // namespace
