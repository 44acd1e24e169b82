/*
 * Assembles the result of a series in dependency order: summaries from the runs, then verdicts and
 * warnings from the summaries.
 */
#include "findings.h"

#include "platform.h"
#include "verdict.h"

namespace shiftmask {

Findings analyse(const std::vector<Setting>& settings, const std::vector<NamedBuild>& builds,
                 const Plan& plan, const Measured& measured, Context context) {
  Findings f;
  f.context = std::move(context);
  // The measured load has to be in the context before warnings() is given it below.
  f.context.load_start = measured.load_start;
  f.context.load_end = measured.load_end;
  f.context.other_cpus = measured.other_cpus;
  f.context.wine = plan.wine;
  f.builds = builds;
  f.settings = settings;
  f.summaries = summarise(settings, measured.runs);
  // Pushed in the order of the summaries, so the two vectors share an index.
  for (const Summary& m : f.summaries) f.verdicts.push_back(verdict(m, plan.precision));
  f.warnings = warnings(settings, f.summaries, f.context, plan.runs);
  if (!measured.left_running.empty())
    f.warnings.push_back({.kind = WarningKind::left_running, .left = measured.left_running});
  // Filled by position, so the values must keep the order of Series' members.
  f.series = {plan.runs,
              plan.precision,
              measured.warmup_done,
              measured.rounds,
              int(measured.runs.size()),
              plan.runs * int(settings.size()),
              measured.interrupted_by ? signal_name(measured.interrupted_by) : "",
              measured.stop,
              measured.reach,
              measured.failed_run};
  return f;
}

}  // namespace shiftmask
