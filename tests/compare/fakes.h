// Fake benchmark programs in a fresh folder, and shiftmask_compare run against them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.h"

namespace compare_test {

// A fake benchmark program: a shell script that prints the two report blocks as the
// programs do. Its times are shell arithmetic over t, the first count of OMP_NUM_THREADS (1
// when unset), and n, the runs so far of the fakes that use n, this one's included, counted
// in one file: "1200", "1200 / t", "n % 2 ? 900 : 1100".
class FakeProgram {
 public:
  FakeProgram(std::string name, std::string shift_ms, std::string mask_ms)
      : name_(std::move(name)), shift_(std::move(shift_ms)), mask_(std::move(mask_ms)) {}
  // Shell lines run before the report (a wait, a hang) and after it (an exit status).
  FakeProgram& before(std::string shell) {
    before_ += shell;
    return *this;
  }
  FakeProgram& after(std::string shell) {
    after_ += shell;
    return *this;
  }
  // How its lines end: CR LF as the programs print them, CR CR LF through a Windows console.
  FakeProgram& line_end(std::string end) {
    end_ = std::move(end);
    return *this;
  }
  // Counts its own runs as n, in a file of its own.
  FakeProgram& counting_alone() {
    alone_ = true;
    return *this;
  }
  const std::string& name() const { return name_; }
  bool alone() const { return alone_; }

  // Its script, counting its runs in `counter` where it uses n.
  std::string script(const std::string& counter) const {
    const std::string uses = before_ + " " + shift_ + " " + mask_;
    const bool counts = std::regex_search(uses, std::regex(R"(\bn\b|\$n\b)"));
    return std::string("#!/bin/sh\n") +
           (counts ? "n=$(($(cat '" + counter + "' 2>/dev/null || echo 0) + 1))\necho $n > '" +
                         counter + "'\n"
                   : "") +
           "t=${OMP_NUM_THREADS:-1}\n" + before_ + "printf '** DOUBLE BITSHIFT **" + end_ +
           "Time elasped: %d milliseconds." + end_ + "** BITMASK **" + end_ +
           "Time elasped: %d milliseconds." + end_ + "' $((" + shift_ + ")) $((" + mask_ + "))\n" +
           after_;
  }

 private:
  std::string name_, shift_, mask_, before_, after_, end_ = "\\r\\n";
  bool alone_ = false;
};

// Fake programs in a fresh folder, and the command run against them. Each prints
// the report with chosen times, or misbehaves; the parallel one divides its times
// by OMP_NUM_THREADS.
class Command : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shiftmask_compare_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Fake(FakeProgram("good_serial", "1200", "1000"));
    Fake(FakeProgram("good_omp", "1200 / t", "1000 / t"));
    // Its time follows the team OMP_NUM_THREADS gives (outer x inner where a second level is
    // active), and doubles under OMP_PROC_BIND=spread.
    Fake(FakeProgram("scaling_omp", "1200 * f / t", "1000 * f / t")
             .before("case $OMP_NUM_THREADS in *,*) o=${OMP_NUM_THREADS%%,*}; "
                     "i=${OMP_NUM_THREADS#*,}\n"
                     "  [ \"$OMP_MAX_ACTIVE_LEVELS\" = 2 ] && t=$((o * i)) || t=$o;; esac\n"
                     "f=1; [ \"$OMP_PROC_BIND\" = spread ] && f=2\n"));
    Fake(FakeProgram("failing", "1200", "1000").after("exit 3\n"));
    Fake("garbage", "echo 'Segmentation fault (not really)'\n");
    Fake("hanging", "sleep 30\n");
    Fake(FakeProgram("waits_on_terminal", "1", "1").before("[ -t 0 ] && read key\n"));
    Fake(FakeProgram("zero_mask_once", "1200", "n == 1 ? 0 : 1000"));
    Fake(FakeProgram("large_and_alternating", "2147483647", "100000 + n"));
    // Run number $HANG_AT starts a grandchild in its process group, says which group, and waits.
    Fake(FakeProgram("hangs_at_run", "1200", "1000")
             .before("if [ \"$n\" = \"$HANG_AT\" ]; then\n  sleep 60 &\n  echo $$ > '" +
                     Path("pgid.tmp") + "'\n  mv '" + Path("pgid.tmp") + "' '" + Path("pgid") +
                     "'\n  wait\nfi\n"));
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void Fake(const std::string& name, const std::string& body) {
    Script(name, "#!/bin/sh\n" + body);
  }
  void Fake(const FakeProgram& fake) {
    Script(fake.name(), fake.script(Path(fake.alone() ? fake.name() + ".count" : "count")));
  }
  void Script(const std::string& name, const std::string& text) {
    Write(name, text);
    chmod(Path(name).c_str(), 0755);
  }
  // The count of runs that the fakes using n keep starts again.
  void ResetCount() { std::filesystem::remove(Path("count")); }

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
