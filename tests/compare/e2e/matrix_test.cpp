// The settings a series runs: thread lists, nesting, binding, places, several builds, and the
// CPUs the command may use.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using e2e::Drawn;
using e2e::FakeProgram;
using e2e::Json;
using e2e::Only;
using e2e::Outline;
using shiftmask::Child;
using shiftmask::Outcome;

// Checks which settings the command makes of its options, in what order it runs them and how it
// compares several builds. The fakes work out their times from the environment they are given, so
// a reported time proves that a setting really reached the child process. Most tests run a series
// through Compare() and then read the JSON, the CSV of single runs or the summary; one also reads
// the chart. The last test starts the command itself, since it has to run pinned to one CPU.
class Matrix : public e2e::Fakes {};

// The lists hold duplicates on purpose. "2,1-2" comes to 1 and 2, the two equal --nested options
// to one 2x2 team, and the bindings to close and spread. Three teams by two bindings by one place
// list make six parallel settings, and the serial build, which takes no part in this, is the
// seventh.
TEST_F(Matrix, ThreadListsNestingAndPlacementMultiplyAndReachTheChild) {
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
    int shift_ms;  // what the fake made of the environment it got
    std::string num_threads, bind;
  };
  // The fake divides 1200 by its total number of threads and doubles the result for spread. So 2x2
  // close gives 1200 / 4 = 300 and 2x2 spread gives 600. The list is also the order expected:
  // teams from small to large, the bindings varying within each.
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
    // An empty thread list marks the serial row, which has none of the settings checked below.
    if (e.num_threads.empty()) {
      EXPECT_FALSE(env.contains("OMP_PROC_BIND")) << "the serial build is left as it is";
      continue;
    }
    EXPECT_EQ(env["OMP_NUM_THREADS"], e.num_threads);
    EXPECT_EQ(env["OMP_PROC_BIND"], e.bind);
    EXPECT_EQ(env["OMP_PLACES"], "cores");
    // Required for the nested team and forbidden for the flat ones, as both sides are compared as
    // booleans.
    EXPECT_EQ(env.contains("OMP_MAX_ACTIVE_LEVELS"), e.num_threads == "2,2");
    EXPECT_EQ(p["bind"], e.bind);
    // The size of the whole team, so 2x2 counts as 4.
    EXPECT_EQ(p["team_threads"], e.num_threads == "1" ? 1 : e.num_threads == "2" ? 2 : 4);
  }
  const std::string runs = Read("runs.csv");
  // After the six fields that name the run come 1 for success and then the two times. The mask's
  // 500 is 1000 / 4 doubled for spread.
  EXPECT_NE(runs.find("\n1,omp,2,2,spread,cores,1,600,500,"), std::string::npos) << runs;
}

// Two fake builds: clang's serial shift takes 1.25 times gcc's, its parallel shift 2.5 times
// (so its own speedup is 1), and both masks take as long.
// Each round runs its settings in an order of its own, from a seed printed for every series,
// which --seed gives again.
TEST_F(Matrix, PlainRoundsAreShuffledAndTheSeedRepeatsTheirOrder) {
  // Runs one series and returns the order of its runs as a single string, with what the command
  // wrote to standard error in told. The seed is either empty or the option followed by its
  // number, which is why seed[1] is the number.
  const auto order = [&](const std::vector<std::string>& seed, std::string& told) {
    std::vector<std::string> args = {"--serial",  Path("good_serial"),
                                     "--omp",     Path("good_omp"),
                                     "--threads", "1,2,4",
                                     "-n",        "6",
                                     "--csv",     Path("runs.csv"),
                                     "--format",  "json"};
    args.insert(args.end(), seed.begin(), seed.end());
    const Outcome o = Compare(args);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    told = o.err;
    std::istringstream csv(Read("runs.csv"));
    std::string line, out;
    // Drops the header. The rows are then kept up to their first ",1,", which leaves out the
    // times. For the serial build that is the success flag, so "1,serial,,,," remains. For one
    // thread it is the thread count, leaving "1,omp", which still differs from the rows for 2 and
    // 4 threads.
    std::getline(csv, line);
    while (std::getline(csv, line)) out += line.substr(0, line.find(",1,")) + ";";
    const nlohmann::json j = Json(o.out);
    // Checked for series without --seed too, since the report must hold the number needed to
    // repeat them.
    EXPECT_TRUE(j["seed"].is_number_unsigned());
    if (!seed.empty()) {
      EXPECT_EQ(j["seed"].dump(), seed[1]);
    }
    return out;
  };
  std::string told;
  const std::string a = order({"--seed", "42"}, told);
  EXPECT_EQ(told, "") << "a seed given is not told again";
  std::string again_told, other_told, fresh_told;
  EXPECT_EQ(order({"--seed", "42"}, again_told), a);
  // Both seeds are fixed, so this comparison comes out the same on every run of the test and does
  // not depend on luck.
  EXPECT_NE(order({"--seed", "43"}, other_told), a);
  // Not every round in the order the settings were given: the serial build is not always first.
  std::set<std::string> rounds_begun;
  int serial_first = 0;
  std::istringstream runs(a);
  for (std::string run; std::getline(runs, run, ';');) {
    const std::string round = run.substr(0, run.find(','));
    // insert() reports true only for the first run seen of a round, so the count goes up only when
    // the run that opens a round is the serial one.
    if (rounds_begun.insert(round).second) serial_first += run == round + ",serial,,,,";
  }
  EXPECT_EQ(rounds_begun.size(), 6u);
  EXPECT_LT(serial_first, 6) << a;
  // Without --seed, a new one, printed.
  order({}, fresh_told);
  EXPECT_EQ(fresh_told.rfind("shiftmask_compare: each round's order shuffled with seed ", 0), 0u)
      << fresh_told;
  EXPECT_NE(fresh_told.find(" runs it again)\n"), std::string::npos) << fresh_told;
}

// The fakes are placed in directories under the file names --build looks for. Their times are
// chosen so that the ratio to the first build and the speedup within a build differ, which shows
// up any mix-up of the two.
TEST_F(Matrix, SeveralBuildsRunInterleavedInOneSeriesEachAgainstTheFirst) {
  Fake(FakeProgram("gcc/shiftmask_serial", "1200", "1000"));
  Fake(FakeProgram("gcc/shiftmask_omp", "1200 / t", "1000 / t"));
  Fake(FakeProgram("clang/shiftmask_serial", "1500", "1000"));
  Fake(FakeProgram("clang/shiftmask_omp", "3000 / t", "1000 / t"));
  const std::vector<std::string> common = {"--build",   "gcc=" + Path("gcc"),
                                           "--build",   "clang=" + Path("clang"),
                                           "--threads", "1,2",
                                           "-n",        "6"};
  // Takes its argument by value and puts the common options in front, so the shared list stays
  // unchanged between calls.
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), common.begin(), common.end());
    return more;
  };

  const shiftmask::Outcome csv =
      Compare(with({"--format", "csv", "--csv", Path("runs.csv"), "--svg", Path("chart.svg")}));
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  // Every setting of every build once a round, each round whole before the next begins.
  std::istringstream rows(Read("runs.csv"));
  std::string header;
  std::getline(rows, header);
  EXPECT_EQ(header.rfind("round,build,program,threads,inner_threads,bind,places,ok,", 0), 0u)
      << header;
  std::vector<std::string> order, expected;
  // The placement columns are empty, so the first ",,," comes right after the last filled field:
  // "1,gcc,serial" or "1,gcc,omp,2".
  for (std::string row; std::getline(rows, row);)
    order.push_back(row.substr(0, row.find(",,,")));  // round, build, program, threads
  for (int round = 1; round <= 6; round++) {
    for (const std::string build : {"gcc", "clang"}) {
      for (const std::string setting : {"serial", "omp,1", "omp,2"})
        expected.push_back(std::to_string(round) + "," + build + "," + setting);
    }
  }
  ASSERT_EQ(order.size(), expected.size());
  // Two builds by three settings make six rows a round. Sorting inside these blocks allows any
  // order within a round, yet a run that strayed into another round still fails. Sorting the whole
  // list would hide that.
  for (std::size_t round = 0; round < 6; round++) {  // each round's six in an order of its own
    const auto begin = [round](std::vector<std::string>& v) { return v.begin() + 6 * round; };
    std::sort(begin(order), begin(order) + 6);
    std::sort(begin(expected), begin(expected) + 6);
  }
  EXPECT_EQ(order, expected);

  struct Row {
    std::string starts, to_first;  // the build's row for a test, and its ratio to gcc's
  };
  // The clang ratios are 1500 / 1200 = 1.25 for the serial shift, 1000 / 1000 = 1 for the mask and
  // 1500 / 600 = 2.5 for two threads. In the omp rows "1,1,1" and "2,2,2" are speedups over the
  // serial program of the same build: 1500 / 1500 and 1200 / 600. For gcc, the build compared
  // against, the ratio fields stay empty.
  const Row summary[] = {
      {"gcc,serial,,,,,6,0,double_bitshift,1200,", ",,,,"},
      {"clang,serial,,,,,6,0,double_bitshift,1500,", ",1.25,1.25,1.25,6,"},
      {"clang,serial,,,,,6,0,bitmask,1000,", ",1,1,1,6,"},
      {"clang,omp,2,,,,6,0,double_bitshift,1500,1500,1500,0,1,1,1,6,", ",2.5,2.5,2.5,6,"},
      {"gcc,omp,2,,,,6,0,double_bitshift,600,600,600,0,2,2,2,6,", ",,,,"},
  };
  EXPECT_EQ(csv.out.rfind("build,program,", 0), 0u) << csv.out;
  for (const Row& r : summary) {
    // The newline in front ties the match to the start of a row, and the header above guarantees
    // that there is one.
    const std::size_t at = csv.out.find("\n" + r.starts);
    ASSERT_NE(at, std::string::npos) << r.starts << "\n" << csv.out;
    const std::string line = csv.out.substr(at + 1, csv.out.find('\n', at + 1) - at - 1);
    // The verdict is the quoted field, so adding the quote demands that the ratios stand directly
    // before it and not somewhere else in the row.
    EXPECT_NE(line.find(r.to_first + "\""), std::string::npos) << "before the verdict: " << line;
  }

  const shiftmask::Outcome text = Compare(with({}));
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("\n  clang serial: the double shift is 50.0% slower than the mask"),
            std::string::npos)
      << "labels carry the build's name\n"
      << text.out;
  EXPECT_NE(text.out.find("\nEach build against gcc, the first "), std::string::npos) << text.out;
  // Fixes the layout to the character. The rows are grouped by setting and then by build, so the
  // figures to compare lie next to each other, and repeated names are left blank.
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
  // The JSON goes build by build instead: indices 0 to 2 are gcc's serial, x1 and x2, and 3 to 5
  // are clang's.
  nlohmann::json& clang2 = json["programs"][5];
  EXPECT_EQ(clang2["label"], "clang omp x2");
  EXPECT_EQ(clang2["build_name"], "clang");
  EXPECT_EQ(
      clang2["double_bitshift"]["to_first_build"],
      (nlohmann::json{
          {"median", 2.5}, {"low", 2.5}, {"high", 2.5}, {"pairs", 6}, {"zero_time_pairs", 0}}));
  EXPECT_EQ(clang2["double_bitshift"]["speedup"]["median"], 1) << "against clang serial";
  EXPECT_TRUE(json["programs"][2]["double_bitshift"]["to_first_build"].is_null()) << "gcc omp x2";

  // The milliseconds per setting and test, the builds' bars side by side in each.
  const std::vector<Drawn> drawn = Outline(Path("chart.svg"));
  const std::vector<Drawn> bars = Only(drawn, "bar", 0);
  ASSERT_EQ(bars.size(), 3u * 2 * 2) << "a bar per setting, test and build";
  std::vector<std::string> titles;
  // Bars come in drawing order, with the two builds of the same setting and test next to each
  // other.
  for (const Drawn& b : bars) titles.push_back(b.element["title"]);
  EXPECT_EQ(titles[0], "gcc serial, double bitshift: median 1200, 1200 to 1200");
  EXPECT_EQ(titles[1], "clang serial, double bitshift: median 1500, 1500 to 1500 (1.25 times gcc)");
  EXPECT_EQ(titles[11], "clang omp x2, bitmask: median 500, 500 to 500 (1.00 times gcc)");
  EXPECT_LT(bars[0].attribute("x"), bars[1].attribute("x"));
  std::string legend;
  for (const Drawn& l : Only(drawn, "legend-entry"))
    legend += l.element["text"].get<std::string>() + " ";
  // One entry per build, although each build has six bars.
  EXPECT_EQ(legend, "gcc clang ");

  // Without --build, nothing of this.
  const shiftmask::Outcome plain =
      Compare({"--serial", Path("gcc/shiftmask_serial"), "--omp", Path("gcc/shiftmask_omp"), "-n",
               "1", "--format", "csv", "--csv", Path("plain.csv")});
  EXPECT_EQ(plain.out.rfind("program,threads,", 0), 0u) << plain.out;
  EXPECT_EQ(plain.out.find("to_first"), std::string::npos) << plain.out;
  EXPECT_EQ(Read("plain.csv").rfind("round,program,threads,", 0), 0u);
}

TEST_F(Matrix, ABuildsRatioToTheFirstIsPairedByRound) {
  // Each run prints the next of these; the ratio of the medians would be 0.5.
  const auto series = [&](const std::string& name, const std::string& shift) {
    Fake(FakeProgram(name, "$(echo " + shift + " | cut -d' ' -f$n)", "100").counting_alone());
  };
  series("a/shiftmask_serial", "100 200 300 400 500 600");
  series("b/shiftmask_serial", "300 50 100 150 200 250");
  const shiftmask::Outcome o = Compare({"--build", "a=" + Path("a"), "--build", "b=" + Path("b"),
                                        "--programs", "serial", "-n", "6", "--format", "json"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  nlohmann::json b = Json(o.out)["programs"][1]["double_bitshift"]["to_first_build"];
  // The ratios by round are 3, 0.25, 0.333, 0.375, 0.4 and 0.417. Sorted, the middle two are 0.375
  // and 0.4, so the median is 0.3875. With six pairs the interval runs from the smallest ratio to
  // the largest, here 0.25 to 3.
  EXPECT_DOUBLE_EQ(b["median"].get<double>(), (150.0 / 400 + 200.0 / 500) / 2) << b;
  EXPECT_DOUBLE_EQ(b["low"].get<double>(), 0.25) << b;
  EXPECT_DOUBLE_EQ(b["high"].get<double>(), 3) << b;
}

TEST_F(Matrix, ThreadPowersAndWarningsFollowTheCpusTheCommandMayRunOn) {
  // The affinity is the one thing here the command learns from the system, not the fake machine:
  // this test sets it, pinning the command to one CPU it may itself run on.
  Unplug("/proc/self/status");
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // Picks the lowest CPU this process may use. A fixed number such as 0 could lie outside the
  // allowed set, and taskset would then fail. The search ends because a running process has at
  // least one CPU.
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) cpu++;
  // Builds the child by hand because taskset has to start the command. The affinity it sets is
  // kept across exec. The serial fake stands in for the parallel build as well, since only the
  // thread counts matter here.
  const auto pinned = [&](const std::string& threads, const std::string& format) {
    Child child{
        {"/usr/bin/taskset", "-c", std::to_string(cpu), COMPARE, "--serial", Path("good_serial"),
         "--omp", Path("good_serial"), "--threads", threads, "-n", "1", "--format", format},
        env_};
    child.timeout_seconds = e2e::patience_seconds;
    return shiftmask::run(child);
  };
  const Outcome powers = pinned("powers", "json");
  ASSERT_EQ(powers.exit_code, 0) << powers.err;
  nlohmann::json summary = nlohmann::json::parse(powers.out);
  // The two counts must stay apart: one CPU from the affinity, the rest from the fake machine. The
  // powers of two stop at the smaller one.
  EXPECT_EQ(summary["context"]["usable_cpus"], 1);
  EXPECT_EQ(summary["context"]["logical_cpus"], e2e::fake_cpus);
  ASSERT_EQ(summary["programs"].size(), 2u) << "powers of two up to 1: one thread setting";
  EXPECT_EQ(summary["programs"][1]["threads"], 1);
  EXPECT_EQ(summary["warnings"].dump().find("more threads than CPUs"), std::string::npos);

  // One thread fits the single CPU while 2 and 3 do not, so x1 must be missing from the warning
  // and the other two must share one.
  const Outcome crowded = pinned("1,2,3", "text");
  ASSERT_EQ(crowded.exit_code, 0) << crowded.err;
  EXPECT_NE(crowded.out.find("logical CPUs (this command may run on 1 of them: its CPU affinity)"),
            std::string::npos)
      << crowded.out;
  // The 16 is written out here, so this text has to change together with e2e::fake_cpus.
  EXPECT_NE(
      crowded.out.find("more threads than CPUs: omp x2, omp x3 ask for more threads than "
                       "the 1 CPU this command may run on (its CPU affinity, of 16 logical CPUs"),
      std::string::npos)
      << crowded.out;
}

}  // namespace
