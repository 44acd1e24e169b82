// Runs that fail, hang or misbehave, and plans or arguments that are refused before any run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using e2e::FakeProgram;
using e2e::Json;
using shiftmask::Child;
using shiftmask::Outcome;

// Runs the command through Compare against the fakes and checks its exit status, its messages and
// what it still prints or writes. Status 1 is expected of a series stopped by a failed run, 2 of
// input that is refused. Several tests walk a table of cases: the loop completes a case's
// arguments with fakes, runs the command and looks for a piece of the message. The fakes keep
// their run count and their note of what ran in files that outlast a command, so ResetCounts must
// come before a run that depends on either.
class Failures : public e2e::Fakes {};

// One row of the table below. runs is the whole plan, not the runs made: 2 builds x 3 rounds = 6,
// or 3 where --programs leaves only omp.
struct BadRun {
  const char* program;
  std::vector<std::string> args;
  std::string expected;  // in the error report
  int runs;              // in the series, as the summary's heading counts them
};

TEST_F(Failures, ReportsAFailedRunWithItsOutputAndStops) {
  // Stopped at the first failure: a header, the good run before it where the shuffle put the
  // serial build first in the round, and the failed one. The fake that hangs runs alone, so
  // that the time limit races nothing that should end.
  const BadRun cases[] = {
      {"failing", {"--serial", Path("good_serial")}, "exited with status 3", 6},
      {"garbage", {"--serial", Path("good_serial")}, "output does not parse", 6},
      {"hanging",
       {"--programs", "omp", "--timeout", "0.5"},
       "killed after the time limit of 0.5 s",
       3},
  };
  for (const BadRun& c : cases) {
    SCOPED_TRACE(c.program);
    std::vector<std::string> args = {"--omp", Path(c.program), "-n",
                                     "3",     "--csv",         Path("runs.csv")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const shiftmask::Outcome o = Compare(args);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_NE(o.err.find("run 1 of omp failed: " + c.expected), std::string::npos) << o.err;
    const std::string runs = Read("runs.csv");
    // The shuffle decides whether serial ran first in round 1, so the csv is asked, and the
    // answer, 0 or 1, is added to the counts below. With serial first, the summary says 2 of 6
    // runs and the csv has 3 lines: header, serial run, failed run.
    const int before = runs.find("\n1,serial,") != std::string::npos;
    EXPECT_EQ(
        o.out.rfind("STOPPED by a failed run, run 1 of omp, after " + std::to_string(1 + before) +
                        " of " + std::to_string(c.runs) + " runs",
                    0),
        0u)
        << "the summary of the runs that finished: " << o.out;
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 2 + before) << runs;
  }
  const shiftmask::Outcome garbage =
      Compare({"--serial", Path("good_serial"), "--omp", Path("garbage"), "-n", "1"});
  EXPECT_NE(garbage.err.find("  | Segmentation fault (not really)"), std::string::npos)
      << garbage.err;
}

// The first series has builds that work, and --keep-going must leave its status at 0. In the
// second omp fails each time: the serial results must survive, yet the command must not report
// success.
TEST_F(Failures, KeepGoingCarriesOnAndSummarisesWhatWorked) {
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
  // The two numbers before the test's name are the runs that worked and those that failed: 3,0 for
  // serial and 0,3 for omp. good_serial gives a shift time of 1200; omp has none, so its fields
  // stay empty.
  EXPECT_NE(mixed.out.find("serial,,,,,3,0,double_bitshift,1200"), std::string::npos) << mixed.out;
  EXPECT_NE(mixed.out.find("omp,,,,,0,3,double_bitshift,,"), std::string::npos) << mixed.out;
}

// The fake reads a key only where its standard input is a terminal. Given one, it would wait for a
// key until the limit in Compare failed the test, so a status of 0 is enough to check.
TEST_F(Failures, RunsWithoutATerminalSoThePauseNeverWaits) {
  const shiftmask::Outcome o =
      Compare({"--programs", "serial", "--serial", Path("waits_on_terminal"), "-n", "2"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
}

struct BadInput {
  const char* name;
  std::vector<std::string> args;
  std::string message;
};

TEST_F(Failures, RejectsBadInputWithAClearMessage) {
  // Written without the chmod that Script does, so the file exists but has no execute permission,
  // and the refusal is for that alone.
  std::ofstream(Path("not_executable")) << "#!/bin/sh\n";
  std::filesystem::create_directories(Path("empty"));
  // Both programs in each folder, so that a --build case fails for the reason it names and not for
  // an absent program. The scripts use Ran(), so a wrongful start is noticed.
  for (const char* build : {"gcc", "clang"}) {
    for (const char* program : {"serial", "omp"})
      Fake(std::string(build) + "/shiftmask_" + program, Ran() + "exit 0\n");
  }
  // The last case spells one file in two ways: with dir_ as /tmp/x they are /tmp/x/out and
  // /tmp/x/../x/out. Compared as text the two differ, so the command has to see through the
  // spelling to refuse them.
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
    // --build excludes --serial, so adding the fakes to such a case would bring up that error in
    // place of the expected one.
    const bool builds = std::find(args.begin(), args.end(), "--build") != args.end();
    for (const char* program : {"serial", "omp"}) {
      // The fakes go in front and the case's own arguments keep their order: -n 0 becomes --omp
      // good_omp --serial good_serial -n 0.
      if (!builds && std::find(args.begin(), args.end(), "--" + std::string(program)) == args.end())
        args.insert(args.begin(),
                    {"--" + std::string(program), Path("good_" + std::string(program))});
    }
    ResetCounts();
    const shiftmask::Outcome o = Compare(args);
    EXPECT_EQ(o.exit_code, 2) << "one status for every usage error";
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_FALSE(AnythingRan()) << "must fail before running anything";
  }
  const shiftmask::Outcome help = Compare({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("\n  2      a usage error"), std::string::npos) << help.out;
}

struct NoPlan {
  std::vector<std::string> args;
  std::string message;
};

TEST_F(Failures, RefusesAPlanThatIsNoNumberOrCannotBeCounted) {
  // The settings are the thread counts plus the serial build: 4096 + 1 = 4097, times 1000000
  // rounds is 4097000000, more than a signed 32-bit int holds. With --precision the most rounds
  // and the warm-up both count: 1000000 + 1000000 = 2000000. The usual conversions read nan and
  // inf as numbers, so these need a refusal of their own, unlike 1s.
  const NoPlan cases[] = {
      {{"--runs", "1000000", "--threads", "1-4096"},
       "1000000 rounds of 4097 settings make 4097000000 runs, more than 2147483647"},
      {{"--precision", "0.1", "--max-runs", "1000000", "--warmup", "1000000", "--threads",
        "1-2000"},
       "2000000 rounds of 2001 settings make 4002000000 runs, more than 2147483647"},
      {{"--precision", "nan"}, "--precision: nan is not a finite number"},
      {{"--precision", "inf"}, "--precision: inf is not a finite number"},
      {{"--timeout", "nan"}, "--timeout: nan is not a finite number"},
      {{"--timeout", "-infinity"}, "--timeout: -infinity is not a finite number"},
  };
  for (const NoPlan& c : cases) {
    std::vector<std::string> args = {"--serial", Path("good_serial"), "--omp", Path("good_serial")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    ResetCounts();
    const Outcome o = Compare(args);
    EXPECT_EQ(o.exit_code, 2) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_FALSE(AnythingRan()) << "must fail before running anything";
  }
}

// ---- A failed run, and messages that must not mislead -------------------------------------------

TEST_F(Failures, AFailedRunStillSummarisesTheRunsThatFinished) {
  // Runs 1 and 2 report as usual; run 3 exits before it prints anything.
  Fake(FakeProgram("fails_third", "1200", "1000").before("[ $n = 3 ] && exit 3\n"));
  const std::vector<std::string> args = {"--programs", "serial", "--serial", Path("fails_third"),
                                         "-n",         "4",      "--svg",    Path("chart.svg")};
  const Outcome text = Compare(args);
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_EQ(text.out.rfind("STOPPED by a failed run, run 3 of serial, after 3 of 4 runs", 0), 0u)
      << text.out;
  EXPECT_NE(text.out.find("serial   2/3"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Stopped at the first failed run, run 3 of serial"), std::string::npos);
  EXPECT_NE(Read("chart.svg").find("</svg>"), std::string::npos) << "the chart of what finished";

  // The count stands at 3 by now. Left there, the next runs would be numbered 4 to 7, and the fake
  // would not fail in the second command.
  ResetCounts();
  std::vector<std::string> json = args;
  json.insert(json.end(), {"--format", "json"});
  const Outcome o = Compare(json);
  EXPECT_EQ(o.exit_code, 1);
  nlohmann::json summary = nlohmann::json::parse(o.out);
  EXPECT_EQ(summary["stop"]["kind"], "failed_run");
  EXPECT_EQ(summary["stop"]["failed_run"],
            (nlohmann::json{{"setting", "serial"}, {"round", 3}, {"warmup", false}}));
  EXPECT_EQ(summary["programs"][0]["ok"], 2);
  EXPECT_EQ(summary["programs"][0]["failed"], 1);
}

struct Said {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string said;      // on standard output or error
  std::string not_said;  // "": nothing to look for
};

TEST_F(Failures, MessagesSayWhatHappenedAndWhatToDo) {
  Fake("fails", Ran() + "exit 3\n");
  // Executable by its mode but without a #! line, so the kernel refuses it. A shell or execvp
  // would go on to run it as a shell script, which the command must not do.
  std::ofstream(Path("text_file")) << "this is no program\n";
  // Begins with the mark of an ELF file but goes on with filler, so it cannot be loaded. The
  // literal is split after \x7f because E is a hex digit and would be read into the escape.
  std::ofstream(Path("bad_elf")) << std::string(
                                        "\x7f"
                                        "ELF\x02\x01\x01",
                                        7) +
                                        std::string(40, 'x');
  std::ofstream(Path("empty"));
  for (const char* name : {"text_file", "bad_elf", "empty"}) chmod(Path(name).c_str(), 0755);
  // The first run reports 0, which leaves 2 of 3 runs with a ratio. 0 / 0 has no value, so
  // dropping it favours neither side; 1200 / 0 is infinitely high, so dropping it pulls the ratio
  // down. Hence "leans low" belongs to the second message and not to the first.
  Fake(FakeProgram("zero_both", "n == 1 ? 0 : 1200", "n == 1 ? 0 : 1000"));
  Fake(FakeProgram("zero_mask", "1200", "n == 1 ? 0 : 1000"));
  // In the first case 6 runs were already made, so advice to re-run with 6 would not help. In the
  // second --min-runs was never given, so the message must not speak as if it had been.
  const Said cases[] = {
      {"every run failed",
       {"--programs", "serial", "--serial", Path("fails"), "-n", "6", "--keep-going"},
       1,
       "serial has 0 successful runs (6 failed), and there is no 95% interval from fewer than 6 "
       "runs; mend what makes its runs fail, and re-run.",
       "re-run with --runs 6"},
      {"the default --min-runs above --max-runs",
       {"--precision", "0.1", "--max-runs", "3"},
       2,
       "--max-runs 3 is below 6, the fewest rounds that give a 95% interval",
       "--min-runs 6 is above"},
      {"--min-runs given, above --max-runs",
       {"--precision", "0.1", "--min-runs", "7", "--max-runs", "3"},
       2,
       "--min-runs 7 is above --max-runs 3",
       ""},
      {"a text file, executable",
       {"--serial", Path("text_file")},
       2,
       "text_file: Exec format error (not an executable program",
       ""},
      {"a broken ELF file", {"--serial", Path("bad_elf")}, 2, "bad_elf: Exec format error", ""},
      {"an empty file", {"--omp", Path("empty")}, 2, "empty: Exec format error", ""},
      {"runs of 0 ms for both tests",
       {"--programs", "serial", "--serial", Path("zero_both"), "-n", "3"},
       0,
       "serial: the ratio is from 2 of 3 runs; 1 had a mask time of 0 ms (for the shift too), "
       "which gives no ratio at all.",
       "leans low"},
      {"a run of 0 ms for the mask",
       {"--programs", "serial", "--serial", Path("zero_mask"), "-n", "3"},
       0,
       "serial: the ratio is from 2 of 3 runs; 1 had a mask time of 0 ms, which gives no finite "
       "ratio, so it leans low.",
       ""},
  };
  for (const Said& c : cases) {
    SCOPED_TRACE(c.name);
    // The zero fakes need n to start at 1; counted on from an earlier case, no run would report 0.
    ResetCounts();
    std::vector<std::string> args = c.args;
    for (const std::string program : {"--serial", "--omp"}) {
      if (std::find(args.begin(), args.end(), program) == args.end())
        args.insert(args.end(), {program, Path("good_serial")});
    }
    const Outcome o = Compare(args);
    EXPECT_EQ(o.exit_code, c.status) << o.err;
    const std::string all = o.out + o.err;
    EXPECT_NE(all.find(c.said), std::string::npos) << all;
    // find gives 0 for an empty text, not npos, so without this test a row that forbids nothing
    // would fail.
    if (!c.not_said.empty()) {
      EXPECT_EQ(all.find(c.not_said), std::string::npos) << all;
    }
    if (c.status == 2) {
      EXPECT_FALSE(AnythingRan()) << "a usage error, found before any run";
    }
  }
}

}  // namespace
