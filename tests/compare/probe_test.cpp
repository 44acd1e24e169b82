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

}  // namespace
