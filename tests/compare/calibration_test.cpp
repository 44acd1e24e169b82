// The calibrated ratio and its interval: small series worked by hand, and a
// simulation (fixed seeds) of series with a known effect, a bias for the test
// that runs first, a bias of its own for each placement and the run-to-run
// noise of this machine, to measure how often each interval holds the truth.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "analysis/analyse.h"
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
  EXPECT_DOUBLE_EQ(e->estimate, 2);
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
      {"{", "variants.json does not read: [json.exception.parse_error"},  // the parser's words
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
  const CalibratedFigures r = calibrate(variants, runs);
  ASSERT_TRUE(r.ratio && r.order_effect && r.same_operation_ratio);
  EXPECT_NEAR(r.ratio->estimate, 1.1, 1e-9);
  EXPECT_NEAR(r.order_effect->estimate, 1.03, 1e-9);
  EXPECT_NEAR(r.order_effect->low, 1.03, 1e-9);  // the same at every placement
  EXPECT_NEAR(r.same_operation_ratio->estimate, 1.03, 1e-9);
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
  const CalibratedFigures r = calibrate(variants, runs);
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
  double warned = 0;                           // share at or above the check's limit
  double warned_calibrated = 0;                // the calibrated coverage of those
};

// A generator and the two distributions drawn from it, kept together so that
// a stream of series stays one stream.
struct Draws {
  explicit Draws(unsigned seed) : random(seed) {}
  std::mt19937_64 random;
  std::normal_distribution<double> normal{0, 1};
  std::uniform_real_distribution<double> uniform{0, 1};
};

// One simulated series' runs, by variant.
std::vector<std::vector<Observation>> series(const Model& m, Draws& draws) {
  std::mt19937_64& random = draws.random;
  std::normal_distribution<double>& normal = draws.normal;
  std::uniform_real_distribution<double>& uniform = draws.uniform;
  const std::vector<Variant> variants = builds();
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
  return runs;
}

Coverage simulate(const Model& m, unsigned seed, int trials) {
  Draws draws(seed);
  const std::vector<Variant> variants = builds();
  Coverage c;
  std::vector<double> calibrated_halves, plain_halves;
  for (int trial = 0; trial < trials; trial++) {
    const std::vector<std::vector<Observation>> runs = series(m, draws);
    const CalibratedFigures r = calibrate(variants, runs);
    if (r.ratio->low <= m.true_ratio && m.true_ratio <= r.ratio->high) c.calibrated++;
    calibrated_halves.push_back(std::log(r.ratio->high / r.ratio->low) / 2);
    // The plain verdict's interval, from the shipped build alone (shift first, offset 0).
    std::vector<double> ratios;
    for (const Observation& o : runs[0]) ratios.push_back(o.shift_ms / o.mask_ms);
    const shiftmask::Interval i = *shiftmask::median_interval(ratios);
    if (i.low <= m.true_ratio && m.true_ratio <= i.high) c.plain++;
    plain_halves.push_back(std::log(i.high / i.low) / 2);
    c.lag1 += *r.lag1;
    if (*r.lag1 >= correlation_check(m.rounds)->limit) {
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
  EXPECT_NEAR(q.warned, 0.05, 0.02);  // the limit is where independent rounds reach 5%
  EXPECT_NEAR(s.warned, correlation_check(slow.rounds)->caught, 0.05);
  EXPECT_NEAR(s.warned_calibrated, correlation_check(slow.rounds)->coverage, 0.05);
}

// ---- The correlated-rounds check, by the number of rounds ------------------------------------

// Independent rounds, and slow phases: each run's noise carried on into the next at `phi`.
Model independent(int rounds) {
  Model m = {"independent", 1, 0.005};
  m.rounds = rounds;
  return m;
}
Model slow_phases(int rounds, double phi) {
  Model m = {"slow phases", 1, 0.005, 1.03, 0.01, 0, phi};
  m.rounds = rounds;
  return m;
}

struct Trial {
  double lag1 = 0;
  bool covered = false;  // the calibrated interval holds the true ratio
};

std::vector<Trial> trials_of(const Model& m, unsigned seed, int trials) {
  Draws draws(seed);
  const std::vector<Variant> variants = builds();
  std::vector<Trial> out;
  for (int t = 0; t < trials; t++) {
    const CalibratedFigures r = calibrate(variants, series(m, draws));
    out.push_back(
        {r.lag1.value_or(0), r.ratio->low <= m.true_ratio && m.true_ratio <= r.ratio->high});
  }
  return out;
}

// What the check does at one number of rounds, with a given limit.
struct CheckFigures {
  double false_alarms = 0;  // share of independent series at or above the limit
  double caught = 0;        // share of slow-phase series at or above it
  double coverage = 0;      // the calibrated coverage of those caught
  double coverage_all = 0;  // of every slow-phase series
};

CheckFigures figures(const std::vector<Trial>& quiet, const std::vector<Trial>& slow,
                     double limit) {
  CheckFigures f;
  for (const Trial& t : quiet) f.false_alarms += t.lag1 >= limit;
  double caught_covered = 0;
  for (const Trial& t : slow) {
    f.caught += t.lag1 >= limit;
    caught_covered += t.lag1 >= limit && t.covered;
    f.coverage_all += t.covered;
  }
  f.coverage = caught_covered / std::max(f.caught, 1.0);
  f.false_alarms /= double(quiet.size());
  f.caught /= double(slow.size());
  f.coverage_all /= double(slow.size());
  return f;
}

// The 95th percentile of independent series' lag-1: the limit that fires 5% of the time.
double limit_of(std::vector<Trial> quiet) {
  std::sort(quiet.begin(), quiet.end(),
            [](const Trial& a, const Trial& b) { return a.lag1 < b.lag1; });
  return quiet[std::size_t(0.95 * double(quiet.size()))].lag1;
}

// Makes the table the command's check quotes, and docs/calibration.md shows:
//   compare_test --gtest_also_run_disabled_tests --gtest_filter='*CorrelatedRoundsTable'
TEST(Coverage, DISABLED_CorrelatedRoundsTable) {
  constexpr int quiet_trials = 20000, slow_trials = 5000;
  std::printf(
      "| rounds | limit | AR 0.9: caught | its coverage | all | AR 0.97: caught | "
      "its coverage | all |\n");
  for (const CorrelationCheck& row : correlation_checks) {
    const std::vector<Trial> quiet =
        trials_of(independent(row.rounds), 7000 + unsigned(row.rounds), quiet_trials);
    const double limit = limit_of(quiet);
    std::printf("| %d | %.2f |", row.rounds, limit);
    for (const double phi : {0.9, slow_phase_carry}) {
      const CheckFigures f = figures(
          quiet, trials_of(slow_phases(row.rounds, phi), 8000 + unsigned(row.rounds), slow_trials),
          limit);
      std::printf(" %.0f%% | %.0f%% | %.0f%% |", 100 * f.caught, 100 * f.coverage,
                  100 * f.coverage_all);
    }
    std::printf("\n");
  }
}

// The table the check quotes holds for fresh series at every number of rounds it has a row
// for: independent rounds reach its limit about 5% of the time, and the slow-phase series
// are caught, and covered, as often as it says.
TEST(Coverage, TheCorrelatedRoundsCheckQuotesWhatSimulationGives) {
  constexpr int quiet_trials = 2000, slow_trials = 1000;
  for (const CorrelationCheck& row : correlation_checks) {
    SCOPED_TRACE(row.rounds);
    const CheckFigures f =
        figures(trials_of(independent(row.rounds), 100 + unsigned(row.rounds), quiet_trials),
                trials_of(slow_phases(row.rounds, slow_phase_carry), 200 + unsigned(row.rounds),
                          slow_trials),
                row.limit);
    EXPECT_NEAR(f.coverage_all, row.coverage_all, 0.05);
    if (row.rounds == 3) {  // nothing to catch
      EXPECT_EQ(f.false_alarms + f.caught, 0);
      continue;
    }
    EXPECT_NEAR(f.false_alarms, 0.05, 0.02);
    EXPECT_NEAR(f.caught, row.caught, 0.05);
    EXPECT_NEAR(f.coverage, row.coverage, 0.06);
  }
  // The warning at each count: the limit of its row, and below most-caught a word on it.
  struct Case {
    int rounds;
    std::optional<double> lag1;
    std::optional<shiftmask::WarningKind> want;
  };
  using shiftmask::WarningKind;
  const Case cases[] = {
      {2, std::nullopt, std::nullopt},  // no lag, no row: nothing to say
      {3, -0.2, WarningKind::weak_correlation_check},
      {6, 0.32, WarningKind::weak_correlation_check},
      {6, 0.33, WarningKind::correlated_rounds},
      {9, 0.34, WarningKind::weak_correlation_check},  // 8's row: limit 0.35
      {9, 0.35, WarningKind::correlated_rounds},
      {12, 0.33, std::nullopt},  // most slow phases would show by now
      {12, 0.34, WarningKind::correlated_rounds},
      {50, 0.25, WarningKind::correlated_rounds},
      {50, std::nullopt, std::nullopt},  // rounds without variation
  };
  for (const Case& c : cases) {
    CalibratedFigures r;
    r.rounds = c.rounds;
    r.lag1 = c.lag1;
    const std::optional<shiftmask::Warning> w = shiftmask::correlation_warning("serial", r);
    EXPECT_EQ(w ? std::optional(shiftmask::kind_of(*w)) : std::nullopt, c.want)
        << c.rounds << " " << c.lag1.value_or(0);
    const auto* correlated = w ? std::get_if<shiftmask::warning::CorrelatedRounds>(&*w) : nullptr;
    const auto* weak = w ? std::get_if<shiftmask::warning::WeakCorrelationCheck>(&*w) : nullptr;
    if (correlated || weak) {
      EXPECT_EQ(correlated ? correlated->check.rounds : weak->check.rounds,
                correlation_check(c.rounds)->rounds);
    }
  }
  CalibratedFigures nine;
  nine.rounds = 9;
  nine.lag1 = 0.4;
  EXPECT_EQ(shiftmask::warning_sentence(*shiftmask::correlation_warning("omp x2", nine)),
            "correlated rounds: omp x2: successive rounds' calibrated ratios have a lag-1 "
            "autocorrelation of 0.40, where independent rounds reach 0.35 or more only 5% of the "
            "time at 9 rounds: the machine went through slow phases, and in simulation at 8 rounds "
            "(the nearest below 9) the series with slow phases (each run's noise carried into the "
            "next at 0.97) that reached it kept the calibrated 95% interval around the true ratio "
            "only 70% of the time; re-run on a quiet machine, with more rounds.");
  // A count between rows takes the row below; too few rounds for a lag have none.
  EXPECT_EQ(correlation_check(9)->rounds, 8);
  EXPECT_EQ(correlation_check(1000)->rounds,
            correlation_checks[std::size(correlation_checks) - 1].rounds);
  EXPECT_FALSE(correlation_check(2));
}

}  // namespace
