// Windows programs run through Wine, against a fake wine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using e2e::FakeProgram;
using e2e::Json;

// A fake wine on PATH that logs how it is called, makes a prefix slowly, and runs a fake
// .exe (a shell script, not executable) as Windows would show its output: CR CR LF line ends,
// then the command processor's pause prompt.
class Wine : public e2e::EndToEnd {
 protected:
  // Sets up two builds under the fixture's folder: win/ holds the .exe fakes that need Wine, gcc/
  // holds fakes that run directly. Both are written through the same lambda, so they differ only
  // in name and times.
  void SetUp() override {
    EndToEnd::SetUp();
    // A value left in the shell that starts the tests would otherwise change the prefix and the
    // debug setting that the log is compared with.
    unsetenv("WINEPREFIX");
    unsetenv("WINEDEBUG");
    const std::string log = Path("wine.log");
    // Each wineboot or program call appends its log line before doing anything else, so a boot
    // that fails or is stopped is still logged; --version logs nothing, which lets the tests
    // compare exact lines. STOP_BOOT signals $PPID, the process that started wine. drive_c appears
    // only after the sleep, so its presence means the boot ran to its end. The program is sourced
    // with ".", which needs read permission only.
    Fake("bin/wine",
         "case \"$1\" in\n"
         "  --version) echo 'wine-9.99 (fake)';;\n"
         "  wineboot) echo \"boot $2 $WINEPREFIX $WINEDLLOVERRIDES\" >> '" +
             log +
             "'\n"
             "    [ -n \"$FAIL_BOOT\" ] && { echo 'no display' >&2; exit 5; }\n"
             "    [ -n \"$STOP_BOOT\" ] && kill -INT $PPID\n"
             "    sleep " +
             std::to_string(boot_seconds) +
             "; mkdir -p \"$WINEPREFIX/drive_c\";;\n"
             "  *) echo \"run ${1##*/} $WINEPREFIX $WINEDEBUG ${OMP_NUM_THREADS:-}"
             " $(readlink /proc/self/fd/0)\" >> '" +
             log +
             "'\n"
             "    . \"$1\";;\n"
             "esac\n");
    // As a Windows console shows them: CR CR LF, then the pause's prompt.
    const auto windows = [](const std::string& name, const std::string& shift_ms,
                            const std::string& mask_ms) {
      // The doubled backslashes pass the escapes on as text, not as control characters.
      return FakeProgram(name, shift_ms, mask_ms)
          .line_end("\\r\\r\\n")
          .after("printf 'Press any key to continue... '\n");
    };
    // With --threads 2 the omp program reports 900 / 2 = 450 ms, while the serial one, given no
    // thread count, stays at 900.
    for (const char* program : {"serial", "omp"}) {
      const std::string exe = "win/shiftmask_" + std::string(program) + ".exe";
      Fake(windows(exe, "900 / t", "800 / t"));
      chmod(Path(exe).c_str(), 0644);  // Wine reads a program; it need not be executable
    }
    Fake(windows("gcc/shiftmask_serial", "1200", "1000"));
    Fake(windows("gcc/shiftmask_omp", "1200", "1000"));
    // The fake's folder goes first so that it wins over an installed Wine; the rest of PATH stays
    // because the scripts need sleep, mkdir and readlink.
    Setenv("PATH=" + Path("bin") + ":" + std::getenv("PATH"));
    // The default prefix lies under this folder, so the tests make theirs in the fixture's folder
    // and not in the user's cache.
    Setenv("XDG_CACHE_HOME=" + Path("cache"));
  }

  // Returns the logged calls in the order they were made, one entry per line.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::istringstream in(Read("wine.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Serves both as the fake's sleep and as the lower bound for ready_seconds, so the two move
  // together.
  static constexpr int boot_seconds = 2;
};

TEST_F(Wine, WindowsProgramsRunThroughWineInAPrefixMadeOnceBeforeAnyRun) {
  const std::string prefix = Path("cache/shiftmask_compare/wineprefix");
  const std::vector<std::string> args = {"--build",   "gcc=" + Path("gcc"),
                                         "--build",   "win32=" + Path("win"),
                                         "--threads", "2",
                                         "-n",        "2",
                                         "--format",  "json",
                                         "--csv",     Path("runs.csv")};
  // The order matters: the first pass makes the prefix that the second must find. The arguments
  // are the same, so only the notice on standard error and prefix_made should differ.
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
    const double ready = wine["ready_seconds"].get<double>();
    // This holds for the second pass too, since wineboot runs again on a prefix that exists and
    // the fake sleeps each time.
    EXPECT_GE(ready, boot_seconds);
    nlohmann::json& programs = report["programs"];
    // Two builds of two programs, in the order the builds were given: 0 and 1 are gcc, 2 and 3 are
    // win32, serial before omp.
    ASSERT_EQ(programs.size(), 4u) << o.out;
    EXPECT_EQ(programs[2]["label"], "win32 serial");
    EXPECT_EQ(programs[2]["under_wine"], true);
    EXPECT_EQ(programs[0]["under_wine"], false);
    EXPECT_EQ(programs[2]["ok"], 2) << "the CR CR LF report and the pause prompt parse";
    EXPECT_EQ(programs[3]["double_bitshift"]["median_ms"], 450);
    // 900 ms against the 1200 ms of the first build, gcc, is 0.75.
    EXPECT_EQ(programs[2]["double_bitshift"]["to_first_build"]["median"], 0.75);
    // The prefix was readied before the first run began (the log below shows the order), and no
    // run holds its time: the runs and the readying fit in the command's own time only apart.
    const e2e::CsvTable runs = e2e::ParseCsv(Read("runs.csv"));
    ASSERT_EQ(runs.rows.size(), 2u * 4);
    double run_seconds = 0;
    // Rounding can raise a value by up to 0.0005, so taking that off gives a lower bound for each
    // run, and the comparison below cannot fail through rounding alone.
    for (std::size_t r = 0; r < runs.rows.size(); r++)
      run_seconds += std::stod(runs.at(r, "seconds")) - 0.0005;  // each rounded to 3 places
    EXPECT_LE(run_seconds + ready, o.seconds) << "a run's seconds hold the readying of Wine";
  }
  // The two spaces before /dev/null are where the fake prints OMP_NUM_THREADS, which is empty for
  // the serial program; the omp lines show 2 there.
  const std::string on_null = " " + prefix + " -all  /dev/null";
  // One boot and four runs. Wine disables the DLLs named before a bare equals sign, which keeps
  // wineboot from offering to install Mono and Gecko.
  const std::vector<std::string> series = {
      "boot --init " + prefix + " mscoree,mshtml=", "run shiftmask_serial.exe" + on_null,
      "run shiftmask_omp.exe " + prefix + " -all 2 /dev/null", "run shiftmask_serial.exe" + on_null,
      "run shiftmask_omp.exe " + prefix + " -all 2 /dev/null"};
  // Both passes append to the same log, so ten lines are expected.
  std::vector<std::string> twice = series;
  twice.insert(twice.end(), series.begin(), series.end());
  // Each series' runs in the order its shuffle gave them.
  std::vector<std::string> log = Log();
  // Must stop the test on a mismatch, because the sorts below would step past the end of a shorter
  // log.
  ASSERT_EQ(log.size(), twice.size());
  for (const std::size_t first_run : {1, 6}) {
    std::sort(log.begin() + first_run, log.begin() + first_run + 4);
    std::sort(twice.begin() + first_run, twice.begin() + first_run + 4);
  }
  EXPECT_EQ(log, twice) << "the prefix first, then each run with standard input the null "
                           "device; the prefix is readied again, not made";

  // WINEPREFIX and WINEDEBUG, where set, are the user's; the text says Wine ran the programs.
  std::filesystem::remove(Path("wine.log"));
  // This folder does not exist yet, so the fake makes it as it would the default one.
  Setenv("WINEPREFIX=" + Path("mine"));
  Setenv("WINEDEBUG=warn+all");
  const shiftmask::Outcome text =
      Compare({"--serial", Path("win/shiftmask_serial.exe"), "--programs", "serial", "-n", "1"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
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

// The env entries apply to their own case only. Status 2 goes with a command line or environment
// that cannot work, 1 with Wine failing once started.
struct WineMisuse {
  const char* name;
  std::vector<std::string> args, env;
  int status;
  std::string message;
};

// A stop while the prefix is made ends the making, runs nothing, and is told as a stop.
TEST_F(Wine, AStopWhileThePrefixIsMadeEndsTheCommandBeforeAnyRun) {
  // The fake sends the signal itself, before its sleep, so the stop lands while the prefix is
  // being made without the test having to time it.
  Setenv("STOP_BOOT=1");
  const shiftmask::Outcome o = Compare({"--serial", Path("win/shiftmask_serial.exe"), "--programs",
                                        "serial", "-n", "1", "--csv", Path("runs.csv")});
  EXPECT_EQ(o.exit_code, 128 + SIGINT) << o.err;
  EXPECT_NE(o.err.find("interrupted by SIGINT while Wine readied its prefix, before any run"),
            std::string::npos)
      << o.err;
  const std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("boot --init ")) << log[0];
  // Checked together with the processes below: a boot still asleep would not have made drive_c
  // yet, but would show up as running.
  EXPECT_FALSE(std::filesystem::exists(Path("cache/shiftmask_compare/wineprefix/drive_c")))
      << "the making ran on to its end";
  EXPECT_EQ(Running("bin/wine"), std::vector<int>{}) << "left making the prefix";
}

TEST_F(Wine, SaysWhatIsMissingBeforeAnyRun) {
  const std::string exe = Path("win/shiftmask_serial.exe");
  // The PATH case names a folder where no wine was put. An empty HOME counts as not set. The case
  // with no Windows program names a wine that does exist, so the complaint is about its use, not
  // its absence.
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
    // Setenv changes env_, so without the copy one case's PATH or HOME would carry over into the
    // next.
    const std::vector<std::string> saved = env_;
    for (const std::string& entry : c.env) Setenv(entry);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--programs", "serial", "-n", "1"});
    const shiftmask::Outcome o = Compare(args);
    env_ = saved;
    EXPECT_EQ(o.exit_code, c.status);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    // Only run lines are refused, since the case whose boot fails does log its boot.
    for (const std::string& line : Log()) EXPECT_FALSE(line.starts_with("run ")) << line;
  }
}

}  // namespace
