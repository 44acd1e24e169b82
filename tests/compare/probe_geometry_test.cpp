// Where a loop lies against the 16-, 32- and 64-byte boundaries at a head,
// and how far a feature of that alone assigns the heads to their classes.
#include "analysis/probe_geometry.h"

#include <gtest/gtest.h>

namespace {

using namespace shiftmask::probe;
using shiftmask::Estimate;
using Role = LoopInstruction::Role;

// A loop of 75 bytes whose compare (3 bytes) sits at 70 and backward jump (2) at 73.
LoopLayout shift_loop() {
  return {75,
          {{0, 4, Role::other},
           {4, 3, Role::other},
           {7, 63, Role::other},
           {70, 3, Role::compare},
           {73, 2, Role::branch}}};
}

// One byte shorter: its compare at 69, its jump at 72.
LoopLayout mask_loop() {
  return {
      74,
      {{0, 4, Role::other}, {4, 65, Role::other}, {69, 3, Role::compare}, {72, 2, Role::branch}}};
}

TEST(ProbeGeometry, PlacesTheLoopAgainstEachBoundary) {
  struct Case {
    int head;
    int start, end, lines;
    int crossed16, crossed32, crossed64;
    std::vector<int> straddling64;
    bool pair_split64, pair_split32, branch_straddles64, compare_straddles16;
  };
  const Case cases[] = {
      // 0..74: the compare at 70..72 and jump at 73..74, all in line 1.
      {0, 0, 10, 2, 4, 2, 1, {2}, false, false, false, false},
      // 53..127: the last byte is the line's last.
      {53, 53, 63, 2, 4, 2, 1, {2}, false, false, false, false},
      // 54..128: the jump's second byte crosses into a third line.
      {54, 54, 0, 3, 5, 3, 2, {2, 4}, true, true, true, false},
      // 55..129: the jump at 128..129 begins the third line; the pair is split.
      {55, 55, 1, 3, 5, 3, 2, {2}, true, true, false, false},
      // 63..137: the first instruction is cut by 64, the third by 128; the
      // compare at 133..135 and the jump at 136..137 together in line 2.
      {63, 63, 9, 3, 5, 3, 2, {0, 2}, false, false, false, false},
      // 23..97: the compare at 93..95, the jump at 96..97 past a 32-byte boundary.
      {23, 23, 33, 2, 5, 3, 1, {2}, false, true, false, false},
      // 8..82: the compare at 78..80, cut by the 16-byte boundary at 80.
      {8, 8, 18, 2, 5, 2, 1, {2}, false, false, false, true},
  };
  for (const Case& c : cases) {
    const LoopGeometry g = geometry(shift_loop(), c.head);
    EXPECT_EQ(g.bytes, 75);
    EXPECT_EQ(g.start, c.start) << c.head;
    EXPECT_EQ(g.end, c.end) << c.head;
    EXPECT_EQ(g.lines, c.lines) << c.head;
    EXPECT_EQ(g.at16.crossed, c.crossed16) << c.head;
    EXPECT_EQ(g.at32.crossed, c.crossed32) << c.head;
    EXPECT_EQ(g.at64.crossed, c.crossed64) << c.head;
    EXPECT_EQ(g.at64.straddling, c.straddling64) << c.head;
    EXPECT_EQ(g.at64.pair_split, c.pair_split64) << c.head;
    EXPECT_EQ(g.at32.pair_split, c.pair_split32) << c.head;
    EXPECT_EQ(g.at64.branch_straddles, c.branch_straddles64) << c.head;
    EXPECT_EQ(g.at16.compare_straddles, c.compare_straddles16) << c.head;
  }
  // A head is its address modulo 64.
  EXPECT_EQ(geometry(shift_loop(), 64 + 54).lines, 3);
  EXPECT_EQ(geometry(shift_loop(), 54 - 64).start, 54);
  EXPECT_EQ(geometry(shift_loop(), 54 - 64).lines, 3);
  // The jump's last byte, counted from the head's line: 54 + 74.
  EXPECT_EQ(geometry(shift_loop(), 54).branch_end, 128);
  EXPECT_EQ(feature_of(geometry(shift_loop(), 23), Feature::branch_end_window_32), 3);
  EXPECT_EQ(feature_of(geometry(shift_loop(), 22), Feature::branch_end_window_32), 3);
  EXPECT_EQ(feature_of(geometry(shift_loop(), 21), Feature::branch_end_window_32), 2);
  EXPECT_EQ(feature_of(geometry(LoopLayout{10, {}}, 3), Feature::branch_end_window_32), -1);
  // A compare and no branch is no pair to split, wherever it lies.
  const LoopLayout no_branch{10, {{0, 4, Role::other}, {4, 6, Role::compare}}};
  for (const int head : {0, 12, 20, 40, 60}) {
    const LoopGeometry g = geometry(no_branch, head);
    EXPECT_FALSE(g.at16.pair_split || g.at32.pair_split || g.at64.pair_split) << head;
  }
}

TEST(ProbeGeometry, ChecksAFeatureAgainstTheMeasuredClasses) {
  // The lines each loop touches: at 54 the shift touches three and the mask
  // two; from 55 on both touch three.
  const std::map<int, int> lines = features(shift_loop(), mask_loop(), Feature::lines);
  EXPECT_EQ(lines.at(53), 202);
  EXPECT_EQ(lines.at(54), 302);
  EXPECT_EQ(lines.at(55), 303);
  // Measured: class 1 at 54 alone, class 0 elsewhere but for two heads that
  // the feature cannot tell.
  std::map<int, int> measured;
  for (int h = 0; h < 64; h++) measured[h] = h == 54 ? 1 : 0;
  measured[10] = 2;
  measured[60] = 2;
  const FeatureCheck c = check_feature(lines, measured);
  EXPECT_EQ(c.heads, 64);
  EXPECT_EQ(c.matched, 62);
  EXPECT_EQ(c.class_of_value.at(302), 1);
  EXPECT_EQ(c.class_of_value.at(202), 0);
  EXPECT_EQ(c.class_of_value.at(303), 0);
  // A value whose heads are split evenly stands for the lower class.
  const FeatureCheck tie =
      check_feature({{0, 7}, {1, 7}, {2, 7}, {3, 7}}, {{0, 2}, {1, 1}, {2, 2}, {3, 1}});
  EXPECT_EQ(tie.class_of_value.at(7), 1);
  EXPECT_EQ(tie.matched, 2);
  // Classes to heads, by index.
  std::vector<Group> groups(2);
  groups[0].heads = {0, 1};
  groups[1].heads = {2};
  EXPECT_EQ(class_of_heads(groups), (std::map<int, int>{{0, 0}, {1, 0}, {2, 1}}));
}

}  // namespace

namespace {

// The probe's two loops as it lists them (offset and length from the head),
// and their classes as measured on Zen 5 (family 26, model 2, stepping 1;
// results/amd-26-2-1/probe-300s.csv): 0-22 and 55-62, 24-53, and 23, 54, 63.
LoopLayout listed(int bytes, const std::vector<int>& lengths) {
  LoopLayout loop{bytes, {}};
  int offset = 0;
  for (const int n : lengths) {
    loop.instructions.push_back({offset, n, LoopInstruction::other});
    offset += n;
  }
  loop.instructions[loop.instructions.size() - 2].role = LoopInstruction::compare;
  loop.instructions.back().role = LoopInstruction::branch;
  return loop;
}

LoopLayout zen5_shift() {
  return listed(75, {3, 2, 8, 4, 3, 2, 3, 3, 3, 3, 3, 3, 2, 8, 4, 3, 3, 2, 4, 7, 2});
}
LoopLayout zen5_mask() {
  return listed(74, {3, 2, 8, 4, 3, 2, 3, 3, 5, 3, 3, 2, 8, 4, 3, 3, 2, 4, 7, 2});
}

std::map<int, int> zen5_classes() {
  std::map<int, int> out;
  for (int h = 0; h < 64; h++) out[h] = h >= 24 && h <= 53 ? 1 : 0;
  for (const int h : {23, 54, 63}) out[h] = 2;
  return out;
}

// Fast where at most 12 instructions begin in the head's line and the loop
// stays within two lines; both loops' values as one number, as features() gives.
std::map<int, int> head_line_feature() {
  const auto fast = [](const LoopLayout& loop, int head) {
    int own = 0;
    for (const LoopInstruction& x : loop.instructions) own += head + x.offset < 64;
    return own <= 12 && geometry(loop, head).lines == 2;
  };
  std::map<int, int> out;
  for (int h = 0; h < 64; h++) out[h] = 100 * fast(zen5_shift(), h) + fast(zen5_mask(), h);
  return out;
}

TEST(ProbeGeometry, TheZen5FeaturePlacesAllHeadsButOne) {
  const FeatureCheck c = check_feature(head_line_feature(), zen5_classes());
  EXPECT_EQ(c.heads, 64);
  EXPECT_EQ(c.matched, 63);  // head 63: the mask runs fast in three lines
  EXPECT_EQ(c.class_of_value, (std::map<int, int>{{0, 0}, {101, 1}, {1, 2}}));
  // The edges one byte of length moves: the shift's 13th instruction begins
  // at 63 from head 23, the mask's at 64; at 54 only the shift's jump reaches 128.
  EXPECT_EQ(head_line_feature().at(23), 1);
  EXPECT_EQ(head_line_feature().at(24), 101);
  EXPECT_EQ(head_line_feature().at(54), 1);
  EXPECT_EQ(head_line_feature().at(53), 101);
  // The jump's 32-byte window places fewer: it misses 23 and 63; the lines miss 25.
  EXPECT_EQ(check_feature(features(zen5_shift(), zen5_mask(), Feature::branch_end_window_32),
                          zen5_classes())
                .matched,
            62);
  EXPECT_EQ(
      check_feature(features(zen5_shift(), zen5_mask(), Feature::lines), zen5_classes()).matched,
      39);
}

}  // namespace

namespace {

TEST(ProbeGeometry, HeadsAsRangesWrapAt64) {
  EXPECT_EQ(head_ranges({0, 1, 2, 3, 55, 56, 57, 58, 59, 60, 61, 62, 63}),
            (std::vector<std::pair<int, int>>{{55, 3}}));
  EXPECT_EQ(head_ranges({23, 54, 63}),
            (std::vector<std::pair<int, int>>{{23, 23}, {54, 54}, {63, 63}}));
  EXPECT_EQ(head_ranges({0, 1, 5}), (std::vector<std::pair<int, int>>{{0, 1}, {5, 5}}));
}

}  // namespace

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "analysis/probe_stats.h"
#include "report/probe_report.h"
#include "report/words.h"

namespace {

// The json summary carries the census, the classes with their heads as
// ranges (wrapping at 64), each loop's time per update and geometry.
TEST(ProbeReport, JsonCarriesTheCensusClassesAndGeometry) {
  std::vector<Block> blocks;
  for (int p = 0; p < 3; p++) {
    for (long r = 0; r < 64 * 4; r++) {
      const int head = int(r % 64);
      const double ratio = (head >= 60 || head < 4 ? 1.05 : 1.0) * (1 + 0.0001 * p);
      for (int site = 0; site < 2; site++) {
        const double ms = 2 + 0.01 * double(r % 7);
        blocks.push_back(
            {p, r, head, Copy::shift, ms * ratio * 3e6, ms * ratio, 2 * site, 10, site});
        blocks.push_back({p, r, head, Copy::mask, ms * 3e6, ms, 2 * site + 1, 10, site});
      }
    }
  }
  PoolFigures f;
  f.pool.processes = 3;
  f.result = analyse(blocks);
  LoopFacts facts;
  facts.elements = 1e6;
  facts.ns_per_unit = 1e6;
  facts.core_hz = 4e9;
  facts.shift = shift_loop();
  facts.mask = mask_loop();
  add_facts(f.result, facts);
  f.verdict = verdict(f.result);
  ProbeFindings findings;
  findings.pools.push_back(f);
  std::ostringstream out;
  json_reporter()->write(out, findings);
  const nlohmann::json j = nlohmann::json::parse(out.str());
  EXPECT_EQ(j["json_schema"], 3);
  const nlohmann::json& m = j["probe"][0];
  EXPECT_NEAR(m["census"]["estimate"].get<double>(), std::exp(std::log(1.05) / 8) * 1.0001, 1e-6);
  EXPECT_EQ(m["sites"], 2);
  EXPECT_NEAR(m["site_effect"]["double_bitshift"]["estimate"].get<double>(), 1, 1e-12);
  ASSERT_EQ(m["groups"].size(), 2u) << m["groups"];
  EXPECT_EQ(m["groups"][1]["heads"], nlohmann::json::parse("[[60, 3]]"));
  EXPECT_EQ(m["groups"][1]["share"], 0.125);
  EXPECT_NEAR(m["groups"][0]["cycles_per_update"]["bitmask"].get<double>(), 0.812, 0.001);
  const nlohmann::json& o = m["offsets"][54];
  EXPECT_EQ(o["head"], 54);
  EXPECT_EQ(o["geometry"]["double_bitshift"]["lines"], 3);
  EXPECT_EQ(o["geometry"]["bitmask"]["lines"], 2);
  EXPECT_EQ(o["geometry"]["double_bitshift"]["at64"]["compare_branch_split"], true);
  EXPECT_EQ(o["geometry"]["double_bitshift"]["branch_end"], 128);
  EXPECT_NE(m["verdict"]["text"].get<std::string>().find("5.0% slower at 8"), std::string::npos)
      << m["verdict"]["text"];
  // A resolution is said only with no difference.
  EXPECT_EQ(m["verdict"]["kind"], "slower");
  EXPECT_TRUE(m["verdict"]["resolution"].is_null()) << m["verdict"];
}

// One process: each offset's ratio without an interval, and the csv's warnings on standard error.
TEST(ProbeReport, OneProcessGivesRatiosWithoutIntervalsAndTheCsvItsWarningsAside) {
  std::vector<Block> blocks;
  for (long r = 0; r < 8; r++) {
    for (int site = 0; site < 2; site++) {
      blocks.push_back({0, r, int(r % 2), Copy::shift, 2.02 * 3e6, 2.02, 2 * site, 10, site});
      blocks.push_back({0, r, int(r % 2), Copy::mask, 2 * 3e6, 2, 2 * site + 1, 10, site});
    }
  }
  PoolFigures f;
  f.pool.processes = 1;
  f.result = analyse(blocks);
  f.verdict = verdict(f.result);
  ProbeFindings findings;
  findings.pools.push_back(f);
  findings.warnings.push_back(shiftmask::warning::StrayProbeRows{"", "a CPU", 3});
  std::ostringstream out, err;
  json_reporter()->write(out, findings);
  const nlohmann::json ratio = nlohmann::json::parse(out.str())["probe"][0]["offsets"][0]["ratio"];
  EXPECT_NEAR(ratio["estimate"].get<double>(), 1.01, 1e-12) << ratio;
  EXPECT_TRUE(ratio["low"].is_null() && ratio["high"].is_null()) << ratio;
  csv_reporter()->aside(err, findings);
  const std::string aside = err.str();
  EXPECT_EQ(aside.rfind("shiftmask_compare: warning: ", 0), 0u) << aside;
  EXPECT_EQ(std::count(aside.begin(), aside.end(), '\n'), 1) << aside;
}

// The resolution is rounded up: never claimed finer than it is.
TEST(ProbeReport, RoundsTheResolutionUp) {
  struct Case {
    double resolution;
    const char* words;
  };
  const Case cases[] = {{0.00312, "beyond \u00b10.4% "},
                        {0.003, "beyond \u00b10.3% "},
                        {0.00391, "beyond \u00b10.4% "}};
  for (const Case& c : cases) {
    PoolFigures f;
    f.result.census = Estimate{1.0, 0.9969, 1.0031};
    f.result.offsets_in_every_process = 64;
    f.verdict.kind = PoolVerdictKind::no_difference;
    f.verdict.resolution = c.resolution;
    const std::string text = verdict_text(f);
    EXPECT_NE(text.find(c.words), std::string::npos) << c.resolution << ": " << text;
  }
}

// No verdict for want of CPU time only on a clock fine enough to time a block: a coarse one reads
// 0 over most blocks.
TEST(ProbeReport, NoCpuTimeIsTheCauseOnlyOnAFineClock) {
  struct Case {
    const char* cpu;
    const char* words;
  };
  const Case cases[] = {{"CLOCK_THREAD_CPUTIME_ID", "no block had any CPU time"},
                        {"GetThreadTimes", "an interval needs two or more processes"}};
  for (const Case& c : cases) {
    PoolFigures f;
    f.pool.clocks = {"rdtsc", "ticks", c.cpu, "ns"};
    f.pool.blocks = {{0, 0, 0, Copy::shift, 100, 0, 0, 10}, {0, 0, 0, Copy::mask, 100, 0, 1, 10}};
    f.verdict.kind = PoolVerdictKind::too_few_processes;
    EXPECT_NE(verdict_text(f).find(c.words), std::string::npos) << c.cpu << ": " << verdict_text(f);
  }
}

// The CPU named by its identity's fields where it has a vendor or a family, else by the words an
// old csv gave it.
TEST(ProbeReport, NamesTheCpuByItsIdentityWhereItHasOne) {
  struct Case {
    const char* vendor;
    std::optional<long> family;
    bool by_fields;
  };
  const Case cases[] = {{"AuthenticAMD", 25, true},
                        {"ARM", std::nullopt, true},
                        {"", 6, true},
                        {"", std::nullopt, false}};
  for (const Case& c : cases) {
    Pool m;
    m.identity.vendor = c.vendor;
    m.identity.family = c.family;
    m.identity_words = "as an old csv worded it";
    EXPECT_EQ(identity_text(m),
              c.by_fields ? shiftmask::identity_words(m.identity) : m.identity_words)
        << c.vendor;
  }
}

}  // namespace
