// What a run leaves running, stop signals, and output far beyond a report.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using e2e::FakeProgram;
using e2e::Json;
using shiftmask::Child;
using shiftmask::Outcome;

class Processes : public e2e::Fakes {};

// Processes of a group that still run; a zombie has ended, only its parent's wait is missing.
std::vector<int> LiveMembers(pid_t group) {
  std::vector<int> live;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid pgrp ...": the name may hold spaces, so read on from its last ')'.
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) continue;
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
  const char* hang_at;  // which run (counting both programs) is in progress at the signal
  std::string heading;
  long rows;  // finished runs kept in the per-run csv
};

TEST_F(Processes, AStopSignalEndsTheChildsGroupAndKeepsTheFinishedRuns) {
  const Interruption cases[] = {
      {SIGINT, "4", "INTERRUPTED by SIGINT after 3 of 6 runs", 3},
      {SIGTERM, "4", "INTERRUPTED by SIGTERM after 3 of 6 runs", 3},
      {SIGHUP, "1", "INTERRUPTED by SIGHUP after 0 of 6 runs", 0},
  };
  for (const Interruption& c : cases) {
    SCOPED_TRACE(c.heading);
    ResetCounts();
    std::filesystem::remove(Path("pgid"));
    std::ofstream(Path("runs.csv")) << "an older file\n";

    // The command in a group of its own, signalled as a terminal signals its job.
    const pid_t command = fork();
    ASSERT_GE(command, 0);
    if (command == 0) {
      setpgid(0, 0);
      setenv("HANG_AT", c.hang_at, 1);
      for (const std::string& entry : env_) putenv(strdup(entry.c_str()));
      freopen(Path("out.txt").c_str(), "w", stdout);
      freopen(Path("err.txt").c_str(), "w", stderr);
      execl(COMPARE, COMPARE, "--serial", Path("hangs_at_run").c_str(), "--omp",
            Path("hangs_at_run").c_str(), "-n", "3", "--csv", Path("runs.csv").c_str(), nullptr);
      _exit(127);
    }
    setpgid(command, command);
    const bool hanging = e2e::WaitFor([&] { return std::filesystem::exists(Path("pgid")); });
    const pid_t child_group = hanging ? std::stoi(Read("pgid")) : 0;
    const bool live = child_group > 1 && !LiveMembers(child_group).empty();
    if (live) kill(-command, c.signal);

    int status = 0;
    pid_t reaped = 0;
    e2e::WaitFor([&] { return live && (reaped = waitpid(command, &status, WNOHANG)) != 0; });
    std::vector<int> left;
    e2e::WaitFor([&] { return (left = LiveMembers(child_group)).empty(); });
    if (reaped != command) {  // the command hung: leave nothing behind
      kill(-command, SIGKILL);
      waitpid(command, nullptr, 0);
    }
    if (child_group > 1) kill(-child_group, SIGKILL);
    ASSERT_TRUE(live) << "the run that hangs never said which group it runs in";
    ASSERT_EQ(reaped, command) << "the command did not end";

    EXPECT_TRUE(left.empty()) << left.size() << " processes of the child's group left";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    const std::string out = Read("out.txt");
    EXPECT_EQ(out.rfind(c.heading, 0), 0u) << out;
    const std::string runs = Read("runs.csv");
    if (c.rows == 0) {
      EXPECT_EQ(runs, "an older file\n") << "nothing to put in its place";
    } else {
      EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1 + c.rows) << runs;
      // Round 1 whole, and the first run of round 2, whichever the shuffle put first.
      EXPECT_TRUE(std::regex_search(runs, std::regex("\n2,(serial|omp),,,,,1,1200,1000,"))) << runs;
      EXPECT_NE(out.find(" 2/2 "), std::string::npos) << out;
      EXPECT_NE(out.find(" 1/1 "), std::string::npos) << out;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      EXPECT_NE(entry.path().filename().string().rfind("runs.csv.", 0), 0u)
          << "a temporary file left";
  }
}

// ---- What a run leaves running ------------------------------------------------------------------

struct Leftover {
  const char* name;
  std::string start;  // how the fake starts "linger" before it reports, or hangs
  std::vector<std::string> options;
  int status;
  std::string message;
};

TEST_F(Processes, WhatARunLeavesRunningIsEndedBeforeTheNextAndNamed) {
  const std::string linger = "'" + Path("linger") + "'";
  // A run fails if the leftovers of the one before are still there.
  // (The bracket keeps grep from finding itself.)
  const std::string clean_start =
      "ps -eo args | grep -q '^/bin/sh " + Path("linge") + "[r]' && exit 4\n";
  // Each run goes on once what it leaves has started; the one that hangs then races nothing.
  const std::string started = "until [ -s '" + Path("linger.pids") + "' ]; do sleep 0.01; done\n";
  const Leftover cases[] = {
      {"a background child in its group",
       "(" + linger + " >/dev/null 2>&1 &)\n",
       {},
       0,
       "run 1 of serial left "},
      {"a grandchild that left the group",
       "setsid " + linger + " >/dev/null 2>&1 &\n",
       {},
       0,
       "run 1 of serial left "},
      // Were the run to wait for the end of its output, it would end at the limit, and fail.
      {"a grandchild that holds the output open, under a time limit",
       linger + " &\n",
       {"--timeout", "30"},
       0,
       "run 1 of serial left "},
      {"a grandchild that left the group, and a run past its time limit",
       "setsid " + linger + " >/dev/null 2>&1 &\n" + started + "exec sleep 3600\n",
       {"--timeout", "10"},
       1,
       "run 1 of serial failed: killed after the time limit of 10 s"},
  };
  for (const Leftover& c : cases) {
    SCOPED_TRACE(c.name);
    Fake("leaves", clean_start + c.start + started + e2e::report("1200", "1000"));
    std::filesystem::remove(Path("linger.pids"));
    std::vector<std::string> args = {"--programs", "serial", "--serial", Path("leaves"), "-n", "3"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome o = Compare(args);
    EXPECT_EQ(o.exit_code, c.status) << o.err;
    EXPECT_NE(o.err.find("shiftmask_compare: " + c.message), std::string::npos) << o.err;
    EXPECT_FALSE(Read("linger.pids").empty()) << "the grandchild never started";
    EXPECT_EQ(Running("linger"), std::vector<int>{}) << "left running after the command";
    if (c.status == 0) {
      EXPECT_NE(o.out.find("left running: run 1 of serial, run 2 of serial, run 3 of serial"),
                std::string::npos)
          << o.out;
    }
    for (const int pid : Running("linger")) KillTree(pid);
  }
}

// Wine's server and the services of a prefix leave the group of the program that started them,
// and serve the programs after it: for such a child only its group is ended.
TEST_F(Processes, ServicesThatOutliveTheirChildByDesignAreLeftToRun) {
  // A service, once it has left the group, says so.
  Fake("service", "touch '" + Path("started") + "'\nsleep 3600\n");
  const std::string start = "setsid '" + Path("service") + "' >/dev/null 2>&1 &\nuntil [ -e '" +
                            Path("started") + "' ]; do sleep 0.01; done\n('" + Path("linger") +
                            "' >/dev/null 2>&1 &)\n";
  for (const bool services_outlive : {true, false}) {
    SCOPED_TRACE(services_outlive ? "services outlive it" : "nothing may outlive it");
    std::filesystem::remove(Path("started"));
    Child child{{"/bin/sh", "-c", start}, {}};
    child.services_outlive = services_outlive;
    child.timeout_seconds = e2e::patience_seconds;  // should the service never start
    const Outcome o = shiftmask::run(child);
    EXPECT_EQ(o.exit_code, 0) << (o.timed_out ? "the service never started" : o.err);
    EXPECT_EQ(Running("service").size(), services_outlive ? 1u : 0u);
    EXPECT_EQ(Running("linger"), std::vector<int>{}) << "what stayed in the group";
    EXPECT_GE(o.strays, services_outlive ? 1 : 2);
    for (const int pid : Running("service")) KillTree(pid);
  }
}

TEST_F(Processes, OutputFarBeyondAReportIsDroppedAndNamed) {
  Fake("chatty", "yes 'not a report' | head -c 3000000\nyes 'noise' | head -c 3000000 >&2\n");
  const Outcome o = Compare({"--programs", "serial", "--serial", Path("chatty"), "-n", "1"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("run 1 of serial failed: wrote 3000000 bytes to standard output, far more "
                       "than a report"),
            std::string::npos)
      << o.err.substr(0, 2000);
  EXPECT_NE(o.err.find("bytes more, dropped"), std::string::npos) << o.err.substr(0, 2000);
  EXPECT_LT(o.err.size(), 20000u) << "echoed whole";
}

}  // namespace
