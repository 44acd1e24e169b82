// shiftmask_compare --probe against a fake probe that prints blocks of known
// ratios: the figures, the rules' share, --csv and --from, every format, the
// processes it runs, and what it does when one fails.
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "fixture.h"

namespace {

using e2e::Json;

// Drives the compare command end to end with a scripted fake probe, whose ratios, noise and faults
// are set through environment variables, and checks exit codes, messages, summaries and csv files.
// SetUp fixes the processor description and writes the probe script, then Run adds the probe
// options and one call's settings and hands both to Compare. The json tests go through machine for
// the single pool of results, or read the list of pools themselves. Tests of --from first save a
// series with --csv or build rows with old_csv, sometimes spoil the text, and then call Compare
// without the probe.
class Probe : public e2e::EndToEnd {
 protected:
  // The base class sets up first, since the machine file and the script are added to what it
  // prepares. Tests may write /proc/cpuinfo again to describe another processor.
  void SetUp() override {
    EndToEnd::SetUp();
    // Fixes the processor the command reports, so the identity checks in the tests hold on
    // whichever machine runs them.
    MachineFile("/proc/cpuinfo",
                "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel\t\t: 1\n"
                "model name\t: Example CPU (a stand-in)\nstepping\t: 1\n");
    // The arguments pass through unchanged by "$@", and exec puts the Python program in the
    // shell's place, so its exit status is what the command sees. The single quotes keep a path
    // with spaces as one word.
    Script("probe", std::string("#!/bin/sh\nexec '") + PYTHON + "' '" + FAKE_PROBE + "' \"$@\"\n");
  }
  // The command with --probe against the fake, and the fake's settings.
  shiftmask::Outcome Run(std::vector<std::string> args, const std::vector<std::string>& fake = {}) {
    // The settings hold for one call: env_ is put back afterwards, so a later Compare in the same
    // test, such as a --from, runs without them.
    const std::vector<std::string> before = env_;
    env_.insert(env_.end(), fake.begin(), fake.end());
    // The probe options go in front of the caller's. `args` is a copy, so the caller's list is not
    // changed.
    args.insert(args.begin(), {"--probe", "--probe-program", Path("probe")});
    const shiftmask::Outcome r = Compare(args);
    env_ = before;
    return r;
  }
};

// Every run that checks an interval gives its seed: the fake's noise is then fixed, and an
// interval that misses by chance (one time in 20) cannot make a test flaky.

// The figures of the one machine in a json summary.
nlohmann::json machine(const shiftmask::Outcome& r) {
  // Both checks are non-fatal, because a function that returns a value cannot use ASSERT. A
  // summary with no pool or with several reports a failure here.
  const nlohmann::json j = Json(r.out);
  EXPECT_EQ(j["json_schema"], 3);
  EXPECT_EQ(j["probe"].size(), 1u) << r.out;
  // Index 0 is read only when the list has exactly one pool: on an empty const list it would be
  // out of range, and with two pools the first would pass for the whole result.
  return j["probe"].size() == 1 ? j["probe"][0] : nlohmann::json{};
}

// Both ends count as inside, so an interval that shrinks to the exact value still holds it.
bool holds(const nlohmann::json& e, double x) {
  return e["low"].get<double>() <= x && x <= e["high"].get<double>();
}

// Checks each figure of a json summary against a map with a known answer: 16 offsets at 1.05 and
// 48 at 1. The seed fixes the noise, so the interval checks give the same result on each run.
TEST_F(Probe, FindsTheRatioItWasGivenAtEveryOffset) {
  // The double shift 5% slower at offsets 0 to 15, as fast at the rest.
  std::string ratios;
  // Joins 64 values with commas, the comma going before each value but the first: "1.05" sixteen
  // times, then "1" forty-eight times.
  for (int h = 0; h < 64; h++) ratios += std::string(h ? "," : "") + (h < 16 ? "1.05" : "1");
  const auto r = Run({"--seconds", "6", "--processes", "3", "--seed", "11", "--format", "json"},
                     {"FAKE_PROBE_RATIOS=" + ratios, "FAKE_PROBE_PROCESS=0.001"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const nlohmann::json m = machine(r);
  // The overall ratio is a geometric mean over the offsets: 1.05 to the power 16/64 is about
  // 1.0123. The arithmetic mean would be 1.0125.
  EXPECT_TRUE(holds(m["ratio"], std::pow(1.05, 0.25))) << m["ratio"];
  EXPECT_TRUE(holds(m["census"], std::pow(1.05, 0.25))) << m["census"];
  EXPECT_TRUE(holds(m["same_operation_census"], 1)) << m["same_operation_census"];
  // The size is asserted first because the lines below index both classes. The faster class comes
  // first, and each pair of heads is an inclusive range, so [0, 15] is 16 offsets and a share of
  // 16/64 = 0.25.
  ASSERT_EQ(m["groups"].size(), 2u) << m["groups"];
  EXPECT_EQ(m["groups"][0]["heads"], nlohmann::json::parse("[[16, 63]]"));
  EXPECT_EQ(m["groups"][1]["heads"], nlohmann::json::parse("[[0, 15]]"));
  EXPECT_EQ(m["groups"][1]["share"], 0.25);
  EXPECT_TRUE(holds(m["groups"][1]["ratio"], 1.05)) << m["groups"][1];
  // The fake has both operations at two sites, which cost alike.
  EXPECT_EQ(m["sites"], 2);
  EXPECT_TRUE(holds(m["site_effect"]["double_bitshift"], 1)) << m["site_effect"];
  // The mask's site effect and the A/A census must be the same figure, estimate and interval
  // alike, because both compare the two copies of the mask.
  EXPECT_EQ(m["site_effect"]["bitmask"], m["same_operation_census"]);
  // Its loops are listed, so every offset has its geometry: 19 bytes from the head.
  EXPECT_EQ(m["offsets"][5]["geometry"]["double_bitshift"]["bytes"], 19) << m["offsets"][5];
  EXPECT_TRUE(holds(m["same_operation_ratio"], 1)) << m["same_operation_ratio"];
  ASSERT_EQ(m["offsets"].size(), 64u);
  int held = 0;
  // Adds 1 for each offset whose interval holds the ratio the fake was given there. At 95% about
  // 61 of 64 would hold (64 * 0.95 = 60.8), so the bound of 58 below leaves room for six misses.
  for (const auto& o : m["offsets"]) held += holds(o["ratio"], o["head"] < 16 ? 1.05 : 1.0);
  EXPECT_GE(held, 58) << "of 64 intervals held their offset's ratio";
  EXPECT_EQ(m["processes"], 3);
  EXPECT_EQ(m["seconds"], 6);
  // Process k gets the given seed plus k, so --seed 11 with three processes gives 11, 12 and 13.
  EXPECT_EQ(m["seeds"], nlohmann::json({11, 12, 13}));
  EXPECT_LT(m["dropped_share"], 0.01);  // a clean fake: only the noise's far tail
  EXPECT_EQ(m["clock"], "CLOCK_THREAD_CPUTIME_ID");
  EXPECT_EQ(m["cpu_model"], "Example CPU (a stand-in)");
  EXPECT_NE(m["cpu_identity"].get<std::string>().find("AuthenticAMD family 25 model 1 stepping 1"),
            std::string::npos)
      << m["cpu_identity"];
  EXPECT_EQ(m["verdict"]["kind"], "slower");
  // The pattern is anchored at both ends, so words added before or after the verdict fail too.
  // Only the measured percentages are left open; the counts 48 and 16 follow from the map.
  EXPECT_TRUE(std::regex_search(
      m["verdict"]["text"].get<std::string>(),
      std::regex(R"(^no difference at 48 of 64 placements, [0-9.]+% slower at 16; over all 64 )"
                 R"(placements, the double shift is [0-9.]+% slower than the mask \(95% interval )"
                 R"([0-9.]+% to [0-9.]+%\); two copies of the mask, A/A [0-9.]+ \([0-9.]+ to )"
                 R"([0-9.]+\), are the measurement's floor$)")))
      << m["verdict"]["text"];
}

// The per-block csv's header is written before the first process: a file that cannot take it
// is a usage error, and no process runs for a series whose blocks would be lost.
TEST_F(Probe, ACsvThatCannotBeWrittenStopsItBeforeAnyProcess) {
  // On Linux /dev/full opens like a file but fails each write with "No space left on device", so
  // the error can only come from writing the header, not from opening.
  const auto r = Run({"--seconds", "1.5", "--processes", "3", "--seed", "7", "--csv", "/dev/full"},
                     {"FAKE_PROBE_LOG=" + Path("log")});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("cannot write /dev/full: No space left on device"), std::string::npos)
      << r.err;
  // Each fake process logs its arguments, so an empty log shows that none ran.
  EXPECT_EQ(Read("log"), "");
}

// The total time is divided evenly: 1.5 s over 3 processes is 0.5 s each. The seeds count up from
// the one given.
TEST_F(Probe, SplitsTheTimeAndGivesEachProcessItsSeed) {
  const auto r = Run({"--seconds", "1.5", "--processes", "3", "--seed", "7"},
                     {"FAKE_PROBE_LOG=" + Path("log")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The whole log is compared, so the order of the processes, their number and the absence of
  // other arguments are checked together.
  EXPECT_EQ(Read("log"),
            "--seconds 0.5 --seed 7\n--seconds 0.5 --seed 8\n--seconds 0.5 --seed 9\n");
  EXPECT_NE(r.err.find("--probe: seed 7"), std::string::npos) << r.err;
}

// Spoils blocks in two ways, one run for each, and checks that the matching rule removes them and
// that the ratio stays at the 1.01 the fake was given.
TEST_F(Probe, LeavesOutInterruptedBlocksByRule) {
  struct Case {
    const char* fake;
    const char* rule;
  };
  // Pairs what the fake does with the name of the rule that should catch it. The name is also the
  // key under "dropped" in the summary.
  const Case cases[] = {{"FAKE_PROBE_SWITCHED=0.1", "switched_out"},
                        {"FAKE_PROBE_SLOW=0.1", "slow"}};
  for (const Case& c : cases) {
    const auto r = Run({"--seconds", "6", "--processes", "3", "--seed", "21", "--format", "json"},
                       {"FAKE_PROBE_RATIOS=1.01", c.fake});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json m = machine(r);
    // At least the blocks the fake spoiled; more where two spoiled blocks share a round of four,
    // whose four comparisons then blame every block alike.
    EXPECT_GE(m["dropped_share"].get<double>(), 0.07) << c.fake;
    // The upper bound keeps the rules from discarding too freely. With the fake set to 0.1, up to
    // a fifth may go, which leaves room for rounds whose four blocks are all blamed.
    EXPECT_LE(m["dropped_share"].get<double>(), 0.2) << c.fake;
    // Nearly all by the rule that fits what the fake did.
    EXPECT_GE(m["dropped"][c.rule].get<double>() / m["blocks"].get<double>(),
              0.9 * m["dropped_share"].get<double>())
        << c.fake;
    // Kept, the slow blocks would move it by a percent or more.
    EXPECT_NEAR(m["ratio"]["estimate"].get<double>(), 1.01, 0.002) << c.fake << " " << m["ratio"];
  }
}

// When the thread's CPU time is too coarse for a block, the command must time by the cycle counter
// instead and say so in "clock". The CR LF line ends must not disturb the reading either.
TEST_F(Probe, TimesByTheCounterWhereTheCpuTimeIsTooCoarse) {
  // As on Windows under Wine: GetThreadTimes reads 0 or one scheduler tick, lines end in CR LF.
  const auto r = Run({"--seconds", "6", "--processes", "3", "--seed", "31", "--format", "json"},
                     {"FAKE_PROBE_RATIOS=1.02", "FAKE_PROBE_WINDOWS=1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const nlohmann::json m = machine(r);
  EXPECT_EQ(m["clock"], "rdtsc");
  // A CPU time that reads 0 or a whole tick cannot show that a block was interrupted, so this rule
  // must leave nothing out here.
  EXPECT_EQ(m["dropped"]["switched_out"], 0);
  // Timed by the CPU time, which reads 0 most of the time, there would be no ratio at all.
  EXPECT_NEAR(m["ratio"]["estimate"].get<double>(), 1.02, 0.002) << m["ratio"];
}

TEST_F(Probe, SaysNoDifferenceBeyondItsResolution) {
  const auto r =
      Run({"--seconds", "6", "--processes", "3", "--seed", "41"}, {"FAKE_PROBE_RATIOS=1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The pattern accepts only a resolution that begins with "0.", so the interval must reach less
  // than 1% to either side. The plus-minus sign is matched as the bytes that the text output
  // prints.
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("Verdict: no difference at 64 of 64 placements; over all "
                        "64 placements, no difference between the double shift "
                        "and the mask beyond \u00b10\\.[0-9]+% \\(95% interval\\)")))
      << r.out;
}

// The three runs share seconds, processes, seed and ratios, so they measure the same numbers and
// differ only in how they print them. That is what lets one run's verdict be looked for in
// another's output.
TEST_F(Probe, FormatsAndChartAgree) {
  const auto text =
      Run({"--seconds", "3", "--processes", "2", "--seed", "3", "--svg", Path("c.svg")},
          {"FAKE_PROBE_RATIOS=1.02"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const auto markdown =
      Run({"--seconds", "3", "--processes", "2", "--seed", "3", "--format", "markdown"},
          {"FAKE_PROBE_RATIOS=1.02"});
  const auto csv = Run({"--seconds", "3", "--processes", "2", "--seed", "3", "--format", "csv"},
                       {"FAKE_PROBE_RATIOS=1.02"});
  std::smatch v;
  // The dot does not match a line end, so the capture is the rest of the verdict's line. `v`
  // points into text.out, which must therefore outlive it.
  ASSERT_TRUE(std::regex_search(text.out, v, std::regex("Verdict: (.*)\n"))) << text.out;
  EXPECT_NE(markdown.out.find("**Verdict:** " + v[1].str()), std::string::npos) << markdown.out;
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
            "build,cpu_model,cpu_vendor,cpu_family,cpu_model_number,cpu_stepping,cpu_variant,"
            "cpu_microcode,figure,head,estimate,low,high,processes");
  // Each row names the CPU by its identity too, as the per-run csv does.
  EXPECT_NE(csv.out.find(",AuthenticAMD,25,1,1,,,census,,"), std::string::npos) << csv.out;
  // The census, the A/A census, the ratio, the A/A, 64 offsets, one class, the share left out.
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 1 + 4 + 64 + 1 + 1) << csv.out;
  const std::string svg = Read("c.svg");
  std::size_t circles = 0;
  // Counts the chart's points, one for each offset. The step of one past each match is needed:
  // without it find would return the same circle for ever.
  for (std::size_t at = 0; (at = svg.find("<circle ", at)) != std::string::npos; at++) circles++;
  EXPECT_EQ(circles, 64u);
}

TEST_F(Probe, CsvKeepsEveryBlockAndFromSummarisesItAgain) {
  // Each identity field its own value, so that two fields swapped in the csv show.
  MachineFile("/proc/cpuinfo",
              "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 26\nmodel\t\t: 2\n"
              "model name\t: Example CPU (a stand-in)\nstepping\t: 3\nmicrocode\t: 0xb\n");
  // Some blocks are spoiled on purpose. The saved csv must hold the blocks that the rules leave
  // out as well, or the second summary could not arrive at the same dropped figures.
  const auto r = Run({"--seconds", "3", "--processes", "3", "--seed", "5", "--format", "json",
                      "--csv", Path("blocks.csv")},
                     {"FAKE_PROBE_RATIOS=1.02", "FAKE_PROBE_SWITCHED=0.05"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string rows = Read("blocks.csv");
  // The two headers, a record per process, then its 200 rounds of four blocks.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2 + 3 + 3 * 200 * 4);
  // No probe runs here: the summary is worked out from the saved rows alone.
  const auto again = Compare({"--from", Path("blocks.csv"), "--format", "json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  nlohmann::json first = machine(r), second = machine(again);
  // Compares the whole objects, so each figure, seed and identity field must survive the trip
  // through the csv without loss.
  EXPECT_EQ(first, second);
}

TEST_F(Probe, FromRefusesARowCutShort) {
  ASSERT_EQ(Run({"--seconds", "1", "--processes", "2", "--csv", Path("a.csv")}).exit_code, 0);
  const std::string rows = Read("a.csv");
  // Taking 20 bytes off removes the last line end and the tail of the last row but not the whole
  // row. The damaged row therefore keeps its number, which equals the count of line ends in the
  // full file.
  Write("cut.csv", rows.substr(0, rows.size() - 20));
  const auto r = Compare({"--from", Path("cut.csv")});
  EXPECT_EQ(r.exit_code, 2);
  const std::size_t lines = std::count(rows.begin(), rows.end(), '\n');
  EXPECT_NE(r.err.find("cut.csv, line " + std::to_string(lines) + ": does not read as a block"),
            std::string::npos)
      << r.err;
  // Nothing goes to standard output: the sound rows before the cut are not summarised as if they
  // were the whole series.
  EXPECT_EQ(r.out, "");
}

TEST_F(Probe, NeverPoolsTheRowsOfTwoCpus) {
  ASSERT_EQ(Run({"--seconds", "2", "--processes", "2", "--csv", Path("a.csv")},
                {"FAKE_PROBE_RATIOS=1.02"})
                .exit_code,
            0);
  // Another model name, or the same name on another stepping: the identity's fields count too.
  struct Case {
    const char* from;
    const char* to;
    const char* cpu_model;
  };
  // `from` is a regular expression, hence the escaped brackets in the model name. The second case
  // leaves the name alone and changes only the stepping, from 1 to 2.
  const Case cases[] = {
      {"Example CPU \\(a stand-in\\)", "Another CPU", "Another CPU"},
      {",AuthenticAMD,25,1,1,", ",AuthenticAMD,25,1,2,", "Example CPU (a stand-in)"},
  };
  for (const Case& c : cases) {
    // Replaces each match, so both process records of the copy move to the other processor
    // together.
    Write("b.csv", std::regex_replace(Read("a.csv"), std::regex(c.from), c.to));
    const auto r = Compare({"--from", Path("a.csv"), "--from", Path("b.csv"), "--format", "json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json j = Json(r.out);
    ASSERT_EQ(j["probe"].size(), 2u) << c.to;
    EXPECT_EQ(j["probe"][0]["cpu_model"], "Example CPU (a stand-in)");
    EXPECT_EQ(j["probe"][1]["cpu_model"], c.cpu_model);
    // The two files have the same seeds and blocks, yet each pool keeps its 2 processes: with
    // another identity, a process is not taken for a repeat of the first file's.
    EXPECT_EQ(j["probe"][0]["processes"], 2);
    EXPECT_EQ(j["probe"][1]["processes"], 2);
    const auto text = Compare({"--from", Path("a.csv"), "--from", Path("b.csv")});
    EXPECT_NE(text.out.find("Rows from 2 CPUs, each reported on its own and never pooled."),
              std::string::npos)
        << text.out;
  }
}

TEST_F(Probe, EachBuildIsReportedOnItsOwn) {
  // Two builds, each a folder with a probe: one at 1.03, one at 1; their processes in turn.
  for (const char* build : {"slow", "even"}) {
    // Each script writes its build's name before the fake adds its arguments to the same log,
    // which makes the order of the builds visible. Only the slow build sets a ratio; the other
    // leaves the fake at its default.
    Script(std::string(build) + "/shiftmask_probe",
           std::string("#!/bin/sh\necho ") + build + " >> '" + Path("log") + "'\n" +
               (build == std::string("slow") ? "FAKE_PROBE_RATIOS=1.03 " : "") +
               "FAKE_PROBE_LOG='" + Path("log") + "' exec '" + PYTHON + "' '" + FAKE_PROBE +
               "' \"$@\"\n");
  }
  // Calls Compare directly because Run would add --probe-program, while here each --build gives a
  // name and the folder that holds its probe. --seconds and --processes count for each build: 4 s
  // over 2 processes is 2 s each, four processes in all.
  const auto r = Compare({"--probe", "--build", "slow=" + Path("slow"), "--build",
                          "even=" + Path("even"), "--seconds", "4", "--processes", "2", "--seed",
                          "9", "--format", "json", "--csv", Path("builds.csv")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const nlohmann::json j = Json(r.out);
  ASSERT_EQ(j["probe"].size(), 2u) << r.out;
  EXPECT_EQ(j["probe"][0]["build"], "slow");
  EXPECT_NEAR(j["probe"][0]["ratio"]["estimate"].get<double>(), 1.03, 0.002);
  EXPECT_EQ(j["probe"][1]["build"], "even");
  EXPECT_NEAR(j["probe"][1]["ratio"]["estimate"].get<double>(), 1.0, 0.002);
  // Both builds run with the same seeds, 9 and 10, rather than one run of four seeds shared
  // between them.
  for (const auto& p : j["probe"]) EXPECT_EQ(p["seeds"], nlohmann::json({9, 10}));
  // In turn, the first build first, then the second first.
  EXPECT_EQ(Read("log"),
            "slow\n--seconds 2 --seed 9\neven\n--seconds 2 --seed 9\n"
            "even\n--seconds 2 --seed 10\nslow\n--seconds 2 --seed 10\n");
  // The build's name is kept in the csv, so one file read back gives the same two pools in the
  // same order.
  const auto again = Compare({"--from", Path("builds.csv"), "--format", "json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(Json(again.out)["probe"], j["probe"]);
}

// The seeds are 1, 2 and 3, so the setting makes the third process fail. The status is 1, but the
// two finished processes are still summarised on standard output.
TEST_F(Probe, AFailedProcessStopsTheSeriesAndKeepsTheOnesBefore) {
  const auto r = Run({"--seconds", "3", "--processes", "3", "--seed", "1", "--format", "json"},
                     {"FAKE_PROBE_FAIL_SEED=3"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("probe process 3 of 3: it exited with status 1: shiftmask_probe: the cycle "
                       "counter cannot be read"),
            std::string::npos)
      << r.err;
  const nlohmann::json m = machine(r);
  EXPECT_EQ(m["processes"], 2);
}

// Each mistake in the arguments ends with status 2, a message that names it and nothing on
// standard output.
TEST_F(Probe, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The first case leaves --probe out on purpose, which is why these cases go to Compare rather
  // than through Run.
  const Case cases[] = {
      {{"--seconds", "5"}, "--seconds requires --probe"},
      {{"--probe", "--runs", "5"}, "--runs does not apply to --probe"},
      {{"--probe", "--calibrate"}, "excludes"},
      {{"--probe", "--probe-program", "/nonexistent/probe"}, "cannot run /nonexistent/probe"},
      {{"--probe", "--processes", "0"}, "--processes"},
  };
  for (const Case& c : cases) {
    const auto r = Compare(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.error;
  }
}

// The kinds of the warnings in a json summary.
std::vector<std::string> warning_kinds(const nlohmann::json& j) {
  // Keeps the order and the repeats of the warnings, so a test can check how many of one kind
  // there are as well as which.
  std::vector<std::string> out;
  for (const auto& w : j["warnings"]) out.push_back(w["kind"]);
  return out;
}

TEST_F(Probe, TheNewCsvHoldsEachProcessOnceAndNamesTheCpuByItsFields) {
  ASSERT_EQ(
      Run({"--seconds", "1", "--processes", "2", "--seed", "4", "--csv", Path("a.csv")}).exit_code,
      0);
  std::istringstream lines(Read("a.csv"));
  std::string line;
  std::vector<std::string> records;
  std::size_t blocks = 0, longest = 0;
  // Sorts the lines by their first field; rfind with position 0 tests only the start of a line.
  // The header rows begin with the same words as their records, so both counts include one header.
  while (std::getline(lines, line)) {
    // The 1 added to the length is the line end that getline removed.
    if (line.rfind("block,", 0) == 0) blocks++, longest = std::max(longest, line.size() + 1);
    if (line.rfind("process,", 0) == 0) records.push_back(line);
  }
  ASSERT_EQ(records.size(), 3u);  // the header and one a process
  EXPECT_NE(records[0].find(",cpu_vendor,cpu_family,cpu_model_number,cpu_stepping,cpu_variant,"
                            "cpu_microcode,hypervisor,"),
            std::string::npos)
      << records[0];
  EXPECT_NE(records[1].find(",Example CPU (a stand-in),AuthenticAMD,25,1,1,"), std::string::npos)
      << records[1];
  // The header, then 2 processes of 100 rounds of four blocks: 1 + 800 = 801 rows.
  EXPECT_EQ(blocks, 1 + 2 * 100 * 4u);
  // A block's row may take 64 bytes at most, its line end included. What is common to a process
  // belongs in its own record instead of being repeated here.
  EXPECT_LE(longest, 64u);
}

// The per-block csv lost while the processes run, its temporary file gone before the first
// process's rows put it in place: said, the processes go on, and the status is 1.
TEST_F(Probe, ACsvLostOnTheWayIsSaidAndTheProcessesGoOn) {
  // The six question marks stand outside the quotes, so the shell expands them to the temporary
  // file's ending. With -f, rm also succeeds when nothing matches, as it may for the second
  // process.
  Script("probe_rm", "#!/bin/sh\nrm -f '" + Path("a.csv") + "'.??????\nexec '" + PYTHON + "' '" +
                         FAKE_PROBE + "' \"$@\"\n");
  const auto r =
      Compare({"--probe", "--probe-program", Path("probe_rm"), "--seconds", "1", "--processes", "2",
               "--seed", "3", "--format", "json", "--csv", Path("a.csv")});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("shiftmask_compare: cannot write " + Path("a.csv")), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("the processes go on without it"), std::string::npos) << r.err;
  // Both processes still count in the summary, although their rows could not be saved.
  EXPECT_EQ(machine(r)["processes"], 2);
  EXPECT_FALSE(std::filesystem::exists(Path("a.csv")));
}

TEST_F(Probe, FromLeavesOutAProcessReadTwice) {
  ASSERT_EQ(
      Run({"--seconds", "2", "--processes", "2", "--seed", "4", "--csv", Path("a.csv")}).exit_code,
      0);
  // The link and the copy hold the same rows under other paths, so a repeat has to be recognised
  // by what the rows say and not by the file's name.
  std::filesystem::create_symlink(Path("a.csv"), Path("link.csv"));
  std::filesystem::copy_file(Path("a.csv"), Path("copy.csv"));
  // The same seed, date and host, but one block's times other: another process, not a repeat;
  // the file's second process is a repeat.
  const std::string blocks = Read("a.csv");
  // The first "\nblock," is the header of the block rows, so the search starts again just after it
  // and finds the first real block, which belongs to the first process.
  const std::size_t block = blocks.find("\nblock,", blocks.find("\nblock,") + 1);
  // The last character of that block's row, just before its line end: the final digit of its last
  // field.
  const std::size_t cpu = blocks.find('\n', block + 1) - 1;
  ASSERT_NE(block, std::string::npos);
  // Changes one digit to a different one: a 9 becomes 8, and another digit becomes 9. The row
  // keeps its length and still reads as a number, so only the timing differs.
  Write("other.csv",
        blocks.substr(0, cpu) + (blocks[cpu] == '9' ? "8" : "9") + blocks.substr(cpu + 1));
  const auto other =
      Compare({"--from", Path("a.csv"), "--from", Path("other.csv"), "--format", "json"});
  ASSERT_EQ(other.exit_code, 0) << other.err;
  // Two processes come from a.csv and one from other.csv, whose first process has the changed
  // block. Its second is an exact repeat, hence the single warning below.
  EXPECT_EQ(Json(other.out)["probe"][0]["processes"], 3);
  EXPECT_EQ(warning_kinds(Json(other.out)), std::vector<std::string>{"repeated_probe_process"});
  for (const char* again : {"a.csv", "link.csv", "copy.csv"}) {
    const auto r = Compare({"--from", Path("a.csv"), "--from", Path(again), "--format", "json"});
    ASSERT_EQ(r.exit_code, 0) << again << ": " << r.err;
    const nlohmann::json j = Json(r.out);
    ASSERT_EQ(j["probe"].size(), 1u) << again;
    // All of the second file is left out: 2 processes and 2 s rather than 4 and 4, with one
    // warning for each repeated process.
    EXPECT_EQ(j["probe"][0]["processes"], 2) << again;
    EXPECT_EQ(j["probe"][0]["seconds"], 2) << again;
    EXPECT_EQ(warning_kinds(j), std::vector<std::string>(2, "repeated_probe_process")) << again;
  }
}

// The value is 2^64 - 1000. Doubles of that size lie 2048 apart, so the nearest one is 2^64
// itself, which no longer fits in 64 bits. The counter must therefore stay an integer from the
// probe's output to the csv and back.
TEST_F(Probe, KeepsACounterBeyondADoublesReachExactly) {
  // A counter that went back 1000 ticks, after the probe's unsigned subtraction.
  const std::string counter = "18446744073709550616";
  const auto r = Run({"--seconds", "1", "--processes", "2", "--seed", "6", "--format", "json",
                      "--csv", Path("a.csv")},
                     {"FAKE_PROBE_COUNTER=" + counter});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The commas on both sides make this a match of the whole field, not of digits within a longer
  // one.
  EXPECT_NE(Read("a.csv").find("," + counter + ","), std::string::npos);
  const auto again = Compare({"--from", Path("a.csv"), "--format", "json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(machine(r), machine(again));
}

// Output that contradicts the request or itself counts as a failed process, with status 1, not as
// a usage error. The message names process 1 of 2, so the series stops at the first bad output.
TEST_F(Probe, RefusesOutputThatIsNotWhatWasAsked) {
  struct Case {
    std::string fake, error;
  };
  const Case cases[] = {
      {"FAKE_PROBE_HEADER_SEED=5", "its first line gives seed 5, not the one it was given"},
      {"FAKE_PROBE_FAULT=mixed_heads", "line 6 names another head than its round's first block"},
      {"FAKE_PROBE_FAULT=passes", "line 5 gives other passes than its first line's 10"},
      {"FAKE_PROBE_FAULT=duplicate", "line 6 repeats a block of its round"},
      {"FAKE_PROBE_FAULT=negative_round", "line 5 gives a round below 0"},
  };
  for (const Case& c : cases) {
    const auto r = Run({"--seconds", "1", "--processes", "2", "--seed", "7"}, {c.fake});
    EXPECT_EQ(r.exit_code, 1) << c.fake;
    EXPECT_NE(r.err.find("probe process 1 of 2: " + c.error), std::string::npos)
        << c.fake << ": " << r.err;
  }
}

TEST_F(Probe, SaysWhichOffsetsItMissed) {
  const auto r = Run({"--seconds", "2", "--processes", "2", "--seed", "8", "--format", "json",
                      "--csv", Path("a.csv")},
                     {"FAKE_PROBE_HEADS=10"});
  // Missing offsets are a warning and not an error: the summary still comes out with status 0.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const nlohmann::json j = Json(r.out);
  ASSERT_EQ(warning_kinds(j), std::vector<std::string>{"missing_probe_offsets"}) << r.out;
  EXPECT_EQ(j["warnings"][0]["timed"], 10);
  EXPECT_EQ(j["warnings"][0]["offsets"], 64);
  // The warning is worked out again from the saved rows, so a reader of the csv alone learns of
  // the gap too.
  const auto again = Compare({"--from", Path("a.csv")});
  EXPECT_NE(again.out.find("the processes timed 10 of 64 offsets"), std::string::npos) << again.out;
}

// 10 s over 1000 processes is 0.01 s each. The share is checked before anything starts, so the
// fake never creates its log.
TEST_F(Probe, RefusesAShareTooShortForOneCycleBeforeRunning) {
  const auto r = Run({"--seconds", "10", "--processes", "1000"}, {"FAKE_PROBE_LOG=" + Path("log")});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("--seconds 10 over --processes 1000 leaves each process 0.01 s, less than "
                       "one cycle"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(Path("log")));
}

TEST_F(Probe, SaysTheSecondsAndSeedsAsGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string processes;
  };
  // The second case starts at the largest 64-bit value, 2^64 - 1, so the next seed wraps round to
  // 0. Seeds in sequence print as a range, and this pair prints as a list.
  const Case cases[] = {
      // Three shares of 0.3 s add up to 0.8999999999999999 s.
      {{"--seconds", "0.9", "--processes", "3", "--seed", "3"},
       "Processes: 3 processes, 0.9 s in all, seeds 3 to 5\n"},
      {{"--seconds", "1", "--processes", "2", "--seed", "18446744073709551615"},
       "Processes: 2 processes, 1 s in all, seeds 18446744073709551615, 0\n"},
  };
  for (const Case& c : cases) {
    const auto r = Run(c.args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(c.processes), std::string::npos) << r.out;
  }
}

// Having no verdict is a result and not a failure: the status is 0, and the text gives the cause
// in the verdict's place.
TEST_F(Probe, AVerdictWithNoCpuTimeNamesThatCause) {
  const auto r =
      Run({"--seconds", "1", "--processes", "2", "--seed", "2"}, {"FAKE_PROBE_CPU_ZERO=1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Verdict: no verdict: no block had any CPU time (every reading of "
                       "CLOCK_THREAD_CPUTIME_ID is 0)"),
            std::string::npos)
      << r.out;
}

TEST_F(Probe, AnInterruptedSeriesSaysSoOnStandardError) {
  // The second process stops the command, as a Ctrl-C would.
  Script("stopping", std::string("#!/bin/sh\n[ \"$4\" = 2 ] && kill -INT $PPID\nexec '") + PYTHON +
                         "' '" + FAKE_PROBE + "' \"$@\"\n");
  // The script's fourth argument is the seed, as in "--seconds 0.5 --seed 2", so the process with
  // seed 2 sends SIGINT to its parent, the command.
  const auto r = Compare({"--probe", "--probe-program", Path("stopping"), "--seconds", "1.5",
                          "--processes", "3", "--seed", "1"});
  // The usual shell status for a death by signal: SIGINT is 2, so 130. The one process that
  // finished is still summarised, with its own 0.5 s and seed 1.
  EXPECT_EQ(r.exit_code, 128 + SIGINT) << r.err;
  EXPECT_NE(r.err.find("shiftmask_compare: interrupted by SIGINT after 1 process\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("Processes: 1 process, 0.5 s in all, seed 1\n"), std::string::npos) << r.out;
}

// A per-block csv of the layout before process records, of `processes` processes of `cpu`.
std::string old_csv(int processes, const std::string& identity, const std::string& clock) {
  // This layout has one header and no process records: each row repeats its process's seed, clock,
  // host and identity.
  std::string out =
      "process,seed,seconds,round,head,copy,position,passes,counter,cpu,counter_"
      "clock,counter_unit,cpu_clock,cpu_unit,date,host,cpu_model,cpu_identity,build\n";
  for (int p = 0; p < processes; p++) {
    // 128 rounds over 64 heads time each head twice in each process, so no offset is missing.
    for (int round = 0; round < 128; round++) {
      const char* copies[] = {"double_bitshift", "bitmask", "bitmask_aa"};
      for (int k = 0; k < 3; k++) {
        // Gives fixed times without random numbers: 2,000,000 plus 0 to 10,000 in steps of 1000,
        // and 20,000 more (1%) for the double shift. In round 1 of process 0, the double shift
        // gets 2,000,000 + 7000 + 20,000 = 2,027,000, and the first mask (12 % 11 = 1) gets
        // 2,001,000.
        const long cpu = 2000000 + 1000 * ((round * 7 + p * 3 + k * 5) % 11) + (k ? 0 : 20000);
        // The counter is the CPU time times 5/2, which is exact because the times are multiples of
        // 1000. The identity is quoted since it may contain commas, and the row ends in an empty
        // build field.
        out += std::to_string(p) + "," + std::to_string(10 + p) + ",0.5," + std::to_string(round) +
               "," + std::to_string(round % 64) + "," + copies[k] + "," + std::to_string(k) +
               ",10," + std::to_string(cpu * 5 / 2) + "," + std::to_string(cpu) + ",rdtsc,ticks," +
               clock + ",ns,2026-12-01T10:00:00+0000,old,Old CPU,\"" + identity + "\",\n";
      }
    }
  }
  return out;
}

// The old rows have no separate vendor, family or stepping columns, so processes can only be
// grouped by the words of the identity. Two different texts must give two pools.
TEST_F(Probe, FromStillReadsTheOldLayoutGroupedByItsIdentityWords) {
  const std::string one = "AuthenticAMD family 25 model 1 stepping 1, microcode 0xa, no hypervisor";
  Write("old.csv", old_csv(2, one, "CLOCK_THREAD_CPUTIME_ID"));
  Write("other.csv", old_csv(2, "GenuineIntel family 6 model 85 stepping 4, microcode 0x1",
                             "CLOCK_THREAD_CPUTIME_ID"));
  const auto r =
      Compare({"--from", Path("old.csv"), "--from", Path("other.csv"), "--format", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const nlohmann::json j = Json(r.out);
  ASSERT_EQ(j["probe"].size(), 2u) << r.out;
  EXPECT_EQ(j["probe"][0]["cpu_identity"], one);
  EXPECT_EQ(j["probe"][0]["processes"], 2);
  // old_csv numbers its seeds from 10, one for each process.
  EXPECT_EQ(j["probe"][0]["seeds"], nlohmann::json({10, 11}));
  EXPECT_EQ(j["probe"][0]["offsets_averaged"], 64);
  EXPECT_EQ(j["probe"][1]["processes"], 2);
}

// `text`'s lines, each changed by `change`.
std::string each_line(const std::string& text,
                      const std::function<std::string(const std::string&)>& change) {
  // getline takes the line end off, so `change` has to add its own. That is what lets one caller
  // write CR LF and another add a field before the end.
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) out += change(line);
  return out;
}

// The first two fields of a line swapped.
std::string swapped(const std::string& line) {
  // "0,10,0.5,..." becomes "10,0,0.5,...". This splits at plain commas, so the first two fields
  // must not be quoted, and the line needs at least two commas.
  const std::size_t a = line.find(','), b = line.find(',', a + 1);
  return line.substr(a + 1, b - a - 1) + "," + line.substr(0, a) + line.substr(b) + "\n";
}

TEST_F(Probe, FromReadsTheProbeCsvAsThePerRunCsvIsRead) {
  ASSERT_EQ(
      Run({"--seconds", "1", "--processes", "2", "--seed", "9", "--csv", Path("a.csv")}).exit_code,
      0);
  const std::string csv = Read("a.csv");
  const std::string old = old_csv(2, "AuthenticAMD family 25 model 1 stepping 1", "c");
  struct Case {
    const char* what;
    std::string text;
    int processes;
  };
  // The changes reach the header lines too, so a moved or added column still stands under its own
  // name. Reading by position instead of by name would fail on the swapped columns.
  const Case cases[] = {
      {"a byte-order mark", "\xEF\xBB\xBF" + csv, 2},
      {"CR LF line ends", each_line(csv, [](const std::string& l) { return l + "\r\n"; }), 2},
      {"an extra column", each_line(csv, [](const std::string& l) { return l + ",x\n"; }), 2},
      {"the old layout's columns swapped", each_line(old, swapped), 2},
      {"the old layout, an extra column",
       each_line(old, [](const std::string& l) { return l + ",x\n"; }), 2},
      {"a blank line at the end", csv + "\n", 2},
      {"the old layout, a blank line at the end", old + "\n", 2},
  };
  for (const Case& c : cases) {
    Write("changed.csv", c.text);
    const auto r = Compare({"--from", Path("changed.csv"), "--format", "json"});
    ASSERT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
    EXPECT_EQ(machine(r)["processes"], c.processes) << c.what;
  }
  // "--from -" reads standard input, which needs a shell to redirect the file, so this goes
  // through Shell instead of Compare.
  const auto in =
      Shell("'" + std::string(COMPARE) + "' --from - --format json < '" + Path("a.csv") + "'");
  ASSERT_EQ(in.exit_code, 0) << in.err;
  EXPECT_EQ(machine(in)["processes"], 2);
}

TEST_F(Probe, FromRefusesWhatDoesNotRead) {
  ASSERT_EQ(
      Run({"--seconds", "1", "--processes", "2", "--seed", "9", "--csv", Path("a.csv")}).exit_code,
      0);
  const std::string csv = Read("a.csv");
  // Everything before the first process record, which is the two header lines. The 1 added keeps
  // the line end of the second.
  const std::string header = csv.substr(0, csv.find("\nprocess,0,") + 1);
  const std::string seconds = ",9,0.5,";
  // If the text were missing, regex_replace would return the csv unchanged and the cases below
  // would test nothing, so this stops first.
  ASSERT_NE(csv.find(seconds), std::string::npos);
  const auto with_seconds = [&](const std::string& s) {
    return std::regex_replace(csv, std::regex(seconds), ",9," + s + ",",
                              std::regex_constants::format_first_only);
  };
  const std::string old = old_csv(1, "x", "c");
  struct Case {
    const char* what;
    std::string text, error;
  };
  const Case cases[] = {
      {"only the headers", header, "holds no block, only its header"},
      {"only the old header", old.substr(0, old.find('\n') + 1), "holds no block, only its header"},
      {"seconds nan", with_seconds("nan"), "line 3: does not read as a process: its seconds"},
      {"seconds -7", with_seconds("-7"), "line 3: does not read as a process: its seconds"},
      {"seconds 0", with_seconds("0"), "line 3: does not read as a process: its seconds"},
      {"core_hz 0",
       std::regex_replace(csv, std::regex(",4480123456,"), ",0,",
                          std::regex_constants::format_first_only),
       "line 3: does not read as a process: its core_hz"},
      {"core_hz x",
       std::regex_replace(csv, std::regex(",4480123456,"), ",x,",
                          std::regex_constants::format_first_only),
       "line 3: does not read as a process: its core_hz"},
      {"a mask_loop of no bytes",
       std::regex_replace(csv, std::regex(",\"bytes=[^\"]*\"\n"), ",bytes=0\n",
                          std::regex_constants::format_first_only),
       "line 3: does not read as a process: its mask_loop"},
      {"the old layout's seconds nan",
       std::regex_replace(old, std::regex(",0\\.5,"), ",nan,",
                          std::regex_constants::format_first_only),
       "line 2: does not read as a block"},
      {"a column missing", std::regex_replace(csv, std::regex(",seed,"), ",sead,"),
       "has no column seed"},
  };
  for (const Case& c : cases) {
    Write("bad.csv", c.text);
    const auto r = Compare({"--from", Path("bad.csv")});
    EXPECT_EQ(r.exit_code, 2) << c.what << ": " << r.out;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
  }
}

// The first two files differ only in their CPU clock. Seeds, times and identity are the same, and
// still they must form two pools and not be taken for repeats.
TEST_F(Probe, FromNeverPoolsProcessesOfOtherClocksAndWarnsOfAStrayRow) {
  const std::string id = "AuthenticAMD family 25 model 1 stepping 1";
  const std::string a = old_csv(2, id, "CLOCK_THREAD_CPUTIME_ID");
  const std::string b = old_csv(2, id, "CLOCK_PROCESS_CPUTIME_ID");
  Write("a.csv", a);
  Write("b.csv", b);
  const auto r = Compare({"--from", Path("a.csv"), "--from", Path("b.csv"), "--format", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const nlohmann::json j = Json(r.out);
  ASSERT_EQ(j["probe"].size(), 2u);
  EXPECT_EQ(j["probe"][0]["clock"], "CLOCK_THREAD_CPUTIME_ID");
  EXPECT_EQ(j["probe"][1]["clock"], "CLOCK_PROCESS_CPUTIME_ID");
  // One row of another identity among the rest.
  std::string stray = a;
  // Finds the identity in the file's last row. The 2 added to the length below covers its two
  // quotation marks, so the whole quoted field is replaced.
  const std::size_t last = stray.rfind("\"" + id + "\"");
  stray.replace(last, id.size() + 2, "\"another\"");
  Write("stray.csv", stray);
  const auto s = Compare({"--from", Path("stray.csv"), "--format", "json"});
  ASSERT_EQ(s.exit_code, 0) << s.err;
  // One odd row within a process is reported as a warning and does not stop the summary. The list
  // must hold this kind once and no other.
  EXPECT_EQ(warning_kinds(Json(s.out)), std::vector<std::string>{"stray_probe_rows"}) << s.out;
}

}  // namespace
