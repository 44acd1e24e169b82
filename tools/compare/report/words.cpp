/*
 * Turns the report's data, such as warnings, verdicts, failed runs, stop reasons and the facts of
 * a build or machine, into English phrases and fixed keys. The functions build a string from their
 * arguments and keep no state between calls, so they can be called in any order. A warning enters
 * at warning_sentence, which puts the name of its kind before the text of the matching overload of
 * what; a verdict goes to the sentence function for its type, and small helpers supply plurals,
 * lists and intervals to several of them. A missing figure is either left out or shown as
 * "unknown", depending on whether the phrase can do without it.
 */
#include "report/words.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "model/number.h"

namespace shiftmask {
namespace {

// Looks a key up without throwing: a key that is absent, or holds something other than a string,
// gives "unknown". describe relies on this to print whatever part of a build's record is there.
std::string text(const nlohmann::ordered_json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "unknown";
}

// The singular is for 1 alone, so 0 reads "0 runs".
std::string runs(int n) { return std::to_string(n) + (n == 1 ? " run" : " runs"); }
std::string rounds(int n) { return std::to_string(n) + (n == 1 ? " round" : " rounds"); }

// "; its runs were off the CPU for 4.1% of their time (other work took it 312 times)".
std::string other_work(const std::optional<Accounting>& accounting, const char* whose) {
  // An empty string, not "unknown", lets the callers append the result unconditionally between
  // their own text and their advice.
  if (!accounting) return "";
  const Accounting& a = *accounting;
  std::string out;
  // The three clauses are independent, and each later one picks its opening by whether out is
  // still empty, so any subset reads as one clause. With steal time of 1.5 s as the sole figure
  // the result starts "; the hypervisor took"; after another clause it goes on ", while the
  // hypervisor took". A recorded count of 0 preemptions is still printed, since that test is for
  // presence, whereas steal time must be above 0.
  if (const auto share = a.off_cpu_share())
    out = std::string("; ") + whose + " single-thread runs were off the CPU for " +
          percent(*share) + " of their time";
  if (a.involuntary_switches)
    out += (out.empty() ? std::string("; ") + whose + " runs were" : std::string(", and were")) +
           " preempted by other work " + std::to_string(*a.involuntary_switches) + " times";
  if (a.steal_seconds && *a.steal_seconds > 0)
    out += (out.empty() ? std::string("; ") : std::string(", while ")) + "the hypervisor took " +
           fixed(a.steal_seconds, 2) + " s of CPU time from the machine";
  return out;
}

// The warning can rest on the spread, on outlying runs, or on both. The " and " before the
// outliers depends on the MAD clause being there, so with outliers alone the sentence goes
// straight from the test's name to the number of runs.
std::string what(const warning::Unstable& w) {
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
  return w.setting + ", " + test_name(w.test) + ": " + seen + other_work(w.accounting, "its") +
         "; re-run on a quiet machine, or with more runs (--precision) so that the median is not "
         "swayed by them.";
}

// Either measurement may be absent. The second clause takes its ", and " from whether the load was
// given, and the threshold printed after them applies to both figures.
std::string what(const warning::BusyMachine& w) {
  std::string seen;
  if (w.load) seen = "the 1-minute load average was " + fixed(w.load, 2) + " before the first run";
  if (w.other_cpus)
    seen += std::string(w.load ? ", and " : "") + "other work kept " + fixed(w.other_cpus, 2) +
            " CPUs busy on average during the runs";
  return seen + " (" + fixed(busy_cpus, 1) + " or more is busy)" + other_work(w.accounting, "the") +
         "; stop the other work, wait for the load to settle, and re-run.";
}

// Joins with commas and no final "and"; an empty vector gives an empty string, so callers that
// choose between singular and plural look at the vector's size themselves.
std::string list(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

// Fewer usable than logical CPUs means the affinity is the limit: 4 usable of 16 reads "the 4 CPUs
// this command may run on (its CPU affinity, of 16 logical CPUs)". With the two equal, the bracket
// says "every logical CPU" instead.
std::string what(const warning::MoreThreadsThanCpus& w) {
  const long cpus = w.usable_cpus;
  return list(w.settings) + (w.settings.size() == 1 ? " asks" : " ask") +
         " for more threads than the " + std::to_string(cpus) + (cpus == 1 ? " CPU" : " CPUs") +
         " this command may run on (" +
         (cpus < w.logical_cpus
              ? "its CPU affinity, of " + std::to_string(w.logical_cpus) + " logical CPUs"
              : std::string("every logical CPU")) +
         "), so threads take turns on a CPU; widen the affinity, or ask for fewer threads.";
}

std::string what(const warning::LeftProcesses& w) {
  std::vector<std::string> named;
  for (const LeftRunning& l : w.runs) named.push_back(run_name(l.setting, l.round, l.counted));
  return list(named) +
         ": the program left processes running when it ended; they were ended then, but while "
         "the program ran they may have competed with it for the CPUs.";
}

// What to do depends on why the runs are too few: asked for, failed, or cut short.
std::string what(const warning::TooFewRuns& w) {
  const std::string seen =
      w.setting + " has " + std::to_string(w.runs) + " successful " +
      (w.runs == 1 ? "run" : "runs") +
      (w.failed_runs ? " (" + std::to_string(w.failed_runs) + " failed)" : "") +
      ", and there is no 95% interval from fewer than " + std::to_string(interval_min_values) +
      " runs; ";
  // Failed runs are tested first because more runs would not help a setting whose runs fail, even
  // when too few were asked for as well.
  if (w.failed_runs) return seen + "mend what makes its runs fail, and re-run.";
  // With no failures, having asked for at least the minimum and still being short of it means that
  // the series was cut off, so the advice is to finish it, not to raise --runs.
  if (w.runs_asked >= int(interval_min_values))
    return seen + "the series ended before its runs did: re-run it to the end.";
  return seen + "re-run with --runs " + std::to_string(interval_min_values) +
         " or more, or with --precision.";
}

std::string what(const warning::FrequencyScaling& w) {
  return "the CPU frequency governor is " + w.governor +
         ", not performance, so the clock can change between and during runs; set it with "
         "'cpupower frequency-set -g performance' and re-run.";
}

// "in simulation", and where the table has no row for this series' rounds, the row's.
template <typename Correlation>
std::string simulated_at(const Correlation& w) {
  // A template because two warnings, CorrelatedRounds and WeakCorrelationCheck, carry the same
  // check and rounds members without being the same type. A series of 12 rounds judged by the row
  // for 10 reads "in simulation at 10 rounds (the nearest below 12)".
  if (w.check.rounds == w.rounds) return "in simulation";
  return "in simulation at " + rounds(w.check.rounds) + " (the nearest below " +
         std::to_string(w.rounds) + ")";
}

// Both correlation warnings use this phrase, which keeps their description of the simulated series
// the same.
std::string slow_phases() {
  return "series with slow phases (each run's noise carried into the next at " +
         fixed(calibration::slow_phase_carry, 2) + ")";
}

// The coverage quoted here is c.coverage, for the simulated series that reached the limit, while
// WeakCorrelationCheck quotes c.coverage_all, for the slow-phase series as a whole; the two are
// not interchangeable. Both are shares of 1, so 0.83 is printed as 83%.
std::string what(const warning::CorrelatedRounds& w) {
  const calibration::CorrelationCheck& c = w.check;
  return w.setting + ": successive rounds' calibrated ratios have a lag-1 autocorrelation of " +
         fixed(w.lag1, 2) + ", where independent rounds reach " + fixed(c.limit, 2) +
         " or more only 5% of the time at " + rounds(w.rounds) +
         ": the machine went through slow phases, and " + simulated_at(w) + " the " +
         slow_phases() +
         " that reached it kept the calibrated 95% interval around the true ratio only " +
         fixed(c.coverage * 100, 0) + "% of the time; re-run on a quiet machine, with more rounds.";
}

// Here the series has not been found correlated; the warning is that a silent check proves little
// at this number of rounds. The closing figures, the rounds from which the check does catch most
// and the share it then catches, come from the calibration constants and not from this series.
std::string what(const warning::WeakCorrelationCheck& w) {
  const calibration::CorrelationCheck& c = w.check;
  return w.setting + ": at " + rounds(w.rounds) +
         " the check for correlated rounds sees little: " + simulated_at(w) + " it caught " +
         fixed(c.caught * 100, 0) + "% of " + slow_phases() +
         ", whose calibrated 95% interval held the true ratio " + fixed(c.coverage_all * 100, 0) +
         "% of the time, so its silence does not show the rounds independent; from " +
         rounds(calibration::rounds_mostly_caught()) + " it catches " +
         fixed(calibration::mostly_caught * 100, 0) + "% or more.";
}

std::string what(const warning::FailedCalibrationBuilds& w) {
  const bool one = w.builds.size() == 1;
  return w.setting + ": " + list(w.builds) + " had no successful run, so the calibrated figures " +
         "leave " + (one ? "it" : "them") + " out; the failed runs' messages say why.";
}

std::string what(const warning::UnprovenLoops& w) {
  return w.program +
         " is built for a processor with no instruction form of the tests, as plain C++ whose "
         "loops nothing proves to differ in the operation alone, so its times and verdict are "
         "of the two loops as built, not of the operations; compare on x86 or 64-bit ARM to "
         "measure the operations themselves.";
}

// Both identities go through identity_words, so two processors that differ in one field, such as
// the stepping, can be told apart in the sentence.
std::string what(const warning::MixedProcessors& w) {
  return "the system lists processors unlike each other, " + identity_words(w.first) + " and " +
         identity_words(w.other) +
         "; the figures are of whichever the runs were given, and are reported under the first, "
         "so pin the programs to CPUs of one kind (taskset) to compare like with like.";
}

// A pool without a recorded build is named by its CPU alone, which avoids a dangling "build  on".
std::string pool_name(const std::string& build, const std::string& cpu) {
  return (build.empty() ? "" : "build " + build + " on ") + cpu;
}

std::string what(const warning::RepeatedProbeProcess& w) {
  return "process " + std::to_string(w.process) + " of " + w.file +
         " repeats one read before from " + w.first_file +
         " (the same seed, date, host, build and blocks), so it is left out, not counted twice.";
}

std::string what(const warning::MissingProbeOffsets& w) {
  return pool_name(w.build, w.cpu) + ": the processes timed " + std::to_string(w.timed) + " of " +
         std::to_string(w.offsets) +
         " offsets, so the averaged ratio is over those alone; more seconds per process cover "
         "the rest.";
}

std::string what(const warning::StrayProbeRows& w) {
  return pool_name(w.build, w.cpu) + " holds only " + std::to_string(w.blocks) +
         (w.blocks == 1 ? " block" : " blocks") +
         ", less than one round: rows of another build, CPU or clock among the others?";
}

}  // namespace

std::string shown_model_name(const std::string& name) {
  // Counted in bytes, not characters, and including the three dots, so a shortened name is never
  // longer than this.
  constexpr std::size_t longest = 100;
  if (name.size() <= longest) return name;
  // Starts at byte 97 and steps back while the byte there is a UTF-8 continuation byte (10xxxxxx),
  // so the cut falls at the start of a character. If a three-byte character fills bytes 96 to 98,
  // cut moves from 97 to 96 and the whole character is dropped, leaving 99 bytes with the dots.
  // The cut > 0 test ends the walk on text with no character start at all.
  std::size_t cut = longest - 3;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) cut--;  // whole UTF-8
  return name.substr(0, cut) + "...";
}

std::string identity_words(const CpuIdentity& id) {
  // Without a vendor, family or model there is nothing to name the processor by, so the answer is
  // "unknown" even if a stepping or microcode was recorded.
  if (id.empty() || (id.vendor.empty() && !id.family && !id.model)) return "unknown";
  const auto n = [](const std::optional<long>& v) { return v ? std::to_string(*v) : "unknown"; };
  // The number is formatted even when v is empty, with 0 in its place, and that text is then
  // discarded for "unknown". The buffer has room for "0x", 16 hex digits and the terminator, which
  // is the most a 64-bit long needs.
  const auto hex = [](const std::optional<long>& v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", v.value_or(0));
    return v ? std::string(text) : std::string("unknown");
  };
  // The presence of a variant selects the ARM terms. The same fields then carry other names:
  // family is the architecture, model the part and stepping the revision. The part is in hex, the
  // way ARM part numbers are usually written, so 3336 shows as 0xd08; the other form prints the
  // model in decimal.
  std::string out = id.variant ? "implementer " + id.vendor + " architecture " + n(id.family) +
                                     " part " + hex(id.model) + " variant " + n(id.variant) +
                                     " revision " + n(id.stepping)
                               : id.vendor + " family " + n(id.family) + " model " + n(id.model) +
                                     " stepping " + n(id.stepping);
  out += ", microcode " + (id.microcode.empty() ? std::string("unknown") : id.microcode);
  // Three states: an empty optional adds nothing, because not knowing is different from knowing
  // that there is no hypervisor.
  if (id.hypervisor) out += *id.hypervisor ? ", under a hypervisor" : ", no hypervisor";
  return out;
}

// The full account, where other_work gives just what speaks for interference. Switches and steal
// time that were not recorded are named as such here, and a steal time of 0 is printed.
std::string accounting_words(const std::optional<Accounting>& accounting) {
  if (!accounting) return "unknown";
  const Accounting& a = *accounting;
  // The total is rounded from the sum, not added up from the rounded parts, so the figures can
  // differ in the last place: 1.004 s of each gives 2.01 s with user 1.00 and system 1.00.
  std::string out = fixed(a.user_seconds + a.system_seconds, 2) + " s of CPU time (user " +
                    fixed(a.user_seconds, 2) + ", system " + fixed(a.system_seconds, 2) + ") in " +
                    fixed(a.wall_seconds, 2) + " s of " + runs(a.runs);
  if (const auto share = a.off_cpu_share())
    out += "; the single-thread runs off the CPU for " + percent(*share) +
           " of their time (taken by other work, stolen, or waiting)";
  out += "; " + (a.involuntary_switches ? std::to_string(*a.involuntary_switches) : "unknown") +
         " involuntary context switches; steal " +
         (a.steal_seconds ? fixed(a.steal_seconds, 2) + " s of the machine's CPU time"
                          : std::string("not reported"));
  return out;
}

// Warm-up runs, those not counted, have to be marked, since a warm-up run and a counted run may
// share a round number. The same name is used in the warning about processes left running and in
// the stop sentence.
std::string run_name(const std::string& setting, int round, bool counted) {
  return (counted ? "run " : "warm-up run ") + std::to_string(round) + " of " + setting;
}

std::string failure_words(const FailureCause& cause) {
  // Signals, exit statuses and byte counts are whole numbers held in a floating-point figure, so
  // the cast keeps a decimal point out of the text. The time limit is the exception: it is printed
  // from cause.figure itself, so a limit of 2.5 s keeps its fraction.
  const std::string figure = std::to_string(static_cast<long long>(cause.figure));
  switch (cause.kind) {
    case FailureCause::Kind::not_started:
      return "could not be started: " + cause.detail;
    case FailureCause::Kind::timed_out:
      return "killed after the time limit of " + exact(cause.figure) + " s";
    case FailureCause::Kind::killed:
      return "killed by signal " + figure;
    case FailureCause::Kind::exited:
      return "exited with status " + figure;
    case FailureCause::Kind::too_much_output:
      return "wrote " + figure + " bytes to standard output, far more than a report";
    case FailureCause::Kind::unparsable:
      return "output does not parse: " + cause.detail;
  }
  return "failed";
}

// The meaning of runs_asked depends on the stop reason: it is printed as the --runs value for
// runs_done and as the --max-runs value for max_runs. --runs counts rounds, which is why it goes
// through rounds().
std::string stop_sentence(const SeriesOutcome& s) {
  const std::string precision = s.precision ? fixed(s.precision, 3) : "";
  switch (s.stop) {
    case StopReason::signal:
      // Under --precision the total is a ceiling that the series may never need, hence "up to"
      // before it.
      return "Stopped by " + std::string(signal_name(s.interrupted_by)) + " after " +
             std::to_string(s.runs_done) + " of " + (s.precision ? "up to " : "") +
             std::to_string(s.runs_total) + " runs.";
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
      // With no reach there is no widest interval to quote, because some setting has none yet; the
      // sentence then says so and leaves the precision out.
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

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// new kind that still lacks a name. The empty string after it is for a value that matches no case.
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
    case WarningKind::weak_correlation_check:
      return "weak correlation check";
    case WarningKind::failed_calibration_builds:
      return "calibration builds failed";
    case WarningKind::unproven_loops:
      return "unproven loops";
    case WarningKind::mixed_processors:
      return "mixed processors";
    case WarningKind::repeated_probe_process:
      return "repeated probe process";
    case WarningKind::missing_probe_offsets:
      return "missing offsets";
    case WarningKind::stray_probe_rows:
      return "stray rows";
  }
  return "";
}

std::string warning_sentence(const Warning& w) {
  // The generic lambda lets overload resolution choose what() from the type the variant holds. A
  // new kind of warning therefore needs its own overload above, or this call does not compile, and
  // a name in warning_name, whose absence would leave the sentence starting with a bare colon.
  return std::string(warning_name(kind_of(w))) + ": " +
         std::visit([](const auto& x) { return what(x); }, w);
}

// A phrase, not a sentence: describe puts it in brackets after "unknown".
std::string problem_words(const BuildInfo& build) {
  const BuildProblem& p = build.problem;
  switch (p.kind) {
    case BuildProblem::Kind::missing:
      // The file name alone is enough here, as the phrase already places it "beside it"; the cases
      // for a file that exists give build.file in full.
      return "no " + std::filesystem::path(build.file).filename().string() + " beside it";
    case BuildProblem::Kind::unreadable:
      return build.file + " does not read: " + p.parser;
    case BuildProblem::Kind::not_object:
      return build.file + " is corrupt: not a JSON object";
    case BuildProblem::Kind::out_of_range:
      return build.file + " is corrupt: " + p.key + " is " + p.value +
             ", not a whole number from 1 to " + std::to_string(p.most);
    case BuildProblem::Kind::per_run_csv:
      return "the per-run csv records its sizes, not its build";
    case BuildProblem::Kind::none:
      break;
  }
  return "not read";
}

const char* clock_source_words(ClockSource source) {
  switch (source) {
    case ClockSource::cpufreq_base:
      return "cpufreq base_frequency";
    case ClockSource::cpuinfo:
      return "/proc/cpuinfo";
    case ClockSource::registry:
      return "the registry's ~MHz";
    case ClockSource::per_run_csv:
      return "as the per-run csv records it";
    case ClockSource::none:
      break;
  }
  return "unknown";
}

// The two member pointers name the same fact in two places: field in the Context itself, recorded
// in the text taken from a record. One function can so serve any such pair of members.
std::string machine_words(const Context& c, std::string Context::*field,
                          std::vector<std::string> RecordedText::*recorded) {
  // A record, once present, takes precedence over the field and is not mixed with it: if it has no
  // values the answer is "unknown", not the field's text.
  if (!c.recorded) return c.*field;
  // Unary * binds tighter than .*, so this dereferences c.recorded first and then picks the
  // member.
  const std::vector<std::string>& values = *c.recorded.*recorded;
  if (values.empty()) return "unknown";
  // Several recorded values are all shown, so "A" and "B" give "A / B" and a record drawn from
  // unlike machines stays visible.
  std::string out;
  for (const std::string& v : values) out += (out.empty() ? "" : " / ") + v;
  return out;
}

std::string describe(const BuildInfo& build) {
  if (!build.json) return "unknown (" + problem_words(build) + ")";
  const nlohmann::ordered_json& j = *build.json;
  // Stands in for a section that is absent or not an object. It has to be a local of the whole
  // function, because part returns a reference either to it or into j, and target and omp below
  // hold on to such references.
  const nlohmann::ordered_json none = nlohmann::ordered_json::object();
  const auto part = [&](const char* key) -> const nlohmann::ordered_json& {
    const auto it = j.find(key);
    return it != j.end() && it->is_object() ? *it : none;
  };
  // A record without a compiler section yields "unknown unknown" here, one for each key, and the
  // description goes on.
  std::string out = text(part("compiler"), "id") + " " + text(part("compiler"), "version");
  const auto type = j.find("build_type");
  out += type != j.end() && type->is_string() ? ", " + type->get<std::string>() : ", no build type";
  out += ", " + text(j, "flags");
  const nlohmann::ordered_json& target = part("target");
  out += ", " + text(target, "system") + " " + text(target, "processor");
  // The contains test is required, not a nicety: operator[] on a const JSON object must not be
  // given a key that is absent.
  if (target.contains("bits"))  // checked as it was read
    out += " " + std::to_string(target["bits"].get<int>()) + "-bit";
  if (!build.loops.empty()) out += ", loops " + build.loops;
  const nlohmann::ordered_json& omp = part("openmp");
  // An absent OpenMP section arrives as the empty object, so the build is described without any
  // mention of OpenMP.
  if (!omp.empty()) out += ", OpenMP " + text(omp, "version") + " (" + text(omp, "runtime") + ")";
  out += ", " + (build.sizes.recorded ? std::to_string(build.sizes.elements) + " elements x " +
                                            std::to_string(build.sizes.passes) + " passes"
                                      : "sizes unknown");
  const auto commit = j.find("commit");
  if (commit != j.end() && commit->is_string()) {
    // substr stops at the end of the string, so an id shorter than 12 characters is shown whole.
    out += ", commit " + commit->get<std::string>().substr(0, 12);
    const auto dirty = j.find("commit_dirty");
    // The type is checked before get<bool>, which throws on anything but a boolean.
    if (dirty != j.end() && dirty->is_boolean() && dirty->get<bool>()) out += " with changes";
  }
  return out;
}

namespace {

// snprintf bounds the write, so a huge value is cut to 63 characters and does not overrun the
// buffer.
std::string decimals(double x, int places) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", places, x);
  return buffer;
}

// A difference in percent with its sign: "+21.4%", "−3.6%"; one too small for a
// decimal gets the places it needs to show, "+0.02%", and none at all is "0.0%".
std::string signed_percent(double ratio) {
  const double p = (ratio - 1) * 100;
  // An exact comparison is meant: any difference at all, however small, goes on to get a sign and
  // more places.
  if (p == 0) return "0.0%";
  // A value shows at a given number of places once it is at least half of the last one. For a
  // ratio of 1.0002, p is 0.02: one place needs 0.05, two need 0.005, so it stops at two and
  // prints "+0.02%". The search ends at four places.
  int places = 1;
  while (places < 4 && std::fabs(p) < 0.5 * std::pow(10.0, -places)) places++;
  return (p < 0 ? "\u2212" : "+") + decimals(std::fabs(p), places) + "%";
}

// A ratio this close to 1 can be the layout of the code or the order of the tests.
std::string one_layout(bool calibrated) {
  // The pointer to --calibrate is dropped when the reader has already used it; the caveat itself
  // stays.
  return std::string("; for this test order and code placement only") +
         (calibrated ? "" : " (see --calibrate)");
}

std::string ratio_text(const Estimate& e) {
  return fixed(e.estimate, 3) + " (" + fixed(e.low, 3) + " to " + fixed(e.high, 3) + ")";
}

// "1.2% longer (95% interval +0.4% to +2.0%)", or "0.8% less (95% interval -1.5% to
// -0.1%)": the interval as signed changes of the time, either way.
std::string longer_or_less(const Estimate& e) {
  // The direction of the estimate is told in words and that of each end by its sign, since an
  // interval may reach to both sides of 1 and "longer" or "less" would not fit both ends.
  const auto change = [](double ratio) {
    return (ratio < 1 ? "\u2212" : "+") + fixed(std::fabs(ratio - 1) * 100, 1, "%");
  };
  const std::string seen =
      e.estimate >= 1 ? percent(e.estimate - 1) + " longer" : percent(1 - e.estimate) + " less";
  return seen + " (95% interval " + change(e.low) + " to " + change(e.high) + ")";
}

}  // namespace

std::string comparison_words(double ratio, double low, double high, int places) {
  const bool slower = ratio >= 1;
  const double x = slower ? ratio - 1 : 1 - ratio;
  // For "faster" the ends change places, so that the smaller gain comes first. A ratio of 0.90
  // with an interval of 0.88 to 0.93 gives x = 0.10, a = 0.07 and b = 0.12: 10% faster, 7% to 12%.
  // If the interval crosses 1, a is negative.
  const double a = slower ? low - 1 : 1 - high, b = slower ? high - 1 : 1 - low;
  // An end of the interval to the places that keep it from reading 0, up to
  // two more; one nearer 0 than that is said so.
  const auto end = [&](double share) {
    // With places at 1, a share of 0.0003 is 0.03%: too small for one place (0.05), enough for two
    // (0.005), so two are used. A share of 0.000002 is 0.0002%, below the 0.0005 that three places
    // need, and falls through to the words.
    for (int p = places; p <= std::min(places + 2, 4); p++) {
      if (std::fabs(share * 100) >= 0.5 * std::pow(10.0, -p)) return fixed(share * 100, p, "%");
    }
    return std::string("just above 0%");
  };
  return "the double shift is " + fixed(x * 100, places, "%") + (slower ? " slower" : " faster") +
         " than the mask (95% interval " + end(a) + " to " + end(b) + ")";
}

// The kind decides which optionals must be set, and they are dereferenced unchecked: ratio for
// too_few_runs, slower and faster, interval for slower, faster and no_difference. Whoever builds a
// Verdict has to keep to this.
std::string verdict_sentence(const Verdict& v, bool calibrated) {
  switch (v.kind) {
    case VerdictKind::no_ratio:
      return "no verdict: no run gave a shift/mask ratio";
    case VerdictKind::too_few_runs:
      return "no verdict yet: double bitshift took " + decimals(*v.ratio, 3) +
             " times as long as bitmask over " + runs(v.runs) +
             ", but a 95% interval needs at least " + std::to_string(interval_min_values);
    case VerdictKind::slower:
    case VerdictKind::faster:
      return comparison_words(*v.ratio, v.interval->low, v.interval->high) + one_layout(calibrated);
    case VerdictKind::no_difference:
      break;
  }
  std::string out = "no difference detectable: the 95% interval (" +
                    signed_percent(v.interval->low) + " to " + signed_percent(v.interval->high) +
                    ") includes 0";
  // narrow_to must be set whenever runs_to_narrow is, as the two are printed together.
  if (v.runs_to_narrow)
    out += "; about " + std::to_string(*v.runs_to_narrow) + " runs would narrow it to \u00b1" +
           percent(*v.narrow_to);
  return out + one_layout(calibrated);
}

namespace {

// "+16 bytes", "+16 and +48 bytes".
std::string offsets_text(const std::vector<int>& offsets) {
  std::string out;
  // The separator goes before each offset: none at first, " and " before the last, a comma
  // otherwise. Offsets 16, 48 and 80 give "+16, +48 and +80 bytes".
  for (std::size_t i = 0; i < offsets.size(); i++)
    out += (i == 0                    ? ""
            : i + 1 == offsets.size() ? " and "
                                      : ", ") +
           std::string("+") + std::to_string(offsets[i]);
  return out + " bytes";
}

}  // namespace

std::string calibrated_verdict_sentence(const CalibratedVerdict& v) {
  // Has to return before the ratio is dereferenced below; the other kinds must come with one.
  if (v.kind == CalibratedKind::too_few_placements)
    return "no calibrated verdict: it needs at least two placements that ran in both orders in "
           "the same round";
  const Estimate& e = *v.ratio;
  std::string out;
  if (v.kind == CalibratedKind::slower)
    out = "double bitshift is " + percent(e.estimate - 1) +
          " slower than bitmask beyond what order and placement do";
  else if (v.kind == CalibratedKind::faster)
    out = "double bitshift is " + percent(1 - e.estimate) +
          " faster than bitmask beyond what order and placement do";
  else
    out = "no difference beyond what order and placement do";
  out += ": calibrated ratio " + ratio_text(e);
  out += "; placement alone moves it " + fixed(v.placement_low, 3) + " to " +
         fixed(v.placement_high, 3);
  if (!v.missing_placements.empty()) {
    // v.placements counts those that ran in both orders, so the number listed is that plus the
    // missing ones: 3 that ran and 1 missing read "from 3 of the 4 placements".
    const std::size_t listed = std::size_t(v.placements) + v.missing_placements.size();
    out += " (from " + std::to_string(v.placements) + " of the " + std::to_string(listed) +
           " placements: " + offsets_text(v.missing_placements) + " never ran in both orders)";
  }
  if (v.order_effect) out += "; the test that runs first takes " + longer_or_less(*v.order_effect);
  return out;
}

// Unlike the sentences, these keys spell the enumerators exactly, with underscores. The three
// overloads share "slower", "faster" and "no_difference", so one reader can handle those the same
// way for all three verdict types.
const char* verdict_key(VerdictKind kind) {
  switch (kind) {
    case VerdictKind::no_ratio:
      return "no_ratio";
    case VerdictKind::too_few_runs:
      return "too_few_runs";
    case VerdictKind::slower:
      return "slower";
    case VerdictKind::faster:
      return "faster";
    case VerdictKind::no_difference:
      return "no_difference";
  }
  return "";
}

// Differs from the others in its too-few key: what a calibrated verdict lacks is placements, not
// runs.
const char* verdict_key(CalibratedKind kind) {
  switch (kind) {
    case CalibratedKind::too_few_placements:
      return "too_few_placements";
    case CalibratedKind::slower:
      return "slower";
    case CalibratedKind::faster:
      return "faster";
    case CalibratedKind::no_difference:
      return "no_difference";
  }
  return "";
}

// For pooled probe results the unit that can be too few is the process.
const char* verdict_key(probe::PoolVerdictKind kind) {
  switch (kind) {
    case probe::PoolVerdictKind::too_few_processes:
      return "too_few_processes";
    case probe::PoolVerdictKind::slower:
      return "slower";
    case probe::PoolVerdictKind::faster:
      return "faster";
    case probe::PoolVerdictKind::no_difference:
      return "no_difference";
  }
  return "";
}

}  // namespace shiftmask
