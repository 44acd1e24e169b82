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

std::string list(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

std::string crowded(const Warning& w) {
  const long cpus = w.usable_cpus;
  return list(w.settings) + (w.settings.size() == 1 ? " asks" : " ask") +
         " for more threads than the " + std::to_string(cpus) + (cpus == 1 ? " CPU" : " CPUs") +
         " this command may run on (" +
         (cpus < w.logical_cpus
              ? "its CPU affinity, of " + std::to_string(w.logical_cpus) + " logical CPUs"
              : std::string("every logical CPU")) +
         "), so threads take turns on a CPU; widen the affinity, or ask for fewer threads.";
}

std::string left_running(const Warning& w) {
  std::vector<std::string> named;
  for (const LeftRunning& l : w.left) named.push_back(run_name(l.setting, l.round, l.counted));
  return list(named) +
         ": the program left processes running when it ended; they were ended then, but while "
         "the program ran they may have competed with it for the CPUs.";
}

std::string failed_builds(const Warning& w) {
  const bool one = w.builds.size() == 1;
  return w.setting + ": " + list(w.builds) + " had no successful run, so the calibrated figures " +
         "leave " + (one ? "it" : "them") + " out; the failed runs' messages say why.";
}

// What to do depends on why the runs are too few: asked for, failed, or cut short.
std::string too_few(const Warning& w) {
  const std::string seen =
      w.setting + " has " + std::to_string(w.runs) + " successful " +
      (w.runs == 1 ? "run" : "runs") +
      (w.failed_runs ? " (" + std::to_string(w.failed_runs) + " failed)" : "") +
      ", and there is no 95% interval from fewer than " + std::to_string(interval_min_values) +
      " runs; ";
  if (w.failed_runs) return seen + "mend what makes its runs fail, and re-run.";
  if (w.runs_asked >= int(interval_min_values))
    return seen + "the series ended before its runs did: re-run it to the end.";
  return seen + "re-run with --runs " + std::to_string(interval_min_values) +
         " or more, or with --precision.";
}

}  // namespace

std::string run_name(const std::string& setting, int round, bool counted) {
  return (counted ? "run " : "warm-up run ") + std::to_string(round) + " of " + setting;
}

std::string stop_sentence(const Series& s) {
  const std::string precision = s.precision ? fixed(s.precision, 3) : "";
  switch (s.stop) {
    case StopReason::signal:
      return "Stopped by " + s.interrupted_by + " after " + std::to_string(s.runs_done) + " of " +
             (s.precision ? "up to " : "") + std::to_string(s.runs_total) + " runs.";
    case StopReason::failed_run:
      return "Stopped at the first failed run" +
             (s.failed_run ? ", " + run_name(s.failed_run->setting, s.failed_run->round,
                                             s.failed_run->counted)
                           : std::string()) +
             " (--keep-going carries on past failed runs).";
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
    case StopReason::read:
      return "Read " + runs(s.runs_done) + " in " + rounds(s.rounds) +
             " from the per-run csv; none was run now.";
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
    case WarningKind::more_threads_than_cpus:
      return "more_threads_than_cpus";
    case WarningKind::left_running:
      return "left_running";
    case WarningKind::correlated_rounds:
      return "correlated_rounds";
    case WarningKind::failed_calibration_builds:
      return "failed_calibration_builds";
    case WarningKind::unproven_loops:
      return "unproven_loops";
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
    case WarningKind::more_threads_than_cpus:
      return "more threads than CPUs";
    case WarningKind::left_running:
      return "left running";
    case WarningKind::correlated_rounds:
      return "correlated rounds";
    case WarningKind::failed_calibration_builds:
      return "calibration builds failed";
    case WarningKind::unproven_loops:
      return "unproven loops";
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
      what = too_few(w);
      break;
    case WarningKind::more_threads_than_cpus:
      what = crowded(w);
      break;
    case WarningKind::left_running:
      what = left_running(w);
      break;
    case WarningKind::correlated_rounds:
      what = w.setting + ": successive rounds' calibrated ratios have a lag-1 autocorrelation of " +
             fixed(w.lag1, 2) + " (" + fixed(calibration::correlated_rounds, 1) +
             " or more matters): the machine went through slow phases, and in simulation series "
             "that read like this kept the calibrated 95% interval around the true ratio only " +
             fixed(calibration::correlated_rounds_coverage * 100, 0) +
             "% of the time; re-run on a quiet machine, with more rounds.";
      break;
    case WarningKind::failed_calibration_builds:
      what = failed_builds(w);
      break;
    case WarningKind::unproven_loops:
      what = w.program +
             " is built for a processor with no instruction form of the tests, as plain C++ whose "
             "loops nothing proves to differ in the operation alone, so its times and verdict are "
             "of the two loops as built, not of the operations; compare on x86 or 64-bit ARM to "
             "measure the operations themselves.";
      break;
  }
  return std::string(warning_name(w.kind)) + ": " + what;
}

}  // namespace shiftmask
