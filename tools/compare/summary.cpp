#include "summary.h"

#include <algorithm>

namespace shiftmask {
namespace {

Spread spread(const std::vector<double>& ms) {
  return {median(ms), *std::min_element(ms.begin(), ms.end()),
          *std::max_element(ms.begin(), ms.end()), mad(ms), outliers(ms)};
}

constexpr double ns_per_ms = 1e6;

// The ratio interval's larger side: how far it reaches from the ratio.
double reach(const Summary& m) {
  return std::max(*m.ratio - m.ratio_interval->low, m.ratio_interval->high - *m.ratio);
}

}  // namespace

std::vector<Summary> summarise(const std::vector<Setting>& settings, const std::vector<Run>& runs) {
  std::vector<Summary> out(settings.size());
  for (std::size_t s = 0; s < settings.size(); s++) {
    Summary& m = out[s];
    const double updates = settings[s].build.sizes.updates();
    std::vector<double> shift, mask, ratios, differences;
    for (const Run& r : runs) {
      if (r.setting != s) continue;
      if (!r.times) {
        m.failed++;
        continue;
      }
      m.ok++;
      shift.push_back(r.times->shift_ms);
      mask.push_back(r.times->mask_ms);
      differences.push_back((double(r.times->shift_ms) - r.times->mask_ms) * ns_per_ms / updates);
      if (r.times->mask_ms > 0) {
        ratios.push_back(double(r.times->shift_ms) / r.times->mask_ms);
      } else {
        m.zero_mask_runs++;
      }
    }
    if (!shift.empty()) {
      m.shift = spread(shift);
      m.mask = spread(mask);
      m.shift_ns = m.shift->median * ns_per_ms / updates;
      m.mask_ns = m.mask->median * ns_per_ms / updates;
      m.difference_ns = median(differences);
      m.difference_interval = median_interval(differences);
    }
    m.ratio_runs = int(ratios.size());
    if (!ratios.empty()) {
      m.ratio = median(ratios);
      m.ratio_interval = median_interval(ratios);
    }
  }
  const auto serial = std::find_if(settings.begin(), settings.end(),
                                   [](const Setting& s) { return s.program == "serial"; });
  if (serial != settings.end()) {
    const Summary& base = out[std::size_t(serial - settings.begin())];
    for (std::size_t s = 0; s < settings.size(); s++) {
      if (settings[s].program == "serial" || !out[s].shift || !base.shift) continue;
      if (out[s].shift->median > 0)
        out[s].shift_speedup = base.shift->median / out[s].shift->median;
      if (out[s].mask->median > 0) out[s].mask_speedup = base.mask->median / out[s].mask->median;
    }
  }
  return out;
}

std::optional<double> widest_reach(const std::vector<Summary>& summaries) {
  double widest = 0;
  for (const Summary& m : summaries) {
    if (!m.ratio_interval) return std::nullopt;
    widest = std::max(widest, reach(m));
  }
  return widest;
}

bool precise_enough(const std::vector<Summary>& summaries, double precision) {
  const std::optional<double> widest = widest_reach(summaries);
  return widest && *widest <= precision;
}

}  // namespace shiftmask
