// What the system accounts to each run: its CPU time and involuntary context
// switches from the kernel, and the steal time from a fake /proc/stat that
// changes while the run goes on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "analysis/account.h"
#include "common/process.h"
#include "report/words.h"
#include "run/runner.h"
#include "system/context.h"

namespace {

using shiftmask::Child;
using shiftmask::Outcome;

// A shell loop of some ten million steps' CPU work, however busy the machine.
constexpr const char* busy_loop = "i=0; while [ $i -lt 200000 ]; do i=$((i+1)); done";

TEST(Accounting, ARunsCpuTimeIsItsOwnAndThatOfWhatItWaitedFor) {
  for (const std::string& script :
       {std::string(busy_loop), "(" + std::string(busy_loop) + "); true"}) {
    const Outcome o = shiftmask::run(Child{{"/bin/sh", "-c", script}, {}});
    ASSERT_TRUE(o.started) << o.error;
    EXPECT_EQ(o.exit_code, 0);
    ASSERT_TRUE(o.user_seconds && o.system_seconds);
    EXPECT_GT(*o.user_seconds, 0.01) << script;  // the loop alone takes far more
    EXPECT_GE(*o.system_seconds, 0);
    ASSERT_TRUE(o.involuntary_switches) << "the kernel counts them";
    EXPECT_GE(*o.involuntary_switches, 0);
  }
  // A run that does nothing but wait uses next to none of it.
  const Outcome idle = shiftmask::run(Child{{"/bin/sh", "-c", "sleep 0.3"}, {}});
  EXPECT_LT(idle.user_seconds.value_or(0) + idle.system_seconds.value_or(0), idle.seconds);
}

class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("shiftmask_accounting." + std::to_string(getpid()));
    std::filesystem::create_directories(root_ / "proc");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void Stat(const std::string& first_line) {
    std::ofstream(root_ / "proc/stat") << first_line << "\ncpu0 1 2 3 4 5 6 7 8 0 0\n";
  }
  static std::string WithSteal(long long ticks) {
    return "cpu  5000 0 2000 900000 100 0 10 " + std::to_string(ticks) + " 0 0";
  }
  std::filesystem::path root_;
};

TEST_F(Machine, StealTimeIsTheEighthFieldOfTheCpuLine) {
  const shiftmask::ContextReader reader(root_.string());
  const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
  Stat(WithSteal(250));
  ASSERT_TRUE(reader.steal_seconds());
  EXPECT_DOUBLE_EQ(*reader.steal_seconds(), 250 * tick);
  Stat("cpu  5000 0 2000 900000 100 0 10");  // a kernel from before steal time
  EXPECT_FALSE(reader.steal_seconds());
  std::filesystem::remove(root_ / "proc/stat");
  EXPECT_FALSE(reader.steal_seconds());
}

TEST_F(Machine, EachRunRecordsItsAccountingAndTheStealDuringIt) {
  const shiftmask::ContextReader reader(root_.string());
  const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
  Stat(WithSteal(1000));
  long long steal = 1000;
  int launches = 0;
  // Run k takes 10 k ticks of steal while it runs, and reports k seconds of user time.
  const shiftmask::Launch launch = [&](const Child&) {
    launches++;
    Stat(WithSteal(steal += 10 * launches));
    Outcome o{.started = true, .exit_code = 0};
    o.out =
        "** DOUBLE BITSHIFT **\r\nTime elasped: 12 milliseconds.\r\n** BITMASK **\r\nTime "
        "elasped: 10 milliseconds.\r\n";
    o.user_seconds = launches;
    o.system_seconds = 0.5;
    o.involuntary_switches = 100 + launches;
    o.seconds = 2.0 * launches;
    return o;
  };
  shiftmask::Observer quiet;
  const shiftmask::StopWatch stop{[] { return 0; }, shiftmask::no_cancel};
  const std::vector<shiftmask::Setting> settings = {{.program = "serial", .path = "serial"}};
  const shiftmask::Measured m =
      shiftmask::run_series(settings, {.rounds = 3}, reader, quiet, stop, launch);
  ASSERT_EQ(m.runs.size(), 3u);
  for (int k = 1; k <= 3; k++) {
    const shiftmask::Run& r = m.runs[std::size_t(k - 1)];
    EXPECT_EQ(r.user_seconds, double(k));
    EXPECT_EQ(r.system_seconds, 0.5);
    EXPECT_EQ(r.involuntary_switches, 100 + k);
    ASSERT_TRUE(r.steal_seconds);
    EXPECT_NEAR(*r.steal_seconds, 10 * k * tick, 1e-12);
  }
  // Where /proc/stat cannot be read, the steal is unknown, not none.
  std::filesystem::remove(root_ / "proc/stat");
  const shiftmask::Measured unknown =
      shiftmask::run_series(settings, {.rounds = 1}, reader, quiet, stop, launch);
  ASSERT_EQ(unknown.runs.size(), 1u);
  EXPECT_FALSE(unknown.runs[0].steal_seconds);
}

// The figures a series' runs add up to, by setting and in all, and the words they make.
TEST(Accounting, AddsUpBySettingAndTellsTheShareOffTheCpu) {
  const std::vector<shiftmask::Setting> settings = {{.program = "serial", .path = "s"},
                                                    {.program = "omp", .path = "o", .threads = 4}};
  const auto run = [](std::size_t setting, double wall, double user, std::optional<long> switches,
                      std::optional<double> steal) {
    shiftmask::Run r{1, setting, std::nullopt, wall};
    r.user_seconds = user;
    r.system_seconds = 0.5;
    r.involuntary_switches = switches;
    r.steal_seconds = steal;
    return r;
  };
  std::vector<shiftmask::Run> runs = {run(0, 10, 8.5, 30, 0.25), run(0, 10, 9.5, 20, 0),
                                      run(1, 4, 14, 100, 0.5), run(1, 4, 14, std::nullopt, 0)};
  shiftmask::Run unaccounted{2, 0, std::nullopt, 10};  // read from an older file
  runs.push_back(unaccounted);
  const auto each = shiftmask::account(settings, runs);
  ASSERT_EQ(each.size(), 2u);
  ASSERT_TRUE(each[0] && each[1]);
  EXPECT_EQ(each[0]->runs, 2);
  EXPECT_DOUBLE_EQ(each[0]->wall_seconds, 20);
  EXPECT_DOUBLE_EQ(each[0]->user_seconds, 18);
  EXPECT_DOUBLE_EQ(each[0]->system_seconds, 1);
  EXPECT_EQ(each[0]->involuntary_switches, 50);
  EXPECT_NEAR(*each[0]->off_cpu_share(), 0.05, 1e-12);  // 19 of 20 s on the CPU
  // A team's time is no single thread's: no share; a run without a count leaves none.
  EXPECT_FALSE(each[1]->off_cpu_share());
  EXPECT_FALSE(each[1]->involuntary_switches);
  const auto all = shiftmask::total(each);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->runs, 4);
  EXPECT_FALSE(all->involuntary_switches);
  EXPECT_DOUBLE_EQ(*all->steal_seconds, 0.75);
  EXPECT_NEAR(*all->off_cpu_share(), 0.05, 1e-12);
  EXPECT_EQ(shiftmask::accounting_words(each[0]),
            "19.00 s of CPU time (user 18.00, system 1.00) in 20.00 s of 2 runs; the "
            "single-thread runs off the CPU for 5.0% of their time (taken by other work, stolen, "
            "or waiting); 50 involuntary context switches; steal 0.25 s of the machine's CPU "
            "time");
  EXPECT_EQ(shiftmask::accounting_words(std::nullopt), "unknown");
  // The unstable warning names it.
  const shiftmask::Warning w =
      shiftmask::warning::Unstable{.setting = "serial", .mad_share = 0.08, .accounting = each[0]};
  EXPECT_NE(shiftmask::warning_sentence(w).find(
                "; its single-thread runs were off the CPU for 5.0% of their time, and were "
                "preempted by other work 50 times, while the hypervisor took 0.25 s of CPU time "
                "from the machine; re-run"),
            std::string::npos)
      << shiftmask::warning_sentence(w);
  EXPECT_FALSE(shiftmask::total({std::nullopt}));
}

}  // namespace
