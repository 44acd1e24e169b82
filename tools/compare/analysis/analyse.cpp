/*
 * Turns the runs of a series into one Findings value: summaries, verdicts, accounting, warnings
 * and a record of how the series went. A calibrated series is first split, so that the plain
 * figures come from the shipped-like builds alone while each build's times go on to calibration.
 * Warnings are gathered in stages, and the accounting is written into those that carry it once the
 * totals are known.
 */
#include "analysis/analyse.h"

#include "analysis/account.h"
#include "analysis/calibrate.h"
#include "analysis/judge.h"
#include "analysis/summary.h"
#include "analysis/warnings.h"

namespace shiftmask {

namespace {

// A calibrated series: each setting's plain runs, and each of its builds' observations.
void split(const CalibratedRuns& c, const std::vector<Run>& runs, std::vector<Run>& plain,
           std::vector<std::vector<std::vector<calibration::Observation>>>& observed) {
  // One empty list per build up front, so a build that never succeeds still has its place, and
  // observed[s][v] is valid below.
  for (const CalibrationBuilds& b : c.builds) observed.emplace_back(b.variants.size());
  for (const Run& run : runs) {
    const auto [s, v] = c.origin[run.setting];
    // The copy's setting changes from an index into the calibrated runs to one into the plain
    // settings, which the summaries go by.
    if (v == c.builds[s].shipped) {
      plain.push_back(run);
      plain.back().setting = s;
    }
    // A run without times still counts among the plain runs, but gives calibration nothing.
    if (run.times)
      observed[s][v].push_back(
          {run.round, double((*run.times)[Test::shift]), double((*run.times)[Test::mask])});
  }
}

// The unstable and busy-machine warnings carry what the system accounted to the runs.
void name_accounting(Findings& f) {
  for (Warning& w : f.warnings) {
    if (auto* busy = std::get_if<warning::BusyMachine>(&w)) busy->accounting = f.accounting_total;
    auto* unstable = std::get_if<warning::Unstable>(&w);
    if (!unstable) continue;
    // In a calibrated series f.accounting is empty, so this loop does nothing and only the
    // busy-machine warning gets figures.
    for (std::size_t s = 0; s < f.settings.size() && s < f.accounting.size(); s++) {
      if (f.settings[s].label() == unstable->setting) unstable->accounting = f.accounting[s];
    }
  }
}

}  // namespace

std::optional<Warning> correlation_warning(const std::string& setting,
                                           const calibration::CalibratedFigures& r) {
  const std::optional<calibration::CorrelationCheck> check =
      calibration::correlation_check(r.rounds);
  if (!check) return std::nullopt;
  // An unset lag-1 (under three rounds, or no variation) falls through to the question of whether
  // the check could see much at all.
  if (r.lag1 && *r.lag1 >= check->limit)
    return warning::CorrelatedRounds{setting, r.lag1, r.rounds, *check};
  if (check->caught >= calibration::mostly_caught) return std::nullopt;
  return warning::WeakCorrelationCheck{setting, r.lag1, r.rounds, *check};
}

Findings analyse(const std::vector<Setting>& settings, const std::vector<NamedBuild>& builds,
                 const Plan& plan, const Measured& measured, Context context,
                 const CalibratedRuns* calibrated) {
  std::vector<Run> plain;
  std::vector<std::vector<std::vector<calibration::Observation>>> observed;
  if (calibrated) split(*calibrated, measured.runs, plain, observed);
  Findings f;
  f.context = std::move(context);
  f.context.load_start = measured.load_start;
  f.context.load_end = measured.load_end;
  f.context.other_cpus = measured.other_cpus;
  f.context.wine = plan.wine;
  f.seed = plan.shuffle_seed;
  f.builds = builds;
  f.settings = settings;
  f.summaries = summarise(settings, calibrated ? plain : measured.runs);
  for (const Summary& m : f.summaries) f.verdicts.push_back(verdict(m, plan.precision));
  // This assigns the whole list, so the warnings appended further down must come after it.
  f.warnings = warnings(settings, f.summaries, f.context, plan.rounds);
  if (!calibrated) f.accounting = account(settings, measured.runs);
  f.accounting_total = total(calibrated ? account(calibrated->runs, measured.runs) : f.accounting);
  name_accounting(f);
  if (!measured.left_running.empty())
    f.warnings.push_back(warning::LeftProcesses{measured.left_running});
  // Filled by position, so the order must match the fields. The sixth value is the runs planned:
  // 10 rounds of 2 settings with 8 builds each make 160.
  f.series = {plan.rounds,
              plan.precision,
              measured.warmup_done,
              measured.rounds,
              int(measured.runs.size()),
              plan.rounds * int(calibrated ? calibrated->runs.size() : settings.size()),
              measured.interrupted_by,
              measured.stop,
              measured.reach,
              measured.failed_run};
  if (calibrated) {
    for (std::size_t s = 0; s < settings.size(); s++) {
      f.calibrations.push_back(calibration::calibrate(calibrated->builds[s].variants, observed[s]));
      f.calibrated_verdicts.push_back(calibrated_verdict(f.calibrations.back()));
      std::vector<std::string> failed;
      for (std::size_t v = 0; v < observed[s].size(); v++) {
        // Empty means that no run of this build gave times.
        if (observed[s][v].empty()) failed.push_back(calibrated->builds[s].variants[v].name);
      }
      if (!failed.empty())
        f.warnings.push_back(warning::FailedCalibrationBuilds{settings[s].label(), failed});
      if (auto w = correlation_warning(settings[s].label(), f.calibrations.back()))
        f.warnings.push_back(*w);
    }
  }
  return f;
}

}  // namespace shiftmask
