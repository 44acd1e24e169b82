/*
 * Turns the list of runs into one Summary per setting, in the order of the settings. summarise
 * first works on each setting alone, then compares the others with the serial one through
 * paired_speedup, which matches runs by round. Failed runs are counted but add no times.
 * widest_reach condenses the summaries into the one figure that is held against a precision.
 */
#include "summary.h"

#include <algorithm>
#include <cstdint>

namespace shiftmask {
namespace {

// `ms` must not be empty: median throws on no values, and the smallest and largest are
// dereferenced unchecked.
Spread spread(const std::vector<double>& ms) {
  return {median(ms), *std::min_element(ms.begin(), ms.end()),
          *std::max_element(ms.begin(), ms.end()), mad(ms), outliers(ms)};
}

constexpr double ns_per_ms = 1e6;

// The ratio interval's larger side: how far it reaches from the ratio.
double reach(const Summary& m) {
  // Needs both the ratio and its interval to be set. A ratio of 1.20 with an interval from 1.17 to
  // 1.22 reaches 0.03.
  return std::max(*m.ratio - m.ratio_interval->low, m.ratio_interval->high - *m.ratio);
}

// The time of that round's run, if it succeeded.
std::optional<double> time_of_round(const std::vector<std::pair<int, double>>& times, int round) {
  for (const auto& [r, ms] : times) {
    if (r == round) return ms;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Speedup> paired_speedup(const std::vector<std::pair<int, double>>& serial,
                                      const std::vector<std::pair<int, double>>& parallel,
                                      std::optional<int> threads) {
  Speedup out;
  std::vector<double> ratios;
  // Only runs of the same round are compared, so that a slow spell of the machine tends to affect
  // both sides of a ratio.
  for (const auto& [round, ms] : parallel) {
    const std::optional<double> base = time_of_round(serial, round);
    if (!base) continue;  // the serial run of that round failed or never ran
    if (ms > 0) {
      ratios.push_back(*base / ms);
    } else {
      out.zero_time_pairs++;
    }
  }
  out.pairs = int(ratios.size());
  if (ratios.empty()) return std::nullopt;
  out.median = median(ratios);
  out.interval = median_interval(ratios);
  if (threads) {
    const double t = *threads;
    // Serial 900 ms against parallel 300 ms is a speedup of 3; on 4 threads the efficiency is
    // 0.75.
    out.efficiency = out.median / t;
    if (out.interval)
      out.efficiency_interval = Interval{out.interval->low / t, out.interval->high / t};
  }
  return out;
}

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
      // Taken within each run, then reduced to a median. For 1200 ms and 1000 ms over 1e9 updates,
      // it is 200 * 1e6 / 1e9 = 0.2 ns per update.
      differences.push_back((double(r.times->shift_ms) - r.times->mask_ms) * ns_per_ms / updates);
      if (r.times->mask_ms > 0) {
        ratios.push_back(double(r.times->shift_ms) / r.times->mask_ms);
      } else {
        // A mask time of 0 allows no ratio, but the run still counts in the medians and
        // differences.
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
  // The first setting whose program is "serial" is the baseline. Without one, the speedups stay
  // unset.
  const auto serial = std::find_if(settings.begin(), settings.end(),
                                   [](const Setting& s) { return s.program == "serial"; });
  if (serial == settings.end()) return out;
  const std::size_t base = std::size_t(serial - settings.begin());
  // Each setting's times by round, of the runs that succeeded.
  const auto times = [&](std::size_t s, std::int32_t Times::*test) {
    std::vector<std::pair<int, double>> by_round;
    for (const Run& r : runs) {
      if (r.setting == s && r.times) by_round.emplace_back(r.round, (*r.times).*test);
    }
    return by_round;
  };
  const auto serial_shift = times(base, &Times::shift_ms),
             serial_mask = times(base, &Times::mask_ms);
  for (std::size_t s = 0; s < settings.size(); s++) {
    if (s == base) continue;
    const auto shift = times(s, &Times::shift_ms);
    out[s].shift_speedup = paired_speedup(serial_shift, shift, settings[s].team());
    out[s].mask_speedup =
        paired_speedup(serial_mask, times(s, &Times::mask_ms), settings[s].team());
    // A run has both times or neither, so the shift times alone tell which rounds succeeded on
    // both sides.
    for (const auto& run : shift)
      out[s].paired_rounds += bool(time_of_round(serial_shift, run.first));
  }
  return out;
}

std::optional<double> widest_reach(const std::vector<Summary>& summaries) {
  double widest = 0;
  for (const Summary& m : summaries) {
    // One setting without an interval leaves the whole result unset, so a precision cannot pass as
    // met while any setting lacks one.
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
