#include "words.h"

#include "number.h"

namespace shiftmask {
namespace {

std::string runs(int n) { return std::to_string(n) + (n == 1 ? " run" : " runs"); }
std::string rounds(int n) { return std::to_string(n) + (n == 1 ? " round" : " rounds"); }

std::string unstable(const Warning& w) {
  std::string seen;
  if (w.mad_share)
    seen = "its MAD is " + percent(*w.mad_share) + " of its median (above " +
           percent(unstable_mad_share) + ")";
  if (!w.outliers.empty()) {
    std::string list;
    for (const double o : w.outliers) list += (list.empty() ? "" : ", ") + exact(o);
    seen += std::string(w.mad_share ? " and " : "") + runs(int(w.outliers.size())) +
            (w.outliers.size() == 1 ? " lies" : " lie") + " far off by the modified Z-score (" +
            list + " ms)";
  }
  return w.setting + ", " + test_name(w.test) + ": " + seen +
         "; re-run on a quiet machine, or with more runs (--precision) so that the median is not "
         "swayed by them.";
}

std::string busy(const Warning& w) {
  std::string seen;
  if (w.load) seen = "the 1-minute load average was " + fixed(w.load, 2) + " before the first run";
  if (w.other_cpus)
    seen += std::string(w.load ? ", and " : "") + "other work kept " + fixed(w.other_cpus, 2) +
            " CPUs busy on average during the runs";
  return seen + " (" + fixed(busy_cpus, 1) +
         " or more is busy); stop the other work, wait for the load to settle, and re-run.";
}

}  // namespace

std::string stop_sentence(const Series& s) {
  const std::string precision = s.precision ? fixed(s.precision, 3) : "";
  switch (s.stop) {
    case StopReason::signal:
      return "Stopped by " + s.interrupted_by + " after " + std::to_string(s.runs_done) + " of " +
             (s.precision ? "up to " : "") + std::to_string(s.runs_total) + " runs.";
    case StopReason::failed_run:
      return "Stopped at the first failed run.";
    case StopReason::runs_done:
      return "Stopped after the " + rounds(s.runs_asked) + " that --runs asks for.";
    case StopReason::precise:
      return "Stopped after " + rounds(s.rounds) +
             ": every shift/mask interval lies within \u00b1" + precision +
             " of its ratio (--precision).";
    case StopReason::max_runs:
      return "Stopped at --max-runs " + std::to_string(s.runs_asked) + ": " +
             (s.reach ? "the widest shift/mask interval still reaches \u00b1" + fixed(s.reach, 3) +
                            " from its ratio, more than --precision " + precision + "."
                      : std::string("a setting has no shift/mask interval yet."));
  }
  return "";
}

const char* warning_key(WarningKind kind) {
  switch (kind) {
    case WarningKind::unstable:
      return "unstable";
    case WarningKind::busy_machine:
      return "busy_machine";
    case WarningKind::frequency_scaling:
      return "frequency_scaling";
    case WarningKind::too_few_runs:
      return "too_few_runs";
  }
  return "";
}

const char* warning_name(WarningKind kind) {
  switch (kind) {
    case WarningKind::unstable:
      return "unstable";
    case WarningKind::busy_machine:
      return "busy machine";
    case WarningKind::frequency_scaling:
      return "frequency scaling";
    case WarningKind::too_few_runs:
      return "too few runs";
  }
  return "";
}

std::string warning_sentence(const Warning& w) {
  std::string what;
  switch (w.kind) {
    case WarningKind::unstable:
      what = unstable(w);
      break;
    case WarningKind::busy_machine:
      what = busy(w);
      break;
    case WarningKind::frequency_scaling:
      what = "the CPU frequency governor is " + w.governor +
             ", not performance, so the clock can change between and during runs; set it with "
             "'cpupower frequency-set -g performance' and re-run.";
      break;
    case WarningKind::too_few_runs:
      what = w.setting + " has " + std::to_string(w.runs) + " successful " +
             (w.runs == 1 ? "run" : "runs") + ", and there is no 95% interval from fewer than " +
             std::to_string(interval_min_values) + " runs; re-run with --runs " +
             std::to_string(interval_min_values) + " or more, or with --precision.";
      break;
  }
  return std::string(warning_name(w.kind)) + ": " + what;
}

}  // namespace shiftmask
