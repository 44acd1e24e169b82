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

#include <optional>
#include <string>
#include <vector>

#include "model/calibration.h"

namespace shiftmask::calibration {

// From each variant's runs, `runs[v]` for `variants[v]`. A placement counts
// once both orders ran there in some round; the calibrated ratio needs two.
CalibratedFigures calibrate(const std::vector<Variant>& variants,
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

}  // namespace shiftmask::calibration
