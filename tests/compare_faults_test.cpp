// shiftmask_compare where a run, an output or the system misbehaves: what a
// run leaves running, outputs that are streams, pipes and full disks, the
// CPUs the command may use, and values that are no plan.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

using shiftmask::Child;
using shiftmask::Outcome;

// Fake programs in a fresh folder, each printing the report with chosen times or misbehaving.
class Faults : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shiftmask_faults_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Fake("good", report_ + "1200 1000\n");
    // Sleeps in the background; its command line names this folder, so that it can be found.
    Fake("linger", "sleep 60\n");
  }
  void TearDown() override {
    for (const int pid : Lingering()) kill(pid, SIGKILL);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  void Fake(const std::string& name, const std::string& body) {
    std::ofstream(Path(name)) << "#!/bin/sh\n" << body;
    chmod(Path(name).c_str(), 0755);
  }

  Outcome Compare(std::vector<std::string> args, Child::Output output = Child::Output::capture) {
    args.insert(args.begin(), COMPARE);
    Child child{args, env_};
    child.output = output;
    child.timeout_seconds = 60;
    return shiftmask::run(child);
  }

  // The command through the shell, for redirections and limits.
  Outcome Shell(const std::string& command) {
    Child child{{"/bin/sh", "-c", command}, env_};
    child.timeout_seconds = 60;
    return shiftmask::run(child);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The processes of the "linger" fake that still run.
  std::vector<int> Lingering() const {
    std::vector<int> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      std::ifstream in(entry.path() / "cmdline");
      std::string line;
      std::getline(in, line, '\0');
      std::string arg;
      std::getline(in, arg, '\0');
      std::ifstream stat(entry.path() / "stat");
      std::string fields;
      std::getline(stat, fields);
      const bool zombie = fields.find(") Z ") != std::string::npos;
      if (arg == Path("linger") && !zombie) found.push_back(std::stoi(entry.path().filename()));
    }
    return found;
  }

  const std::string report_ =
      "printf '** DOUBLE BITSHIFT **\\r\\nTime elasped: %d milliseconds.\\r\\n"
      "** BITMASK **\\r\\nTime elasped: %d milliseconds.\\r\\n' ";
  std::string dir_;
  std::vector<std::string> env_;
};

// ---- What a run leaves running ------------------------------------------------------------------

struct Leftover {
  const char* name;
  std::string start;  // how the fake starts "linger" before it reports, or hangs
  std::vector<std::string> options;
  int status;
  std::string message;
};

TEST_F(Faults, WhatARunLeavesRunningIsEndedBeforeTheNextAndNamed) {
  const std::string linger = "'" + Path("linger") + "'";
  // A run fails if the leftovers of the one before are still there.
  // (The bracket keeps grep from finding itself.)
  const std::string clean_start =
      "ps -eo args | grep -q '^/bin/sh " + Path("linge") + "[r]' && exit 4\n";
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
      {"a grandchild that holds the output open, under a time limit",
       linger + " &\n",
       {"--timeout", "2"},
       0,
       "run 1 of serial left "},
      {"a grandchild that left the group, and a run past its time limit",
       "setsid " + linger + " >/dev/null 2>&1 &\nsleep 30\n",
       {"--timeout", "0.5"},
       1,
       "run 1 of serial failed: killed after the time limit of 0.5 s"},
  };
  for (const Leftover& c : cases) {
    SCOPED_TRACE(c.name);
    Fake("leaves", clean_start + c.start + report_ + "1200 1000\n");
    std::vector<std::string> args = {"--programs", "serial", "--serial", Path("leaves"), "-n", "3"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome o = Compare(args);
    EXPECT_EQ(o.exit_code, c.status) << o.err;
    EXPECT_LT(o.seconds, 15) << "waited for what the program left";
    EXPECT_NE(o.err.find("shiftmask_compare: " + c.message), std::string::npos) << o.err;
    EXPECT_EQ(Lingering(), std::vector<int>{}) << "left running after the command";
    if (c.status == 0) {
      EXPECT_NE(o.out.find("left running: run 1 of serial, run 2 of serial, run 3 of serial"),
                std::string::npos)
          << o.out;
    }
    for (const int pid : Lingering()) kill(pid, SIGKILL);
  }
}

TEST_F(Faults, OutputFarBeyondAReportIsDroppedAndNamed) {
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
