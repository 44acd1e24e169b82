// shiftmask_compare: its parser and statistics, and the whole command run
// against tiny fake programs that print chosen figures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "program_report.h"
#include "settings.h"
#include "stats.h"
#include "summary.h"
#include "verdict.h"

// Checks a benchmark-comparison tool at two levels. The first group of tests calls the library's
// functions directly with tables of literal inputs: report parsing, thread lists, settings,
// statistics, summaries and verdict wording. The second group goes through a fixture that writes
// small shell scripts into a fresh temporary folder, starts the real command on them with a chosen
// environment, and reads back its exit status, output, csv rows and chart. Scripts that count
// their runs share state through a file in that folder, so a test that starts the command again
// deletes the file first. Charts are turned into JSON by a Python helper before their elements are
// counted and measured.
extern char** environ;

namespace {

// ---- Parser -------------------------------------------------------------------------------------

struct Output {
  // Names the case in a failure message; it plays no part in the parsing.
  const char* name;
  std::string text;
  // Whether the text must parse. When it is false the two times below are not looked at, and a
  // non-empty error message is required instead.
  bool good;
  // The defaults let a rejected case stop after `good`, since there are no times to expect from
  // it.
  std::int32_t shift_ms = 0, mask_ms = 0;
};

// The accepted text is matched to the letter, including the spelling "elasped": the case with the
// word spelled normally must be rejected. Changing that spelling in the parser or in the fakes
// further down would break the agreement between them.
TEST(Parser, AcceptsTheReportAndNothingElse) {
  // Whole blocks with CR LF ends, joined in different ways below. The order matters: `block1 +
  // block2` parses, `block2 + block1` and `block1` alone do not.
  const std::string block1 = "** DOUBLE BITSHIFT **\r\nTime elasped: 1234 milliseconds.\r\n";
  const std::string block2 = "** BITMASK **\r\nTime elasped: 0 milliseconds.\r\n";
  // Two boundaries are pinned from both sides. A time of 2147483647 fits a signed 32-bit integer
  // and is accepted, while 2147483648 is refused rather than wrapped. The pause prompt is accepted
  // after a report with CR CR LF line ends, yet refused after CR LF ends or between the blocks, so
  // the tolerance is tied to one exact form of output.
  const Output outputs[] = {
      {"CR LF", block1 + block2, true, 1234, 0},
      {"LF",
       "** DOUBLE BITSHIFT **\nTime elasped: 7 milliseconds.\n** BITMASK **\nTime elasped: 8 "
       "milliseconds.\n",
       true, 7, 8},
      {"CR CR LF, Windows text mode",
       "** DOUBLE BITSHIFT **\r\r\nTime elasped: 5 milliseconds.\r\r\n** BITMASK **\r\r\nTime "
       "elasped: 6 milliseconds.\r\r\n",
       true, 5, 6},
      {"CR CR LF, then the Windows command processor's pause prompt",
       "** DOUBLE BITSHIFT **\r\r\nTime elasped: 5 milliseconds.\r\r\n** BITMASK **\r\r\nTime "
       "elasped: 6 milliseconds.\r\r\nPress any key to continue... ",
       true, 5, 6},
      {"largest time",
       "** DOUBLE BITSHIFT **\r\nTime elasped: 2147483647 milliseconds.\r\n" + block2, true,
       INT32_MAX, 0},
      {"empty", "", false},
      {"a missing line", block1 + "** BITMASK **\r\n", false},
      {"a missing block", block1, false},
      {"blocks swapped", block2 + block1, false},
      {"an extra line", block1 + block2 + "Press any key to continue . . . \r\n", false},
      {"the pause prompt after CR LF", block1 + block2 + "Press any key to continue... ", false},
      {"the pause prompt between the blocks",
       "** DOUBLE BITSHIFT **\r\r\nTime elasped: 5 milliseconds.\r\r\nPress any key to "
       "continue... ** BITMASK **\r\r\nTime elasped: 6 milliseconds.\r\r\n",
       false},
      {"a blank line between", block1 + "\r\n" + block2, false},
      {"no final line end", block1 + "** BITMASK **\r\nTime elasped: 0 milliseconds.", false},
      {"a non-integer", "** DOUBLE BITSHIFT **\r\nTime elasped: 12.5 milliseconds.\r\n" + block2,
       false},
      {"no digits", "** DOUBLE BITSHIFT **\r\nTime elasped:  milliseconds.\r\n" + block2, false},
      {"a negative time", "** DOUBLE BITSHIFT **\r\nTime elasped: -356 milliseconds.\r\n" + block2,
       false},
      {"a plus sign", "** DOUBLE BITSHIFT **\r\nTime elasped: +356 milliseconds.\r\n" + block2,
       false},
      {"a leading zero", "** DOUBLE BITSHIFT **\r\nTime elasped: 0356 milliseconds.\r\n" + block2,
       false},
      {"past 32 bits",
       "** DOUBLE BITSHIFT **\r\nTime elasped: 2147483648 milliseconds.\r\n" + block2, false},
      {"the spelling corrected",
       "** DOUBLE BITSHIFT **\r\nTime elapsed: 1 milliseconds.\r\n" + block2, false},
  };
  for (const Output& o : outputs) {
    const shiftmask::Parsed p = shiftmask::parse_report(o.text);
    EXPECT_EQ(p.times.has_value(), o.good) << o.name << ": " << p.error;
    // Both conditions are needed. If a good text was wrongly rejected, the check above has already
    // recorded the failure, and reading the empty optional here would be undefined behaviour.
    if (o.good && p.times) {
      EXPECT_EQ((*p.times)[shiftmask::Test::shift], o.shift_ms) << o.name;
      EXPECT_EQ((*p.times)[shiftmask::Test::mask], o.mask_ms) << o.name;
    }
    // A rejection has to explain itself, because the message is what a user sees when a run's
    // output does not parse.
    if (!o.good) {
      EXPECT_NE(p.error, "") << o.name;
    }
  }
}

// ---- Thread settings ----------------------------------------------------------------------------

struct ThreadListCase {
  // An empty vector and a vector holding one empty string are different inputs: the first means no
  // count was given, the second is an item that is not a number.
  std::vector<std::string> items;  // as --threads splits them at commas
  // Passed in rather than read from the machine, so that "powers" gives the same list wherever the
  // tests run.
  long cpus;
  std::vector<int> counts;  // empty: rejected
  std::string error;        // part of the message for a rejected list
};

// Covers the three spellings an item may have and their mixture. In the combined case "powers",
// "3" and "4-5" on 8 CPUs, powers gives 1, 2, 4, 8, the others add 3, 4 and 5, and the second 4
// merges, leaving 1, 2, 3, 4, 5, 8.
TEST(ThreadList, ReadsCountsRangesAndPowersAndMergesDuplicates) {
  // The messages show how an item is taken apart. A leading minus sign does not make a range, so
  // '-2' is reported whole; otherwise the split is at the first hyphen, so '1--3' leaves '-3' as
  // its upper end and '1-2-3' leaves '2-3'. A number too large for the limit is reported as out of
  // range even when it has eleven digits. Ranges include both ends, hence '3-3' is the single
  // count 3.
  const ThreadListCase cases[] = {
      {{"4"}, 16, {4}, ""},
      {{"1", "2", "4", "16"}, 16, {1, 2, 4, 16}, ""},
      {{"4", "1", "2"}, 16, {1, 2, 4}, ""},  // ascending, whatever the order given
      {{"1-4"}, 16, {1, 2, 3, 4}, ""},
      {{"3-3"}, 16, {3}, ""},
      {{"2", "4", "2"}, 16, {2, 4}, ""},
      {{"1-4", "3-6", "5"}, 16, {1, 2, 3, 4, 5, 6}, ""},  // overlaps merge
      {{"powers"}, 16, {1, 2, 4, 8, 16}, ""},
      {{"powers"}, 15, {1, 2, 4, 8, 15}, ""},  // the CPU count itself, though no power of two
      {{"powers"}, 12, {1, 2, 4, 8, 12}, ""},
      {{"powers"}, 1, {1}, ""},
      {{"powers", "3", "4-5"}, 8, {1, 2, 3, 4, 5, 8}, ""},
      {{"4096"}, 16, {4096}, ""},
      {{}, 16, {}, "no thread count given"},
      {{""}, 16, {}, "'' is not a whole number"},
      {{"0"}, 16, {}, "0 is not in 1 to 4096"},
      {{"4097"}, 16, {}, "4097 is not in 1 to 4096"},
      {{"99999999999"}, 16, {}, "99999999999 is not in 1 to 4096"},
      {{"-2"}, 16, {}, "'-2' is not a whole number"},
      {{"+2"}, 16, {}, "'+2' is not a whole number"},
      {{"x"}, 16, {}, "'x' is not a whole number"},
      {{"1.5"}, 16, {}, "'1.5' is not a whole number"},
      {{" 2"}, 16, {}, "' 2' is not a whole number"},
      {{"2", "x"}, 16, {}, "'x' is not a whole number"},  // one bad item spoils the list
      {{"4-2"}, 16, {}, "range '4-2' runs backwards"},
      {{"1-"}, 16, {}, "range '1-': '' is not a whole number"},
      {{"1-x"}, 16, {}, "range '1-x': 'x' is not a whole number"},
      {{"1--3"}, 16, {}, "range '1--3': '-3' is not a whole number"},
      {{"1-2-3"}, 16, {}, "range '1-2-3': '2-3' is not a whole number"},
      {{"0-4"}, 16, {}, "range '0-4': 0 is not in 1 to 4096"},
      {{"1-5000"}, 16, {}, "range '1-5000': 5000 is not in 1 to 4096"},
      {{"Powers"}, 16, {}, "'Powers' is not a whole number"},
      {{"powers"}, 0, {}, "powers: the number of logical CPUs is unknown"},
  };
  // The table is run through one body, so a new rule for lists needs a new row and no new code.
  for (const ThreadListCase& c : cases) {
    std::string items;
    // Puts the commas back between the items, so the trace shows the list as it would be typed
    // after --threads.
    for (const std::string& i : c.items) items += (items.empty() ? "" : ",") + i;
    SCOPED_TRACE(items + " on " + std::to_string(c.cpus) + " CPUs");
    const shiftmask::ThreadList list = shiftmask::parse_thread_list(c.items, c.cpus);
    // For a rejected list this expects no counts at all, so a bad item cannot leave a half-read
    // list behind: "2,x" gives nothing, not 2.
    EXPECT_EQ(list.counts, c.counts);
    // Compared whole, so an accepted list must also leave the message empty.
    EXPECT_EQ(list.error, c.error);
  }
}

// A nested team is exactly two counts. One count and three counts give the same message about the
// form, and once the form is right each count is held to the same 1 to 4096 limit as a flat thread
// count.
TEST(ThreadList, NestedIsTwoCounts) {
  // In the messages about a number the whole text comes first and then the part that failed, as in
  // "'4,0': 0 is not in 1 to 4096", so the user can tell which of the two counts is meant.
  const std::pair<std::string, std::string> bad[] = {
      {"4", "'4' is not OUTER,INNER"},          {"4,2,1", "'4,2,1' is not OUTER,INNER"},
      {"4,0", "'4,0': 0 is not in 1 to 4096"},  {"x,2", "'x,2': 'x' is not a whole number"},
      {",2", "',2': '' is not a whole number"},
  };
  for (const auto& [text, message] : bad) {
    // Declared inside the loop so that a message left by the previous case cannot satisfy this
    // one.
    std::string error;
    EXPECT_FALSE(shiftmask::parse_nested(text, error)) << text;
    EXPECT_EQ(error, message);
  }
  std::string error;
  // The outer count is the first of the pair. Swapping the two would still give the same team
  // size, 8, so the order is checked here directly.
  EXPECT_EQ(shiftmask::parse_nested("4,2", error), (std::pair{4, 2}));
  EXPECT_EQ(shiftmask::parse_nested("1,16", error), (std::pair{1, 16}));
}

struct Labelled {
  // Built with designated initializers; a field that is not named keeps its default, which stands
  // for "leave this to the inherited environment".
  shiftmask::Setting setting;
  std::string label;
  // The number of threads working together: outer times inner for a nested setting, 4 x 2 = 8. It
  // is unset when the setting names no thread count, since the inherited count is not known.
  std::optional<int> team;
  // Just the variables the setting itself puts in the child's environment, without what it
  // inherits.
  shiftmask::Environment own;
  // Program, outer threads, inner threads, binding and places. An unset field keeps its comma, so
  // the columns stay aligned: "omp,,,spread,".
  std::string csv;
};

// Four views of one setting must agree: the label people read, the team that efficiency is divided
// by, the variables the child gets and the csv columns. A nested setting needs two variables,
// because OMP_NUM_THREADS=4,2 alone does not guarantee that the second level is active;
// OMP_MAX_ACTIVE_LEVELS=2 permits it. A binding of "false" reads "unbound" in the label but keeps
// its OpenMP spelling in the variable and the csv.
TEST(Setting, LabelTeamAndEnvironmentSayWhatTheChildGets) {
  const Labelled cases[] = {
      {{.program = "serial"}, "serial", std::nullopt, {}, "serial,,,,"},
      {{.program = "omp"}, "omp", std::nullopt, {}, "omp,,,,"},
      {{.program = "omp", .threads = 4}, "omp x4", 4, {{"OMP_NUM_THREADS", "4"}}, "omp,4,,,"},
      {{.program = "omp", .threads = 4, .inner = 2},
       "omp 4x2",
       8,
       {{"OMP_NUM_THREADS", "4,2"}, {"OMP_MAX_ACTIVE_LEVELS", "2"}},
       "omp,4,2,,"},
      {{.program = "omp", .threads = 4, .bind = "close", .places = "cores"},
       "omp x4 close/cores",
       4,
       {{"OMP_NUM_THREADS", "4"}, {"OMP_PROC_BIND", "close"}, {"OMP_PLACES", "cores"}},
       "omp,4,,close,cores"},
      {{.program = "omp", .threads = 2, .bind = "false"},
       "omp x2 unbound",
       2,
       {{"OMP_NUM_THREADS", "2"}, {"OMP_PROC_BIND", "false"}},
       "omp,2,,false,"},
      {{.program = "omp", .threads = 2, .places = "sockets"},
       "omp x2 sockets",
       2,
       {{"OMP_NUM_THREADS", "2"}, {"OMP_PLACES", "sockets"}},
       "omp,2,,,sockets"},
      {{.program = "omp", .bind = "spread"},
       "omp spread",
       std::nullopt,
       {{"OMP_PROC_BIND", "spread"}},
       "omp,,,spread,"},
  };
  for (const Labelled& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.setting.label(), c.label);
    EXPECT_EQ(c.setting.team(), c.team);
    EXPECT_EQ(c.setting.own_env(), c.own);
    // The argument says whether to put the build's name in front; the table has settings without a
    // build, so it is false here.
    EXPECT_EQ(c.setting.csv_columns(false), c.csv);
  }
  // With --build, the build's name heads the label and the csv columns.
  const shiftmask::Setting built{.program = "omp", .threads = 4, .build_name = "clang"};
  // Two labels are needed: the full one tells builds apart, and the variant label leaves the build
  // out so that the same setting in two builds has the same name.
  EXPECT_EQ(built.label(), "clang omp x4");
  EXPECT_EQ(built.variant_label(), "omp x4");
  EXPECT_EQ(built.csv_columns(true), "clang,omp,4,,,");
  EXPECT_EQ(built.csv_columns(false), "omp,4,,,");

  // What the context records: the inherited OMP_* with the setting's own in their place.
  std::string entries[] = {"OMP_SCHEDULE=static", "PATH=/bin", "OMP_PROC_BIND=spread",
                           "OMP_NUM_THREADS=3"};
  // The same shape as the process environment: pointers to "NAME=value" strings with a null
  // pointer at the end. The pointers lead into `entries`, which therefore has to stay alive and
  // unchanged while the array is used, and leaving out the null would let the reader run past the
  // end.
  char* environment[] = {entries[0].data(), entries[1].data(), entries[2].data(), entries[3].data(),
                         nullptr};
  // Sets two variables that are also inherited with other values, 3 threads and "spread". The
  // setting's own values must win, OMP_SCHEDULE must come through untouched and PATH must be
  // dropped because it is not an OMP_ variable.
  const shiftmask::Setting close{.program = "omp", .threads = 4, .bind = "close"};
  EXPECT_EQ(shiftmask::omp_environment(close, environment),
            (shiftmask::Environment{
                {"OMP_NUM_THREADS", "4"}, {"OMP_PROC_BIND", "close"}, {"OMP_SCHEDULE", "static"}}));
  // A setting with nothing of its own records the inherited OMP_ variables as they are, here the 3
  // threads and "spread" that the setting above replaced.
  EXPECT_EQ(
      shiftmask::omp_environment({.program = "serial"}, environment),
      (shiftmask::Environment{
          {"OMP_NUM_THREADS", "3"}, {"OMP_PROC_BIND", "spread"}, {"OMP_SCHEDULE", "static"}}));
}

// ---- Statistics ---------------------------------------------------------------------------------

TEST(Stats, MedianAndMadOfKnownSamples) {
  EXPECT_DOUBLE_EQ(shiftmask::median({5}), 5);
  // Given out of order, so the function has to sort or select for itself; the middle position of
  // the input holds 1.
  EXPECT_DOUBLE_EQ(shiftmask::median({9, 1, 5}), 5);
  // With an even count the two middle values are averaged: sorted 1, 2, 3, 4, so (2 + 3) / 2 =
  // 2.5.
  EXPECT_DOUBLE_EQ(shiftmask::median({4, 1, 3, 2}), 2.5);
  // The median is 3, the deviations from it are 2, 1, 0, 1 and 97, and their median is 1.
  EXPECT_DOUBLE_EQ(shiftmask::mad({1, 2, 3, 4, 100}), 1);  // the outlier does not move it
  EXPECT_DOUBLE_EQ(shiftmask::mad({7, 7, 7}), 0);
  EXPECT_DOUBLE_EQ(shiftmask::mad({1, 2, 3, 4}), 1);  // deviations 1.5 .5 .5 1.5
  // There is no median of nothing. Callers have to check for an empty sample first or be ready for
  // the exception.
  EXPECT_THROW(shiftmask::median({}), std::invalid_argument);
}

// The rank comes from the chance that so few values fall below the true median, each doing so with
// probability one half. For 10 values, at most 1 below has chance 11/1024, about 1.1%, and at most
// 2 has 56/1024, about 5.5%; with 2.5% allowed at each end the rank is 2. For 5 values even none
// below has chance 1/32, about 3.1%, which is too much.
TEST(Stats, MedianIntervalIsTheBinomialOrderStatistics) {
  // n, k: the interval runs from the k-th smallest to the k-th largest value.
  const std::pair<std::size_t, std::size_t> ranks[] = {{1, 0},  {5, 0},   {6, 1},   {8, 1},
                                                       {9, 2},  {10, 2},  {12, 3},  {17, 5},
                                                       {20, 6}, {50, 18}, {100, 40}};
  // A rank of 0 means that no interval exists for so few values. Six is the smallest count with a
  // rank of 1, which is where the "at least 6" in the command's messages comes from.
  for (const auto& [n, k] : ranks) EXPECT_EQ(shiftmask::median_interval_rank(n), k) << n;
  // At sizes where 2^-n underflows, still about n/2 - sqrt(n) from each end.
  const std::size_t large = shiftmask::median_interval_rank(1000000);
  // The normal approximation puts the rank 1.96 x sqrt(n) / 2 = 980 below n / 2, which is about
  // 499020 and lies between the two bounds checked here.
  EXPECT_GT(large, 499000u);
  EXPECT_LT(large, 499100u);

  // Deliberately unsorted. In order they are 0.97, 1.02, 1.09, 1.15, 1.18, 1.22, 1.25, 1.28, 1.31
  // and 1.40, so the extremes 0.97 and 1.40 fall outside the interval.
  const std::vector<double> ratios = {1.31, 1.02, 1.18, 1.25, 0.97, 1.40, 1.22, 1.09, 1.15, 1.28};
  const std::optional<shiftmask::Interval> i = shiftmask::median_interval(ratios);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->low, 1.02);  // the second smallest and second largest of 10
  EXPECT_EQ(i->high, 1.31);
  // Equal values are legitimate samples, not an error: the interval has no width, and both ends
  // are the common value. Fakes with fixed times depend on this later on.
  const shiftmask::Interval flat = *shiftmask::median_interval({1.5, 1.5, 1.5, 1.5, 1.5, 1.5});
  EXPECT_EQ(flat.low, 1.5);
  EXPECT_EQ(flat.high, 1.5);
  EXPECT_FALSE(shiftmask::median_interval({1, 2, 3, 4, 5})) << "too few for 95%";
}

// Samples of a skewed distribution with a known median: exp(normal) has median e^0 = 1.
TEST(Stats, MedianIntervalHoldsTheTrueMedianAtLeast94PercentOfTheTime) {
  // Many samples keep the measured share steady: at a true share of 95%, the standard error over
  // 20000 samples is about 0.15 percentage points, so the 94% limit leaves ample room.
  constexpr int samples = 20000;
  // Small counts on purpose, because the rank is a whole number and the coverage moves in steps.
  // For 6 values the interval misses with chance 2 x 1/64, which leaves about 96.9%.
  for (const std::size_t n : {6u, 10u, 20u}) {
    // A fixed seed makes the outcome repeatable, and adding the size gives the three sizes
    // different streams.
    std::mt19937_64 generator(20261218 + n);
    // Box-Muller from the generator's fixed output, so every library draws the same values.
    const auto uniform = [&] { return (double(generator() >> 11) + 0.5) / 9007199254740992.0; };
    int held = 0;
    for (int i = 0; i < samples; i++) {
      std::vector<double> sample;
      for (std::size_t j = 0; j < n; j++)
        sample.push_back(std::exp(std::sqrt(-2 * std::log(uniform())) *
                                  std::cos(6.283185307179586 * uniform())));
      const std::optional<shiftmask::Interval> interval = shiftmask::median_interval(sample);
      ASSERT_TRUE(interval) << n;
      // Counts a hit when the true median 1 lies inside or on an end; the comparison adds 1 or 0.
      held += interval->low <= 1 && 1 <= interval->high;
    }
    EXPECT_GE(double(held) / samples, 0.94) << n << " values";
  }
}

// A value is judged by its distance from the median in units of the MAD, so one wild value cannot
// widen the yardstick that it is measured with. In the second case the median is 100 and the MAD
// 1, which puts 140 at 40 MADs away while 98 and 102 stay within 2.
TEST(Stats, OutliersByTheModifiedZScore) {
  struct Case {
    std::vector<double> sample, outliers;
  };
  // In the last two rows the MAD is 0 and dividing by it is impossible. With five 6s and two 7s
  // the mean deviation is 2/7, so a 7 is 3.5 of them away and is kept; with nine 1000s and one
  // 2000 it is 100, so 2000 is 10 away and is listed.
  const Case cases[] = {
      {{100, 101, 99, 100, 102, 98, 100}, {}},
      {{100, 101, 99, 100, 102, 98, 140}, {140}},
      {{1, 2, 3, 4, 100}, {100}},
      {{7, 7, 7, 7}, {}},
      // More than half alike: the MAD is 0, and the mean deviation judges.
      {{6, 6, 6, 6, 6, 7, 7}, {}},
      {{1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 2000}, {2000}},
  };
  // Compares whole lists, so a value wrongly added fails as surely as one that is missed.
  for (const Case& c : cases) EXPECT_EQ(shiftmask::outliers(c.sample), c.outliers);
}

// Fixed runs of one setting, as (shift ms, mask ms).
std::vector<shiftmask::Run> Runs(const std::vector<std::pair<int, int>>& times) {
  std::vector<shiftmask::Run> runs;
  // The round is the current size plus one, so the rounds count up from 1 without gaps, and every
  // run belongs to setting 0.
  for (const auto& [shift, mask] : times)
    runs.push_back({int(runs.size()) + 1, 0, shiftmask::Times{shift, mask}, 1});
  return runs;
}

// The difference has to be taken inside each run before the median. Here the runs differ by 10,
// 190, 10, 10, 480 and 10 ms, whose median is 10, whereas the medians 350 and 190 differ by 160.
TEST(Summary, CostPerElementAndThePairedDifference) {
  // Paired, the shift takes 10 ms more in most runs; the medians differ by 160.
  const std::vector<shiftmask::Run> runs =
      Runs({{100, 90}, {200, 10}, {300, 290}, {400, 390}, {500, 20}, {600, 590}});
  struct Case {
    const char* name;
    shiftmask::Sizes sizes;
    // Turns milliseconds for the whole test into nanoseconds per element and pass: 1000 elements x
    // 10 passes is 10000 steps, and 1e6 / 10000 = 100. The factor 1e-4 for the default sizes
    // corresponds to 1e10 steps.
    double ns_per_ms;  // 1e6 over elements x passes
  };
  const Case cases[] = {
      {"sizes from the build", {1000, 10, true}, 100},
      {"the shipped sizes, assumed", {}, 1e-4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shiftmask::Setting setting{.program = "serial", .path = "x"};
    // The sizes sit in the build information of the setting; replacing them is what switches the
    // summary between recorded and assumed sizes.
    setting.build.sizes = c.sizes;
    // The result has one summary per setting in the order given, so index 0 belongs to the single
    // setting here.
    const shiftmask::Summary m = shiftmask::summarise({setting}, runs)[0];
    EXPECT_DOUBLE_EQ(*m.ns[shiftmask::Test::shift], 350 * c.ns_per_ms);
    EXPECT_DOUBLE_EQ(*m.ns[shiftmask::Test::mask], 190 * c.ns_per_ms);
    EXPECT_DOUBLE_EQ(*m.difference_ns, 10 * c.ns_per_ms);
    // Has to stop the test on failure, since the next two lines read through the optional.
    ASSERT_TRUE(m.difference_interval);
    // Six runs give rank 1, so the interval runs from the smallest difference, 10 ms, to the
    // largest, 480 ms, each scaled like the median.
    EXPECT_DOUBLE_EQ(m.difference_interval->low, 10 * c.ns_per_ms);
    EXPECT_DOUBLE_EQ(m.difference_interval->high, 480 * c.ns_per_ms);
  }
  shiftmask::Setting setting{.program = "serial", .path = "x"};
  // Differences of 2 and 4 ms have the median 3, which the default sizes turn into 3e-4 ns. Two
  // runs are enough for a median but not for an interval, and the summary must give the one
  // without the other.
  const shiftmask::Summary few = shiftmask::summarise({setting}, Runs({{3, 1}, {5, 1}}))[0];
  EXPECT_DOUBLE_EQ(*few.difference_ns, 3e-4);
  EXPECT_FALSE(few.difference_interval) << "no interval from 2 runs";
}

// Rounds 1, 2, ... with these times.
std::vector<std::pair<int, double>> ByRound(const std::vector<double>& ms) {
  std::vector<std::pair<int, double>> out;
  // Numbers the entries from 1 by the size reached so far. A case that needs a gap in the rounds
  // writes its pairs out by hand instead.
  for (const double m : ms) out.emplace_back(int(out.size()) + 1, m);
  return out;
}

struct Paired {
  const char* name;
  // The round travels with the time because it is the key for pairing; position in the list means
  // nothing.
  std::vector<std::pair<int, double>> serial, parallel;  // (round, ms)
  // Divides the speedup to give the efficiency. Unset means that the team is unknown, and then the
  // speedup remains but the efficiency must be absent.
  std::optional<int> threads;
  std::optional<double> median;  // unset: no speedup
  // Both set or both unset: the checks below test `low` and then read `high` as well.
  std::optional<double> low, high;
  // The pairs that gave a ratio, and those set aside because the parallel time was 0 ms and could
  // not be a divisor.
  int pairs, zero_time_pairs;
};

// Each ratio is a serial time over the parallel time of the same round. In the first case these
// are 0.33, 4, 3, 2.67, 2.5 and 2.4, so the median is the mean of 2.5 and 2.67 and the interval
// runs from 0.33 to 4.
TEST(Summary, SpeedupIsPairedByRoundWithTheMediansInterval) {
  // A round counts as a pair when both sides have it. In the third case the serial side lacks
  // round 3, so the parallel 100 ms there is dropped; pairing by position would have matched it
  // with the 800 ms of round 4 and given a ratio of 8.
  const Paired cases[] = {
      // Drift shared by both builds cancels; the ratio of the medians would say 2.
      {"paired by round, not by rank", ByRound({100, 200, 300, 400, 500, 600}),
       ByRound({300, 50, 100, 150, 200, 250}), 2, (2.5 + 400.0 / 150) / 2, 100.0 / 300, 4, 6, 0},
      {"10 pairs: the second smallest to the second largest",
       ByRound({1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}),
       ByRound({100, 110, 120, 130, 140, 150, 160, 170, 180, 190}), 8,
       (1000.0 / 140 + 1000.0 / 150) / 2, 1000.0 / 180, 1000.0 / 110, 10, 0},
      {"a round whose serial run failed is left out",
       {{1, 800}, {2, 800}, {4, 800}, {5, 800}, {6, 800}, {7, 800}},
       ByRound({400, 400, 100, 400, 400, 400, 400}),
       4,
       2,
       2,
       2,
       6,
       0},
      {"a parallel time of 0 ms is left out, and counted",
       ByRound({600, 600, 600, 600, 600, 600, 600}), ByRound({300, 0, 300, 300, 300, 300, 300}), 2,
       2, 2, 2, 6, 1},
      {"5 pairs: no interval", ByRound({600, 600, 600, 600, 600}),
       ByRound({300, 200, 300, 150, 300}), 4, 2, std::nullopt, std::nullopt, 5, 0},
      {"threads unknown: no efficiency", ByRound({600, 600, 600, 600, 600, 600}),
       ByRound({300, 300, 300, 300, 300, 300}), std::nullopt, 2, 2, 2, 6, 0},
      {"no round in common",
       {{1, 600}},
       {{2, 300}},
       2,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       0,
       0},
  };
  for (const Paired& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<shiftmask::Speedup> g =
        shiftmask::paired_speedup(c.serial, c.parallel, c.threads);
    // Stops this test if one side has a speedup and the other does not; past this point either
    // both have one or the loop moves on, so the reads below are valid.
    ASSERT_EQ(g.has_value(), c.median.has_value());
    if (!g) continue;
    EXPECT_DOUBLE_EQ(g->ratio.median, *c.median);
    EXPECT_EQ(g->ratio.pairs, c.pairs);
    EXPECT_EQ(g->ratio.zero_time_pairs, c.zero_time_pairs);
    ASSERT_EQ(g->ratio.interval.has_value(), c.low.has_value());
    if (c.low) {
      EXPECT_DOUBLE_EQ(g->ratio.interval->low, *c.low);
      EXPECT_DOUBLE_EQ(g->ratio.interval->high, *c.high);
    }
    ASSERT_EQ(g->efficiency.has_value(), c.threads.has_value());
    if (!c.threads) continue;
    // Efficiency is the speedup per thread. With 8 threads and a median speedup of about 6.90, it
    // is about 0.86.
    EXPECT_DOUBLE_EQ(*g->efficiency, *c.median / *c.threads);
    ASSERT_EQ(g->efficiency_interval.has_value(), c.low.has_value());
    if (c.low) {
      // Dividing by a fixed thread count scales the ends exactly as it scales the median, so no
      // separate interval has to be worked out from the runs.
      EXPECT_DOUBLE_EQ(g->efficiency_interval->low, *c.low / *c.threads);
      EXPECT_DOUBLE_EQ(g->efficiency_interval->high, *c.high / *c.threads);
    }
  }
}

// Here the parallel setting is listed before the serial one, so the base has to be found by its
// program and not by its position.
TEST(Summary, EachParallelSettingPairsWithTheSerialRunsOfItsRounds) {
  // Round 2 of the serial build failed; the nested setting's team is 4.
  const shiftmask::Setting settings[] = {{.program = "omp", .threads = 2, .inner = 2},
                                         {.program = "serial"}};
  std::vector<shiftmask::Run> runs;
  // Seven rounds with one serial failure leave six pairs, the fewest that still give an interval.
  for (int round = 1; round <= 7; round++) {
    runs.push_back(
        {round, 1, round == 2 ? std::nullopt : std::optional(shiftmask::Times{1200, 1000}), 1});
    // The shift is constant, so its speedup is 1200 / 300 = 4 and, over a team of 2 x 2, its
    // efficiency is 1. The mask slows down in round 5 alone, where 1000 / 500 gives 2 against 4
    // elsewhere; that reaches the lower end of the interval and leaves the median alone.
    runs.push_back({round, 0, shiftmask::Times{300, round == 5 ? 500 : 250}, 1});
  }
  const std::vector<shiftmask::Summary> m = shiftmask::summarise({settings[0], settings[1]}, runs);
  EXPECT_FALSE(m[1].speedup[shiftmask::Test::shift]) << "the serial build has none of its own";
  // Counts rounds in which both programs succeeded. It is separate from the count of pairs per
  // test, which can be lower where a time is 0.
  EXPECT_EQ(m[0].paired_rounds, 6);
  ASSERT_TRUE(m[0].speedup[shiftmask::Test::shift] && m[0].speedup[shiftmask::Test::mask]);
  EXPECT_EQ(m[0].speedup[shiftmask::Test::shift]->ratio.pairs, 6);
  EXPECT_DOUBLE_EQ(m[0].speedup[shiftmask::Test::shift]->ratio.median, 4);
  EXPECT_DOUBLE_EQ(*m[0].speedup[shiftmask::Test::shift]->efficiency, 1);
  EXPECT_DOUBLE_EQ(m[0].speedup[shiftmask::Test::mask]->ratio.median, 4);
  EXPECT_DOUBLE_EQ(m[0].speedup[shiftmask::Test::mask]->ratio.interval->low, 2)
      << "round 5's 500 ms";
}

// A build's runs of one setting, round 1 first: (shift ms, mask ms), or a failed run where
// the shift is negative.
void AddRuns(std::vector<shiftmask::Run>& runs, std::size_t setting,
             const std::vector<std::pair<int, int>>& times) {
  int round = 0;
  for (const auto& [shift, mask] : times) {
    // Counts failed runs too. If a failure did not use up its round number, the later runs would
    // pair with the wrong round of the other build.
    round++;
    // A failed run is stored without times rather than left out, as the command itself would
    // record it.
    runs.push_back({round, setting,
                    shift < 0 ? std::nullopt : std::optional(shiftmask::Times{shift, mask}), 1});
  }
}

struct CrossBuild {
  const char* name;
  // The mask time is 1 wherever a run succeeds, because these cases look at the shift alone.
  std::vector<std::pair<int, int>> first, other;  // the serial build's runs in each
  // Above 1 the other build is slower than the first, the opposite sense to a speedup, where the
  // serial time is the numerator.
  std::optional<double> median;                   // of other / first; unset: none
  std::optional<double> low, high;
  // Here a zero-time pair is one whose first-build time is 0, since that time is the divisor.
  int pairs, zero_time_pairs;
};

// In the first case the round ratios are 3, 0.25, 0.33, 0.375, 0.4 and 0.42. Sorted, the middle
// two are 0.375 and 0.4, so the median is 0.3875 and the interval runs from 0.25 to 3.
TEST(Summary, EachBuildIsPairedByRoundWithTheFirstBuild) {
  const CrossBuild cases[] = {
      // Drift shared by both builds cancels; the ratio of the medians would say 0.5.
      {"paired by round, not by rank",
       {{100, 1}, {200, 1}, {300, 1}, {400, 1}, {500, 1}, {600, 1}},
       {{300, 1}, {50, 1}, {100, 1}, {150, 1}, {200, 1}, {250, 1}},
       (150.0 / 400 + 200.0 / 500) / 2,
       50.0 / 200,
       3,
       6,
       0},
      {"a round whose first-build run failed is left out",
       {{100, 1}, {-1, 0}, {100, 1}, {100, 1}, {100, 1}, {100, 1}, {100, 1}},
       {{120, 1}, {900, 1}, {120, 1}, {130, 1}, {120, 1}, {110, 1}, {120, 1}},
       1.2,
       1.1,
       1.3,
       6,
       0},
      {"a first-build time of 0 ms is left out, and counted",
       {{0, 1}, {100, 1}, {100, 1}, {100, 1}, {100, 1}, {100, 1}, {100, 1}},
       {{100, 1}, {150, 1}, {150, 1}, {150, 1}, {150, 1}, {150, 1}, {150, 1}},
       1.5,
       1.5,
       1.5,
       6,
       1},
      {"5 pairs: no interval",
       {{100, 1}, {100, 1}, {100, 1}, {100, 1}, {100, 1}},
       {{90, 1}, {80, 1}, {70, 1}, {60, 1}, {50, 1}},
       0.7,
       std::nullopt,
       std::nullopt,
       5,
       0},
      {"no round in common", {{100, 1}}, {{-1, 0}}, std::nullopt, std::nullopt, std::nullopt, 0, 0},
  };
  for (const CrossBuild& c : cases) {
    SCOPED_TRACE(c.name);
    const shiftmask::Setting first{.program = "serial", .build_name = "gcc"};
    const shiftmask::Setting other{.program = "serial", .build_name = "clang"};
    // The two settings share one list of runs and are told apart by the index given to AddRuns,
    // which has to match the order of the settings passed to summarise.
    std::vector<shiftmask::Run> runs;
    AddRuns(runs, 0, c.first);
    AddRuns(runs, 1, c.other);
    const std::vector<shiftmask::Summary> m = shiftmask::summarise({first, other}, runs);
    EXPECT_FALSE(m[0].to_first[shiftmask::Test::shift])
        << "the first build is what the others are measured by";
    // An index into the list of settings, not a build number: it names the setting of the first
    // build that runs the same program with the same options.
    EXPECT_EQ(m[1].first_build_like, std::optional<std::size_t>(0));
    const std::optional<shiftmask::PairedRatio>& r = m[1].to_first[shiftmask::Test::shift];
    // The case without a common round expects no ratio at all, and the loop then skips the reads
    // that need one.
    ASSERT_EQ(r.has_value(), c.median.has_value());
    if (!r) continue;
    EXPECT_DOUBLE_EQ(r->median, *c.median);
    EXPECT_EQ(r->pairs, c.pairs);
    EXPECT_EQ(r->zero_time_pairs, c.zero_time_pairs);
    ASSERT_EQ(r->interval.has_value(), c.low.has_value());
    if (c.low) {
      EXPECT_DOUBLE_EQ(r->interval->low, *c.low);
      EXPECT_DOUBLE_EQ(r->interval->high, *c.high);
    }
  }
}

// Two comparisons are kept apart. The ratio between builds looks across to the same setting of the
// first build, while the speedup looks to the serial program of the setting's own build.
TEST(Summary, LikeSettingsPairAcrossBuildsAndEachBuildHasItsOwnSerialBase) {
  // Two builds, each serial, omp x1 and omp x2; the second's parallel build is twice as slow.
  std::vector<shiftmask::Setting> settings;
  // Gives indices 0 to 2 to gcc and 3 to 5 to clang, each in the order serial, one thread, two
  // threads. The checks below rely on a setting and its counterpart being 3 apart.
  for (const char* build : {"gcc", "clang"}) {
    settings.push_back({.program = "serial", .build_name = build});
    for (const int t : {1, 2})
      settings.push_back({.program = "omp", .threads = t, .build_name = build});
  }
  std::vector<shiftmask::Run> runs;
  for (int round = 1; round <= 6; round++) {
    for (std::size_t s = 0; s < settings.size(); s++) {
      // The serial setting has no thread count and is treated as one thread, so its times are not
      // divided.
      const int threads = settings[s].threads.value_or(1);
      // Doubles the shift time for indices 4 and 5 only; clang's serial program at index 3 stays
      // as fast as gcc's.
      const int slower = s >= 3 && settings[s].program == "omp" ? 2 : 1;
      runs.push_back({round, s, shiftmask::Times{1200 * slower / threads, 1000 / threads}, 1});
    }
  }
  const std::vector<shiftmask::Summary> m = shiftmask::summarise(settings, runs);
  // The first build is its own reference, so its settings have no counterpart to point at.
  for (std::size_t s = 0; s < 3; s++) EXPECT_FALSE(m[s].first_build_like) << s;
  // For clang's serial, one-thread and two-thread settings: 1200 / 1200, 2400 / 1200 and 1200 /
  // 600. The mask times are the same in both builds, so its ratio is 1 throughout.
  const double shift_to_first[] = {1, 2, 2};
  for (std::size_t s = 3; s < 6; s++) {
    SCOPED_TRACE(settings[s].label());
    EXPECT_EQ(m[s].first_build_like, std::optional<std::size_t>(s - 3));
    ASSERT_TRUE(m[s].to_first[shiftmask::Test::shift] && m[s].to_first[shiftmask::Test::mask]);
    EXPECT_DOUBLE_EQ(m[s].to_first[shiftmask::Test::shift]->median, shift_to_first[s - 3]);
    EXPECT_DOUBLE_EQ(m[s].to_first[shiftmask::Test::mask]->median, 1);
  }
  // clang omp x2 against clang serial, not gcc serial: 1200 / 1200, not 1200 / 1200 * 2.
  ASSERT_TRUE(m[5].speedup[shiftmask::Test::shift] && m[2].speedup[shiftmask::Test::shift]);
  EXPECT_DOUBLE_EQ(m[5].speedup[shiftmask::Test::shift]->ratio.median, 1);
  // gcc's two-thread run takes 600 ms against its own serial 1200 ms.
  EXPECT_DOUBLE_EQ(m[2].speedup[shiftmask::Test::shift]->ratio.median, 2);
  EXPECT_FALSE(m[3].speedup[shiftmask::Test::shift]) << "each build's serial program has none";
}

TEST(Verdict, SaysSlowerFasterOrNoDifferenceWithTheInterval) {
  struct Case {
    // Shift time over mask time and the ends of its interval, where 1 means equally long.
    double ratio, low, high;
    int runs;
    // The half-width the user asked for. When it is unset the advice aims at the difference seen,
    // or at 1% when there is none.
    std::optional<double> precision;
    std::string verdict;
  };
  // The percentages are the distance from 1. For a ratio below 1 the ends change places: 0.85 to
  // 0.95 reads as 5.0% to 15.0% faster. The number of runs rests on the half-width shrinking with
  // the square root of the runs: from 12.5% to 4% takes 10 x (12.5 / 4)^2 = 97.7, rounded up to
  // 98.
  const Case cases[] = {
      {1.124,
       1.048,
       1.196,
       10,
       {},
       "double bitshift is 12.4% slower than bitmask (95% interval 4.8% to 19.6%)"},
      {0.9,
       0.85,
       0.95,
       10,
       {},
       "double bitshift is 10.0% faster than bitmask (95% interval 5.0% to 15.0%)"},
      // Half-width 12.5%; to the 4% difference seen: 10 x (12.5 / 4)^2 runs.
      {1.04,
       0.964,
       1.214,
       10,
       {},
       "no difference detectable: the 95% interval (\u22123.6% to +21.4%) includes 0; about 98 "
       "runs "
       "would narrow it to \u00b14.0%"},
      // No difference at all: to 1%.
      {1.0,
       0.9,
       1.1,
       10,
       {},
       "no difference detectable: the 95% interval (\u221210.0% to +10.0%) includes 0; about 1000 "
       "runs would narrow it to \u00b11.0%"},
      {1.0, 0.9, 1.1, 10, 0.02,
       "no difference detectable: the 95% interval (\u221210.0% to +10.0%) includes 0; about 250 "
       "runs would narrow it to \u00b12.0%"},
  };
  for (const Case& c : cases) {
    // Filled in by hand with the fields the wording needs, so the test does not depend on how a
    // summary is computed.
    shiftmask::Summary m;
    m.ratio = c.ratio;
    m.ratio_runs = c.runs;
    m.ratio_interval = shiftmask::Interval{c.low, c.high};
    EXPECT_EQ(shiftmask::verdict(m, c.precision), c.verdict);
  }
  // A ratio without an interval: the verdict states the figure seen but must decline to call it
  // slower or faster.
  shiftmask::Summary few;
  few.ratio = 1.2;
  few.ratio_runs = 3;
  EXPECT_EQ(shiftmask::verdict(few, {}),
            "no verdict yet: double bitshift took 1.200 times as long as bitmask over 3 runs, but "
            "a 95% interval needs at least 6");
  // An untouched summary stands for a setting in which no run gave a usable ratio.
  EXPECT_EQ(shiftmask::verdict(shiftmask::Summary{}, {}),
            "no verdict: no run gave a shift/mask ratio");
}

// ---- The whole command --------------------------------------------------------------------------

// Fake programs in a fresh folder. Each prints the report with chosen times, or
// misbehaves; the parallel one divides its times by OMP_NUM_THREADS.
class Command : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array is required, because mkdtemp replaces the six X characters in place with
    // the name it chose.
    char pattern[] = "/tmp/shiftmask_compare_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Ends in a space so that the two arguments of printf can be appended, either as numbers or as
    // shell arithmetic. The single quotes keep the shell from touching the backslashes, so it is
    // printf that turns \r\n into line ends.
    const std::string report =
        "printf '** DOUBLE BITSHIFT **\\r\\nTime elasped: %d milliseconds.\\r\\n"
        "** BITMASK **\\r\\nTime elasped: %d milliseconds.\\r\\n' ";
    Fake("good_serial", report + "1200 1000\n");
    // An unset count means one thread. The shell divides whole numbers, and the times 1200 and
    // 1000 were divided by 1, 2 and 4 in the tests, which leaves no remainder.
    Fake("good_omp", "t=${OMP_NUM_THREADS:-1}\n" + report + "$((1200 / t)) $((1000 / t))\n");
    // Its time follows the team OMP_NUM_THREADS gives (outer x inner where a second level is
    // active), and doubles under OMP_PROC_BIND=spread.
    Fake("scaling_omp",
         "t=${OMP_NUM_THREADS:-1}\ncase $t in *,*) o=${t%%,*}; i=${t#*,}\n"
         "  [ \"$OMP_MAX_ACTIVE_LEVELS\" = 2 ] && t=$((o * i)) || t=$o;; esac\n"
         "f=1; [ \"$OMP_PROC_BIND\" = spread ] && f=2\n" +
             report + "$((1200 * f / t)) $((1000 * f / t))\n");
    // Prints a perfectly good report and then exits with 3, so a command that looked at the text
    // alone would accept it.
    Fake("failing", report + "1200 1000\nexit 3\n");
    // The opposite case: it exits with 0 and only its text is wrong.
    Fake("garbage", "echo 'Segmentation fault (not really)'\n");
    Fake("hanging", "sleep 30\n");
    // Reads a key if standard input is a terminal, and would then wait for one; otherwise it
    // reports at once.
    Fake("waits_on_terminal", "[ -t 0 ] && read key\n" + report + "1 1\n");
    // These count their runs in a file, as $n.
    const std::string count = "n=$(($(cat '" + Path("count") + "' 2>/dev/null || echo 0) + 1))\n" +
                              "echo $n > '" + Path("count") + "'\n";
    // The first run alone reports a mask time of 0; the runs after it report 1000.
    Fake("zero_mask_once", count + report + "1200 $((n == 1 ? 0 : 1000))\n");
    // The shift is the largest time the parser accepts, and the mask grows by 1 with each run,
    // 100001 and then 100002, so rounded output would be noticed.
    Fake("large_and_alternating", count + report + "2147483647 $((100000 + n))\n");
    // Run number $HANG_AT starts a grandchild in its process group, says which group, and waits.
    Fake("hangs_at_run", count + "if [ \"$n\" = \"$HANG_AT\" ]; then\n  sleep 60 &\n" +
                             "  echo $$ > '" + Path("pgid.tmp") + "'\n  mv '" + Path("pgid.tmp") +
                             "' '" + Path("pgid") + "'\n  wait\nfi\n" + report + "1200 1000\n");
  }
  // Removes the scripts, outputs and count files, so nothing carries over into the next test,
  // which gets a folder of its own.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void Fake(const std::string& name, const std::string& body) {
    // The name may contain a folder, such as "gcc/shiftmask_serial", which has to exist before the
    // file can be opened.
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    // The stream is a temporary and closes at the end of the statement. That matters, because
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream(dir_ + "/" + name) << "#!/bin/sh\n" << body;
    chmod((dir_ + "/" + name).c_str(), 0755);
  }

  void Write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    std::ofstream(Path(name)) << text;
  }

  // A fake /proc and /sys for the command to read instead of this machine's,
  // so that the machine looks quiet whatever else runs beside the tests: a
  // low load, no CPU time passing, the performance governor.
  void QuietMachine() {
    Write("root/proc/loadavg", "0.02 0.05 0.01 1/120 4321\n");
    // The same counters are read before and after the runs, so the difference, taken as work done
    // by others, comes out as nothing.
    Write("root/proc/stat", "cpu  5000 0 2000 900000 100 0 10 0 0 0\n");
    Write("root/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "performance\n");
    // Appended to the command's environment; a test that builds the tree afresh clears `env_`
    // first so that the entry is not there twice.
    env_.push_back("SHIFTMASK_COMPARE_SYSROOT=" + Path("root"));
  }

  shiftmask::Outcome Compare(std::vector<std::string> args,
                             shiftmask::Child::Output output = shiftmask::Child::Output::capture) {
    // The vector was taken by value, so putting the command's own path in front does not alter the
    // caller's list.
    args.insert(args.begin(), COMPARE);
    shiftmask::Child child{args, env_};
    child.output = output;
    // A bound on the whole command, well above what the fakes need, so that a hang ends as a
    // failed check and not as a stuck test run.
    child.timeout_seconds = 60;
    return shiftmask::run(child);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A file that does not exist reads as an empty string, so a missing output shows up in the
  // caller's check on the content.
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  // Entries of the form NAME=value. A test may add to them or replace them between calls, and each
  // Compare passes what is there at that moment.
  std::vector<std::string> env_;  // for the command
};

nlohmann::json Json(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    // Reports the text that did not parse along with the reason; the exception alone would say
    // where it broke but not show the output.
    ADD_FAILURE() << e.what() << "\n" << text;
    return nullptr;
  }
}

// One series of four settings, the serial program and three thread counts, is checked in csv,
// text, markdown and JSON. The fakes have fixed times, so each expected figure can be worked out
// exactly and every interval has no width.
TEST_F(Command, SummarisesGoodRunsInEveryFormat) {
  const std::vector<std::string> common = {
      "--serial", Path("good_serial"), "--omp", Path("good_omp"), "--threads", "1,2,4", "-n", "6"};
  // Puts the shared options first and a call's own after them; it copies, so `common` stays the
  // same for the next call.
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), common.begin(), common.end());
    return more;
  };

  shiftmask::Outcome csv =
      Compare(with({"--format", "csv", "--csv", Path("runs.csv"), "--svg", Path("chart.svg")}));
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  const std::string slower =
      ",\"double bitshift is 20.0% slower than bitmask (95% interval 20.0% to 20.0%)\"\n";
  // Reads as 6 good runs and 0 failed, then median, minimum, maximum and MAD. The columns for
  // speedup and efficiency are empty for the serial program. The ratio is 1200 / 1000 = 1.2, and
  // at the assumed sizes 1200 ms is 0.12 ns per element and the 200 ms difference is 0.02 ns.
  EXPECT_NE(csv.out.find(
                "serial,,,,,6,0,double_bitshift,1200,1200,1200,0,,,,,,,,1.2,1.2,1.2,6,0,0.12,0.02,"
                "0.02,0.02" +
                slower),
            std::string::npos)
      << csv.out;
  // With two threads the shift takes 600 ms, so its speedup is 1200 / 600 = 2 and its efficiency 2
  // / 2 = 1. The cost per element halves too, because it follows the elapsed time and not the time
  // summed over threads.
  EXPECT_NE(
      csv.out.find(
          "omp,2,,,,6,0,double_bitshift,600,600,600,0,2,2,2,6,1,1,1,1.2,1.2,1.2,6,0,0.06,0.01,"
          "0.01,0.01" +
          slower),
      std::string::npos)
      << csv.out;
  EXPECT_NE(
      csv.out.find("omp,4,,,,6,0,bitmask,250,250,250,0,4,4,4,6,1,1,1,1.2,1.2,1.2,6,0,0.025,0.005,"
                   "0.005,0.005" +
                   slower),
      std::string::npos)
      << csv.out;

  // Interleaved: every round runs each setting once.
  const std::string runs = Read("runs.csv");
  // Searching backwards from position 0 can match just there, so this asks whether the text starts
  // with the header.
  EXPECT_EQ(runs.rfind("round,program,threads,inner_threads,bind,places,ok,", 0), 0u) << runs;
  EXPECT_NE(runs.find("1,serial,,,,,1,1200,1000,"), std::string::npos) << runs;
  // The last setting of round 1 comes before the first of round 2. If the command ran one program
  // to the end before the next, this order would be reversed.
  EXPECT_LT(runs.find("1,omp,4,,,,1,300,250,"), runs.find("2,serial,,,,,1,1200,1000,")) << runs;
  // One header and a row for each of 6 rounds x 4 settings, 25 lines in all.
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1 + 6 * 4) << runs;

  const std::string svg = Read("chart.svg");
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  EXPECT_NE(svg.find("omp x4"), std::string::npos);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);

  shiftmask::Outcome text = Compare(with({}));
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("omp x2"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\nprogram  threads  test             pairs  speedup  95% interval  "
                          "efficiency  95% interval\n"
                          "omp x1         1  double bitshift      6    1.00x  1.00 to 1.00        "
                          "1.00  1.00 to 1.00\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("omp x4         4  double bitshift      6    4.00x  4.00 to 4.00"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("1.200 to 1.200"), std::string::npos) << text.out;
  // Standard error is captured here and is not a terminal, so anything on it would be a stray
  // message.
  EXPECT_EQ(text.err, "") << "no progress without a terminal";

  // A single run checks the wording: "1 interleaved run", not "runs".
  shiftmask::Outcome one =
      Compare({"--programs", "serial", "--serial", Path("good_serial"), "-n", "1"});
  EXPECT_NE(one.out.find("\nMilliseconds, 1 interleaved run per program:\n"), std::string::npos)
      << one.out;
  EXPECT_LT(one.out.find("Machine:\n"), one.out.find("Milliseconds")) << "the context heads it";

  shiftmask::Outcome markdown = Compare(with({"--format", "markdown"}));
  EXPECT_NE(markdown.out.find("| omp x4  | 6/6  | double bitshift |"), std::string::npos)
      << markdown.out;

  shiftmask::Outcome json = Compare(with({"--format", "json"}));
  // Index 2 is the two-thread setting: the serial program comes first, then the thread counts in
  // ascending order.
  const nlohmann::json omp2 = Json(json.out)["programs"][2];
  EXPECT_EQ(omp2["label"], "omp x2") << json.out;
  EXPECT_EQ(omp2["double_bitshift"]["median_ms"], 600) << json.out;
  EXPECT_EQ(omp2["double_bitshift"]["speedup"],
            (nlohmann::json{
                {"median", 2}, {"low", 2}, {"high", 2}, {"pairs", 6}, {"zero_time_pairs", 0}}))
      << json.out;
  EXPECT_EQ(omp2["bitmask"]["efficiency"], (nlohmann::json{{"median", 1}, {"low", 1}, {"high", 1}}))
      << json.out;
  EXPECT_TRUE(Json(json.out)["programs"][0]["double_bitshift"]["speedup"].is_null()) << "serial";
  // Looks at the raw text, because the parsed comparison above treats 600 and 600.0 as equal and
  // could not tell them apart.
  EXPECT_NE(json.out.find("\"median_ms\": 600,"), std::string::npos) << "whole, not 600.0";
}

// The chart's elements that have a class, as tests/svg_outline.py reads them with
// Python's XML parser, each with the index of the panel it is drawn in (0: none yet) and
// of its figure (1: the first).
struct Drawn {
  std::string cls;
  // Both counters come from the order of elements in the document. Panels are numbered afresh in
  // each figure.
  int figure = 0, panel = 0;
  nlohmann::json element;
  // The attributes arrive as JSON strings, so they are converted here; a missing attribute or one
  // that is not a number throws and fails the test.
  double attribute(const char* name) const {
    return std::stod(element["attributes"][name].get<std::string>());
  }
};

std::vector<Drawn> Outline(const std::string& svg) {
  // Runs the helper with Python on the finished file. A document that is not well-formed XML makes
  // the helper fail, and so fails the test before any element is looked at.
  const shiftmask::Outcome o = shiftmask::run({{PYTHON, SVG_OUTLINE, svg}, {}});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  std::vector<Drawn> out;
  int figure = 0, panel = 0;
  const nlohmann::json outline = Json(o.out);
  EXPECT_EQ(outline["root"], "svg");
  for (const nlohmann::json& e : outline["elements"]) {
    const std::string cls = e["attributes"]["class"];
    // The figure is advanced before the element is stored, so an element that opens a figure is
    // already counted as part of it.
    figure += cls == "figure";
    // A new figure sets the panel back to 0 and a panel element moves it on by one, so what a
    // figure draws before its first panel has index 0.
    panel = cls == "figure" ? 0 : panel + (cls == "panel");
    out.push_back({cls, figure, panel, e});
  }
  return out;
}

std::vector<Drawn> Only(const std::vector<Drawn>& drawn, const std::string& cls, int panel = -1) {
  std::vector<Drawn> out;
  for (const Drawn& d : drawn) {
    // A negative panel matches everywhere, while 0 asks for elements outside any panel; the two
    // are not interchangeable.
    if (d.cls == cls && (panel < 0 || d.panel == panel)) out.push_back(d);
  }
  return out;
}

// Seven settings are charted: the serial program, and three thread counts with two bindings each.
// The speedup figure leaves the serial program out and has a panel for each test with six points.
TEST_F(Command, TheScalingChartHasAPointPerSettingAndTheIdealLine) {
  const shiftmask::Outcome o =
      Compare({"--serial", Path("good_serial"), "--omp", Path("scaling_omp"), "--threads", "1,2,4",
               "--bind", "close,spread", "-n", "6", "--svg", Path("chart.svg")});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const std::vector<Drawn> drawn = Outline(Path("chart.svg"));
  EXPECT_EQ(Only(drawn, "figure").size(), 2u) << "the speedup, then the milliseconds";
  EXPECT_EQ(Only(drawn, "bar").size(), 7u * 2) << "a bar per setting and test";
  // Confirms the order of the figures: the bars of the milliseconds belong to the second, after
  // the speedup.
  for (const Drawn& d : Only(drawn, "bar")) EXPECT_EQ(d.figure, 2);

  for (const int panel : {1, 2}) {
    SCOPED_TRACE("panel " + std::to_string(panel));
    const std::vector<Drawn> points = Only(drawn, "point", panel);
    std::set<std::string> labels;
    // A set makes the comparison independent of the drawing order. It would also hide a point
    // drawn twice, which is why the number of points is checked as well.
    for (const Drawn& p : points) labels.insert(p.element["attributes"]["data-setting"]);
    EXPECT_EQ(labels, (std::set<std::string>{"omp x1 close", "omp x1 spread", "omp x2 close",
                                             "omp x2 spread", "omp x4 close", "omp x4 spread"}));
    EXPECT_EQ(points.size(), 6u) << "one point per setting";
    EXPECT_EQ(Only(drawn, "errorbar", panel).size(), 6u);
    std::set<std::string> lines;
    for (const Drawn& l : Only(drawn, "line", panel))
      lines.insert(l.element["attributes"]["data-line"]);
    // A line joins the points that differ in thread count alone, so there is one for each binding
    // and its name has N in place of the count.
    EXPECT_EQ(lines, (std::set<std::string>{"omp xN close", "omp xN spread"}));
    const std::vector<Drawn> titles = Only(drawn, "axis-title", panel);
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_NE(titles[0].element["text"].get<std::string>().find("threads"), std::string::npos);
    EXPECT_NE(titles[1].element["text"].get<std::string>().find("speedup"), std::string::npos);

    // The ideal line, speedup = threads, from 1 thread to the most.
    const std::vector<Drawn> ideal = Only(drawn, "ideal", panel);
    ASSERT_EQ(ideal.size(), 1u);
    // The path is one straight segment, a move to its start and a line to its end, and the scan
    // must fill all four numbers before they can be used.
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    ASSERT_EQ(std::sscanf(ideal[0].element["attributes"]["d"].get<std::string>().c_str(),
                          "M%lf %lfL%lf %lf", &x1, &y1, &x2, &y2),
              4);
    // Height of the ideal line at a given x by linear interpolation. This is valid because both
    // axes are logarithmic, on which speedup = threads is a straight line.
    const auto ideal_y = [&](double x) { return y1 + (y2 - y1) * (x - x1) / (x2 - x1); };
    // Under close binding the fake gains as many times as it has threads: on the line.
    // Under spread it gains half that: the same distance below it, on log axes, at every count.
    std::map<int, double> close_x;
    // Remembers the distance of the last spread point from the ideal line; it is unset until the
    // first such point, which has nothing to be compared with.
    std::optional<double> spread_below;
    for (const Drawn& p : points) {
      const std::string label = p.element["attributes"]["data-setting"];
      SCOPED_TRACE(label);
      const double cx = p.attribute("cx"), cy = p.attribute("cy");
      const int threads = std::stoi(p.element["attributes"]["data-threads"].get<std::string>());
      if (label.ends_with("close")) {
        // Drawn coordinates are rounded, so positions are compared with a tolerance of 0.2 units,
        // whereas the speedup in the data attribute must be exact.
        EXPECT_NEAR(cy, ideal_y(cx), 0.2);
        EXPECT_DOUBLE_EQ(p.attribute("data-speedup"), threads);
        close_x[threads] = cx;
      } else {
        // In SVG y grows downwards, so a larger cy is lower on the chart and means a smaller
        // speedup.
        EXPECT_GT(cy - ideal_y(cx), 10);
        if (spread_below) {
          EXPECT_NEAR(cy - ideal_y(cx), *spread_below, 0.2);
        }
        spread_below = cy - ideal_y(cx);
        // Spread doubles the fake's time: with 4 threads 1200 x 2 / 4 = 600 ms, and 1200 / 600 =
        // 2, half the thread count.
        EXPECT_DOUBLE_EQ(p.attribute("data-speedup"), threads / 2.0);
      }
    }
    EXPECT_NEAR(close_x[1], x1, 0.2) << "the ideal starts at 1 thread";
    // From 1 to 2 and from 2 to 4 are both doublings, so on a logarithmic axis the steps are
    // equally wide; on a linear one the second would be twice the first.
    EXPECT_NEAR(close_x[2] - close_x[1], close_x[4] - close_x[2], 0.2) << "a log2 axis";
    // Guards against a chart in which the points have collapsed onto each other, which the check
    // on equal steps would accept.
    EXPECT_GT(close_x[2] - close_x[1], 20);
  }
  const std::vector<Drawn> points = Only(drawn, "point", 1);
  const auto x2_close = std::find_if(points.begin(), points.end(), [](const Drawn& p) {
    return p.element["attributes"]["data-setting"] == "omp x2 close";
  });
  ASSERT_NE(x2_close, points.end());
  // The title is what a browser shows for a point, so it has to carry the full setting, the
  // figures and the interval.
  EXPECT_EQ(x2_close->element["title"],
            "omp x2 close: speedup 2.00 (95% interval 2.00 to 2.00), efficiency 1.00");
  std::string legend;
  for (const Drawn& l : Only(drawn, "legend"))
    legend += l.element["text"].get<std::string>() + "\n";
  EXPECT_EQ(legend, "omp xN close\nomp xN spread\nideal: speedup = threads\n");
}

struct Charted {
  const char* name;
  std::vector<std::string> args;
  // The figures are 2 when the speedup is drawn above the milliseconds and 1 when the milliseconds
  // stand alone.
  std::size_t figures, points, errorbars;
};

// A scaling line needs speedups at two different team sizes or more. Without a serial run there is
// no speedup, and without a thread count there is no known position on the axis.
TEST_F(Command, TheScalingChartNeedsTwoThreadCountsAndTheSerialBuild) {
  // The first two cases have two settings x two tests = 4 points. Flat and nested settings share
  // an axis by team size, 2 and 2 x 2 = 4. Neither case has enough rounds for an interval, so the
  // points have no error bars.
  const Charted cases[] = {
      {"too few rounds for intervals", {"--threads", "1,2", "-n", "2"}, 2, 4, 0},
      {"nested beside flat", {"--threads", "2", "--nested", "2,2", "-n", "1"}, 2, 4, 0},
      {"one thread count", {"--threads", "4", "-n", "1"}, 1, 0, 0},
      {"the inherited count", {"-n", "1"}, 1, 0, 0},
      {"no serial build", {"--programs", "omp", "--threads", "1,2", "-n", "1"}, 1, 0, 0},
  };
  for (const Charted& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--serial", Path("good_serial"), "--omp", Path("scaling_omp"),
                                     "--svg",    Path("chart.svg")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const shiftmask::Outcome o = Compare(args);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const std::vector<Drawn> drawn = Outline(Path("chart.svg"));
    EXPECT_EQ(Only(drawn, "figure").size(), c.figures);
    EXPECT_EQ(Only(drawn, "point").size(), c.points);
    // One ideal line for each test's panel when the speedup is drawn, and none when it is not.
    EXPECT_EQ(Only(drawn, "ideal").size(), c.figures == 2 ? 2u : 0u);
    EXPECT_EQ(Only(drawn, "errorbar").size(), c.errorbars);
    EXPECT_FALSE(Only(drawn, "bar").empty()) << "the milliseconds are always drawn";
  }
}

struct ExactNumbers {
  const char* format;
  // Searched for in the raw output, since the point is how the numbers are written and not what
  // they parse to.
  std::vector<std::string> expected;
  std::string ratio_key;  // what the ratio's median follows
};

// The expected settings are the serial program plus (two flat counts + one nested) x two bindings
// x one choice of places, seven in all. The fake derives its times from the variables it receives,
// so a correct label with a wrong environment would still fail.
TEST_F(Command, ThreadListsNestingAndPlacementMultiplyAndReachTheChild) {
  // Each list repeats something on purpose: 2 is both an item and part of a range, the nested team
  // is given twice and "close" appears twice. The counts also arrive out of order.
  const shiftmask::Outcome o = Compare({"--serial",  Path("good_serial"),
                                        "--omp",     Path("scaling_omp"),
                                        "--threads", "2,1-2",
                                        "--nested",  "2,2",
                                        "--nested",  "2,2",
                                        "--bind",    "close,spread,close",
                                        "--places",  "cores",
                                        "-n",        "1",
                                        "--format",  "json",
                                        "--csv",     Path("runs.csv")});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  struct Expected {
    std::string label;
    // For example, 2x2 with spread is 1200 x 2 / 4 = 600, and with close it is 300.
    int shift_ms;  // what the fake made of the environment it got
    // Empty for the serial program, which the options for threads and placement must not touch.
    std::string num_threads, bind;
  };
  const Expected expected[] = {
      {"serial", 1200, "", ""},
      {"omp x1 close/cores", 1200, "1", "close"},
      {"omp x1 spread/cores", 2400, "1", "spread"},
      {"omp x2 close/cores", 600, "2", "close"},
      {"omp x2 spread/cores", 1200, "2", "spread"},
      {"omp 2x2 close/cores", 300, "2,2", "close"},
      {"omp 2x2 spread/cores", 600, "2,2", "spread"},
  };
  // Not const: a missing key then reads as null and fails a check, rather than aborting.
  nlohmann::json programs = Json(o.out)["programs"];
  ASSERT_EQ(programs.size(), std::size(expected)) << "duplicates run once\n" << o.out;
  for (std::size_t s = 0; s < programs.size(); s++) {
    const Expected& e = expected[s];
    nlohmann::json& p = programs[s];
    SCOPED_TRACE(e.label);
    EXPECT_EQ(p["label"], e.label);
    EXPECT_EQ(p["double_bitshift"]["median_ms"], e.shift_ms);
    nlohmann::json& env = p["omp_env"];
    // The serial entry is checked for the absence of a binding and then skipped, since the
    // remaining checks concern variables that only the parallel settings get.
    if (e.num_threads.empty()) {
      EXPECT_FALSE(env.contains("OMP_PROC_BIND")) << "the serial build is left as it is";
      continue;
    }
    EXPECT_EQ(env["OMP_NUM_THREADS"], e.num_threads);
    EXPECT_EQ(env["OMP_PROC_BIND"], e.bind);
    EXPECT_EQ(env["OMP_PLACES"], "cores");
    // The limit on active levels accompanies a nested count and must be absent for a flat one, so
    // that a flat setting runs as it would without the option.
    EXPECT_EQ(env.contains("OMP_MAX_ACTIVE_LEVELS"), e.num_threads == "2,2");
    EXPECT_EQ(p["bind"], e.bind);
    EXPECT_EQ(p["team_threads"], e.num_threads == "1" ? 1 : e.num_threads == "2" ? 2 : 4);
  }
  const std::string runs = Read("runs.csv");
  EXPECT_NE(runs.find("\n1,omp,2,2,spread,cores,1,600,500,"), std::string::npos) << runs;
}

// Two fake builds: clang's serial shift takes 1.25 times gcc's, its parallel shift 2.5 times
// (so its own speedup is 1), and both masks take as long.
TEST_F(Command, SeveralBuildsRunInterleavedInOneSeriesEachAgainstTheFirst) {
  const std::string report =
      "printf '** DOUBLE BITSHIFT **\\r\\nTime elasped: %d milliseconds.\\r\\n"
      "** BITMASK **\\r\\nTime elasped: %d milliseconds.\\r\\n' ";
  // Goes in front of the report in the parallel fakes, whose arithmetic then uses `t`.
  const std::string threads = "t=${OMP_NUM_THREADS:-1}\n";
  // Each folder holds the two file names that --build looks for, so naming the folder is enough
  // for the command to find both programs.
  Fake("gcc/shiftmask_serial", report + "1200 1000\n");
  Fake("gcc/shiftmask_omp", threads + report + "$((1200 / t)) $((1000 / t))\n");
  Fake("clang/shiftmask_serial", report + "1500 1000\n");
  Fake("clang/shiftmask_omp", threads + report + "$((3000 / t)) $((1000 / t))\n");
  const std::vector<std::string> common = {"--build",   "gcc=" + Path("gcc"),
                                           "--build",   "clang=" + Path("clang"),
                                           "--threads", "1,2",
                                           "-n",        "6"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), common.begin(), common.end());
    return more;
  };

  // One series supplies three things at once: the summary on standard output, the rows per run and
  // the chart, which are checked in turn below.
  const shiftmask::Outcome csv =
      Compare(with({"--format", "csv", "--csv", Path("runs.csv"), "--svg", Path("chart.svg")}));
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  // Every setting of every build once a round, in one fixed order.
  std::istringstream rows(Read("runs.csv"));
  std::string header;
  std::getline(rows, header);
  EXPECT_EQ(header.rfind("round,build,program,threads,inner_threads,bind,places,ok,", 0), 0u)
      << header;
  std::vector<std::string> order, expected;
  // Cuts a row at its first ",,,", where the unset inner threads, binding and places begin:
  // "1,gcc,omp,2,,,,1,..." becomes "1,gcc,omp,2". This works as long as the series sets none of
  // those three.
  for (std::string row; std::getline(rows, row);)
    order.push_back(row.substr(0, row.find(",,,")));  // round, build, program, threads
  // Round outermost, then build, then setting: a slow spell of the machine falls on both builds
  // alike, which is what pairing by round relies on.
  for (int round = 1; round <= 6; round++) {
    for (const std::string build : {"gcc", "clang"}) {
      for (const std::string setting : {"serial", "omp,1", "omp,2"})
        expected.push_back(std::to_string(round) + "," + build + "," + setting);
    }
  }
  EXPECT_EQ(order, expected);

  struct Row {
    std::string starts, to_first;  // the build's row for a test, and its ratio to gcc's
  };
  // clang's two-thread shift takes 3000 / 2 = 1500 ms, which is 2.5 times gcc's 600, and its own
  // speedup is 1500 / 1500 = 1. Rows of gcc have empty columns for the ratio, because it is the
  // reference.
  const Row summary[] = {
      {"gcc,serial,,,,,6,0,double_bitshift,1200,", ",,,,"},
      {"clang,serial,,,,,6,0,double_bitshift,1500,", ",1.25,1.25,1.25,6,"},
      {"clang,serial,,,,,6,0,bitmask,1000,", ",1,1,1,6,"},
      {"clang,omp,2,,,,6,0,double_bitshift,1500,1500,1500,0,1,1,1,6,", ",2.5,2.5,2.5,6,"},
      {"gcc,omp,2,,,,6,0,double_bitshift,600,600,600,0,2,2,2,6,", ",,,,"},
  };
  EXPECT_EQ(csv.out.rfind("build,program,", 0), 0u) << csv.out;
  for (const Row& r : summary) {
    // The newline in front ties the search to the start of a row; without it a match in the middle
    // of a line would do.
    const std::size_t at = csv.out.find("\n" + r.starts);
    ASSERT_NE(at, std::string::npos) << r.starts << "\n" << csv.out;
    const std::string line = csv.out.substr(at + 1, csv.out.find('\n', at + 1) - at - 1);
    // The quotation mark that opens the verdict follows directly, which pins the ratio's columns
    // as the last ones before it.
    EXPECT_NE(line.find(r.to_first + "\""), std::string::npos) << "before the verdict: " << line;
  }

  const shiftmask::Outcome text = Compare(with({}));
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("\n  clang serial: double bitshift is 50.0% slower than bitmask"),
            std::string::npos)
      << "labels carry the build's name\n"
      << text.out;
  // The table between builds puts the same setting of both builds next to each other, with "base"
  // where the first build would be compared with itself.
  EXPECT_NE(text.out.find("\nEach build against gcc, the first "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\nprogram  build  test             runs  median ms  pairs  to gcc    "
                          "95% interval  shift/mask  ns per element\n"
                          "serial   gcc    double bitshift  6/6        1200      -    base         "
                          "      -       1.200           0.120\n"
                          "                bitmask                     1000      -    base         "
                          "      -                       0.100\n"
                          "         clang  double bitshift  6/6        1500      6   1.250  1.250 "
                          "to 1.250       1.500           0.150\n"
                          "                bitmask                     1000      6   1.000  1.000 "
                          "to 1.000                       0.100\n"
                          "omp x1   gcc    double bitshift  6/6        1200      -    base"),
            std::string::npos)
      << text.out;

  nlohmann::json json = Json(Compare(with({"--format", "json"})).out);
  EXPECT_EQ(json["builds"], (nlohmann::json{{{"name", "gcc"}, {"dir", Path("gcc")}},
                                            {{"name", "clang"}, {"dir", Path("clang")}}}))
      << json["builds"];
  // Three settings of gcc come first, so index 5 is the last of clang.
  nlohmann::json& clang2 = json["programs"][5];
  EXPECT_EQ(clang2["label"], "clang omp x2");
  EXPECT_EQ(clang2["build_name"], "clang");
  EXPECT_EQ(
      clang2["double_bitshift"]["to_first_build"],
      (nlohmann::json{
          {"median", 2.5}, {"low", 2.5}, {"high", 2.5}, {"pairs", 6}, {"zero_time_pairs", 0}}));
  // The two ratios must not be mixed up: 2.5 compares with gcc at the same thread count, 1 with
  // clang's own serial program.
  EXPECT_EQ(clang2["double_bitshift"]["speedup"]["median"], 1) << "against clang serial";
  EXPECT_TRUE(json["programs"][2]["double_bitshift"]["to_first_build"].is_null()) << "gcc omp x2";

  // The milliseconds per setting and test, the builds' bars side by side in each.
  const std::vector<Drawn> drawn = Outline(Path("chart.svg"));
  // Panel 0 selects the bars that stand outside the speedup panels.
  const std::vector<Drawn> bars = Only(drawn, "bar", 0);
  ASSERT_EQ(bars.size(), 3u * 2 * 2) << "a bar per setting, test and build";
  std::vector<std::string> titles;
  for (const Drawn& b : bars) titles.push_back(b.element["title"]);
  EXPECT_EQ(titles[0], "gcc serial, double bitshift: median 1200, 1200 to 1200");
  // The ratio to gcc is added to the titles of the other build alone; gcc's own bar above has
  // none.
  EXPECT_EQ(titles[1], "clang serial, double bitshift: median 1500, 1500 to 1500 (1.25 times gcc)");
  EXPECT_EQ(titles[11], "clang omp x2, bitmask: median 500, 500 to 500 (1.00 times gcc)");
  // Drawing order alone would not show that the bars stand side by side, so their positions are
  // compared.
  EXPECT_LT(bars[0].attribute("x"), bars[1].attribute("x"));
  std::string legend;
  for (const Drawn& l : Only(drawn, "legend-entry"))
    legend += l.element["text"].get<std::string>() + " ";
  EXPECT_EQ(legend, "gcc clang ");

  // Without --build, nothing of this.
  const shiftmask::Outcome plain =
      Compare({"--serial", Path("gcc/shiftmask_serial"), "--omp", Path("gcc/shiftmask_omp"), "-n",
               "1", "--format", "csv", "--csv", Path("plain.csv")});
  // The build column and the columns for ratios between builds appear when builds are named, so
  // existing readers of the plain csv see the same layout as without the feature.
  EXPECT_EQ(plain.out.rfind("program,threads,", 0), 0u) << plain.out;
  EXPECT_EQ(plain.out.find("to_first"), std::string::npos) << plain.out;
  EXPECT_EQ(Read("plain.csv").rfind("round,program,threads,", 0), 0u);
}

TEST_F(Command, ABuildsRatioToTheFirstIsPairedByRound) {
  // Each run prints the next of these; the ratio of the medians would be 0.5.
  const auto series = [&](const std::string& name, const std::vector<int>& shift) {
    // Each fake keeps a count file of its own, named after it. With a shared one, the runs of the
    // two builds would take turns in using up the numbers and each would see every other time.
    std::string body = "n=$(($(cat '" + Path(name + ".count") + "' 2>/dev/null || echo 0) + 1))\n" +
                       "echo $n > '" + Path(name + ".count") + "'\ncase $n in\n";
    // Writes one branch of a shell case per time, numbered from 1 to match the counter; the table
    // therefore needs as many times as the series has rounds.
    for (std::size_t i = 0; i < shift.size(); i++)
      body += "  " + std::to_string(i + 1) + ") s=" + std::to_string(shift[i]) + ";;\n";
    Fake(name, body +
                   "esac\nprintf '** DOUBLE BITSHIFT **\\nTime elasped: %d milliseconds.\\n"
                   "** BITMASK **\\nTime elasped: 100 milliseconds.\\n' $s\n");
  };
  series("a/shiftmask_serial", {100, 200, 300, 400, 500, 600});
  series("b/shiftmask_serial", {300, 50, 100, 150, 200, 250});
  const shiftmask::Outcome o = Compare({"--build", "a=" + Path("a"), "--build", "b=" + Path("b"),
                                        "--programs", "serial", "-n", "6", "--format", "json"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  nlohmann::json b = Json(o.out)["programs"][1]["double_bitshift"]["to_first_build"];
  // The rounds give 3, 0.25, 0.33, 0.375, 0.4 and 0.42, so the median is (0.375 + 0.4) / 2 =
  // 0.3875, and six rounds put the ends at the smallest and largest, 0.25 and 3.
  EXPECT_DOUBLE_EQ(b["median"].get<double>(), (150.0 / 400 + 200.0 / 500) / 2) << b;
  EXPECT_DOUBLE_EQ(b["low"].get<double>(), 0.25) << b;
  EXPECT_DOUBLE_EQ(b["high"].get<double>(), 3) << b;
}

// A fake wine on PATH that logs how it is called, makes a prefix slowly, and runs a fake
// .exe (a shell script, not executable) as Windows would show its output: CR CR LF line ends,
// then the command processor's pause prompt.
class Wine : public Command {
 protected:
  void SetUp() override {
    // Has to come first: it creates the folder that the paths below are built from.
    Command::SetUp();
    // Removes settings of whoever runs the tests, so the command falls back on its own choice of
    // prefix and debug level, which is what the log is compared with.
    unsetenv("WINEPREFIX");
    unsetenv("WINEDEBUG");
    const std::string log = Path("wine.log");
    // Serves three kinds of call. A version request is answered, `wineboot` logs its arguments,
    // sleeps and creates the prefix, or fails when FAIL_BOOT is set, and anything else is logged
    // as a run and then read into the same shell. Each run's line also records where standard
    // input leads, taken from /proc.
    Fake("bin/wine",
         "case \"$1\" in\n"
         "  --version) echo 'wine-9.99 (fake)';;\n"
         "  wineboot) echo \"boot $2 $WINEPREFIX $WINEDLLOVERRIDES\" >> '" +
             log +
             "'\n"
             "    [ -n \"$FAIL_BOOT\" ] && { echo 'no display' >&2; exit 5; }\n"
             "    sleep " +
             std::to_string(boot_seconds) +
             "; mkdir -p \"$WINEPREFIX/drive_c\";;\n"
             "  *) echo \"run ${1##*/} $WINEPREFIX $WINEDEBUG ${OMP_NUM_THREADS:-}"
             " $(readlink /proc/self/fd/0)\" >> '" +
             log +
             "'\n"
             "    . \"$1\";;\n"
             "esac\n");
    const std::string report =
        "printf '** DOUBLE BITSHIFT **\\r\\r\\nTime elasped: %d milliseconds.\\r\\r\\n"
        "** BITMASK **\\r\\r\\nTime elasped: %d milliseconds.\\r\\r\\nPress any key to continue... "
        "' ";
    for (const char* program : {"serial", "omp"}) {
      const std::string exe = Path("win/shiftmask_" + std::string(program) + ".exe");
      Fake("win/shiftmask_" + std::string(program) + ".exe",
           "t=${OMP_NUM_THREADS:-1}\n" + report + "$((900 / t)) $((800 / t))\n");
      // The fake reads the file into its own shell, so this also proves that the command does not
      // insist on the execute permission for a Windows program.
      chmod(exe.c_str(), 0644);  // Wine reads a program; it need not be executable
    }
    // Native programs beside the Windows ones give a reference: they must not go through the fake
    // wine, and so leave no line in its log.
    Fake("gcc/shiftmask_serial", report + "1200 1000\n");
    Fake("gcc/shiftmask_omp", report + "1200 1000\n");
    // The fake's folder goes in front so that its wine is found first, while the rest of the path
    // still supplies the tools that the scripts call.
    env_.push_back("PATH=" + Path("bin") + ":" + std::getenv("PATH"));
    // Sends the default prefix into the temporary folder, which keeps the test away from the
    // user's own cache.
    env_.push_back("XDG_CACHE_HOME=" + Path("cache"));
  }

  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::istringstream in(Read("wine.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Long enough to be told from an ordinary run: the checks below require the preparation to take
  // at least this long and each run less than half of it.
  static constexpr int boot_seconds = 2;
};

TEST_F(Wine, WindowsProgramsRunThroughWineInAPrefixMadeOnceBeforeAnyRun) {
  // The place chosen when WINEPREFIX is not set: a folder of the command's own below the cache
  // directory.
  const std::string prefix = Path("cache/shiftmask_compare/wineprefix");
  const std::vector<std::string> args = {"--build",   "gcc=" + Path("gcc"),
                                         "--build",   "win32=" + Path("win"),
                                         "--threads", "2",
                                         "-n",        "2",
                                         "--format",  "json",
                                         "--csv",     Path("runs.csv")};
  // The same command twice in the same folder. The second pass finds the prefix there and must say
  // so, while still preparing it before the runs.
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "the first series" : "the next");
    const shiftmask::Outcome o = Compare(args);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.err.find("making the Wine prefix " + prefix + " (once;") != std::string::npos,
              first)
        << o.err;
    nlohmann::json report = Json(o.out);
    nlohmann::json& wine = report["context"]["wine"];
    EXPECT_EQ(wine["version"], "wine-9.99 (fake)");
    EXPECT_EQ(wine["path"], Path("bin/wine")) << "found on PATH";
    EXPECT_EQ(wine["prefix"], prefix);
    EXPECT_EQ(wine["prefix_made"], first);
    // Holds in both passes, because the fake sleeps on every wineboot call and not just when the
    // prefix is new.
    EXPECT_GE(wine["ready_seconds"].get<double>(), boot_seconds);
    nlohmann::json& programs = report["programs"];
    ASSERT_EQ(programs.size(), 4u) << o.out;
    EXPECT_EQ(programs[2]["label"], "win32 serial");
    EXPECT_EQ(programs[2]["under_wine"], true);
    EXPECT_EQ(programs[0]["under_wine"], false);
    EXPECT_EQ(programs[2]["ok"], 2) << "the CR CR LF report and the pause prompt parse";
    // Two threads halve the 900 ms, which shows that OMP_NUM_THREADS passes through the wine
    // script to the program.
    EXPECT_EQ(programs[3]["double_bitshift"]["median_ms"], 450);
    // 900 ms under wine against 1200 ms for the native serial program.
    EXPECT_EQ(programs[2]["double_bitshift"]["to_first_build"]["median"], 0.75);
    // The prefix was readied before the first run began, and no run holds its time.
    std::istringstream rows(Read("runs.csv"));
    std::string row;
    std::getline(rows, row);
    int runs = 0;
    // The last column of a row is taken as the time of that run. A value near the two seconds of
    // the preparation would mean that it had been counted as part of the run.
    for (; std::getline(rows, row); runs++)
      EXPECT_LT(std::stod(row.substr(row.rfind(',') + 1)), boot_seconds / 2.0) << row;
    EXPECT_EQ(runs, 2 * 4);
  }
  // The two spaces are deliberate: the log has a field for OMP_NUM_THREADS, and the serial program
  // gets none, so it is empty.
  const std::string on_null = " " + prefix + " -all  /dev/null";
  // One preparation and then two rounds of serial and parallel. The parallel lines carry the
  // thread count 2.
  const std::vector<std::string> series = {
      "boot --init " + prefix + " mscoree,mshtml=", "run shiftmask_serial.exe" + on_null,
      "run shiftmask_omp.exe " + prefix + " -all 2 /dev/null", "run shiftmask_serial.exe" + on_null,
      "run shiftmask_omp.exe " + prefix + " -all 2 /dev/null"};
  // Both passes write to the same log, so the whole log must be this sequence twice.
  std::vector<std::string> twice = series;
  twice.insert(twice.end(), series.begin(), series.end());
  EXPECT_EQ(Log(), twice) << "the prefix first, then each run with standard input the null "
                             "device; the prefix is readied again, not made";

  // WINEPREFIX and WINEDEBUG, where set, are the user's; the text says Wine ran the programs.
  std::filesystem::remove(Path("wine.log"));
  env_.push_back("WINEPREFIX=" + Path("mine"));
  env_.push_back("WINEDEBUG=warn+all");
  const shiftmask::Outcome text =
      Compare({"--serial", Path("win/shiftmask_serial.exe"), "--programs", "serial", "-n", "1"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // A prefix and debug level from the environment are passed on as they are: the log shows the
  // user's folder and "warn+all" where the default was "-all".
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "boot --init " + Path("mine") + " mscoree,mshtml=",
                       "run shiftmask_serial.exe " + Path("mine") + " warn+all  /dev/null"}));
  EXPECT_NE(
      text.out.find("\n  Wine wine-9.99 (fake) (" + Path("bin/wine") +
                    ") ran the Windows programs, in the prefix " + Path("mine") + ", made in "),
      std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\n  serial: " + Path("win/shiftmask_serial.exe") +
                          ", run through Wine; build "),
            std::string::npos)
      << text.out;
}

struct WineMisuse {
  const char* name;
  // The second list holds environment entries for this case, which replace entries of the same
  // name.
  std::vector<std::string> args, env;
  // 2 where the request itself cannot be carried out as given, 1 where Wine was found but its
  // preparation failed.
  int status;
  std::string message;
};

// In every case the command has to give up before it starts a program. The last one gets as far as
// wineboot, whose status and error text must both reach the message.
TEST_F(Wine, SaysWhatIsMissingBeforeAnyRun) {
  const std::string exe = Path("win/shiftmask_serial.exe");
  const WineMisuse cases[] = {
      {"no wine on PATH",
       {"--serial", exe},
       {"PATH=" + Path("empty")},
       2,
       exe + " is a Windows program, and there is no wine on PATH to run it (install Wine, or "
             "name it with --wine)"},
      {"a --wine that is not there",
       {"--serial", exe, "--wine", Path("absent")},
       {},
       2,
       "--wine " + Path("absent") + ": No such file or directory"},
      {"--wine with no Windows program",
       {"--serial", Path("gcc/shiftmask_serial"), "--wine", Path("bin/wine")},
       {},
       2,
       "--wine applies to Windows programs (.exe), and none is run"},
      {"no home for the prefix",
       {"--serial", exe},
       {"HOME=", "XDG_CACHE_HOME="},
       2,
       "neither WINEPREFIX nor HOME is set"},
      {"the prefix cannot be made",
       {"--serial", exe},
       {"FAIL_BOOT=1"},
       1,
       "cannot ready Wine: wineboot --init in " + Path("cache/shiftmask_compare/wineprefix") +
           " exited with status 5: no display"},
  };
  for (const WineMisuse& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Path("wine.log"));
    // The changes for one case are undone after its run, so the next starts from the fixture's
    // environment again.
    const std::vector<std::string> saved = env_;
    for (const std::string& entry : c.env) {
      // In place of the fixture's own, which the child would find first.
      const std::string name = entry.substr(0, entry.find('=') + 1);
      std::erase_if(env_, [&](const std::string& e) { return e.starts_with(name); });
      env_.push_back(entry);
    }
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--programs", "serial", "-n", "1"});
    const shiftmask::Outcome o = Compare(args);
    env_ = saved;
    EXPECT_EQ(o.exit_code, c.status);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    // A boot line is allowed in the log, a run line is not.
    for (const std::string& line : Log()) EXPECT_FALSE(line.starts_with("run ")) << line;
  }
}

TEST_F(Command, PrintsTimesAndRatiosWithoutRounding) {
  // Two runs: the mask's median is 100001.5, the shift's the largest time a run can report.
  const double ratio = (2147483647.0 / 100001 + 2147483647.0 / 100002) / 2;
  // The ratio's median is the mean of 2147483647 / 100001 and 2147483647 / 100002, a number with
  // more digits than a default stream prints. It is checked by reading it back, while the times
  // are checked as text.
  const ExactNumbers cases[] = {
      {"csv",
       {"serial,,,,,2,0,double_bitshift,2147483647,2147483647,2147483647,0,,",
        "serial,,,,,2,0,bitmask,100001.5,100001,100002,0.5,,,,,,,,"},  // no speedup, then the ratio
       "serial,,,,,2,0,bitmask,100001.5,100001,100002,0.5,,,,,,,,"},   // no speedup, then the ratio
      {"json",
       {"\"median_ms\": 2147483647,", "\"min_ms\": 2147483647,", "\"max_ms\": 2147483647,",
        "\"median_ms\": 100001.5,", "\"min_ms\": 100001,", "\"max_ms\": 100002,",
        "\"mad_ms\": 0.5,"},
       "\"median\": "},  // the first median is the ratio's
  };
  for (const ExactNumbers& c : cases) {
    SCOPED_TRACE(c.format);
    // Makes both formats see runs 1 and 2, and so the same mask times 100001 and 100002.
    std::filesystem::remove(Path("count"));
    const shiftmask::Outcome o =
        Compare({"--programs", "serial", "--serial", Path("large_and_alternating"), "-n", "2",
                 "--format", c.format});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    for (const std::string& e : c.expected)
      EXPECT_NE(o.out.find(e), std::string::npos) << e << "\n" << o.out;
    // Takes the first place where the key occurs and reads the number right behind it. For csv the
    // key includes the row's start and its empty columns; for JSON it relies on the ratio being
    // the first "median" in the output.
    const std::size_t at = o.out.find(c.ratio_key);
    ASSERT_NE(at, std::string::npos) << o.out;
    EXPECT_DOUBLE_EQ(std::strtod(o.out.c_str() + at + c.ratio_key.size(), nullptr), ratio) << o.out;
  }
}

struct Format {
  const char* format;
  std::vector<std::string> expected;
};

// A mask time of 0 is a valid report, so the run stays among the successful ones and in the times
// and differences, but it cannot be a divisor. Three runs therefore give a ratio from two, and the
// output has to name the one that is missing.
TEST_F(Command, ARunWithAZeroMaskTimeCountsAndIsNamedWhereTheRatioLeavesItOut) {
  // The differences include the zero run: 1200, 200 and 200 ms have the median 200, which is 0.02
  // ns at the assumed sizes. The ratio rests on 1200 / 1000 alone and is 1.2.
  const Format cases[] = {
      {"text",
       {"serial   3/3   double bitshift       1200  1200  1200    0\n"
        "               bitmask               1000     0  1000    0\n",
        "serial: the ratio is from 2 of 3 runs; 1 had a mask time of 0 ms",
        "there is no 95% interval from fewer than 6 runs"}},
      {"json",
       {"\"ok\": 3", "\"median\": 1.2,\n", "\"low\": null,", "\"high\": null,", "\"runs\": 2,",
        "\"zero_mask_runs\": 1\n"}},
      {"csv",
       {"serial,,,,,3,0,bitmask,1000,0,1000,0,,,,,,,,1.2,,,2,1,0.1,0.02,,,\"no verdict yet: double "
        "bitshift took 1.200 times as long as bitmask over 2 runs, but a 95% interval needs at "
        "least 6\"\n"}},
  };
  for (const Format& c : cases) {
    SCOPED_TRACE(c.format);
    std::filesystem::remove(Path("count"));
    const shiftmask::Outcome o = Compare({"--programs", "serial", "--serial",
                                          Path("zero_mask_once"), "-n", "3", "--format", c.format});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    for (const std::string& e : c.expected)
      EXPECT_NE(o.out.find(e), std::string::npos) << e << "\n" << o.out;
  }
}

// The same situation on the speedup's side: the parallel mask time of round 1 is 0, so that round
// gives no mask speedup, while the shift of the same round still counts.
TEST_F(Command, ARoundOfZeroMillisecondsIsNamedWhereTheSpeedupLeavesItOut) {
  const std::vector<std::string> args = {
      "--serial", Path("good_serial"), "--omp", Path("zero_mask_once"), "-n", "3", "--format"};
  std::vector<std::string> text = args, json = args;
  text.push_back("text");
  json.push_back("json");
  const shiftmask::Outcome o = Compare(text);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("omp: the bitmask speedup is from 2 of 3 paired rounds; 1 had a parallel "
                       "time of 0 ms"),
            std::string::npos)
      << o.out;
  // The shift has all of its rounds, so a note about it would be wrong.
  EXPECT_EQ(o.out.find("double bitshift speedup is from"), std::string::npos) << o.out;
  std::filesystem::remove(Path("count"));
  const nlohmann::json omp = Json(Compare(json).out)["programs"][1];
  EXPECT_EQ(omp["bitmask"]["speedup"]["pairs"], 2) << omp.dump(2);
  EXPECT_EQ(omp["bitmask"]["speedup"]["zero_time_pairs"], 1) << omp.dump(2);
  // No --threads was given, so the command cannot tell how many threads ran and must leave the
  // efficiency out, even though the speedup is there.
  EXPECT_TRUE(omp["bitmask"]["efficiency"].is_null()) << "the inherited team is not known";
}

struct WriteFailure {
  const char* name;
  std::vector<std::string> args;
  shiftmask::Child::Output output;
  std::string message;
  int status;
};

// /dev/full accepts being opened and then fails each write for lack of space, so these cases reach
// errors that appear only when data is written or flushed.
TEST_F(Command, NamesEveryWriteThatFails) {
  const std::string full = ": No space left on device\n";
  const WriteFailure cases[] = {
      // The per-run csv's header is written at once, so this fails before any run: a usage error.
      {"csv",
       {"--csv", "/dev/full"},
       shiftmask::Child::Output::capture,
       "cannot write /dev/full" + full,
       2},
      {"svg",
       {"--svg", "/dev/full"},
       shiftmask::Child::Output::capture,
       "cannot write /dev/full" + full,
       1},
      {"standard output",
       {},
       shiftmask::Child::Output::full,
       "cannot write the summary to standard output" + full,
       1},
  };
  for (const WriteFailure& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {
        "--serial", Path("good_serial"), "--omp", Path("good_omp"), "-n", "2"};
    // Adds the case's options to a series that would otherwise succeed, so a failing status can
    // come only from the write.
    args.insert(args.end(), c.args.begin(), c.args.end());
    // In the last case the command's standard output itself is sent to a full device; its error
    // output is still captured, which is where the message must appear.
    const shiftmask::Outcome o = Compare(args, c.output);
    EXPECT_EQ(o.exit_code, c.status);
    EXPECT_NE(o.err.find("shiftmask_compare: " + c.message), std::string::npos) << o.err;
  }
}

struct BadRun {
  const char* program;
  std::string expected;  // in the error report
};

// Three ways to fail, by exit status, by output and by time. In each the serial program runs first
// and succeeds, so the failure is the second run of the series.
TEST_F(Command, ReportsAFailedRunWithItsOutputAndStops) {
  const BadRun cases[] = {
      {"failing", "exited with status 3"},
      {"garbage", "output does not parse"},
      {"hanging", "killed after the time limit of 0.5 s"},
  };
  for (const BadRun& c : cases) {
    SCOPED_TRACE(c.program);
    const shiftmask::Outcome o =
        Compare({"--serial", Path("good_serial"), "--omp", Path(c.program), "-n", "3", "--timeout",
                 "0.5", "--csv", Path("runs.csv")});
    EXPECT_NE(o.exit_code, 0);
    // Below the 30 seconds that the hanging fake would sleep, so this also shows that the time
    // limit cut it short.
    EXPECT_LT(o.seconds, 20);
    EXPECT_NE(o.err.find("run 1 of omp failed: " + c.expected), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "") << "no verdict from failed runs";
    // Stopped at the first failure: a header, one good run and the failed one.
    const std::string runs = Read("runs.csv");
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 3) << runs;
  }
  // What the program printed is repeated in the error report, set off by a bar at the start of the
  // line.
  const shiftmask::Outcome garbage =
      Compare({"--serial", Path("good_serial"), "--omp", Path("garbage"), "-n", "1"});
  EXPECT_NE(garbage.err.find("  | Segmentation fault (not really)"), std::string::npos)
      << garbage.err;
}

// Without failures the option must not change the exit status. With a program that fails each
// time, the series still runs to its end and the serial figures are printed, but the status must
// not be 0.
TEST_F(Command, KeepGoingCarriesOnAndSummarisesWhatWorked) {
  const shiftmask::Outcome o =
      Compare({"--serial", Path("good_serial"), "--omp", Path("good_omp"), "--threads", "1,2", "-n",
               "2", "--keep-going", "--format", "csv"});
  EXPECT_EQ(o.exit_code, 0);

  const shiftmask::Outcome mixed =
      Compare({"--serial", Path("good_serial"), "--omp", Path("failing"), "-n", "3", "--keep-going",
               "--format", "csv"});
  EXPECT_NE(mixed.exit_code, 0) << "the parallel build never succeeded";
  EXPECT_NE(mixed.err.find("run 3 of omp failed"), std::string::npos) << mixed.err;
  EXPECT_NE(mixed.err.find("shiftmask_compare: omp had no successful run"), std::string::npos)
      << mixed.err;
  EXPECT_NE(mixed.out.find("serial,,,,,3,0,double_bitshift,1200"), std::string::npos) << mixed.out;
  // 0 successful and 3 failed runs, followed by empty columns: a setting without figures keeps its
  // row and does not vanish from the table.
  EXPECT_NE(mixed.out.find("omp,,,,,0,3,double_bitshift,,"), std::string::npos) << mixed.out;
}

// Processes of a group that still run; a zombie has ended, only its parent's wait is missing.
std::vector<int> LiveMembers(pid_t group) {
  std::vector<int> live;
  // Goes through the whole of /proc. Entries that are not processes have no readable stat file and
  // are skipped, as is a process that ends between the listing and the reading.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid pgrp ...": the name may hold spaces, so read on from its last ')'.
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) continue;
    // Starts behind the closing bracket, so the first three fields read are the state, the parent
    // and the group.
    std::istringstream rest(line.substr(name_end + 1));
    char state = 0;
    int ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != 'Z') live.push_back(std::stoi(entry.path().filename()));
  }
  return live;
}

struct Interruption {
  int signal;
  // A string because it is passed on as the environment variable HANG_AT. With two programs in
  // turn, run 4 is the parallel program of round 2.
  const char* hang_at;  // which run (counting both programs) is in progress at the signal
  std::string heading;
  // One less than the run that hangs: the interrupted run itself is not recorded.
  long rows;  // finished runs kept in the per-run csv
};

TEST_F(Command, AStopSignalEndsTheChildsGroupAndKeepsTheFinishedRuns) {
  using std::chrono::steady_clock;
  // An upper limit for each wait in this test; the loops leave as soon as what they wait for has
  // happened.
  constexpr auto patience = std::chrono::seconds(20);
  const Interruption cases[] = {
      {SIGINT, "4", "INTERRUPTED by SIGINT after 3 of 6 runs", 3},
      {SIGTERM, "4", "INTERRUPTED by SIGTERM after 3 of 6 runs", 3},
      {SIGHUP, "1", "INTERRUPTED by SIGHUP after 0 of 6 runs", 0},
  };
  for (const Interruption& c : cases) {
    SCOPED_TRACE(c.heading);
    std::filesystem::remove(Path("count"));
    std::filesystem::remove(Path("pgid"));
    // An older file shows whether the command replaces it. With at least one finished run it must,
    // and with none it must leave the old content alone.
    std::ofstream(Path("runs.csv")) << "an older file\n";

    // The command in a group of its own, signalled as a terminal signals its job.
    const pid_t command = fork();
    ASSERT_GE(command, 0);
    if (command == 0) {
      // Done in the child and again in the parent below. Whichever runs first, the group exists
      // before the parent signals it.
      setpgid(0, 0);
      setenv("HANG_AT", c.hang_at, 1);
      freopen(Path("out.txt").c_str(), "w", stdout);
      freopen(Path("err.txt").c_str(), "w", stderr);
      execl(COMPARE, COMPARE, "--serial", Path("hangs_at_run").c_str(), "--omp",
            Path("hangs_at_run").c_str(), "-n", "3", "--csv", Path("runs.csv").c_str(), nullptr);
      // Reached only if the command could not be started. _exit avoids flushing the test program's
      // copied buffers and running its exit handlers a second time in the child.
      _exit(127);
    }
    setpgid(command, command);
    const auto began = steady_clock::now();
    // The file appears once the hanging run is under way, so the signal cannot arrive before there
    // is a child to end.
    while (!std::filesystem::exists(Path("pgid")) && steady_clock::now() - began < patience)
      usleep(10000);
    const pid_t child_group = std::stoi(Read("pgid"));
    // Needed before the kill calls with a negated number: 0 would address the test's own group,
    // and 1 would become -1, which addresses every process it may signal.
    ASSERT_GT(child_group, 1);
    ASSERT_FALSE(LiveMembers(child_group).empty()) << "the hanging run and its grandchild";
    // A negative number signals the whole group of the command. The fake runs in a different group
    // and is not reached by this, so the command has to end it.
    kill(-command, c.signal);

    int status = 0;
    pid_t reaped = 0;
    // Polls instead of blocking, so a command that ignores the signal runs into the time limit and
    // does not hang the test.
    while ((reaped = waitpid(command, &status, WNOHANG)) == 0 &&
           steady_clock::now() - began < patience)
      usleep(10000);
    std::vector<int> left = LiveMembers(child_group);
    // The command's own end and the disappearance of its child's group need not coincide, so the
    // group is given a further period to empty.
    for (const auto ended = steady_clock::now();
         !left.empty() && steady_clock::now() - ended < patience; left = LiveMembers(child_group))
      usleep(10000);
    if (reaped != command) {  // the command hung: leave nothing behind
      kill(-command, SIGKILL);
      waitpid(command, nullptr, 0);
    }
    // Cleans up before the first check that can leave the test, so that a failure does not leave
    // the sleeping processes behind. If the group is already gone, the call merely fails.
    kill(-child_group, SIGKILL);
    ASSERT_EQ(reaped, command) << "the command did not end";

    EXPECT_TRUE(left.empty()) << left.size() << " processes of the child's group left";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // The shell convention for an end by signal: SIGINT is 2, so 130.
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    const std::string out = Read("out.txt");
    EXPECT_EQ(out.rfind(c.heading, 0), 0u) << out;
    const std::string runs = Read("runs.csv");
    if (c.rows == 0) {
      EXPECT_EQ(runs, "an older file\n") << "nothing to put in its place";
    } else {
      // The header and the finished runs: serial and parallel of round 1 and serial of round 2.
      EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1 + c.rows) << runs;
      EXPECT_NE(runs.find("2,serial,,,,,1,1200,1000,"), std::string::npos) << runs;
      EXPECT_NE(out.find("serial   2/2"), std::string::npos) << out;
    }
    // The pattern ends in a dot, so runs.csv itself does not match, while a name such as
    // runs.csv.abc would.
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      EXPECT_NE(entry.path().filename().string().rfind("runs.csv.", 0), 0u)
          << "a temporary file left";
  }
}

// The fake would read a key if its standard input were a terminal. Two successful runs show that
// the command gives its programs some other input even when the tests are started from a terminal.
TEST_F(Command, RunsWithoutATerminalSoThePauseNeverWaits) {
  const shiftmask::Outcome o =
      Compare({"--programs", "serial", "--serial", Path("waits_on_terminal"), "-n", "2"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
}

struct BadInput {
  const char* name;
  std::vector<std::string> args;
  // A part of the message, enough to show that the right option or file is blamed.
  std::string message;
};

TEST_F(Command, RejectsBadInputWithAClearMessage) {
  // Written without the chmod that the fixture's helper does, so the file exists but may not be
  // executed.
  std::ofstream(Path("not_executable")) << "#!/bin/sh\n";
  std::filesystem::create_directories(Path("empty"));
  for (const char* build : {"gcc", "clang"}) {
    // These exist and may be executed, which is what a build's folder is checked for. They print
    // no report, so a case that wrongly got as far as running them would fail.
    for (const char* program : {"serial", "omp"})
      Fake(std::string(build) + "/shiftmask_" + program, "exit 0\n");
  }
  // The groups are wrong values, options that do not go together, program files that cannot be
  // run, outputs that cannot be written and faulty build names. The last case writes one path in
  // two ways, the second going up and down again through the parent folder, so comparing the two
  // texts would not find that they are the same file.
  const BadInput cases[] = {
      {"unknown flag", {"--bogus"}, "--bogus"},
      {"zero runs", {"-n", "0"}, "--runs"},
      {"negative runs", {"-n", "-3"}, "--runs"},
      {"runs not a number", {"-n", "abc"}, "--runs: abc is not a whole number"},
      {"timeout not a number", {"--timeout", "1s"}, "--timeout: 1s is not a number"},
      {"thread list", {"--threads", "1,x"}, "--threads"},
      {"zero threads", {"--threads", "0"}, "--threads: 0 is not in 1 to 4096"},
      {"a range backwards", {"--threads", "1,4-2"}, "--threads: range '4-2' runs backwards"},
      {"nested, one count", {"--nested", "4"}, "--nested: '4' is not OUTER,INNER"},
      {"nested, no inner team", {"--nested", "4,0"}, "--nested: '4,0': 0 is not in 1 to 4096"},
      {"unknown binding", {"--bind", "close,nowhere"}, "--bind"},
      {"unknown places", {"--places", "cpus"}, "--places"},
      {"placement without the parallel build",
       {"--programs", "serial", "--bind", "close"},
       "--bind applies to the parallel build, which --programs leaves out"},
      {"nesting without the parallel build",
       {"--programs", "serial", "--nested", "2,2"},
       "--nested applies to the parallel build"},
      {"unknown program", {"--programs", "serial,gpu"}, "--programs"},
      {"unknown format", {"--format", "xml"}, "--format"},
      {"a count and a precision",
       {"-n", "5", "--precision", "0.02"},
       "--runs excludes --precision"},
      {"most runs without a precision", {"--max-runs", "9"}, "--max-runs requires --precision"},
      {"fewest above most",
       {"--precision", "0.02", "--min-runs", "9", "--max-runs", "8"},
       "--min-runs 9 is above --max-runs 8"},
      {"precision not a number", {"--precision", "2%"}, "--precision: 2% is not a number"},
      {"negative warm-up", {"--warmup", "-1"}, "--warmup"},
      {"missing program", {"--serial", Path("absent")}, "absent: No such file"},
      {"not executable", {"--serial", Path("not_executable")}, "not_executable: Permission denied"},
      {"a folder for a program", {"--serial", dir_}, dir_ + ": Is a directory"},
      {"unwritable csv",
       {"--serial", Path("good_serial"), "--omp", Path("good_omp"), "--csv",
        Path("no/such/dir.csv")},
       "cannot write"},
      {"unwritable svg",
       {"--serial", Path("good_serial"), "--omp", Path("good_omp"), "--svg", dir_},
       "cannot write"},
      {"a build without its folder", {"--build", "gcc"}, "--build: 'gcc' is not NAME=DIR"},
      {"a build with an empty folder", {"--build", "gcc="}, "--build: 'gcc=' is not NAME=DIR"},
      {"a build without a name", {"--build", "=" + dir_}, "the name '' is not letters, digits"},
      {"a build name with a space",
       {"--build", "my gcc=" + dir_},
       "--build: 'my gcc=" + dir_ + "': the name 'my gcc' is not letters, digits and . _ + -"},
      {"a build name with a comma", {"--build", "a,b=" + dir_}, "the name 'a,b' is not"},
      {"a build name twice",
       {"--build", "gcc=" + Path("gcc"), "--build", "gcc=" + Path("clang")},
       "--build: the name 'gcc' is given twice"},
      {"a build folder without the programs",
       {"--build", "gcc=" + Path("gcc"), "--build", "clang=" + Path("empty")},
       Path("empty") +
           "/shiftmask_serial: No such file or directory (not an executable "
           "program; --build clang=" +
           Path("empty") + " needs shiftmask_serial and shiftmask_omp there)"},
      {"a build beside --serial",
       {"--build", "gcc=" + Path("gcc"), "--serial", Path("good_serial")},
       "--serial excludes --build"},
      {"one file for both outputs",
       {"--serial", Path("good_serial"), "--omp", Path("good_omp"), "--csv", Path("out"), "--svg",
        dir_ + "/../" + std::filesystem::path(dir_).filename().string() + "/out"},
       "--csv and --svg name the same file"},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    // The fakes unless the case names a program: a case wrongly accepted then runs them, not
    // the full-size programs beside the command.
    std::vector<std::string> args = c.args;
    // The fakes must not be added when builds are given, because --serial together with --build is
    // itself a usage error and would hide the one under test.
    const bool builds = std::find(args.begin(), args.end(), "--build") != args.end();
    for (const char* program : {"serial", "omp"}) {
      // A program that the case names itself is left as it is, so the message can be about that
      // one.
      if (!builds && std::find(args.begin(), args.end(), "--" + std::string(program)) == args.end())
        args.insert(args.begin(),
                    {"--" + std::string(program), Path("good_" + std::string(program))});
    }
    const shiftmask::Outcome o = Compare(args);
    EXPECT_EQ(o.exit_code, 2) << "one status for every usage error";
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_LT(o.seconds, 10) << "must fail before running anything";
  }
  // Asking for help is not an error: it goes to standard output with status 0, and its text
  // documents the status 2 that the cases above expect.
  const shiftmask::Outcome help = Compare({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("\n  2      a usage error"), std::string::npos) << help.out;
}

// ---- What the command adds to the figures: warnings, verdicts, enough runs, builds, context -----

struct Warned {
  const char* name;
  std::string program;  // a fake, run alone as the serial build
  const char* runs;
  // Taken two at a time, a path below the fake root and the text for it.
  std::vector<std::string> root_files;  // path, text: written over the quiet machine's
  std::string warning;                  // the one expected, or "" for none
};

// Each case disturbs a single thing on an otherwise quiet machine and expects exactly one warning
// for it, so a warning that fires along with another would be noticed too.
TEST_F(Command, WarningsFireOnANoisyFakeAndStaySilentOnASteadyOne) {
  QuietMachine();
  const std::string count = "n=$(($(cat '" + Path("count") + "' 2>/dev/null || echo 0) + 1))\n" +
                            "echo $n > '" + Path("count") + "'\n";
  const std::string report =
      "printf '** DOUBLE BITSHIFT **\\r\\nTime elasped: %d milliseconds.\\r\\n"
      "** BITMASK **\\r\\nTime elasped: %d milliseconds.\\r\\n' ";
  // Shift times 1000, 1100, 1200 in turn: a MAD of 100, 10% of the median.
  Fake("noisy", count + report + "$((1000 + n % 3 * 100)) 1000\n");
  // Only the fourth run is slow. The other eight are equal, so the MAD is 0, and the value is
  // still found to be far off.
  Fake("one_slow_run", count + report + "$((n == 4 ? 3000 : 1200)) 1000\n");
  // Each run, the rest of the machine spends 1000 s of CPU time: far more than ours.
  Fake("beside_other_work", "stat='" + Path("root/proc/stat") +
                                "'\nused=$(cut -d' ' -f3 \"$stat\")\n" +
                                "echo \"cpu  $((used + 100000)) 0 2000 900000 100 0 10 0 0 0\" > " +
                                "\"$stat\"\n" + report + "1200 1000\n");
  // Runs 1 to 9 of the noisy fake give 1000, 1100 and 1200 three times each. The median is 1100
  // and the MAD 100, which is 9.1%. For the governor, the second processor is added to the quiet
  // machine's first, so the message lists both values.
  const Warned cases[] = {
      {"steady, quiet", "good_serial", "9", {}, ""},
      {"noisy",
       "noisy",
       "9",
       {},
       "unstable: serial, double bitshift: its MAD is 9.1% of its median"},
      {"one run far off",
       "one_slow_run",
       "9",
       {},
       "unstable: serial, double bitshift: 1 run lies far off by the modified Z-score (3000 ms)"},
      {"loaded before",
       "good_serial",
       "9",
       {"proc/loadavg", "3.00 2.00 1.00 4/120 4321\n"},
       "busy machine: the 1-minute load average was 3.00 before the first run (0.5 or more"},
      {"other work during", "beside_other_work", "9", {}, "busy machine: other work kept "},
      {"frequency scaling",
       "good_serial",
       "9",
       {"sys/devices/system/cpu/cpu1/cpufreq/scaling_governor", "powersave\n"},
       "frequency scaling: the CPU frequency governor is performance,powersave, not performance"},
      {"too few runs",
       "good_serial",
       "5",
       {},
       "too few runs: serial has 5 successful runs, and there is no 95% interval from fewer than "
       "6"},
  };
  for (const Warned& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Path("count"));
    // Deletes the files that the previous case put over the quiet ones; otherwise a raised load or
    // a second governor would carry over.
    std::filesystem::remove_all(Path("root"));
    env_.clear();
    QuietMachine();
    // The condition is written as f + 1 < size so that it also holds for an empty list, where size
    // - 1 would wrap around to a huge number.
    for (std::size_t f = 0; f + 1 < c.root_files.size(); f += 2)
      Write("root/" + c.root_files[f], c.root_files[f + 1]);
    const std::vector<std::string> args = {"--programs",    "serial", "--serial",
                                           Path(c.program), "-n",     c.runs};
    for (const char* format : {"json", "text"}) {
      std::vector<std::string> with = args;
      with.insert(with.end(), {"--format", format});
      // The count is reset for each format as well, so the slow run is number 4 in both.
      std::filesystem::remove(Path("count"));
      const shiftmask::Outcome o = Compare(with);
      ASSERT_EQ(o.exit_code, 0) << o.err;
      if (std::string(format) == "json") {
        const nlohmann::json warnings = Json(o.out)["warnings"];
        // Stops the test before an element is read if the number of warnings is not the one
        // expected.
        ASSERT_EQ(warnings.size(), c.warning.empty() ? 0u : 1u) << warnings.dump(2);
        if (!c.warning.empty()) {
          EXPECT_EQ(warnings[0]["text"].get<std::string>().rfind(c.warning, 0), 0u) << warnings[0];
        }
      } else if (c.warning.empty()) {
        EXPECT_EQ(o.out.find("Warnings:"), std::string::npos) << o.out;
      } else {
        EXPECT_NE(o.out.find("Warnings:\n  " + c.warning), std::string::npos) << o.out;
      }
    }
  }
}

struct Worded {
  const char* name;
  std::string times;  // the fake's shell arguments: shift and mask ms
  std::string verdict;
};

// The same sentence must appear in JSON, text and markdown. JSON is compared whole, and the other
// two by a line that begins with the setting's label.
TEST_F(Command, GivesTheVerdictInWordsInEveryFormat) {
  const std::string count = "n=$(($(cat '" + Path("count") + "' 2>/dev/null || echo 0) + 1))\n" +
                            "echo $n > '" + Path("count") + "'\n";
  const std::string report =
      "printf '** DOUBLE BITSHIFT **\\r\\nTime elasped: %d milliseconds.\\r\\n"
      "** BITMASK **\\r\\nTime elasped: %d milliseconds.\\r\\n' ";
  // For the last case the interval's half-width is 0.1. Narrowing it to 0.01 takes 10 x (0.1 /
  // 0.01)^2 = 1000 runs, which is the number in the message.
  const Worded cases[] = {
      {"slower", "1200 1000",
       "double bitshift is 20.0% slower than bitmask (95% interval 20.0% to 20.0%)"},
      {"faster", "800 1000",
       "double bitshift is 20.0% faster than bitmask (95% interval 20.0% to 20.0%)"},
      // Ratios 0.9 and 1.1 in turn: their median is 1, their interval 0.9 to 1.1.
      {"no difference", "$((n % 2 ? 900 : 1100)) 1000",
       "no difference detectable: the 95% interval (\u221210.0% to +10.0%) includes 0; about 1000 "
       "runs would narrow it to \u00b11.0%"},
  };
  for (const Worded& c : cases) {
    SCOPED_TRACE(c.name);
    // Overwrites the same file for each case, so the arguments that follow need not change.
    Fake("fake", count + report + c.times + "\n");
    const std::vector<std::string> args = {"--programs", "serial", "--serial", Path("fake"),
                                           "-n",         "10",     "--format"};
    std::filesystem::remove(Path("count"));
    std::vector<std::string> json = args;
    json.push_back("json");
    EXPECT_EQ(Json(Compare(json).out)["programs"][0]["verdict"], c.verdict);
    for (const char* format : {"text", "markdown"}) {
      // The alternating times depend on whether the run number is odd, so each series starts from
      // 1 again.
      std::filesystem::remove(Path("count"));
      std::vector<std::string> text = args;
      text.push_back(format);
      const std::string out = Compare(text).out;
      EXPECT_NE(out.find("serial: " + c.verdict + "\n"), std::string::npos) << out;
    }
  }
}

// With a precision in place of a fixed number of runs, the series goes on until the interval is
// narrow enough or the most rounds are reached. The steady fake has an interval without width as
// soon as there is one, at 6 rounds.
TEST_F(Command, PrecisionStopsOnASteadyFakeAndGoesOnToTheMostOnANoisyOne) {
  const std::string count = "n=$(($(cat '" + Path("count") + "' 2>/dev/null || echo 0) + 1))\n" +
                            "echo $n > '" + Path("count") + "'\n";
  // The ratio alternates between 0.9 and 1.3. The interval spans both however many runs there are,
  // a half-width of 0.2, so the goal of 0.02 cannot be met and the series must end at its limit.
  Fake("noisy", count +
                    "printf '** DOUBLE BITSHIFT **\\r\\nTime elasped: %d milliseconds.\\r\\n"
                    "** BITMASK **\\r\\nTime elasped: 1000 milliseconds.\\r\\n' "
                    "$((n % 2 ? 900 : 1300))\n");
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int rounds;
    std::string stopped;
  };
  // The second case asks for at least 8 rounds, which holds the stop back although the precision
  // is met earlier. The last gives no limit of its own and shows that the default is 50.
  const Case cases[] = {
      {"good_serial",
       {},
       6,
       "Stopped after 6 rounds: every shift/mask interval lies within \u00b10.020"},
      {"good_serial", {"--min-runs", "8"}, 8, "Stopped after 8 rounds"},
      {"noisy",
       {"--max-runs", "12"},
       12,
       "Stopped at --max-runs 12: the widest shift/mask interval still reaches \u00b10.200"},
      {"noisy", {}, 50, "Stopped at --max-runs 50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.rounds));
    std::filesystem::remove(Path("count"));
    std::vector<std::string> args = {"--programs",  "serial", "--serial", Path(c.program),
                                     "--precision", "0.02",   "--format", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const shiftmask::Outcome o = Compare(args);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const nlohmann::json j = Json(o.out);
    // The rounds reported and the successful runs are both compared, so rounds that were counted
    // but not run would show up.
    EXPECT_EQ(j["rounds"], c.rounds);
    EXPECT_EQ(j["programs"][0]["ok"], c.rounds);
    EXPECT_EQ(j["stopped"].get<std::string>().rfind(c.stopped, 0), 0u) << j["stopped"];
  }
  // With a fixed number of runs the output still says why the series ended.
  const shiftmask::Outcome fixed =
      Compare({"--programs", "serial", "--serial", Path("good_serial"), "-n", "7"});
  EXPECT_NE(fixed.out.find("Stopped after the 7 rounds that --runs asks for."), std::string::npos)
      << fixed.out;
}

// Both programs are the same script and share one count, so the warm-up round is runs 1 and 2,
// exactly the two that report 9000 ms. If either were kept, the maximum in the table would show
// it.
TEST_F(Command, WarmupRoundsRunFirstAndAreLeftOut) {
  const std::string count = "n=$(($(cat '" + Path("count") + "' 2>/dev/null || echo 0) + 1))\n" +
                            "echo $n > '" + Path("count") + "'\n";
  Fake("cold_start", count +
                         "printf '** DOUBLE BITSHIFT **\\r\\nTime elasped: %d milliseconds.\\r\\n"
                         "** BITMASK **\\r\\nTime elasped: 1000 milliseconds.\\r\\n' "
                         "$((n <= 2 ? 9000 : 1200))\n");
  const shiftmask::Outcome o = Compare({"--serial", Path("cold_start"), "--omp", Path("cold_start"),
                                        "-n", "6", "--warmup", "1", "--csv", Path("runs.csv")});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  // (1 + 6) rounds x 2 programs = 14 starts, so the warm-up round really ran and was not merely
  // skipped.
  EXPECT_EQ(Read("count"), "14\n") << "one warm-up round and six that count, of two programs";
  EXPECT_NE(o.out.find("Milliseconds, 6 interleaved runs per program (after 1 warm-up round, left "
                       "out):\nprogram  runs  test             median ms   min   max  MAD\n"
                       "serial   6/6   double bitshift       1200  1200  1200    0\n"),
            std::string::npos)
      << o.out;
  const std::string runs = Read("runs.csv");
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1 + 6 * 2) << runs;
  EXPECT_EQ(runs.find(",9000,"), std::string::npos) << runs;
}

TEST_F(Command, ReadsTheBuildInformationBesideEachProgram) {
  // The tiny builds' own, as CMake writes it.
  const shiftmask::Outcome tiny = Compare({"--serial", TINY_SERIAL, "--omp", TINY_OMP, "--threads",
                                           "2", "-n", "1", "--format", "json"});
  ASSERT_EQ(tiny.exit_code, 0) << tiny.err;
  for (const nlohmann::json& p : Json(tiny.out)["programs"]) {
    SCOPED_TRACE(p["label"].dump());
    const nlohmann::json& build = p["build"];
    ASSERT_TRUE(build.is_object()) << p.dump(2);
    // The tiny builds are compiled with far smaller sizes than those assumed by default, so
    // finding these numbers shows that they were read from the build's file.
    EXPECT_EQ(build["sizes"], (nlohmann::json{{"elements", 1000}, {"passes", 10}}));
    EXPECT_EQ(p["sizes"]["from"], "build");
    const std::string flags = build["flags"];
    EXPECT_NE(flags.find("-O0 -fno-lto -falign-functions=64"), std::string::npos) << flags;
    EXPECT_EQ(build["compiler"]["id"].is_string(), true);
    // The width of a pointer in this test program, in bits, on the understanding that it is built
    // for the same target as the tiny programs.
    EXPECT_EQ(build["target"]["bits"], 8 * sizeof(void*));
    EXPECT_EQ(build["openmp"].is_null(), p["program"] == "serial");
    // 1000 elements of 4 bytes each.
    EXPECT_EQ(p["array"]["bytes"], 4000);
  }

  // A fake's, written by hand; none; one that does not parse; one found through a link.
  Write("recorded.build.json", R"({"compiler": {"id": "GNU", "version": "12.2.0"},
      "sizes": {"elements": 1000, "passes": 10}, "commit": "0123456789abcdef0123"})");
  // A wrapper with a name of its own, so that build information can lie beside it while the report
  // still comes from the fixed serial fake, which has none.
  Fake("recorded", "exec '" + Path("good_serial") + "'\n");
  // Cut off in the middle, so the file is there but is not valid JSON. The run must go on with
  // assumed sizes and say that the file does not read.
  Write("broken.build.json", "{\"sizes\": ");
  Fake("broken", "exec '" + Path("good_serial") + "'\n");
  // There is no build file under the link's own name; the information has to be found by following
  // the link to its target.
  std::filesystem::create_symlink(Path("recorded"), Path("linked"));
  struct Case {
    const char* program;
    bool known;
    // 1200 ms is 1.2e9 ns; over 1000 x 10 steps it is 120000 ns, and over the 1e10 steps assumed
    // without build information it is 0.12 ns.
    double shift_ns;  // 1200 ms over the sizes
    std::string text;
  };
  // The first text also shows what is printed for fields that the file leaves out, "unknown" or
  // "no build type", and that the commit is cut to its first 12 characters.
  const Case cases[] = {
      {"recorded", true, 120000,
       "build GNU 12.2.0, no build type, unknown, unknown unknown, "
       "1000 elements x 10 passes, commit 0123456789ab;"},
      {"linked", true, 120000, "1000 elements x 10 passes"},
      {"good_serial", false, 0.12, "build unknown (no good_serial.build.json beside it)"},
      {"broken", false, 0.12, "broken.build.json does not read: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::vector<std::string> args = {"--programs", "serial", "--serial", Path(c.program),
                                           "-n",         "1",      "--format"};
    std::vector<std::string> json = args, text = args;
    json.push_back("json");
    text.push_back("text");
    const nlohmann::json p = Json(Compare(json).out)["programs"][0];
    EXPECT_EQ(p["build"].is_object(), c.known) << p.dump(2);
    // Says where the sizes came from, so a reader can tell a recorded cost per element from one
    // that rests on an assumption.
    EXPECT_EQ(p["sizes"]["from"], c.known ? "build" : "assumed");
    EXPECT_DOUBLE_EQ(p["ns_per_element"]["double_bitshift"].get<double>(), c.shift_ns);
    const std::string out = Compare(text).out;
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
  }
}

// The difference is 200 ms over 10000 steps, or 20000 ns. A clock of 2000 MHz makes 2 cycles per
// ns, so 40000 cycles.
TEST_F(Command, CyclesAtTheNominalClockWhereItIsKnown) {
  // Small recorded sizes give a difference of round nanoseconds, which makes the cycles easy to
  // follow.
  Write("recorded.build.json", R"({"sizes": {"elements": 1000, "passes": 10}})");
  Fake("recorded", "exec '" + Path("good_serial") + "'\n");
  struct Case {
    const char* name;
    std::vector<std::string> root_files;  // path, text
    std::optional<double> mhz;
    std::string source;
  };
  // The two sources use different units: /proc/cpuinfo gives MHz, while base_frequency is in kHz,
  // so 3000000 there is 3000 MHz. With both present the base frequency is preferred. The last case
  // has neither file, although the quiet machine's other files are there.
  const Case cases[] = {
      {"from /proc/cpuinfo",
       {"proc/cpuinfo", "model name\t: Fake CPU\ncpu MHz\t\t: 2000.000\n"},
       2000,
       "/proc/cpuinfo"},
      {"the base frequency first",
       {"proc/cpuinfo", "cpu MHz\t\t: 2000.000\n",
        "sys/devices/system/cpu/cpu0/cpufreq/base_frequency", "3000000\n"},
       3000,
       "cpufreq base_frequency"},
      {"unknown", {}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Path("root"));
    // QuietMachine adds its entry again for each case, so the old one is cleared first.
    env_.clear();
    QuietMachine();
    for (std::size_t f = 0; f + 1 < c.root_files.size(); f += 2)
      Write("root/" + c.root_files[f], c.root_files[f + 1]);
    const std::vector<std::string> args = {"--programs", "serial", "--serial", Path("recorded"),
                                           "-n",         "6",      "--format"};
    std::vector<std::string> json = args, text = args;
    json.push_back("json");
    text.push_back("text");
    const nlohmann::json j = Json(Compare(json).out);
    const nlohmann::json& cycles = j["programs"][0]["shift_minus_mask_cycles"];
    EXPECT_DOUBLE_EQ(j["programs"][0]["shift_minus_mask_ns"]["median"].get<double>(), 20000);
    const std::string out = Compare(text).out;
    if (c.mhz) {
      EXPECT_EQ(j["context"]["cpu_mhz"], *c.mhz);
      EXPECT_EQ(j["context"]["cpu_mhz_source"], c.source);
      // Nanoseconds x MHz / 1000 gives cycles, and 20000 / 1000 leaves the factor 20.
      EXPECT_DOUBLE_EQ(cycles["median"].get<double>(), 20 * *c.mhz);
      EXPECT_NE(out.find("cycles at the nominal clock of " + std::to_string(int(*c.mhz)) + " MHz"),
                std::string::npos)
          << out;
    } else {
      // With no known clock the field is null and the text does not mention cycles at all, rather
      // than showing a figure based on a guess.
      EXPECT_TRUE(j["context"]["cpu_mhz"].is_null());
      EXPECT_TRUE(cycles.is_null());
      EXPECT_EQ(out.find("cycles"), std::string::npos) << out;
    }
  }
}

// Returns an empty string if the file is missing or cannot be read, which the governor check below
// uses to mean that there is none.
std::string FirstLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Compares the recorded context with what the test finds out for itself by system calls and from
// /proc and /sys. It therefore has to work on machines with and without a processor name, cache
// information or a frequency governor.
TEST_F(Command, TheContextComesFromThisMachine) {
  env_ = {"OMP_SCHEDULE=static", "OMP_NUM_THREADS=3"};
  const shiftmask::Outcome o = Compare({"--serial", Path("good_serial"), "--omp", Path("good_omp"),
                                        "--threads", "2", "-n", "1", "--format", "json"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const nlohmann::json j = Json(o.out);
  const nlohmann::json& c = j["context"];
  EXPECT_EQ(c["logical_cpus"], sysconf(_SC_NPROCESSORS_ONLN));
  char host[256] = {};
  // One byte less than the buffer, which was filled with zeros, so the name ends in a zero even if
  // it had to be cut short.
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(c["host"], host);
  struct utsname u {};
  uname(&u);
  EXPECT_NE(c["kernel"].get<std::string>().find(u.release), std::string::npos) << c["kernel"];
  // The value expected when /proc/cpuinfo has no such line, as on some processor architectures.
  std::string model = "unknown";
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(": ") + 2);
      break;
    }
  }
  EXPECT_EQ(c["cpu_model"], model);
  std::size_t caches = 0;
  std::error_code ec;
  // The error code makes a missing folder an empty listing instead of an exception, so the
  // expected count is then 0.
  for (const auto& e :
       std::filesystem::directory_iterator("/sys/devices/system/cpu/cpu0/cache", ec))
    caches += e.path().filename().string().rfind("index", 0) == 0;
  EXPECT_EQ(c["caches"].size(), caches);
  const std::string governor = FirstLine("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor");
  EXPECT_EQ(c["governor"].is_null(), governor.empty()) << "none where /sys has none";
  for (const char* when : {"start", "end"}) {
    const nlohmann::json& l = c["load_average"][when];
    ASSERT_TRUE(l.is_object()) << c.dump(2);
    EXPECT_GE(l["one"].get<double>(), 0);
    EXPECT_GE(l["fifteen"].get<double>(), 0);
  }
  EXPECT_GE(c["other_work_cpus"].get<double>(), 0);
  // The date is checked by its year alone, which is the part that can be expected to stay the same
  // between the run and this line.
  const std::time_t now = std::time(nullptr);
  char year[8];
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  EXPECT_EQ(c["date"].get<std::string>().rfind(year, 0), 0u) << c["date"];
  for (const char* key : {"os", "cpu_mhz", "caches"}) EXPECT_TRUE(c.contains(key)) << key;

  // Each setting's OpenMP environment: what it inherits (from the test too,
  // as under the tsan preset), with its own thread count.
  nlohmann::json inherited = nlohmann::json::object();
  // Collects the OMP_ variables of the test process itself, since the command passes them on to
  // its programs. Without this the test would depend on the environment it is started from.
  for (char** e = environ; *e; e++) {
    const std::string entry = *e;
    if (entry.rfind("OMP_", 0) == 0)
      inherited[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  }
  // Entries from `env_` take the place of inherited ones with the same name, so they are written
  // over the collected values.
  inherited["OMP_SCHEDULE"] = "static";
  inherited["OMP_NUM_THREADS"] = "3";
  EXPECT_EQ(j["programs"][0]["omp_env"], inherited);
  // The parallel setting's own --threads 2 in turn replaces the 3 from the environment, whereas
  // the serial program just above keeps the 3.
  inherited["OMP_NUM_THREADS"] = "2";
  EXPECT_EQ(j["programs"][1]["omp_env"], inherited);
}

TEST_F(Command, PathsThatAreNotUtf8StillGiveValidJson) {
  // The bytes FF and FE occur nowhere in valid UTF-8, yet Linux allows them in a file name. The
  // JSON library refuses by default to write such a string, so the command has to deal with them
  // first.
  const std::string name = "not_utf8_\xff\xfe";
  Fake(name, "exec '" + Path("good_serial") + "'\n");
  const shiftmask::Outcome o =
      Compare({"--programs", "serial", "--serial", Path(name), "-n", "1", "--format", "json"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const nlohmann::json j = Json(o.out);
  // The replacement character stands where the invalid bytes were, and the readable part of the
  // name is kept, so the program can still be recognised.
  EXPECT_NE(j["programs"][0]["path"].get<std::string>().find("not_utf8_\uFFFD"), std::string::npos)
      << o.out;
}

}  // namespace
