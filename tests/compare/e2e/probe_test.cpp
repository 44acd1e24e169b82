// shiftmask_compare --probe against a fake probe that prints blocks of known
// ratios: the figures, the rules' share, --csv and --from, every format, the
// processes it runs, and what it does when one fails.
#include <cmath>
#include <fstream>
#include <regex>

#include "fixture.h"

namespace {

using e2e::Json;

class Probe : public e2e::EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    MachineFile("/proc/cpuinfo",
                "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel\t\t: 1\n"
                "model name\t: Example CPU (a stand-in)\nstepping\t: 1\n");
    Script("probe", std::string("#!/bin/sh\nexec '") + PYTHON + "' '" + FAKE_PROBE + "' \"$@\"\n");
  }
  // The command with --probe against the fake, and the fake's settings.
  shiftmask::Outcome Run(std::vector<std::string> args, const std::vector<std::string>& fake = {}) {
    const std::vector<std::string> before = env_;
    env_.insert(env_.end(), fake.begin(), fake.end());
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
  const nlohmann::json j = Json(r.out);
  EXPECT_EQ(j["json_schema"], 3);
  EXPECT_EQ(j["probe"].size(), 1u) << r.out;
  return j["probe"].size() == 1 ? j["probe"][0] : nlohmann::json{};
}

bool holds(const nlohmann::json& e, double x) {
  return e["low"].get<double>() <= x && x <= e["high"].get<double>();
}

TEST_F(Probe, FindsTheRatioItWasGivenAtEveryOffset) {
  // The double shift 5% slower at offsets 0 to 15, as fast at the rest.
  std::string ratios;
  for (int h = 0; h < 64; h++) ratios += std::string(h ? "," : "") + (h < 16 ? "1.05" : "1");
  const auto r = Run({"--seconds", "6", "--processes", "3", "--seed", "11", "--format", "json"},
                     {"FAKE_PROBE_RATIOS=" + ratios, "FAKE_PROBE_PROCESS=0.001"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const nlohmann::json m = machine(r);
  EXPECT_TRUE(holds(m["ratio"], std::pow(1.05, 0.25))) << m["ratio"];
  EXPECT_TRUE(holds(m["census"], std::pow(1.05, 0.25))) << m["census"];
  EXPECT_TRUE(holds(m["same_operation_census"], 1)) << m["same_operation_census"];
  ASSERT_EQ(m["groups"].size(), 2u) << m["groups"];
  EXPECT_EQ(m["groups"][0]["heads"], nlohmann::json::parse("[[16, 63]]"));
  EXPECT_EQ(m["groups"][1]["heads"], nlohmann::json::parse("[[0, 15]]"));
  EXPECT_EQ(m["groups"][1]["share"], 0.25);
  EXPECT_TRUE(holds(m["groups"][1]["ratio"], 1.05)) << m["groups"][1];
  // The fake has the mask at two sites and the shift at one, as the probe had.
  EXPECT_EQ(m["sites"], 2);
  EXPECT_TRUE(m["site_effect"]["double_bitshift"].is_null()) << m["site_effect"];
  EXPECT_EQ(m["site_effect"]["bitmask"], m["same_operation_census"]);
  // It lists no loops: no geometry, and no loop times without the elements a pass updates.
  EXPECT_TRUE(m["offsets"][0]["geometry"].is_null()) << m["offsets"][0];
  EXPECT_TRUE(holds(m["same_operation_ratio"], 1)) << m["same_operation_ratio"];
  ASSERT_EQ(m["offsets"].size(), 64u);
  int held = 0;
  for (const auto& o : m["offsets"]) held += holds(o["ratio"], o["head"] < 16 ? 1.05 : 1.0);
  EXPECT_GE(held, 58) << "of 64 intervals held their offset's ratio";
  EXPECT_EQ(m["processes"], 3);
  EXPECT_EQ(m["seconds"], 6);
  EXPECT_EQ(m["seeds"], nlohmann::json({11, 12, 13}));
  EXPECT_EQ(m["dropped_share"], 0);
  EXPECT_EQ(m["clock"], "CLOCK_THREAD_CPUTIME_ID");
  EXPECT_EQ(m["cpu_model"], "Example CPU (a stand-in)");
  EXPECT_NE(m["cpu_identity"].get<std::string>().find("AuthenticAMD family 25 model 1 stepping 1"),
            std::string::npos)
      << m["cpu_identity"];
  EXPECT_EQ(m["verdict"]["kind"], "slower");
  EXPECT_TRUE(std::regex_search(
      m["verdict"]["text"].get<std::string>(),
      std::regex(R"(^no difference at 48 of 64 placements, [0-9.]+% slower at 16; over all 64 )"
                 R"(placements, the double shift is [0-9.]+% slower than the mask \(95% interval )"
                 R"([0-9.]+% to [0-9.]+%\); two copies of the mask, A/A [0-9.]+ \([0-9.]+ to )"
                 R"([0-9.]+\), are the measurement's floor$)")))
      << m["verdict"]["text"];
}

TEST_F(Probe, SplitsTheTimeAndGivesEachProcessItsSeed) {
  const auto r = Run({"--seconds", "1.5", "--processes", "3", "--seed", "7"},
                     {"FAKE_PROBE_LOG=" + Path("log")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Read("log"),
            "--seconds 0.5 --seed 7\n--seconds 0.5 --seed 8\n--seconds 0.5 --seed 9\n");
  EXPECT_NE(r.err.find("--probe: seed 7"), std::string::npos) << r.err;
}

TEST_F(Probe, LeavesOutInterruptedBlocksByRule) {
  struct Case {
    const char* fake;
    const char* rule;
  };
  const Case cases[] = {{"FAKE_PROBE_SWITCHED=0.1", "switched_out"},
                        {"FAKE_PROBE_SLOW=0.1", "slow"}};
  for (const Case& c : cases) {
    const auto r = Run({"--seconds", "6", "--processes", "3", "--seed", "21", "--format", "json"},
                       {"FAKE_PROBE_RATIOS=1.01", c.fake});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json m = machine(r);
    EXPECT_NEAR(m["dropped_share"].get<double>(), 0.1, 0.03) << c.fake;
    // Nearly all by the rule that fits what the fake did.
    EXPECT_GE(m["dropped"][c.rule].get<double>() / m["blocks"].get<double>(),
              0.9 * m["dropped_share"].get<double>())
        << c.fake;
    // Kept, the slow blocks would move it by a percent or more.
    EXPECT_NEAR(m["ratio"]["estimate"].get<double>(), 1.01, 0.002) << c.fake << " " << m["ratio"];
  }
}

TEST_F(Probe, TimesByTheCounterWhereTheCpuTimeIsTooCoarse) {
  // As on Windows under Wine: GetThreadTimes reads 0 or one scheduler tick, lines end in CR LF.
  const auto r = Run({"--seconds", "6", "--processes", "3", "--seed", "31", "--format", "json"},
                     {"FAKE_PROBE_RATIOS=1.02", "FAKE_PROBE_WINDOWS=1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const nlohmann::json m = machine(r);
  EXPECT_EQ(m["clock"], "rdtsc");
  EXPECT_EQ(m["dropped"]["switched_out"], 0);
  // Timed by the CPU time, which reads 0 most of the time, there would be no ratio at all.
  EXPECT_NEAR(m["ratio"]["estimate"].get<double>(), 1.02, 0.002) << m["ratio"];
}

TEST_F(Probe, SaysNoDifferenceBeyondItsResolution) {
  const auto r =
      Run({"--seconds", "6", "--processes", "3", "--seed", "41"}, {"FAKE_PROBE_RATIOS=1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("Verdict: no difference at 64 of 64 placements; over all "
                        "64 placements, no difference between the double shift "
                        "and the mask beyond \u00b10\\.[0-9]+% \\(95% interval\\)")))
      << r.out;
}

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
  ASSERT_TRUE(std::regex_search(text.out, v, std::regex("Verdict: (.*)\n"))) << text.out;
  EXPECT_NE(markdown.out.find("**Verdict:** " + v[1].str()), std::string::npos) << markdown.out;
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
            "build,cpu_model,figure,head,estimate,low,high,processes");
  // The census, the A/A census, the ratio, the A/A, 64 offsets, one class, the share left out.
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 1 + 4 + 64 + 1 + 1) << csv.out;
  const std::string svg = Read("c.svg");
  std::size_t circles = 0;
  for (std::size_t at = 0; (at = svg.find("<circle ", at)) != std::string::npos; at++) circles++;
  EXPECT_EQ(circles, 64u);
}

TEST_F(Probe, CsvKeepsEveryBlockAndFromSummarisesItAgain) {
  const auto r = Run({"--seconds", "3", "--processes", "3", "--seed", "5", "--format", "json",
                      "--csv", Path("blocks.csv")},
                     {"FAKE_PROBE_RATIOS=1.02", "FAKE_PROBE_SWITCHED=0.05"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string rows = Read("blocks.csv");
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1 + 3 * 200 * 3);
  const auto again = Compare({"--from", Path("blocks.csv"), "--format", "json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  nlohmann::json first = machine(r), second = machine(again);
  EXPECT_EQ(first, second);
}

TEST_F(Probe, FromRefusesARowCutShort) {
  ASSERT_EQ(Run({"--seconds", "1", "--processes", "2", "--csv", Path("a.csv")}).exit_code, 0);
  const std::string rows = Read("a.csv");
  Write("cut.csv", rows.substr(0, rows.size() - 20));
  const auto r = Compare({"--from", Path("cut.csv")});
  EXPECT_EQ(r.exit_code, 2);
  const std::size_t lines = std::count(rows.begin(), rows.end(), '\n');
  EXPECT_NE(r.err.find("cut.csv, line " + std::to_string(lines) + ": does not read as a block"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(Probe, NeverPoolsTheRowsOfTwoCpus) {
  ASSERT_EQ(Run({"--seconds", "2", "--processes", "2", "--csv", Path("a.csv")},
                {"FAKE_PROBE_RATIOS=1.02"})
                .exit_code,
            0);
  std::string other =
      std::regex_replace(Read("a.csv"), std::regex("Example CPU \\(a stand-in\\)"), "Another CPU");
  Write("b.csv", other);
  const auto r = Compare({"--from", Path("a.csv"), "--from", Path("b.csv"), "--format", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const nlohmann::json j = Json(r.out);
  ASSERT_EQ(j["probe"].size(), 2u);
  EXPECT_EQ(j["probe"][0]["cpu_model"], "Example CPU (a stand-in)");
  EXPECT_EQ(j["probe"][1]["cpu_model"], "Another CPU");
  EXPECT_EQ(j["probe"][0]["processes"], 2);
  EXPECT_EQ(j["probe"][1]["processes"], 2);
  const auto text = Compare({"--from", Path("a.csv"), "--from", Path("b.csv")});
  EXPECT_NE(text.out.find("Rows from 2 CPUs, each reported on its own and never pooled."),
            std::string::npos)
      << text.out;
}

TEST_F(Probe, EachBuildIsReportedOnItsOwn) {
  // Two builds, each a folder with a probe: one at 1.03, one at 1; their processes in turn.
  for (const char* build : {"slow", "even"}) {
    Script(std::string(build) + "/shiftmask_probe",
           std::string("#!/bin/sh\necho ") + build + " >> '" + Path("log") + "'\n" +
               (build == std::string("slow") ? "FAKE_PROBE_RATIOS=1.03 " : "") +
               "FAKE_PROBE_LOG='" + Path("log") + "' exec '" + PYTHON + "' '" + FAKE_PROBE +
               "' \"$@\"\n");
  }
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
  for (const auto& p : j["probe"]) EXPECT_EQ(p["seeds"], nlohmann::json({9, 10}));
  // In turn, the first build first, then the second first.
  EXPECT_EQ(Read("log"),
            "slow\n--seconds 2 --seed 9\neven\n--seconds 2 --seed 9\n"
            "even\n--seconds 2 --seed 10\nslow\n--seconds 2 --seed 10\n");
  const auto again = Compare({"--from", Path("builds.csv"), "--format", "json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(Json(again.out)["probe"], j["probe"]);
}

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

TEST_F(Probe, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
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

}  // namespace
