#include "analysis/judge.h"

#include <algorithm>
#include <cmath>

#include "analysis/stats.h"

namespace shiftmask {

Verdict verdict(const Summary& m, std::optional<double> precision) {
  Verdict v{.ratio = m.ratio, .interval = m.ratio_interval, .runs = m.ratio_runs};
  if (!m.ratio) return v;
  if (!m.ratio_interval) {
    v.kind = VerdictKind::too_few_runs;
    return v;
  }
  const Interval& i = *m.ratio_interval;
  if (i.low > 1 || i.high < 1) {
    v.kind = i.low > 1 ? VerdictKind::slower : VerdictKind::faster;
    return v;
  }
  v.kind = VerdictKind::no_difference;
  // How many runs would narrow the interval enough: to --precision if given, which a
  // precision met needs no more; else to the difference seen (at least 1%), which it would
  // then exclude, or to half its width where it is that narrow already, but just touches 0.
  // Within 1% either way, any difference is too small for this benchmark to tell.
  constexpr double smallest_target = 0.01;
  const double half = i.half_width();
  double target = precision.value_or(std::max(std::fabs(*m.ratio - 1), smallest_target));
  const bool advice = precision ? half > *precision : half > smallest_target;
  if (!precision && target >= half) target = half / 2;
  if (advice) {
    v.runs_to_narrow = values_for_half_width(std::size_t(m.ratio_runs), half, target);
    v.narrow_to = target;
  }
  return v;
}

CalibratedVerdict calibrated_verdict(const calibration::CalibratedFigures& r) {
  CalibratedVerdict v{.ratio = r.ratio,
                      .order_effect = r.order_effect,
                      .placements = int(r.placements.size()),
                      .missing_placements = r.missing_placements};
  if (!r.placements.empty()) {
    const auto [low, high] =
        std::minmax_element(r.placements.begin(), r.placements.end(),
                            [](const calibration::Placement& a, const calibration::Placement& b) {
                              return a.ratio < b.ratio;
                            });
    v.placement_low = low->ratio;
    v.placement_high = high->ratio;
  }
  if (!r.ratio) return v;
  const Estimate& e = *r.ratio;
  v.kind = e.low > 1    ? CalibratedKind::slower
           : e.high < 1 ? CalibratedKind::faster
                        : CalibratedKind::no_difference;
  return v;
}

}  // namespace shiftmask
