// The comparison's verdict for each setting: what its figures can tell.
#pragma once

#include <optional>

#include "model/calibration.h"
#include "model/figures.h"
#include "model/verdict.h"

namespace shiftmask {

// Slower, faster, or no difference, from the ratio's 95% interval; or why none can be told.
// `precision`: what --precision asked for, which a no_difference interval need not beat.
Verdict verdict(const Summary& summary, std::optional<double> precision);

// The same for the calibrated ratio.
CalibratedVerdict calibrated_verdict(const calibration::CalibratedFigures& result);

}  // namespace shiftmask
