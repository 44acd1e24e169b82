/*
 * Puts the figures of a comparison into sentences: a verdict for one summary, and a list of
 * warnings on what makes the figures doubtful. The verdict rests on where the 95% interval of the
 * shift/mask ratio lies against 1, the point of no difference. The warnings go through all
 * settings, with the summaries matched to them by index, and through the state of the machine.
 * Nothing is printed or kept between calls; the sentences go back to the caller as strings.
 */
#include "verdict.h"

#include <cmath>
#include <cstdio>

#include "number.h"

namespace shiftmask {
namespace {

std::string decimals(double x, int places) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", places, x);
  return buffer;
}

// A difference in percent with its sign: "+21.4%", "−3.6%".
std::string signed_percent(double ratio) {
  // The sign is written by hand, as a true minus sign, so the digits come from the absolute value:
  // 0.964 gives −3.6%.
  const double p = (ratio - 1) * 100;
  return (p < 0 ? "\u2212" : "+") + decimals(std::fabs(p), 1) + "%";
}

std::string percent(double share) { return decimals(share * 100, 1) + "%"; }

std::string runs(int n) { return std::to_string(n) + (n == 1 ? " run" : " runs"); }

}  // namespace

// The interval decides, not the ratio: 1.05 with an interval of 0.98 to 1.12 is still no
// detectable difference. An interval that ends exactly at 1 counts as including it.
std::string verdict(const Summary& m, std::optional<double> precision) {
  if (!m.ratio) return "no verdict: no run gave a shift/mask ratio";
  if (!m.ratio_interval)
    return "no verdict yet: double bitshift took " + decimals(*m.ratio, 3) +
           " times as long as bitmask over " + runs(m.ratio_runs) +
           ", but a 95% interval needs at least " + std::to_string(interval_min_values);
  const Interval& i = *m.ratio_interval;
  if (i.low > 1)
    return "double bitshift is " + percent(*m.ratio - 1) + " slower than bitmask (95% interval " +
           percent(i.low - 1) + " to " + percent(i.high - 1) + ")";
  // Below 1 the ends change places, so that the smaller percentage comes first: a ratio of 0.8
  // within 0.75 to 0.85 reads 20.0% faster, 15.0% to 25.0%.
  if (i.high < 1)
    return "double bitshift is " + percent(1 - *m.ratio) + " faster than bitmask (95% interval " +
           percent(1 - i.high) + " to " + percent(1 - i.low) + ")";

  // How many runs would narrow the interval enough: to --precision if given,
  // else to the difference seen (at least 1%), which it would then exclude.
  constexpr double smallest_target = 0.01;
  const double half = i.half_width();
  // A ratio of 1.02 aims at 0.02, and one of 1.004 at the floor of 0.01, as a difference close to
  // 0 would ask for a huge number of runs.
  double target = precision.value_or(std::max(std::fabs(*m.ratio - 1), smallest_target));
  // For example, a target of 0.06 with a half-width of 0.05 becomes 0.025.
  if (target >= half) target = half / 2;  // already that narrow: ask for half again
  std::string out = "no difference detectable: the 95% interval (" + signed_percent(i.low) +
                    " to " + signed_percent(i.high) + ") includes 0";
  // An interval of no width cannot be narrowed, so no number of runs is given.
  if (half > 0)
    out += "; about " +
           std::to_string(values_for_half_width(std::size_t(m.ratio_runs), half, target)) +
           " runs would narrow it to \u00b1" + percent(target);
  return out;
}

std::vector<std::string> warnings(const std::vector<Setting>& settings,
                                  const std::vector<Summary>& summaries, const Context& context) {
  std::vector<std::string> out;
  for (std::size_t s = 0; s < settings.size(); s++) {
    const Summary& m = summaries[s];
    const std::optional<Spread> spreads[] = {m.shift, m.mask};
    const char* names[] = {"double bitshift", "bitmask"};
    for (int t = 0; t < 2; t++) {
      if (!spreads[t]) continue;
      const Spread& x = *spreads[t];
      // A median of 0 is never called wide: any spread would exceed its share, and the percentage
      // below would divide by 0. Its outliers are still reported.
      const bool wide = x.median > 0 && x.mad > unstable_mad_share * x.median;
      if (!wide && x.outliers.empty()) continue;
      std::string seen;
      if (wide)
        seen = "its MAD is " + percent(x.mad / x.median) + " of its median (above " +
               percent(unstable_mad_share) + ")";
      if (!x.outliers.empty()) {
        std::string list;
        for (const double o : x.outliers) list += (list.empty() ? "" : ", ") + exact(o);
        seen += std::string(wide ? " and " : "") + runs(int(x.outliers.size())) +
                (x.outliers.size() == 1 ? " lies" : " lie") + " far off by the modified Z-score (" +
                list + " ms)";
      }
      out.push_back("unstable: " + settings[s].label() + ", " + names[t] + ": " + seen +
                    "; re-run on a quiet machine, or with more runs (--precision) so that the "
                    "median is not swayed by them.");
    }
  }

  // Only the load from before the first run counts, as the later one includes the runs themselves.
  // Either sign of a busy machine is enough, and both together make one warning.
  const bool loaded = context.load_start && context.load_start->one >= busy_cpus;
  const bool shared = context.other_cpus && *context.other_cpus >= busy_cpus;
  if (loaded || shared) {
    std::string seen;
    if (loaded)
      seen = "the 1-minute load average was " + decimals(context.load_start->one, 2) +
             " before the first run";
    if (shared)
      seen += std::string(loaded ? ", and " : "") + "other work kept " +
              decimals(*context.other_cpus, 2) + " CPUs busy on average during the runs";
    out.push_back("busy machine: " + seen + " (" + decimals(busy_cpus, 1) +
                  " or more is busy); stop the other work, wait for the load to settle, and "
                  "re-run.");
  }

  // An unknown governor gives no warning.
  if (context.governor && *context.governor != "performance")
    out.push_back("frequency scaling: the CPU frequency governor is " + *context.governor +
                  ", not performance, so the clock can change between and during runs; set it "
                  "with 'cpupower frequency-set -g performance' and re-run.");

  std::string crowded;
  int crowded_settings = 0;
  for (const Setting& s : settings) {
    // Skips settings without a known team, and all of them when the usable CPUs are not known (0).
    // As many threads as CPUs is fine: 8 on 8 passes, 8 on 4 is listed.
    if (!context.usable_cpus || !s.team() || *s.team() <= context.usable_cpus) continue;
    crowded += (crowded.empty() ? "" : ", ") + s.label();
    crowded_settings++;
  }
  if (crowded_settings) {
    const long cpus = context.usable_cpus;
    out.push_back(
        "more threads than CPUs: " + crowded + (crowded_settings == 1 ? " asks" : " ask") +
        " for more threads than the " + std::to_string(cpus) + (cpus == 1 ? " CPU" : " CPUs") +
        " this command may run on (" +
        (cpus < context.logical_cpus
             ? "its CPU affinity, of " + std::to_string(context.logical_cpus) + " logical CPUs"
             : std::string("every logical CPU")) +
        "), so threads take turns on a CPU; widen the affinity, or ask for fewer "
        "threads.");
  }

  for (std::size_t s = 0; s < settings.size(); s++) {
    // This goes by successful runs, so a setting whose runs all failed is listed too, with 0.
    if (summaries[s].ok >= int(interval_min_values)) continue;
    out.push_back("too few runs: " + settings[s].label() + " has " +
                  std::to_string(summaries[s].ok) + " successful " +
                  (summaries[s].ok == 1 ? "run" : "runs") +
                  ", and there is no 95% interval from fewer than " +
                  std::to_string(interval_min_values) + " runs; re-run with --runs " +
                  std::to_string(interval_min_values) + " or more, or with --precision.");
  }
  return out;
}

}  // namespace shiftmask
