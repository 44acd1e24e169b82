/*
 * Runs every setting in turn, round after round, and gathers the results in one Measured.
 * run_series first does the warm-up rounds, then the counted ones; run_round calls run_one for
 * each setting, and a false from run_one ends the round and the series. run_one starts the child,
 * parses its output, lets failure() judge it, and records counted runs in memory and in the csv.
 * With a precision set, summarise and widest_reach decide between rounds whether to go on.
 */
#include "runner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <sstream>

#include "number.h"
#include "process.h"
#include "wine.h"

namespace shiftmask {
namespace {

// Rounds to whole seconds before choosing the form, so 59.6 becomes 1m00s and not 60s. From an
// hour on, the seconds are cut off: 3725 gives 1h02m.
std::string duration(double seconds) {
  const long s = std::lround(seconds);
  char buffer[32];
  if (s >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%ldh%02ldm", s / 3600, s / 60 % 60);
  } else if (s >= 60) {
    std::snprintf(buffer, sizeof buffer, "%ldm%02lds", s / 60, s % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lds", s);
  }
  return buffer;
}

std::string time_left(double seconds) {
  // Below half a second, duration() would round to 0s.
  return seconds < 0.5 ? "under 1s left" : "about " + duration(seconds) + " left";
}

// A report is some 100 bytes; far more than this is no report, and would only
// fill the memory and the terminal.
constexpr std::size_t output_kept_bytes = 4096;

// The prefix sets a program's output apart from this command's own messages. A last line without a
// newline still gets one.
std::string indented(const std::string& text, std::size_t dropped) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out += "  | " + line + "\n";
  if (dropped) out += "  | ... and " + std::to_string(dropped) + " bytes more, dropped\n";
  return out.empty() ? "  | (nothing)\n" : out;
}

// Why a run does not count, or nothing if it does.
std::optional<std::string> failure(const Outcome& o, double timeout, const Parsed& parsed) {
  // The order matters: a run that was killed or never started may fail to parse as well, and the
  // earlier cause is the one to name. Parsing is judged last, on output that was kept whole.
  if (!o.started) return "could not be started: " + o.error;
  if (o.timed_out) return "killed after the time limit of " + exact(timeout) + " s";
  if (o.signal) return "killed by signal " + std::to_string(o.signal);
  if (o.exit_code != 0) return "exited with status " + std::to_string(o.exit_code);
  if (o.out_dropped)
    return "wrote " + std::to_string(o.out.size() + o.out_dropped) +
           " bytes to standard output, far more than a report";
  if (!parsed.times) return "output does not parse: " + parsed.error;
  return std::nullopt;
}

std::string rounds_text(int n) { return std::to_string(n) + (n == 1 ? " round" : " rounds"); }

}  // namespace

Measured run_series(const std::vector<Setting>& settings, const Plan& plan, const Probe& probe,
                    OutputFile& csv, bool progress) {
  using clock = std::chrono::steady_clock;
  Measured m;
  const int total = plan.runs * int(settings.size());
  const int warmup_total = plan.warmup * int(settings.size());
  int warmup_runs = 0;
  const bool with_build = named_builds(settings);
  const auto began = clock::now();
  m.load_start = probe.load_average();
  // Both baselines are taken before the warm-up, as `began` is, so the differences at the end
  // cover the same stretch as the wall time.
  const std::optional<double> busy_start = probe.busy_seconds();
  const double own_start = own_cpu_seconds();

  // One run of one setting; false when the series must end.
  const auto run_one = [&](std::size_t s, int round, bool counted) {
    // Catches a signal that came between two runs, before another child is started.
    if ((m.interrupted_by = stop_signal) != 0) return false;
    const double spent = std::chrono::duration<double>(clock::now() - began).count();
    if (progress) {
      const int finished = counted ? int(m.runs.size()) : warmup_runs;
      const int of = counted ? total : warmup_total;
      // Each progress line overwrites the last. The estimate scales the time spent: 60 s for 6 of
      // 30 runs gives 60 / 6 * 24 = 240 s, shown as 4m00s. With a precision the number of rounds
      // is open, so there is no estimate.
      std::cerr << "\r\033[K" << (counted ? "run " : "warm-up run ") << finished + 1 << "/"
                << (plan.precision && counted ? "up to " : "") << of << " (" << settings[s].label()
                << "), " << duration(spent) << " spent"
                << (counted && finished && !plan.precision
                        ? ", " + time_left(spent / finished * (total - finished))
                        : "")
                << std::flush;
    }
    Child child{{settings[s].path}, {}};
    // Wine becomes the program started, and the setting's path its argument. The environment list
    // is replaced here, so the setting's own entries must be appended afterwards.
    if (settings[s].under_wine && plan.wine) {
      child.argv.insert(child.argv.begin(), plan.wine->path);
      child.env = wine_env(*plan.wine);
    }
    for (const auto& [name, value] : settings[s].own_env()) child.env.push_back(name + "=" + value);
    child.input = Child::Input::null;  // the pause must not wait
    child.timeout_seconds = plan.timeout;
    child.cancel = stop_cancel();
    child.keep_bytes = output_kept_bytes;
    if (settings[s].under_wine) child.spared = wine_server_name;
    const Outcome o = run(child);
    // Left-over processes do not make a run fail. They are noted before the cancel check, so those
    // of a run cut short are listed too.
    if (o.strays) {
      const std::string run_name = (counted ? "run " : "warm-up run ") + std::to_string(round) +
                                   " of " + settings[s].label();
      if (progress) std::cerr << "\r\033[K";
      std::cerr << "shiftmask_compare: " << run_name << " left " << o.strays
                << (o.strays == 1 ? " process" : " processes")
                << " running after it ended; ended now\n";
      m.left_running.push_back(run_name);
    }
    if (o.cancelled) {
      m.interrupted_by = stop_signal;  // the run in progress does not count
      return false;
    }
    const Parsed parsed = parse_report(o.out);
    const std::optional<std::string> why = failure(o, plan.timeout, parsed);
    if (counted) {
      // A failed run is recorded as well, without times even if its report parsed, so that
      // summarise can count it as failed.
      m.runs.push_back({round, s, why ? std::nullopt : parsed.times, o.seconds});
      if (csv.is_open() && !m.csv_broken) {
        const Run& r = m.runs.back();
        // The row of a failed run has 0 and then two empty fields for the times, ending for
        // example in 0,,,1.250.
        const std::string row =
            std::to_string(r.round) + "," + settings[s].csv_columns(with_build) + "," +
            (r.times ? "1" : "0") + "," + (r.times ? std::to_string(r.times->shift_ms) : "") + "," +
            (r.times ? std::to_string(r.times->mask_ms) : "") + "," + fixed(r.seconds, 3) + "\n";
        // The first row replaces an older file; each row is on disk as soon as its run ends.
        if (!csv.write(row) || (m.runs.size() == 1 && !csv.replace())) {
          if (progress) std::cerr << "\r\033[K";
          std::cerr << "shiftmask_compare: cannot write " << csv.error()
                    << "; the runs go on without it\n";
          m.csv_broken = true;
        }
      }
    } else {
      warmup_runs++;
    }
    if (why) {
      if (progress) std::cerr << "\r\033[K";
      std::cerr << "shiftmask_compare: " << (counted ? "run " : "warm-up run ") << round << " of "
                << settings[s].label() << " failed: " << *why << "\nits standard output:\n"
                << indented(o.out, o.out_dropped) << "its standard error:\n"
                << indented(o.err, o.err_dropped);
      // This holds for warm-up runs too: unless keep_going is set, one failure there means that no
      // counted round starts.
      m.stopped_at_failure = !plan.keep_going;
    }
    return !m.stopped_at_failure;
  };
  const auto run_round = [&](int round, bool counted) {
    for (std::size_t s = 0; s < settings.size(); s++) {
      if (!run_one(s, round, counted)) return false;
    }
    return true;
  };

  bool going = true;
  for (int round = 1; round <= plan.warmup && going; round++) {
    going = run_round(round, false);
    if (going) m.warmup_done = round;
  }
  std::optional<double> reach;
  bool precise = false;
  for (int round = 1; round <= plan.runs && going; round++) {
    // Set before the round runs, so a round that is cut short is included.
    m.rounds = round;
    going = run_round(round, true);
    // Tested only after whole rounds, when each setting has had the same number of runs. With a
    // precision of 0.02, a widest reach of 0.018 ends the series.
    if (going && plan.precision && round >= plan.min_runs) {
      const std::vector<Summary> summaries = summarise(settings, m.runs);
      reach = widest_reach(summaries);
      precise = reach && *reach <= *plan.precision;
      going = !precise;
    }
  }
  if (progress) std::cerr << "\r\033[K" << std::flush;

  const double wall = std::chrono::duration<double>(clock::now() - began).count();
  m.load_end = probe.load_average();
  const std::optional<double> busy_end = probe.busy_seconds();
  // The average number of CPUs busy with other work: 450 s busy, less 400 s of its own, over 100 s
  // of wall time gives 0.5. The two counts come from different clocks, so a small negative result
  // is raised to 0.
  if (busy_start && busy_end && wall > 0)
    m.other_cpus =
        std::max(0.0, (*busy_end - *busy_start - (own_cpu_seconds() - own_start)) / wall);

  const std::string precision = plan.precision ? fixed(plan.precision, 3) : "";
  // A signal or a failure is named first, because either can end the series before the round limit
  // or the precision is reached.
  if (m.interrupted_by) {
    m.stopped = std::string("Stopped by ") + signal_name(m.interrupted_by) + " after " +
                std::to_string(m.runs.size()) + " of " + (plan.precision ? "up to " : "") +
                std::to_string(total) + " runs.";
  } else if (m.stopped_at_failure) {
    m.stopped = "Stopped at the first failed run.";
  } else if (!plan.precision) {
    m.stopped = "Stopped after the " + rounds_text(plan.runs) + " that --runs asks for.";
  } else if (precise) {
    m.stopped = "Stopped after " + rounds_text(m.rounds) +
                ": every shift/mask interval lies within \u00b1" + precision +
                " of its ratio (--precision).";
  } else {
    m.stopped = "Stopped at --max-runs " + std::to_string(plan.runs) + ": " +
                (reach ? "the widest shift/mask interval still reaches \u00b1" + fixed(reach, 3) +
                             " from its ratio, more than --precision " + precision + "."
                       : std::string("a setting has no shift/mask interval yet."));
  }
  return m;
}

}  // namespace shiftmask
