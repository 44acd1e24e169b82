// The calibrated ratio and its interval: small series worked by hand, and a
// simulation (fixed seeds) of series with a known effect, a bias for the test
// that runs first, a bias of its own for each placement and the run-to-run
// noise of this machine, to measure how often each interval holds the truth.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "analysis/calibrate.h"
#include "analysis/judge.h"
#include "analysis/stats.h"
#include "cli/variants.h"
#include "common/program_report.h"
#include "model/warning.h"
#include "report/words.h"

namespace {

using namespace shiftmask::calibration;

// The eight builds of two orders at four placements, and the A/A build.
std::vector<Variant> builds() {
  std::vector<Variant> out;
  for (const bool mask_first : {false, true}) {
    for (const int offset : {0, 16, 32, 48}) out.push_back({"", "", mask_first, offset, false});
  }
  out.push_back({"same-operation", "", false, 0, true});
  return out;
}

TEST(Calibration, TStatisticsAgreeWithTheirTables) {
  struct Case {
    int df;
    double t;
  };
  const Case cases[] = {{1, 12.706}, {3, 3.182},  {10, 2.228},  {30, 2.042},
                        {40, 2.021}, {60, 2.000}, {120, 1.980}, {100000, 1.960}};
  for (const Case& c : cases) EXPECT_NEAR(t_quantile_95(c.df), c.t, 0.001) << c.df;

  // Mean 2, standard deviation 1 over 4 values: 2 +- 3.182 / 2.
  const auto e = t_interval({1, 2, 3, 2 + std::sqrt(0.0)});
  ASSERT_TRUE(e);
  const double sd = std::sqrt(2.0 / 3);
  EXPECT_DOUBLE_EQ(e->value, 2);
  EXPECT_NEAR(e->high - 2, 3.182 * sd / 2, 1e-9);
  EXPECT_FALSE(t_interval({1.5}));
}

TEST(Calibration, Lag1AutocorrelationOfSeries) {
  struct Case {
    std::vector<double> series;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {{1, -1, 1, -1}, -0.75},  // alternating: strongly negative
      {{1, 2, 3, 4}, 0.25},     // a trend
      {{2, 2, 2, 2}, std::nullopt},
      {{1, 2}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> r = lag1_autocorrelation(c.series);
    ASSERT_EQ(r.has_value(), c.expected.has_value());
    if (r) {
      EXPECT_NEAR(*r, *c.expected, 1e-12);
    }
  }
}

TEST(Calibration, ParserTakesTheMaskFirstOnlyWhenAsked) {
  const std::string shift = "** DOUBLE BITSHIFT **\r\nTime elasped: 12 milliseconds.\r\n";
  const std::string mask = "** BITMASK **\r\nTime elasped: 34 milliseconds.\r\n";
  struct Case {
    std::string output;
    bool mask_first;
    std::string error;  // "" when it reads as 12 and 34 ms
  };
  const Case cases[] = {
      {shift + mask, false, ""},
      {shift + mask, true, "line 1 is not the BITMASK heading, which this build prints first"},
      {mask + shift, true, ""},
      {mask + shift, false, "line 1 is not the DOUBLE BITSHIFT heading"},
      {mask + mask, true, "line 3 is not the DOUBLE BITSHIFT heading"},
      {mask + "** DOUBLE BITSHIFT **\r\nTime elasped: x milliseconds.\r\n", true,
       "line 4 is not a time in whole milliseconds"},
  };
  for (const Case& c : cases) {
    const shiftmask::Parsed p = shiftmask::parse_report(c.output, c.mask_first);
    EXPECT_EQ(p.error, c.error) << c.output;
    if (c.error.empty()) {
      ASSERT_TRUE(p.times);
      EXPECT_EQ((*p.times)[shiftmask::Test::shift], 12);
      EXPECT_EQ((*p.times)[shiftmask::Test::mask], 34);
    }
  }
}

TEST(Calibration, VariantsFileIsReadStrictly) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("calibration_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "calibration");
  const std::string program = (dir / "shiftmask_serial").string();
  const std::string shipped =
      R"({"name": "shift-first+0", "dir": "s0", "first": "double_bitshift", "loop_offset": 0,
          "same_operation": false})";
  struct Case {
    std::string json;   // "": no file
    std::string error;  // part of the error; "" when it reads
  };
  const Case cases[] = {
      {R"({"variants": [)" + shipped +
           R"(, {"name": "aa", "dir": "aa", "first": "double_bitshift", "loop_offset": 0,
               "same_operation": true}]})",
       ""},
      {"", "no " + (dir / "calibration" / "variants.json").string()},
      {"{", "does not read"},
      {R"({"builds": []})", "has no \"variants\" list"},
      {R"({"variants": [{"name": "x", "dir": "x", "first": "double_bitshift", "loop_offset": 16,
          "same_operation": false}]})",
       "lists no build like the shipped program"},
      {R"({"variants": [)" + shipped + "," + shipped + "]}",
       "the name shift-first+0 is given twice"},
      {R"({"variants": [{"name": "x", "dir": "x", "first": "mask", "loop_offset": 0,
          "same_operation": false}]})",
       "x: first is neither"},
      {R"({"variants": [{"name": "x", "dir": "x", "first": "bitmask", "loop_offset": 64,
          "same_operation": false}]})",
       "x: loop_offset is not a whole number of bytes from 0 to 63"},
      {R"({"variants": [{"name": "x", "dir": "x", "first": "bitmask", "loop_offset": 0}]})",
       "x: same_operation is not true or false"},
      {R"({"variants": [{"dir": "x", "first": "bitmask", "loop_offset": 0,
          "same_operation": false}]})",
       "an entry lacks its name or dir"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir / "calibration" / "variants.json");
    if (!c.json.empty()) std::ofstream(dir / "calibration" / "variants.json") << c.json;
    const auto builds = shiftmask::read_calibration_builds(program);
    EXPECT_EQ(bool(builds), c.error.empty()) << c.json;
    const std::string error = builds ? "" : builds.error().why;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    if (builds) {
      EXPECT_EQ(builds->shipped, 0u);
      ASSERT_EQ(builds->programs.size(), 2u);
      EXPECT_EQ(builds->programs[1], (dir / "calibration" / "aa" / "shiftmask_serial").string());
      EXPECT_TRUE(builds->variants[1].same_operation);
    }
  }
  std::filesystem::remove_all(dir);
}

// Times from log ratios: the mask 10 s, the double shift exp(x) times it.
Observation run(int round, double log_ratio) { return {round, 10000 * std::exp(log_ratio), 10000}; }

TEST(Calibration, TakesOutTheOrderAndAveragesThePlacements) {
  // A true ratio of 1.1, the first test 3% slower, placements -2%, 0, +1%, +1%
  // (mean 0), and no noise.
  const std::vector<Variant> variants = builds();
  const double bias[] = {-0.02, 0, 0.01, 0.01};
  std::vector<std::vector<Observation>> runs(variants.size());
  for (int round = 0; round < 7; round++) {
    for (std::size_t v = 0; v < variants.size(); v++) {
      const Variant& b = variants[v];
      if (b.same_operation) {
        runs[v].push_back(run(round, std::log(1.03)));
        continue;
      }
      const double order = b.mask_first ? -std::log(1.03) : std::log(1.03);
      runs[v].push_back(run(round, std::log(1.1) + order + bias[b.loop_offset / 16]));
    }
  }
  const Result r = calibrate(variants, runs);
  ASSERT_TRUE(r.ratio && r.order_effect && r.same_operation_ratio);
  EXPECT_NEAR(r.ratio->value, 1.1, 1e-9);
  EXPECT_NEAR(r.order_effect->value, 1.03, 1e-9);
  EXPECT_NEAR(r.order_effect->low, 1.03, 1e-9);  // the same at every placement
  EXPECT_NEAR(r.same_operation_ratio->value, 1.03, 1e-9);
  ASSERT_EQ(r.placements.size(), 4u);
  for (std::size_t p = 0; p < 4; p++) {
    EXPECT_EQ(r.placements[p].loop_offset, int(16 * p));
    EXPECT_NEAR(r.placements[p].ratio, 1.1 * std::exp(bias[p]), 1e-9);
    EXPECT_EQ(r.placements[p].rounds, 7);
  }
  // Only the placements spread the interval: their biases' standard error, times t(3).
  const double sd = std::sqrt(0.0001 * (4 + 0 + 1 + 1) / 3);
  EXPECT_NEAR(std::log(r.ratio->high / 1.1), 3.182 * sd / 2, 1e-9);
  EXPECT_EQ(r.rounds, 7);
  EXPECT_EQ(shiftmask::calibrated_verdict_sentence(shiftmask::calibrated_verdict(r)),
            "double bitshift is 10.0% slower than bitmask beyond what order and placement do: "
            "calibrated ratio 1.100 (1.076 to 1.125); placement alone moves it 1.078 to 1.111; "
            "the test that runs first takes 3.0% longer (95% interval +3.0% to +3.0%)");
}

TEST(Calibration, PairsOnlyRoundsInWhichBothOrdersRan) {
  // The mask-first run of round 1 failed at offset 0; offset 16 ran only shift first.
  const std::vector<Variant> variants = {
      {"", "", false, 0, false}, {"", "", true, 0, false}, {"", "", false, 16, false}};
  const std::vector<std::vector<Observation>> runs = {
      {run(0, 0.1), run(1, 0.5), run(2, 0.1)}, {run(0, -0.1), run(2, -0.1)}, {run(0, 0.2)}};
  const Result r = calibrate(variants, runs);
  ASSERT_EQ(r.placements.size(), 1u);
  EXPECT_EQ(r.placements[0].rounds, 2);
  EXPECT_NEAR(r.placements[0].ratio, 1, 1e-12);
  EXPECT_FALSE(r.ratio);  // one placement: no spread to draw an interval from
  EXPECT_EQ(shiftmask::calibrated_verdict(r).kind, shiftmask::CalibratedKind::too_few_placements);
  EXPECT_EQ(shiftmask::calibrated_verdict_sentence(shiftmask::calibrated_verdict(r)).substr(0, 22),
            "no calibrated verdict:");
}

// ---- Coverage -----------------------------------------------------------------------------------

struct Model {
  const char* name;
  double true_ratio = 1;
  double placement_sd = 0.02;  // each placement's own bias on the ratio, in log terms
  double order_bias = 1.03;    // the first test's time over what it would be second
  double noise_sd = 0.01;      // a run's log ratio; the runs of this machine's series
  double outlier_share = 0;    // runs disturbed by 5% to 15% on one test
  double phi = 0;              // AR(1) of the runs' noise, in the order they ran
  int rounds = 10;
};

struct Coverage {
  double calibrated = 0, plain = 0;            // share of trials holding the truth
  double calibrated_half = 0, plain_half = 0;  // median half-widths, in log terms
  double lag1 = 0;                             // mean measured autocorrelation
  double warned = 0;                           // share at or above correlated_rounds
  double warned_calibrated = 0;                // the calibrated coverage of those
};

Coverage simulate(const Model& m, unsigned seed, int trials) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal(0, 1);
  std::uniform_real_distribution<double> uniform(0, 1);
  const std::vector<Variant> variants = builds();
  Coverage c;
  std::vector<double> calibrated_halves, plain_halves;
  for (int trial = 0; trial < trials; trial++) {
    double bias[5];
    for (double& b : bias) b = m.placement_sd * normal(random);  // [4]: the A/A build's
    std::vector<std::vector<Observation>> runs(variants.size());
    std::vector<std::size_t> order(variants.size());
    for (std::size_t v = 0; v < order.size(); v++) order[v] = v;
    double noise = m.noise_sd * normal(random);
    for (int round = 0; round < m.rounds; round++) {
      std::shuffle(order.begin(), order.end(), random);
      for (const std::size_t v : order) {
        noise = m.phi * noise + std::sqrt(1 - m.phi * m.phi) * m.noise_sd * normal(random);
        double x = noise;
        if (uniform(random) < m.outlier_share)
          x += (uniform(random) < 0.5 ? -1 : 1) * std::log(1.05 + 0.1 * uniform(random));
        const Variant& b = variants[v];
        if (b.same_operation) {
          x += std::log(m.order_bias) + bias[4];
        } else {
          x += std::log(m.true_ratio) + bias[b.loop_offset / 16] +
               (b.mask_first ? -1 : 1) * std::log(m.order_bias);
        }
        runs[v].push_back(run(round, x));
      }
    }
    const Result r = calibrate(variants, runs);
    if (r.ratio->low <= m.true_ratio && m.true_ratio <= r.ratio->high) c.calibrated++;
    calibrated_halves.push_back(std::log(r.ratio->high / r.ratio->low) / 2);
    // The plain verdict's interval, from the shipped build alone (shift first, offset 0).
    std::vector<double> ratios;
    for (const Observation& o : runs[0]) ratios.push_back(o.shift_ms / o.mask_ms);
    const shiftmask::Interval i = *shiftmask::median_interval(ratios);
    if (i.low <= m.true_ratio && m.true_ratio <= i.high) c.plain++;
    plain_halves.push_back(std::log(i.high / i.low) / 2);
    c.lag1 += *r.lag1;
    if (*r.lag1 >= correlated_rounds) {
      c.warned++;
      if (r.ratio->low <= m.true_ratio && m.true_ratio <= r.ratio->high) c.warned_calibrated++;
    }
  }
  c.calibrated /= trials;
  c.plain /= trials;
  c.lag1 /= trials;
  c.warned_calibrated /= std::max(c.warned, 1.0);
  c.warned /= trials;
  c.calibrated_half = shiftmask::median_of(calibrated_halves);
  c.plain_half = shiftmask::median_of(plain_halves);
  return c;
}

void print(const Model& m, const Coverage& c) {
  std::printf("| %-44s | %5.1f%% (\u00b1%.1f%%) | %5.1f%% (\u00b1%.1f%%) | %5.2f | %5.1f%% |\n",
              m.name, 100 * c.calibrated, 100 * c.calibrated_half, 100 * c.plain,
              100 * c.plain_half, c.lag1, 100 * c.warned);
}

void print_header() {
  std::printf(
      "| series (10 rounds, 2000 trials each)         | calibrated      | plain       "
      "    | lag-1 | warned |\n");
}

constexpr int trials = 2000;

TEST(Coverage, CalibratedIntervalHoldsWherePlacementAndOrderBiasThePlainOne) {
  const Model models[] = {
      {"order +3%, placements SD 2%, noise 1%"},
      {"the same, true ratio 1.10", 1.10},
      {"the same, 5% of runs off by 5-15%", 1, 0.02, 1.03, 0.01, 0.05},
      {"no order or placement bias", 1, 0, 1, 0.01},
      {"placements SD 4%, noise 2%", 1, 0.04, 1.03, 0.02},
  };
  print_header();
  unsigned seed = 17;
  for (const Model& m : models) {
    const Coverage c = simulate(m, seed++, trials);
    print(m, c);
    EXPECT_GE(c.calibrated, 0.94) << m.name;
    if (m.placement_sd > 0 && m.order_bias > 1) {
      EXPECT_LT(c.plain, 0.5) << m.name;  // far less: the biases sit inside its interval
    }
  }
}

// Slow phases: each run's noise carries on into the next, so the rounds are
// not independent samples. The lag-1 autocorrelation of ten rounds is a weak
// sign of it, but one that independent rounds rarely give; the coverage the
// warning quotes must be what the series that give it had.
TEST(Coverage, CorrelatedRoundsAreWarnedOf) {
  const Model quiet = {"placements SD 0.5%, independent runs", 1, 0.005};
  const Model slow = {
      "placements SD 0.5%, noise AR(1) 0.97 per run", 1, 0.005, 1.03, 0.01, 0, 0.97};
  print_header();
  const Coverage q = simulate(quiet, 101, trials), s = simulate(slow, 102, trials);
  print(quiet, q);
  print(slow, s);
  std::printf("calibrated coverage of the slow series warned of: %.1f%%\n",
              100 * s.warned_calibrated);
  EXPECT_GE(q.calibrated, 0.94);
  EXPECT_LT(q.warned, 0.05);
  EXPECT_GT(s.warned, 0.3);
  EXPECT_NEAR(s.warned_calibrated, correlated_rounds_coverage, 0.05);
}

}  // namespace
