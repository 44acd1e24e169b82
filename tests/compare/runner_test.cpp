// The runner's logic through a stand-in launcher: the order of the runs, what
// counts, when the series stops, and what it tells its observer.
#include "run/runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "report/words.h"

namespace {

using shiftmask::Child;
using shiftmask::Outcome;
using shiftmask::Plan;
using shiftmask::Setting;
using shiftmask::StopReason;

// The text a benchmark run prints, with carriage returns and four lines. The runner must parse
// both times out of it, so the spelling here is data and not prose.
std::string Report(int shift_ms, int mask_ms) {
  return "** DOUBLE BITSHIFT **\r\nTime elasped: " + std::to_string(shift_ms) +
         " milliseconds.\r\n** BITMASK **\r\nTime elasped: " + std::to_string(mask_ms) +
         " milliseconds.\r\n";
}

// Runs a series of `settings` in which launch number `k` (from 0) of `path` gives `outcome(k)`;
// keeps every child it is asked to start.
struct ScriptedSeries {
  std::vector<Setting> settings = {{.program = "serial", .path = "serial"},
                                   {.program = "omp", .path = "omp", .threads = 2}};
  // Without a script of its own, each launch succeeds with 1200 and 1000 ms. A test replaces this
  // to fail, cancel or vary a launch by its number.
  std::function<Outcome(int k, const Child&)> outcome = [](int, const Child&) {
    return Outcome{.started = true, .exit_code = 0, .out = Report(1200, 1000)};
  };
  int signal = 0;  // what the stop watch reads
  std::vector<Child> children;
  std::vector<std::string> told;  // what the observer heard, in order

  shiftmask::Measured Run(const Plan& plan) {
    // A local class cannot reach the members of the enclosing object, so the listener gets a
    // reference to told. Its lines then land in the same list, in the order the runner calls it.
    struct Listener : shiftmask::Observer {
      std::vector<std::string>& told;
      explicit Listener(std::vector<std::string>& t) : told(t) {}
      void starting(const shiftmask::Upcoming& u) override {
        // u.done is the number of runs finished before this one, so the run that starts is done +
        // 1: the first of four reads "1/4".
        told.push_back("start " + u.setting.label() + (u.counted ? " " : " warm-up ") +
                       std::to_string(u.done + 1) + "/" + (u.up_to ? "up to " : "") +
                       std::to_string(u.of));
      }
      // Called for a failed run too, which is then known by its missing times.
      void counted(const Setting& s, const shiftmask::Run& r) override {
        told.push_back("counted " + s.label() + " round " + std::to_string(r.round) +
                       (r.times ? "" : " failed"));
      }
      void failed(const shiftmask::Failure& f) override {
        told.push_back("failed " + f.setting.label() + (f.counted ? " round " : " warm-up ") +
                       std::to_string(f.round) + ": " + shiftmask::failure_words(f.cause));
      }
    } listener(told);
    // Reads the member at each call, so a launch that sets signal is noticed by the runner in the
    // middle of a series.
    const shiftmask::StopWatch stop{[this] { return signal; }, shiftmask::no_cancel};
    // The path is not expected to exist, so the series has to work without whatever the reader
    // would find there.
    const shiftmask::ContextReader reader("/nonexistent");
    return shiftmask::run_series(settings, plan, reader, listener, stop, [this](const Child& c) {
      // The child is stored first, so the size less one is the number of this launch: 0 for the
      // first.
      children.push_back(c);
      return outcome(int(children.size()) - 1, c);
    });
  }
};

TEST(Runner, RunsWarmUpRoundsFirstThenInterleavedRoundsAndCountsOnlyThose) {
  ScriptedSeries series;
  // Warm-up and counted runs are numbered apart: 1 round of 2 settings gives "/2" and 2 rounds
  // give "/4". No "counted" line follows a warm-up run.
  const shiftmask::Measured m = series.Run({.rounds = 2, .warmup = 1});
  const std::vector<std::string> told = {"start serial warm-up 1/2", "start omp x2 warm-up 2/2",  //
                                         "start serial 1/4",         "counted serial round 1",    //
                                         "start omp x2 2/4",         "counted omp x2 round 1",    //
                                         "start serial 3/4",         "counted serial round 2",    //
                                         "start omp x2 4/4",         "counted omp x2 round 2"};
  EXPECT_EQ(series.told, told);
  // Six children were started but four runs are kept, as the two warm-up runs leave no entry. The
  // last entry is therefore omp in round 2.
  ASSERT_EQ(m.runs.size(), 4u);
  EXPECT_EQ(m.runs[3].setting, 1u);
  EXPECT_EQ(m.runs[3].round, 2);
  EXPECT_EQ(m.warmup_done, 1);
  EXPECT_EQ(m.rounds, 2);
  EXPECT_EQ(m.stop, StopReason::runs_done);
  ASSERT_EQ(series.children.size(), 6u);
  EXPECT_EQ(series.children[1].argv, std::vector<std::string>{"omp"});
  // The thread count reaches the program through its environment and not through its arguments.
  EXPECT_EQ(series.children[1].env, std::vector<std::string>{"OMP_NUM_THREADS=2"});
  EXPECT_TRUE(series.children[0].env.empty()) << "the serial build inherits its environment";
  EXPECT_EQ(series.children[0].input, Child::Input::null) << "the pause must not wait";
}

// The columns after cancelled_at are what the series must report: full warm-up rounds, counted
// rounds, and the runs kept.
struct Interrupted {
  const char* name;
  int warmup, cancelled_at;  // the launch that the stop signal cuts short, from 0
  int warmup_done, rounds;
  std::size_t runs;
};

TEST(Runner, AStopSignalEndsTheSeriesAndARoundCutShortIsNotDone) {
  // The two kinds of round are counted differently. A warm-up round counts once both runs are
  // through, but a counted round counts as soon as it is entered. In the last case launches 0 and
  // 1 fill round 1 and launch 2 is cut in round 2, which gives 2 rounds with 2 runs. In the third,
  // launches 0 to 3 are warm-up, 4 is kept and 5 is cut.
  const Interrupted cases[] = {
      // Two settings a round: launch 3 is the second warm-up round's second run.
      {"in the second warm-up round", 3, 3, 1, 0, 0},
      {"at the start of the second warm-up round", 3, 2, 1, 0, 0},
      {"in the first counted round", 2, 5, 2, 1, 1},
      {"in the second counted round", 0, 2, 0, 2, 2},
  };
  for (const Interrupted& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSeries series;
    series.outcome = [&](int k, const Child&) {
      if (k < c.cancelled_at)
        return Outcome{.started = true, .exit_code = 0, .out = Report(1200, 1000)};
      // The signal and the cancelled outcome come together, as when a signal arrives while a
      // program runs.
      series.signal = SIGINT;
      return Outcome{.started = true, .cancelled = true};
    };
    const shiftmask::Measured m = series.Run({.rounds = 3, .warmup = c.warmup});
    EXPECT_EQ(m.warmup_done, c.warmup_done);
    EXPECT_EQ(m.rounds, c.rounds);
    EXPECT_EQ(m.runs.size(), c.runs) << "the run cut short does not count";
    EXPECT_EQ(m.interrupted_by, SIGINT);
    EXPECT_EQ(m.stop, StopReason::signal);
    EXPECT_EQ(series.children.size(), std::size_t(c.cancelled_at + 1)) << "nothing after it";
  }
  // Here the signal is there from the start, so the watch must be read before the first launch and
  // not just between runs.
  ScriptedSeries before;
  before.signal = SIGTERM;  // noted before the first run: none starts
  const shiftmask::Measured m = before.Run({.rounds = 3});
  EXPECT_TRUE(before.children.empty());
  EXPECT_EQ(m.interrupted_by, SIGTERM);
}

struct Failing {
  const char* name;
  Outcome outcome;
  std::string why;
};

TEST(Runner, AFailedRunCountsAsFailedAndStopsTheSeriesUnlessKeepGoing) {
  // Covers each way to fail. The exit status case prints a good report and still fails, so the
  // status outweighs the output, while the last case exits with 0 and fails on its output alone.
  const Failing cases[] = {
      {"not started",
       {.started = false, .error = "no such file"},
       "could not be started: no such file"},
      {"timed out", {.started = true, .timed_out = true}, "killed after the time limit of 2.5 s"},
      {"killed", {.started = true, .signal = SIGSEGV}, "killed by signal 11"},
      {"exit status",
       {.started = true, .exit_code = 3, .out = Report(1, 1)},
       "exited with status 3"},
      {"garbage",
       {.started = true, .exit_code = 0, .out = "hello\n"},
       "output does not parse: expected 4 lines, got 1"},
  };
  for (const Failing& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool keep_going : {false, true}) {
      ScriptedSeries series;
      series.outcome = [&](int k, const Child&) {
        // Launch 1 is the omp run of round 1, so a good run comes before it and, with keep_going,
        // two come after it.
        return k == 1 ? c.outcome
                      : Outcome{.started = true, .exit_code = 0, .out = Report(1200, 1000)};
      };
      const shiftmask::Measured m =
          series.Run({.rounds = 2, .timeout = 2.5, .keep_going = keep_going});
      ASSERT_GE(m.runs.size(), 2u);
      EXPECT_FALSE(m.runs[1].times) << "a failed run has no times";
      // Entries 0 to 2 are the serial start, its count and the omp start. The failed run is
      // counted first and its cause is told next.
      EXPECT_EQ(series.told[3], "counted omp x2 round 1 failed");
      EXPECT_EQ(series.told[4], "failed omp x2 round 1: " + c.why);
      // Going on gives the full 2 rounds of 2 settings. Stopping leaves the good run and the
      // failed one, which is kept as well.
      EXPECT_EQ(m.runs.size(), keep_going ? 4u : 2u);
      EXPECT_EQ(m.stop, keep_going ? StopReason::runs_done : StopReason::failed_run);
    }
  }
}

// The last two fields are what is expected: the round at which the series ends, and why.
struct Precise {
  const char* name;
  std::function<int(int k)> shift_ms;  // the mask takes 1000 ms
  int min_runs, max_runs;
  double precision;
  int rounds;
  StopReason stop;
};

TEST(Runner, WithAPrecisionStopsOnceEveryIntervalIsNarrowEnoughAndNotBeforeTheFewestRounds) {
  // The noisy cases give 1.3 for even launches and 0.9 for odd ones. After six rounds there are
  // three of each, so the ratio in the middle is 1.1 and an interval from 0.9 to 1.3 reaches 0.2
  // to either side. A precision of 0.21 is then met at once, and 0.19 is still not met after ten.
  const Precise cases[] = {
      {"steady: at the fewest rounds", [](int) { return 1200; }, 6, 50, 0.02, 6,
       StopReason::precise},
      {"steady, more rounds asked", [](int) { return 1200; }, 9, 50, 0.02, 9, StopReason::precise},
      // Shift/mask 0.9 and 1.3 in turn: the interval never narrows.
      {"noisy: to the most rounds", [](int k) { return k % 2 ? 900 : 1300; }, 6, 10, 0.02, 10,
       StopReason::max_runs},
      // Its widest interval reaches 0.2 from the ratio: either side of that.
      {"noisy within a wide precision", [](int k) { return k % 2 ? 900 : 1300; }, 6, 10, 0.21, 6,
       StopReason::precise},
      {"noisy just outside it", [](int k) { return k % 2 ? 900 : 1300; }, 6, 10, 0.19, 10,
       StopReason::max_runs},
  };
  for (const Precise& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSeries series;
    // With a single setting, launch k is round k + 1, so the times scripted by k alternate from
    // round to round.
    series.settings.resize(1);
    series.outcome = [&](int k, const Child&) {
      return Outcome{.started = true, .exit_code = 0, .out = Report(c.shift_ms(k), 1000)};
    };
    // With a precision set, rounds is the most that may run and min_runs the fewest, so a steady
    // series ends before rounds is used up.
    const shiftmask::Measured m =
        series.Run({.rounds = c.max_runs, .precision = c.precision, .min_runs = c.min_runs});
    EXPECT_EQ(m.rounds, c.rounds);
    EXPECT_EQ(m.stop, c.stop);
    ASSERT_TRUE(m.reach);
    // Ties the reach to the reason in both directions: within the precision exactly where the
    // series stopped as precise.
    EXPECT_EQ(*m.reach <= c.precision, c.stop == StopReason::precise) << *m.reach;
    EXPECT_EQ(series.told[0], "start serial 1/up to " + std::to_string(c.max_runs));
  }
}

}  // namespace
