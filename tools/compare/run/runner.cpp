/*
 * Runs a series of child processes and gathers what they measured. run_series() reads the
 * machine's load and busy time before and after, and between them a SeriesRunner goes through the
 * warm-up rounds and then the counted ones. Each run is launched, its output parsed and judged,
 * and, if counted, stored in the shared Measured before the observer hears of it. A false from
 * run_one() ends its round and the series, and the flags set on the way decide the stop reason.
 */
#include "run/runner.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>

#include "analysis/summary.h"
#include "model/number.h"
#include "run/wine.h"

namespace shiftmask {
namespace {

// A report is some 100 bytes; far more than this is no report, and would only
// fill the memory and the terminal.
constexpr std::size_t output_kept_bytes = 4096;

// Why a run does not count, or nothing if it does.
std::optional<FailureCause> failure(const Outcome& o, double timeout, const Parsed& parsed) {
  using Kind = FailureCause::Kind;
  // The first cause that holds is the one reported, so the order matters: a run that timed out is
  // told as such even if it also has a signal, and a report is judged only after exit code 0 and
  // with no output dropped.
  if (!o.started) return FailureCause{Kind::not_started, 0, o.error};
  if (o.timed_out) return FailureCause{Kind::timed_out, timeout, ""};
  if (o.signal) return FailureCause{Kind::killed, double(o.signal), ""};
  if (o.exit_code != 0) return FailureCause{Kind::exited, double(o.exit_code), ""};
  if (o.out_dropped)
    return FailureCause{Kind::too_much_output, double(o.out.size() + o.out_dropped), ""};
  if (!parsed.times) return FailureCause{Kind::unparsable, 0, parsed.error};
  return std::nullopt;
}

// The child process of one run of a setting.
Child child_of(const Setting& setting, const Plan& plan, Cancel cancel) {
  Child child{{setting.path}, {}};
  if (setting.under_wine && plan.wine) {
    // The setting's path moves to second place, as wine's argument. Assigning env replaces it
    // whole, so this must come before the setting's own variables are appended.
    child.argv.insert(child.argv.begin(), plan.wine->path);
    child.env = wine_env(*plan.wine);
  }
  for (const auto& [name, value] : setting.own_env()) child.env.push_back(name + "=" + value);
  child.input = Child::Input::null;  // the pause must not wait
  child.timeout_seconds = plan.timeout;
  child.cancel = cancel;
  child.keep_bytes = output_kept_bytes;
  child.services_outlive = setting.under_wine;
  return child;
}

// Runs the rounds of one series, and keeps what they measured.
class SeriesRunner {
 public:
  SeriesRunner(const std::vector<Setting>& settings, const Plan& plan, const ContextReader& reader,
               Observer& observer, const StopWatch& stop, const Launch& launch)
      : settings_(settings),
        plan_(plan),
        reader_(reader),
        observer_(observer),
        stop_(stop),
        launch_(launch) {}

  Measured run() {
    bool going = true;
    for (int round = 1; round <= plan_.warmup && going; round++) {
      going = run_round(round, false);
      if (going) m_.warmup_done = round;
    }
    for (int round = 1; round <= plan_.rounds && going; round++) {
      // Set before the round runs, so a round cut short is included: a signal during round 3
      // leaves 3 here, whereas warmup_done holds only finished rounds.
      m_.rounds = round;
      going = run_round(round, true) && !precise_enough(round);
    }
    observer_.ended();
    // The first match wins: a series that gets precise in its last permitted round ends as
    // precise, not max_runs.
    m_.stop = m_.interrupted_by  ? StopReason::signal
              : failed_          ? StopReason::failed_run
              : !plan_.precision ? StopReason::runs_done
              : precise_         ? StopReason::precise
                                 : StopReason::max_runs;
    return m_;
  }

 private:
  using clock = std::chrono::steady_clock;

  bool run_round(int round, bool counted) {
    if (order_.empty()) {
      order_.resize(settings_.size());
      std::iota(order_.begin(), order_.end(), 0);
    }
    // Shuffles the order the previous round left, not a fresh one. Warm-up rounds draw from the
    // same generator, so changing their number changes the counted rounds' orders under the same
    // seed.
    if (plan_.shuffle_seed) std::shuffle(order_.begin(), order_.end(), shuffler_);
    for (const std::size_t s : order_) {
      if (!run_one(s, round, counted)) return false;
    }
    return true;
  }

  // One run of one setting; false when the series must end.
  bool run_one(std::size_t s, int round, bool counted) {
    if ((m_.interrupted_by = stop_.signal()) != 0) return false;
    // With 3 settings and 10 rounds the total is 30; under a precision the series may end sooner.
    const int total = int(settings_.size()) * (counted ? plan_.rounds : plan_.warmup);
    observer_.starting({settings_[s], counted, counted ? int(m_.runs.size()) : warmup_runs_, total,
                        plan_.precision && counted,
                        std::chrono::duration<double>(clock::now() - began_).count()});
    const std::optional<double> steal_before = reader_.steal_seconds();
    const Outcome o = launch_(child_of(settings_[s], plan_, stop_.cancel));
    const std::optional<double> steal_after = reader_.steal_seconds();
    // Comes before the check for cancellation, so processes left by a cancelled run are recorded
    // too.
    if (o.strays) {
      m_.left_running.push_back({settings_[s].label(), round, counted, o.strays});
      observer_.left_running(m_.left_running.back());
    }
    if (o.cancelled) {
      m_.interrupted_by = stop_.signal();  // the run in progress does not count
      return false;
    }
    const Parsed parsed = parse_report(o.out, settings_[s].mask_first);
    const std::optional<FailureCause> why = failure(o, plan_.timeout, parsed);
    if (counted) {
      // A failed run is kept as well, without times, even where its output parsed.
      Run r{round, s, why ? std::nullopt : parsed.times, o.seconds};
      if (o.started) {
        r.user_seconds = o.user_seconds;
        r.system_seconds = o.system_seconds;
        r.involuntary_switches = o.involuntary_switches;
      }
      if (steal_before && steal_after)
        r.steal_seconds = std::max(0.0, *steal_after - *steal_before);
      // Stored first, so that the observer gets the element in runs; a later push_back may move
      // it, so the reference must not be kept.
      m_.runs.push_back(r);
      reach_.add(m_.runs.back());
      observer_.counted(settings_[s], m_.runs.back());
    } else {
      warmup_runs_++;
    }
    if (why) {
      observer_.failed({settings_[s], round, counted, *why, o});
      // Warm-up failures end the series too, unless the plan keeps going.
      failed_ = !plan_.keep_going;
      if (failed_) m_.failed_run = RunName{settings_[s].label(), round, counted};
    }
    return !failed_;
  }

  // With a precision, from the fewest rounds on: whether every ratio interval is narrow enough.
  bool precise_enough(int round) {
    if (!plan_.precision || round < plan_.min_runs) return false;
    // No widest interval yet means not precise. With a precision of 0.02, a reach of 0.015 ends
    // the series and 0.03 does not.
    m_.reach = reach_.widest();
    precise_ = m_.reach && *m_.reach <= *plan_.precision;
    return precise_;
  }

  const std::vector<Setting>& settings_;
  const Plan& plan_;
  const ContextReader& reader_;
  Observer& observer_;
  const StopWatch& stop_;
  const Launch& launch_;
  const clock::time_point began_ = clock::now();
  Measured m_;
  // Members are initialised in declaration order, so this and shuffler_ must stay below settings_
  // and plan_, which they read.
  RatioReach reach_{settings_.size()};
  std::vector<std::size_t> order_;  // of the settings in a round
  std::mt19937_64 shuffler_{plan_.shuffle_seed.value_or(0)};
  int warmup_runs_ = 0;
  bool failed_ = false, precise_ = false;
};

}  // namespace

Measured run_series(const std::vector<Setting>& settings, const Plan& plan,
                    const ContextReader& reader, Observer& observer, const StopWatch& stop,
                    const Launch& launch) {
  const auto began = std::chrono::steady_clock::now();
  const std::optional<LoadAverage> load_start = reader.load_average();
  const std::optional<double> busy_start = reader.busy_seconds();
  const double own_start = own_cpu_seconds();

  Measured m = SeriesRunner(settings, plan, reader, observer, stop, launch).run();

  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  m.load_start = load_start;
  m.load_end = reader.load_average();
  const std::optional<double> busy_end = reader.busy_seconds();
  // Busy time up by 30 s, 10 s of it our own, over 10 s of wall time gives 2.0. Left unset if
  // either reading is missing.
  if (busy_start && busy_end && wall > 0)
    m.other_cpus =
        std::max(0.0, (*busy_end - *busy_start - (own_cpu_seconds() - own_start)) / wall);
  return m;
}

}  // namespace shiftmask
