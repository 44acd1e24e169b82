/*
 * Turns the flat list of runs into one Summary per setting, and keeps a running measure of how
 * wide the settings' ratio intervals still are. summarise() first fills each Summary from that
 * setting's own runs; two later passes then write into the same vector by setting index, one for
 * speedups over the serial setting and one for ratios to the first named build. Both passes rest
 * on paired_ratio(), which matches times by round number and takes the median of the per-round
 * ratios, not the ratio of two medians. A run without times adds to its setting's failure count
 * and to no figure.
 */
#include "analysis/summary.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "analysis/stats.h"

namespace shiftmask {
namespace {

// Needs at least one value: median_of() throws on an empty sample, and there would be no minimum
// or maximum to read. own_figures() calls it only after a run has succeeded.
Spread spread(const std::vector<double>& ms) {
  return {median_of(ms), *std::min_element(ms.begin(), ms.end()),
          *std::max_element(ms.begin(), ms.end()), mad_of(ms), outliers_of(ms)};
}

constexpr double ns_per_ms = 1e6;

// The times by round, of the first run where a round has more, so that pairing looks each
// round up at once rather than through every run.
using ByRound = std::unordered_map<int, double>;
ByRound by_round(const std::vector<std::pair<int, double>>& times) {
  ByRound out;
  out.reserve(times.size());
  for (const auto& [round, ms] : times) out.emplace(round, ms);
  return out;
}

}  // namespace

std::optional<PairedRatio> paired_ratio(const std::vector<std::pair<int, double>>& numerator,
                                        const std::vector<std::pair<int, double>>& denominator) {
  PairedRatio out;
  std::vector<double> ratios;
  const ByRound tops = by_round(numerator);
  // Rounds are driven by the denominator, so a round listed twice there gives two ratios against
  // the same numerator.
  for (const auto& [round, ms] : denominator) {
    const auto top = tops.find(round);
    if (top == tops.end()) continue;  // the other run of that round failed or never ran
    if (ms > 0) {
      ratios.push_back(top->second / ms);
    } else {
      out.zero_time_pairs++;
    }
  }
  out.pairs = int(ratios.size());
  if (ratios.empty()) return std::nullopt;
  out.median = median_of(ratios);
  // Unset below six ratios. With exactly six, the rank is 1 and the interval runs from the
  // smallest ratio to the largest.
  out.interval = median_interval(ratios);
  return out;
}

std::optional<Speedup> paired_speedup(const std::vector<std::pair<int, double>>& serial,
                                      const std::vector<std::pair<int, double>>& parallel,
                                      std::optional<int> threads) {
  // Serial time is the numerator, so a value above 1 means the parallel setting was faster: 100 ms
  // against 25 ms is a speedup of 4, and with 8 threads an efficiency of 0.5.
  const std::optional<PairedRatio> ratio = paired_ratio(serial, parallel);
  if (!ratio) return std::nullopt;
  Speedup out{*ratio, std::nullopt, std::nullopt};
  if (threads) {
    const double t = *threads;
    out.efficiency = ratio->median / t;
    if (ratio->interval)
      out.efficiency_interval = Interval{ratio->interval->low / t, ratio->interval->high / t};
  }
  return out;
}

namespace {

// One setting's own figures, from its runs alone.
Summary own_figures(const Setting& setting, std::size_t s, const std::vector<Run>& runs) {
  Summary m;
  const double updates = setting.build.sizes.updates();
  PerTest<std::vector<double>> ms;
  std::vector<double> ratios, differences;
  for (const Run& r : runs) {
    if (r.setting != s) continue;
    if (!r.times) {
      m.failed++;
      continue;
    }
    m.ok++;
    const double shift = (*r.times)[Test::shift], mask = (*r.times)[Test::mask];
    for (const Test t : both_tests) ms[t].push_back((*r.times)[t]);
    // Taken within each run, so that what slows both tests of a run alike largely cancels. A run
    // with a mask time of 0 still counts here though it gives no ratio, so the difference can rest
    // on more runs than ratio_runs says.
    differences.push_back((shift - mask) * ns_per_ms / updates);
    if (mask > 0) {
      ratios.push_back(shift / mask);
    } else {
      m.zero_mask_runs++;
      // Adds 1 only when the shift time is 0 as well, so these runs are a subset of
      // zero_mask_runs.
      m.zero_both_runs += shift == 0;
    }
  }
  if (m.ok) {
    for (const Test t : both_tests) {
      m.spread[t] = spread(ms[t]);
      // Milliseconds for all updates become nanoseconds for one: a median of 50 ms over 25,000,000
      // updates is 50 * 1e6 / 25,000,000 = 2 ns.
      m.ns[t] = m.spread[t]->median * ns_per_ms / updates;
    }
    m.difference_ns = median_of(differences);
    m.difference_interval = median_interval(differences);
  }
  m.ratio_runs = int(ratios.size());
  // Can be empty even when runs succeeded, if every mask time was 0; the ratio then stays unset.
  if (!ratios.empty()) {
    m.ratio = median_of(ratios);
    m.ratio_interval = median_interval(ratios);
  }
  return m;
}

// A setting's times by round, of the runs that succeeded.
std::vector<std::pair<int, double>> times(const std::vector<Run>& runs, std::size_t s, Test test) {
  std::vector<std::pair<int, double>> by_round;
  for (const Run& r : runs) {
    if (r.setting == s && r.times) by_round.emplace_back(r.round, (*r.times)[test]);
  }
  return by_round;
}

// The first setting that `matches`, if any.
template <typename Matches>
std::optional<std::size_t> find(const std::vector<Setting>& settings, const Matches& matches) {
  const auto it = std::find_if(settings.begin(), settings.end(), matches);
  if (it == settings.end()) return std::nullopt;
  return std::size_t(it - settings.begin());
}

// Each build's parallel settings against its own serial build.
void add_speedups(const std::vector<Setting>& settings, const std::vector<Run>& runs,
                  std::vector<Summary>& out) {
  for (std::size_t s = 0; s < settings.size(); s++) {
    const std::optional<std::size_t> base = find(settings, [&](const Setting& o) {
      return o.serial() && o.build_name == settings[s].build_name;
    });
    // The base is the first serial setting with this build name. It gets no speedup over itself,
    // and a build without a serial setting gets none at all.
    if (!base || *base == s) continue;
    for (const Test t : both_tests)
      out[s].speedup[t] =
          paired_speedup(times(runs, *base, t), times(runs, s, t), settings[s].team());
    // Counts the rounds in which both settings succeeded, including those whose zero time kept
    // them out of the speedup's own pairs.
    const ByRound serial_shift = by_round(times(runs, *base, Test::shift));
    for (const auto& run : times(runs, s, Test::shift))
      out[s].paired_rounds += serial_shift.contains(run.first);
  }
}

// With builds named, each setting of the others against the like setting of the first.
void add_first_build_ratios(const std::vector<Setting>& settings, const std::vector<Run>& runs,
                            std::vector<Summary>& out) {
  if (settings.empty() || settings[0].build_name.empty()) return;
  const std::string& first = settings[0].build_name;
  for (std::size_t s = 0; s < settings.size(); s++) {
    if (settings[s].build_name == first) continue;
    const std::optional<std::size_t> like = find(
        settings, [&](const Setting& o) { return o.build_name == first && alike(o, settings[s]); });
    if (!like) continue;
    out[s].first_build_like = like;
    // This setting is the numerator, so above 1 means it took longer than its like in the first
    // build: 12 ms against 10 ms gives 1.2.
    for (const Test t : both_tests)
      out[s].to_first[t] = paired_ratio(times(runs, s, t), times(runs, *like, t));
  }
}

}  // namespace

std::vector<Summary> summarise(const std::vector<Setting>& settings, const std::vector<Run>& runs) {
  std::vector<Summary> out;
  for (std::size_t s = 0; s < settings.size(); s++)
    out.push_back(own_figures(settings[s], s, runs));
  // Both passes index into the vector by setting, so every Summary has to be in place before they
  // start.
  add_speedups(settings, runs, out);
  add_first_build_ratios(settings, runs, out);
  return out;
}

void RatioReach::add(const Run& run) {
  // Leaves out the same runs as own_figures() does for its ratios, which keeps widest() in step
  // with the summaries.
  if (!run.times || (*run.times)[Test::mask] <= 0) return;
  const double ratio = double((*run.times)[Test::shift]) / (*run.times)[Test::mask];
  std::vector<double>& s = sorted_.at(run.setting);
  // Inserting at the upper bound keeps the list ascending without a new sort; widest() reads
  // medians and intervals straight from that order.
  s.insert(std::upper_bound(s.begin(), s.end(), ratio), ratio);
}

std::optional<double> RatioReach::widest() const {
  double widest = 0;
  for (const std::vector<double>& s : sorted_) {
    const std::optional<Interval> i = median_interval_of_sorted(s);
    // One setting without an interval leaves the whole answer unset, since its reach is not yet
    // known.
    if (!i) return std::nullopt;
    const double m = median_of_sorted(s);
    // The interval need not be symmetric, so both sides are measured: a ratio of 1.20 with an
    // interval of 1.15 to 1.30 reaches 0.10.
    widest = std::max({widest, m - i->low, i->high - m});
  }
  return widest;
}

}  // namespace shiftmask
