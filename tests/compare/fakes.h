// Fake benchmark programs in a fresh folder, and shiftmask_compare run against them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace compare_test {

// Fake programs in a fresh folder. Each prints the report with chosen times, or
// misbehaves; the parallel one divides its times by OMP_NUM_THREADS.
class Command : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shiftmask_compare_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const std::string report =
        "printf '** DOUBLE BITSHIFT **\\r\\nTime elasped: %d milliseconds.\\r\\n"
        "** BITMASK **\\r\\nTime elasped: %d milliseconds.\\r\\n' ";
    Fake("good_serial", report + "1200 1000\n");
    Fake("good_omp", "t=${OMP_NUM_THREADS:-1}\n" + report + "$((1200 / t)) $((1000 / t))\n");
    // Its time follows the team OMP_NUM_THREADS gives (outer x inner where a second level is
    // active), and doubles under OMP_PROC_BIND=spread.
    Fake("scaling_omp",
         "t=${OMP_NUM_THREADS:-1}\ncase $t in *,*) o=${t%%,*}; i=${t#*,}\n"
         "  [ \"$OMP_MAX_ACTIVE_LEVELS\" = 2 ] && t=$((o * i)) || t=$o;; esac\n"
         "f=1; [ \"$OMP_PROC_BIND\" = spread ] && f=2\n" +
             report + "$((1200 * f / t)) $((1000 * f / t))\n");
    Fake("failing", report + "1200 1000\nexit 3\n");
    Fake("garbage", "echo 'Segmentation fault (not really)'\n");
    Fake("hanging", "sleep 30\n");
    Fake("waits_on_terminal", "[ -t 0 ] && read key\n" + report + "1 1\n");
    // These count their runs in a file, as $n.
    const std::string count = "n=$(($(cat '" + Path("count") + "' 2>/dev/null || echo 0) + 1))\n" +
                              "echo $n > '" + Path("count") + "'\n";
    Fake("zero_mask_once", count + report + "1200 $((n == 1 ? 0 : 1000))\n");
    Fake("large_and_alternating", count + report + "2147483647 $((100000 + n))\n");
    // Run number $HANG_AT starts a grandchild in its process group, says which group, and waits.
    Fake("hangs_at_run", count + "if [ \"$n\" = \"$HANG_AT\" ]; then\n  sleep 60 &\n" +
                             "  echo $$ > '" + Path("pgid.tmp") + "'\n  mv '" + Path("pgid.tmp") +
                             "' '" + Path("pgid") + "'\n  wait\nfi\n" + report + "1200 1000\n");
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void Fake(const std::string& name, const std::string& body) {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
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
    Write("root/proc/stat", "cpu  5000 0 2000 900000 100 0 10 0 0 0\n");
    Write("root/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "performance\n");
    env_.push_back("SHIFTMASK_COMPARE_SYSROOT=" + Path("root"));
  }

  shiftmask::Outcome Compare(std::vector<std::string> args,
                             shiftmask::Child::Output output = shiftmask::Child::Output::capture) {
    args.insert(args.begin(), COMPARE);
    shiftmask::Child child{args, env_};
    child.output = output;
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

  std::string dir_;
  std::vector<std::string> env_;  // for the command
};

inline nlohmann::json Json(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what() << "\n" << text;
    return nullptr;
  }
}

}  // namespace compare_test
