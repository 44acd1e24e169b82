// shiftmask_compare where a limit, a link, a list of builds or a saved file is
// not what the command expects: each case as a careful user would meet it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes.h"
#include "process.h"
#include "summary.h"

namespace {

using compare_test::Command;
using shiftmask::Child;
using shiftmask::Outcome;

// Tests here either run the command through a shell with limits set, or write a set of calibration
// builds, spoil some of them and run the command on the result.
class Mended : public Command {
 protected:
  void SetUp() override {
    Command::SetUp();
    // Comes after the base's SetUp, which makes the folder that the fake /proc and /sys are
    // written into.
    QuietMachine();
  }

  // The command through the shell, for limits and redirections.
  Outcome Shell(const std::string& command) {
    // Unlike Compare, this does not put the command's path in front, so the caller's line must
    // name it.
    Child child{{"/bin/sh", "-c", command}, env_};
    child.timeout_seconds = 60;
    return shiftmask::run(child);
  }

  // The names in the test's folder that look like an output's temporary file.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> out;
    // The search goes into subfolders because a temporary may lie beside the target of a link. The
    // trailing dot tells them apart: runs.csv itself does not match, runs.csv.x does.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".csv.") != std::string::npos || name.find(".svg.") != std::string::npos)
        out.push_back(name);
    }
    return out;
  }

  // A calibration build of good_serial, as calibration/variants.json lists it, and how its
  // fake behaves: the block it prints first, and whether it fails.
  struct Build {
    // The members name, first, offset and same go into the list, while the last two shape only the
    // script. A test can thus make a build behave otherwise than listed. The order of members
    // matters, as builds are written as plain braced lists.
    std::string name;
    const char* first;  // as listed: "double_bitshift" or "bitmask"
    // Wide enough for an offset past 32 bits. A value of -1 stands for one that does not fit even
    // here, and its test rewrites it in the list.
    long long offset;
    bool same = false;
    bool prints_mask_first = false;
    bool fails = false;
  };
  // Entries 0 to 3 are shift-first at 0, 16, 32 and 48 bytes, 4 to 7 are mask-first at the same
  // offsets, and 8 is same-operation. Tests rely on these positions, so a new build belongs at the
  // end.
  static std::vector<Build> NineBuilds() {
    std::vector<Build> out;
    for (const bool mask : {false, true}) {
      for (const int offset : {0, 16, 32, 48})
        out.push_back({std::string(mask ? "mask" : "shift") + "-first-" + std::to_string(offset),
                       mask ? "bitmask" : "double_bitshift", offset, false, mask});
    }
    out.push_back({"same-operation", "double_bitshift", 0, true});
    return out;
  }
  // Each in calibration/<name>/ beside `program`, its shift 1.2 times its mask.
  void Calibration(const std::vector<Build>& builds, const std::string& folder = ".") {
    const std::string shift = "'** DOUBLE BITSHIFT **\\r\\nTime elasped: 1200 milliseconds.\\r\\n'";
    const std::string mask = "'** BITMASK **\\r\\nTime elasped: 1000 milliseconds.\\r\\n'";
    std::string list;
    for (const Build& b : builds) {
      // A failing build prints nothing, whatever order it was given. The others print both blocks
      // with the same times, so only their order differs.
      const std::string body = b.fails               ? "exit 3\n"
                               : b.prints_mask_first ? "printf " + mask + "\nprintf " + shift + "\n"
                                                     : "printf " + shift + "\nprintf " + mask + "\n";
      Fake(folder + "/calibration/" + b.name + "/shiftmask_serial", body);
      // The comma goes before each entry but the first, as JSON allows none after the last. The
      // dir is the bare name, relative to the calibration folder.
      list += std::string(list.empty() ? "" : ",\n") + "{\"name\": \"" + b.name + "\", \"dir\": \"" +
              b.name + "\", \"first\": \"" + b.first + "\", \"loop_offset\": " +
              std::to_string(b.offset) + ", \"same_operation\": " + (b.same ? "true" : "false") + "}";
    }
    Fake(folder + "/shiftmask_serial", "exit 9\n");  // never run: its calibration builds stand in
    Write(folder + "/calibration/variants.json", "{\"variants\": [\n" + list + "\n]}\n");
  }
  Outcome Calibrate(std::vector<std::string> args, const std::string& serial = "shiftmask_serial") {
    // These go in front of the caller's arguments, and Compare then puts the program before them.
    // With the same seed each time, two calls differ only in what the caller passes.
    args.insert(args.begin(), {"--programs", "serial", "--serial", Path(serial), "--calibrate",
                               "--seed", "7"});
    return Compare(args);
  }

  // Every row of a csv has the header's number of fields, where no field is quoted.
  static void ExpectWholeRows(const std::string& csv) {
    // Guards the call of back() below, which an empty string does not allow. A failure here leaves
    // only this helper, and the calling test goes on.
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ(csv.back(), '\n') << csv;
    std::istringstream lines(csv);
    std::string header;
    std::getline(lines, header);
    for (std::string line; std::getline(lines, line);)
      EXPECT_EQ(std::count(line.begin(), line.end(), ','),
                std::count(header.begin(), header.end(), ','))
          << line;
  }
};

// ---- Outputs ------------------------------------------------------------------------------------

TEST_F(Mended, AFileSizeLimitIsAFullDiskNotTheEnd) {
  // 4 blocks of 512 bytes: the csv reaches the limit part way through a row, and so does the chart.
  const Outcome o = Shell("ulimit -f 4; exec '" COMPARE "' --serial '" + Path("good_serial") +
                          "' --omp '" + Path("good_omp") + "' --threads 1,2 -n 20 --csv '" +
                          Path("big.csv") + "' --svg '" + Path("chart.svg") + "'");
  // Writing past the limit raises SIGXFSZ, which by default ends a process, so a signal of 0 shows
  // that the command outlived it. The exec makes the command take the shell's place, so this
  // status is its own.
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_NE(o.err.find("big.csv: File too large; the runs go on without it"), std::string::npos)
      << o.err;
  EXPECT_NE(o.out.find("Verdict:"), std::string::npos) << "no summary: " << o.out;
  // The limit of 2048 bytes falls inside a row, yet the file that stays must end after a complete
  // one.
  ExpectWholeRows(Read("big.csv"));
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

TEST_F(Mended, ADanglingLinkGivenForAnOutputCreatesItsTarget) {
  // The folder has to exist, so that only the files the links point to are missing.
  std::filesystem::create_directories(Path("kept"));
  // A relative target counts from the link's own folder, the next one is absolute. Both lead into
  // kept.
  std::filesystem::create_symlink("kept/runs.csv", Path("runs.csv"));
  std::filesystem::create_symlink(Path("kept/chart.svg"), Path("chart.svg"));
  const Outcome o =
      Compare({"--serial", Path("good_serial"), "--omp", Path("good_omp"), "--threads", "1,2",
               "-n", "2", "--csv", Path("runs.csv"), "--svg", Path("chart.svg")});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  for (const char* link : {"runs.csv", "chart.svg"}) {
    SCOPED_TRACE(link);
    // Looks at the link itself and does not follow it. Renaming a finished temporary onto this
    // path would leave a plain file here.
    EXPECT_TRUE(std::filesystem::is_symlink(Path(link))) << "the link was replaced";
  }
  // With a start position of 0, rfind matches only at the very beginning, so the file must open
  // with its header.
  EXPECT_EQ(Read("kept/runs.csv").rfind("round,", 0), 0u) << Read("kept/runs.csv");
  EXPECT_NE(Read("kept/chart.svg").find("</svg>"), std::string::npos);
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

// ---- Calibration builds -------------------------------------------------------------------------

TEST_F(Mended, CalibrationBuildsThatNeverSucceedAreNamedAndFailTheCommand) {
  struct Case {
    const char* name;
    std::vector<std::string> failing;
  };
  // The names are those of NineBuilds and in its order, since the summary line is checked for the
  // first of them. Each case breaks at least one build at offset 16, which the table checks below
  // depend on.
  const Case cases[] = {
      {"one placement", {"mask-first-16"}},
      {"all but the shipped one",
       {"shift-first-16", "shift-first-32", "shift-first-48", "mask-first-0", "mask-first-16",
        "mask-first-32", "mask-first-48", "same-operation"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Build> builds = NineBuilds();
    for (Build& b : builds) b.fails = std::find(c.failing.begin(), c.failing.end(), b.name) != c.failing.end();
    Calibration(builds);
    const Outcome o = Calibrate({"-n", "3", "--keep-going"});
    EXPECT_EQ(o.exit_code, 1) << o.err;
    for (const std::string& name : c.failing)
      EXPECT_NE(o.err.find("serial " + name + " had no successful run"), std::string::npos)
          << o.err;
    EXPECT_NE(o.out.find("calibration builds failed: serial: " + c.failing[0]), std::string::npos)
        << o.out;
    // The placement stays in the table, with no figure.
    EXPECT_NE(o.out.find("shift/mask at +16 bytes"), std::string::npos) << o.out;
    const nlohmann::json j = compare_test::Json(
        Calibrate({"-n", "3", "--keep-going", "--format", "json"}).out)["programs"][0]["calibration"];
    // One placement per offset, so index 1 is the one at 16 bytes. In the first case only
    // mask-first-16 fails there, and the ratio is still null with 0 rounds: a placement needs both
    // of its orders.
    ASSERT_EQ(j["placements"].size(), 4u) << j.dump();
    EXPECT_EQ(j["placements"][1]["loop_offset"], 16);
    EXPECT_TRUE(j["placements"][1]["ratio"].is_null()) << j.dump();
    EXPECT_EQ(j["placements"][1]["rounds"], 0);
  }
}

TEST_F(Mended, ABuildThatPrintsTheOtherTestFirstThanItsListSaysFails) {
  struct Case {
    const char* build;
    const char* error;
  };
  // One build of each order, so that both headings are asked for.
  const Case cases[] = {
      {"mask-first-16", "line 1 is not the BITMASK heading, which this build prints first"},
      {"shift-first-32", "line 1 is not the DOUBLE BITSHIFT heading"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build);
    std::vector<Build> builds = NineBuilds();
    for (Build& b : builds) {
      // Only the script changes, the list keeps its claim. For example, mask-first-16 is still
      // listed as bitmask but now prints the shift block first.
      if (b.name == c.build) b.prints_mask_first = !b.prints_mask_first;
    }
    Calibration(builds);
    const Outcome o = Calibrate({"-n", "2"});
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_NE(o.err.find("of serial " + std::string(c.build) + " failed: output does not parse: " + c.error),
              std::string::npos)
        << o.err;
  }
}

TEST_F(Mended, AListThatCannotBeTakenAtItsWordIsRefusedBeforeAnyRun) {
  struct Case {
    const char* name;
    Build changed;  // in place of shift-first-32
    const char* error;
  };
  // The first case collides with the untouched shift-first-16. The second, cut to 32 bits, would
  // read as 48 and look valid. In the third, -1 is only a marker, swapped for the real number
  // before the run.
  const Case cases[] = {
      {"an order and offset given twice",
       {"shift-first-32", "double_bitshift", 16},
       "shift-first-16 and shift-first-32 both time the double shift first at loop_offset 16"},
      {"an offset past 2^32", {"shift-first-32", "double_bitshift", (1LL << 32) + 48},
       "shift-first-32: loop_offset is not a whole number of bytes from 0 to 63"},
      {"an offset past 2^63", {"shift-first-32", "double_bitshift", -1},
       "shift-first-32: loop_offset is not a whole number of bytes from 0 to 63"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Build> builds = NineBuilds();
    // Index 2 is shift-first-32, the build that each case replaces under its old name.
    builds[2] = c.changed;
    Calibration(builds);
    if (c.changed.offset == -1) {  // 2^64 - 16, which a 64-bit signed read takes for -16
      std::string list = Read("calibration/variants.json");
      const std::string at = "\"loop_offset\": -1";
      list.replace(list.find(at), at.size(), "\"loop_offset\": 18446744073709551600");
      Write("calibration/variants.json", list);
    }
    const Outcome o = Calibrate({"-n", "2"});
    // Status 2 marks a refusal before any run, where a build that runs and fails gives 1.
    EXPECT_EQ(o.exit_code, 2) << o.err;
    EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
  }
}

TEST_F(Mended, ALinkedProgramIsCalibratedFromTheFolderItLinksTo) {
  Calibration(NineBuilds(), "build");
  // The link lies in the test's top folder, which has no calibration folder, so looking beside the
  // link would find no builds.
  std::filesystem::create_symlink("build/shiftmask_serial", Path("linked"));
  const Outcome o = Calibrate({"-n", "2"}, "linked");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("Calibration of serial"), std::string::npos) << o.out;
}

// ---- --precision ---------------------------------------------------------------------------------

TEST(PrecisionReach, KeptUpRunByRunItIsWhatTheSummaryGivesAfterEachRound) {
  const std::vector<shiftmask::Setting> settings(3);
  // A set seed and plain remainders, without a library distribution, give the same runs on any
  // standard library.
  std::mt19937 random(11);
  shiftmask::RatioReach reach(settings.size());
  std::vector<shiftmask::Run> runs;
  for (int round = 1; round <= 60; round++) {
    for (std::size_t s = 0; s < settings.size(); s++) {
      // Ties, failed runs and masks of 0 ms among them; the third setting starts late.
      std::optional<shiftmask::Times> times = shiftmask::Times{
          {int(1000 + random() % 40), random() % 9 == 0 ? 0 : int(900 + random() % 30)}};
      // Until round 20 the third setting has no successful run and so no interval, which makes the
      // expected reach empty in the early rounds.
      if (random() % 7 == 0 || (s == 2 && round < 20)) times.reset();
      runs.push_back({round, s, times, 1.0});
      reach.add(runs.back());
    }
    // The expected reach is worked out afresh from all runs so far. It is the largest distance
    // from a ratio to either end of its interval, over all settings: a ratio of 1.20 within 1.15
    // to 1.30 gives 0.10. One setting without an interval leaves no reach at all.
    std::optional<double> expected = 0;
    for (const shiftmask::Summary& m : shiftmask::summarise(settings, runs)) {
      if (!m.ratio_interval) {
        expected.reset();
        break;
      }
      expected = std::max({*expected, *m.ratio - m.ratio_interval->low,
                           m.ratio_interval->high - *m.ratio});
    }
    // Compared exactly, without a tolerance, and two empty values count as equal.
    ASSERT_EQ(reach.widest(), expected) << "round " << round;
  }
  // Without this, a reach that stayed empty on both sides throughout would pass the loop.
  EXPECT_TRUE(reach.widest()) << "every setting has an interval by the end";
}

}  // namespace
