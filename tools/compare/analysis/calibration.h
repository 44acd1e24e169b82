// What order and code placement alone do to the shift/mask ratio, measured
// from the calibration builds of one setting, and the ratio with both taken
// out.
//
// Every figure is worked in logarithms of ratios, where an effect that
// multiplies a time adds. For each placement and round, the run that timed the
// double shift first and the run that timed the mask first give
//   a = (log r_shift_first + log r_mask_first) / 2   (the order cancels)
//   g = (log r_shift_first - log r_mask_first) / 2   (the order alone)
// The calibrated ratio is exp of the mean of a over placements and rounds, and
// the order effect exp of the mean of g. Their intervals treat placements and
// rounds as two crossed random samples: the layouts the code could have had,
// and the moments the runs could have run at. The variance of the mean
// counts both (the two-way random-effects analysis of variance), so the
// interval grows with the spread between placements as well as with the
// noise of the runs; with four placements its t has few degrees of freedom,
// which is the honest price of having measured only four layouts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace shiftmask::calibration {

// One build that calibration/variants.json lists.
struct Variant {
  std::string name, dir;
  bool mask_first = false;      // the mask timed first
  int loop_offset = 0;          // bytes mod 64 its loop heads lie on from the shipped program's
  bool same_operation = false;  // both tests do the mask (A/A)
};

// One successful run of a variant: the first block's double shift and the
// second's mask, or, for the A/A build, the first block's time and the second's.
struct Observation {
  int round = 0;
  double shift_ms = 0, mask_ms = 0;
};

// A ratio, its point figure under `median` (see each use), and its 95% interval.
struct Estimate {
  double median = 0, low = 0, high = 0;
};

struct Placement {
  int loop_offset = 0;
  double ratio = 0;                  // order-averaged: the median over rounds of exp(a)
  std::optional<Estimate> interval;  // distribution-free, for the median; from 6 rounds
  int rounds = 0;                    // the rounds in which both orders ran at this placement
};

struct Result {
  // Calibrated: order out, placements and rounds averaged (a geometric mean).
  std::optional<Estimate> ratio;
  std::optional<Estimate> order_effect;  // a test's time when first over when second, likewise
  std::optional<Estimate> same_operation_ratio;  // A/A: first over second, median of its runs
  int same_operation_runs = 0;
  std::vector<Placement> placements;  // by loop_offset, ascending
  // The placements listed that never ran in both orders in one round: left out, ascending.
  std::vector<int> missing_placements;
  std::optional<double> lag1;  // autocorrelation of successive rounds' calibrated values
  int rounds = 0;              // rounds that gave a calibrated value
};

// From each variant's runs, `runs[v]` for `variants[v]`. A placement counts
// once both orders ran there in some round; the calibrated ratio needs two.
Result calibrate(const std::vector<Variant>& variants,
                 const std::vector<std::vector<Observation>>& runs);

// The two-sided 95% quantile of Student's t with `df` degrees of freedom (df >= 1).
double t_quantile_95(int df);

// The mean, with a 95% Student t interval, of values each an independent
// sample: unset for fewer than two.
std::optional<Estimate> t_interval(const std::vector<double>& values);

// The grand mean of `cells[placement][round]` with a 95% interval for a
// crossed two-way random-effects model, value = mean + placement + round +
// residual, each term independent: Satterthwaite's degrees of freedom for the
// mean squares' combination. Unset below two placements or two rounds.
std::optional<Estimate> crossed_interval(const std::vector<std::vector<double>>& cells);

// The lag-1 autocorrelation of a series: unset for fewer than three values or
// no variation.
std::optional<double> lag1_autocorrelation(const std::vector<double>& series);

// At or above this lag-1 autocorrelation of the per-round calibrated values,
// successive rounds are not independent, and the interval is too narrow: in
// the simulation of calibration_test.cpp (placements SD 0.5%, each run's
// noise 1% and carried on into the next at 0.97), the series that reached it
// kept the calibrated interval around the true ratio only this share of the
// time. Independent rounds reach it about 1% of the time.
constexpr double correlated_rounds = 0.5;
constexpr double correlated_rounds_coverage = 0.7;

// The calibrated verdict in words: "no difference beyond what order and
// placement do: calibrated ratio 1.004 (0.985 to 1.024); placement alone moves
// it 0.97 to 1.03; the test that runs first takes 1.2% longer".
std::string verdict(const Result& result);

}  // namespace shiftmask::calibration
