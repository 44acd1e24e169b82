#include "analysis/warnings.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace shiftmask {
namespace {

// A test whose runs spread wide, or have far-off ones. On a steady series the
// modified Z-score's scale is so small that a run 1% from the median is an
// outlier by it, yet such runs move neither the median nor its interval: a run
// counts as far off only when it also lies more than the MAD's limit from the
// median.
std::optional<Warning> unstable(const std::string& setting, Test test, const Spread& x) {
  const bool wide = x.median > 0 && x.mad > unstable_mad_share * x.median;
  std::vector<double> far;
  std::copy_if(x.outliers.begin(), x.outliers.end(), std::back_inserter(far),
               [&](double ms) { return std::fabs(ms - x.median) > unstable_mad_share * x.median; });
  if (!wide && far.empty()) return std::nullopt;
  warning::Unstable w{.setting = setting, .test = test};
  if (wide) w.mad_share = x.mad / x.median;
  w.outliers = far;
  return w;
}

// Load and other processes' CPU use are judged separately, but share one warning that carries only
// the readings at or above busy_cpus.
std::optional<Warning> busy(const Context& context) {
  warning::BusyMachine w;
  if (context.load_start && context.load_start->one >= busy_cpus) w.load = context.load_start->one;
  if (context.other_cpus && *context.other_cpus >= busy_cpus) w.other_cpus = context.other_cpus;
  if (!w.load && !w.other_cpus) return std::nullopt;
  return w;
}

}  // namespace

std::vector<Warning> warnings(const std::vector<Setting>& settings,
                              const std::vector<Summary>& summaries, const Context& context,
                              int runs_asked) {
  std::vector<Warning> out;
  for (std::size_t s = 0; s < settings.size(); s++) {
    for (const Test t : both_tests) {
      if (!summaries[s].spread[t]) continue;
      if (auto w = unstable(settings[s].label(), t, *summaries[s].spread[t])) out.push_back(*w);
    }
  }
  if (auto w = busy(context)) out.push_back(*w);
  if (context.unlike_cpu) out.push_back(warning::MixedProcessors{context.cpu, *context.unlike_cpu});
  if (context.governor && *context.governor != "performance")
    out.push_back(warning::FrequencyScaling{*context.governor});
  warning::MoreThreadsThanCpus crowded{
      .settings = {}, .usable_cpus = context.usable_cpus, .logical_cpus = context.logical_cpus};
  for (const Setting& s : settings) {
    if (context.usable_cpus && s.team() && *s.team() > context.usable_cpus)
      crowded.settings.push_back(s.label());
  }
  if (!crowded.settings.empty()) out.push_back(crowded);
  // One per build, however many settings run it.
  std::vector<std::string> unproven;
  for (const Setting& setting : settings) {
    const BuildInfo& b = setting.build;
    if (b.loops != "unproven" ||
        std::find(unproven.begin(), unproven.end(), b.file) != unproven.end())
      continue;
    unproven.push_back(b.file);
    out.push_back(warning::UnprovenLoops{setting.path});
  }
  for (std::size_t s = 0; s < settings.size(); s++) {
    if (summaries[s].ok >= int(interval_min_values)) continue;
    out.push_back(warning::TooFewRuns{.setting = settings[s].label(),
                                      .runs = summaries[s].ok,
                                      .failed_runs = summaries[s].failed,
                                      .runs_asked = runs_asked});
  }
  return out;
}

}  // namespace shiftmask
