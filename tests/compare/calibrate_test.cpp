// shiftmask_compare --calibrate against fake calibration builds: programs that
// print times with a chosen effect, a bias for the test that runs first, a
// bias for each placement, and a little noise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.h"

namespace {

// Known effects from which Build makes the fake times, so that a test can tell what the command
// should find. They multiply: with ratio 1.0, order 1.03 and placement 0.02, the shift-first build
// has a shift/mask ratio near 1.03 x 1.02 = 1.0506 and its mask-first twin one near 1.02 / 1.03 =
// 0.9903. The geometric mean of the pair is 1.02: the order effect is gone, and the placement bias
// goes only on averaging over offsets whose biases sum to zero.
struct Series {
  double true_ratio;
  // A factor, with 1 for no effect. It multiplies the shift time in shift-first builds and the
  // mask time in mask-first ones, so it moves their ratios in opposite directions.
  double order_bias;         // the first test's time over what it would be second
  // Fractions, 0.02 for 2% slower, indexed by offset / 16 and shared by both orders.
  double placement_bias[4];  // at +0, +16, +32, +48 bytes, on the ratio
  double aa_bias;            // the A/A build's own placement bias
};

class Calibrate : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/shiftmask_calibrate_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A build folder: the shipped serial program (never run by --calibrate) and
  // the nine calibration builds, each reading its times, one line per run.
  void Build(const Series& s, int rounds, const std::string& folder = ".") {
    // The fixed seed gives the same noise on every call, so the tolerances in the tests do not
    // meet fresh random times, and two folders differ only by their Series.
    std::mt19937_64 random(7);
    std::normal_distribution<double> noise(0, 0.003);
    std::string list;
    Fake(folder + "/shiftmask_serial", "exit 9\n");
    for (int v = 0; v < 9; v++) {
      // v 0 to 3 are shift first, 4 to 7 mask first and 8 is the A/A build; v = 6 becomes
      // mask-first-32, at offset 16 * (6 % 4).
      const bool aa = v == 8, mask_first = v >= 4 && !aa;
      const int offset = aa ? 0 : 16 * (v % 4);
      const std::string name = aa ? "same-operation"
                                  : std::string(mask_first ? "mask-first" : "shift-first") + "-" +
                                        std::to_string(offset);
      std::ostringstream times;
      for (int k = 0; k < rounds; k++) {
        const double mask = 10000 * (1 + noise(random)) * (mask_first ? s.order_bias : 1);
        double shift = 10000 * (1 + noise(random));
        // The A/A build leaves out true_ratio, since both its blocks stand for the same operation;
        // only order and its own bias part them.
        shift *=
            aa ? s.order_bias * (1 + s.aa_bias)
               : s.true_ratio * (1 + s.placement_bias[v % 4]) * (mask_first ? 1 : s.order_bias);
        // The shift is the first column whatever the build's order; the script below relies on
        // that for $1 and $2.
        times << std::lround(shift) << " " << std::lround(mask) << "\n";
      }
      const std::string dir = folder + "/calibration/" + name;
      Write(dir + "/times", times.str());
      // The doubled backslashes leave \r\n for the shell's printf to turn into line ends, and the
      // single quotes keep the shell from expanding the asterisks.
      const std::string shift_block =
          "'** DOUBLE BITSHIFT **\\r\\nTime elasped: %d milliseconds.\\r\\n'";
      const std::string mask_block = "'** BITMASK **\\r\\nTime elasped: %d milliseconds.\\r\\n'";
      // Each run adds one to the count file beside the script and prints that row of times,
      // starting at row 1 when there is no count. So rounds must cover all the runs between two
      // resets of the count, as later ones find no row, and runs of one build must not overlap.
      Fake(dir + "/shiftmask_serial",
           "d=$(dirname \"$0\")\nn=$(($(cat \"$d/count\" 2>/dev/null || echo 0) + 1))\n"
           "echo $n > \"$d/count\"\nset -- $(sed -n \"${n}p\" \"$d/times\")\n" +
               (mask_first ? "printf " + mask_block + " $2\nprintf " + shift_block + " $1\n"
                           : "printf " + shift_block + " $1\nprintf " + mask_block + " $2\n"));
      list += std::string(list.empty() ? "" : ",\n") + "{\"name\": \"" + name + "\", \"dir\": \"" +
              name + "\", \"first\": \"" + (mask_first ? "bitmask" : "double_bitshift") +
              "\", \"loop_offset\": " + std::to_string(offset) +
              ", \"same_operation\": " + (aa ? "true" : "false") + "}";
    }
    Write(folder + "/calibration/variants.json", "{\"variants\": [\n" + list + "\n]}\n");
  }

  void Fake(const std::string& name, const std::string& body) {
    Write(name, "#!/bin/sh\n" + body);
    chmod(Path(name).c_str(), 0755);
  }

  // Replaces a file that exists. The temporary stream closes at the end of its statement, so a
  // script is complete before Fake makes it executable.
  void Write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    std::ofstream(Path(name)) << text;
  }

  // A file that cannot be opened reads as an empty string.
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Both inserts go to the front, so the command line ends up as COMPARE, --programs serial,
  // --serial if wanted, then the caller's arguments. Tests that name their folders with --build
  // pass false.
  shiftmask::Outcome Compare(std::vector<std::string> args, bool with_serial = true) {
    if (with_serial) args.insert(args.begin(), {"--serial", Path("shiftmask_serial")});
    args.insert(args.begin(), {COMPARE, "--programs", "serial"});
    shiftmask::Child child{args, {}};
    child.timeout_seconds = 60;
    return shiftmask::run(child);
  }

  nlohmann::json Calibrated(std::vector<std::string> args, bool with_serial = true) {
    for (const char* a : {"--calibrate", "--format", "json"}) args.push_back(a);
    const shiftmask::Outcome o = Compare(args, with_serial);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    // Dropping the counts sends every fake build back to its first row for the next series. The
    // error code keeps a folder that cannot be opened from throwing here.
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Path("."), ec))
      if (e.path().filename() == "count") std::filesystem::remove(e.path());
    try {
      return nlohmann::json::parse(o.out);
    } catch (const std::exception& e) {
      // Non-fatal, as a fatal assertion cannot be used in a function that returns a value.
      ADD_FAILURE() << e.what() << "\n" << o.out;
      return {};
    }
  }

  std::string dir_;
};

TEST_F(Calibrate, OrderAndPlacementBiasTheShippedRatioButNotTheCalibratedOne) {
  // No true difference; the shipped build reads 1.03 x 1.02, 5% slower.
  Build({1.0, 1.03, {0.02, -0.01, 0.015, -0.025}, 0.004}, 8);
  const nlohmann::json j = Calibrated({"-n", "8"});
  const nlohmann::json& p = j["programs"][0];
  EXPECT_NEAR(p["shift_mask_ratio"]["median"].get<double>(), 1.03 * 1.02, 0.01);
  // Only the words around the percentage are checked, since the noise moves the figure itself.
  EXPECT_EQ(p["verdict"]["text"].get<std::string>().substr(0, 19), "double bitshift is ");
  EXPECT_NE(p["verdict"]["text"].get<std::string>().find("% slower than bitmask"),
            std::string::npos);
  const nlohmann::json& c = p["calibration"];
  EXPECT_EQ(c["verdict"]["text"].get<std::string>().substr(0, 67),
            "no difference beyond what order and placement do: calibrated ratio ");
  // A geometric mean is an estimate, the A/A ratio a median.
  const std::pair<const char*, const char*> points[] = {
      {"ratio", "estimate"}, {"order_effect", "estimate"}, {"same_operation_ratio", "median"}};
  for (const auto& [key, point] : points) {
    EXPECT_LE(c[key]["low"].get<double>(), c[key][point].get<double>()) << key;
    EXPECT_LE(c[key][point].get<double>(), c[key]["high"].get<double>()) << key;
  }
  // The four placement biases sum to zero, so the calibrated interval should lie around 1 although
  // the shipped build reads 5% slower.
  EXPECT_LT(c["ratio"]["low"].get<double>(), 1);
  EXPECT_GT(c["ratio"]["high"].get<double>(), 1);
  EXPECT_NEAR(c["order_effect"]["estimate"].get<double>(), 1.03, 0.005);
  // The A/A build always runs its shift block first, so its ratio keeps the order effect: 1.03 x
  // 1.004 = 1.034.
  EXPECT_NEAR(c["same_operation_ratio"]["median"].get<double>(), 1.03 * 1.004, 0.005);
  ASSERT_EQ(c["placements"].size(), 4u);
  const double bias[] = {0.02, -0.01, 0.015, -0.025};
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(c["placements"][k]["loop_offset"], 16 * k);
    // Each placement's ratio pairs its two orders, which removes the 1.03 and leaves its own bias.
    EXPECT_NEAR(c["placements"][k]["ratio"]["median"].get<double>(), 1 + bias[k], 0.005);
  }
  // No seed was passed, yet the report must give the one it used.
  EXPECT_TRUE(j["seed"].is_number_unsigned());
}

TEST_F(Calibrate, ATrueDifferenceStandsOutOfOrderAndPlacement) {
  Build({1.10, 1.03, {0.02, -0.01, 0.015, -0.025}, 0}, 8);
  const nlohmann::json c = Calibrated({"-n", "8"})["programs"][0]["calibration"];
  const double ratio = c["ratio"]["estimate"].get<double>();
  EXPECT_NEAR(ratio, 1.10, 0.005);
  EXPECT_LT(c["ratio"]["low"].get<double>(), 1.10);
  EXPECT_GT(c["ratio"]["high"].get<double>(), 1.10);
  // The 46 characters end in the b of "beyond", which tells the calibrated sentence from one that
  // stops at "bitmask".
  EXPECT_EQ(c["verdict"]["text"].get<std::string>().substr(0, 46),
            "double bitshift is 10.0% slower than bitmask b");
}

TEST_F(Calibrate, EachBuildIsCalibratedFromItsOwnFolder) {
  Build({1.0, 1.03, {0.02, -0.01, 0.015, -0.025}, 0}, 6, "a");
  // These biases also sum to zero but differ from those of a, so a mix-up of folders would show in
  // the ratios.
  Build({1.10, 1.03, {-0.02, 0.01, 0.02, -0.01}, 0}, 6, "b");
  const nlohmann::json j =
      Calibrated({"--build", "a=" + Path("a"), "--build", "b=" + Path("b"), "-n", "6"}, false);
  ASSERT_EQ(j["programs"].size(), 2u);
  const double ratios[] = {1.0, 1.10};
  for (int b = 0; b < 2; b++) {
    EXPECT_NEAR(j["programs"][b]["calibration"]["ratio"]["estimate"].get<double>(), ratios[b],
                0.005)
        << b;
  }
}

TEST_F(Calibrate, TheSeedRepeatsTheOrderAndTheTablesShowIt) {
  Build({1.0, 1.03, {0, 0, 0, 0}, 0}, 6);
  std::vector<std::string> orders;
  for (const char* seed : {"42", "42", "43"}) {
    const shiftmask::Outcome o =
        Compare({"-n", "3", "--calibrate", "--seed", seed, "--csv", Path("runs.csv")});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    EXPECT_NE(o.out.find("Calibrated verdict (seed " + std::string(seed) + "):"), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("\ncalibrated shift/mask "), std::string::npos) << o.out;
    // Each row is cut at its first ",1,", the ok column of a run that succeeded. That keeps the
    // round, program and variant and drops the times, so the strings compare the run order alone.
    std::istringstream csv(Read("runs.csv"));
    std::string line, order;
    std::getline(csv, line);
    const std::string columns =
        "round,program,threads,inner_threads,bind,places,variant,ok,double_bitshift_ms,";
    EXPECT_EQ(line.substr(0, columns.size()), columns);
    while (std::getline(csv, line)) order += line.substr(0, line.find(",1,")) + ";";
    orders.push_back(order);
    // Without this reset the three passes of 3 rounds would need 9 rows, and Build wrote 6.
    for (const auto& e : std::filesystem::recursive_directory_iterator(Path("calibration")))
      if (e.path().filename() == "count") std::filesystem::remove(e.path());
  }
  EXPECT_EQ(orders[0], orders[1]);
  EXPECT_NE(orders[0], orders[2]);
  // The five commas are the four empty thread and binding columns of a serial program, then the
  // variant.
  EXPECT_NE(orders[0].find("serial,,,,,mask-first-16"), std::string::npos) << orders[0];
}

// A calibrated series read back from its per-run csv is calibrated again, to the same figures,
// each run counted with its own build; the csv records each build's order and placement, so
// the builds need not be there any more.
TEST_F(Calibrate, FromReadsACalibratedCsvBackToTheSameFigures) {
  Build({1.0, 1.03, {0.02, -0.01, 0.015, -0.025}, 0.004}, 7);
  const nlohmann::json live = Calibrated({"-n", "7", "--seed", "9", "--csv", Path("runs.csv")});
  // With the folder moved away, the order and placement of each build can come only from the csv.
  std::filesystem::rename(Path("calibration"), Path("gone"));
  // Run directly, since Compare would add --programs and --serial.
  const shiftmask::Outcome o = shiftmask::run(
      shiftmask::Child{{COMPARE, "--from", Path("runs.csv"), "--format", "json"}, {}});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const nlohmann::json again = nlohmann::json::parse(o.out);
  ASSERT_EQ(again["programs"].size(), 1u);
  const nlohmann::json &a = live["programs"][0], &b = again["programs"][0];
  EXPECT_EQ(b["label"], a["label"]);
  EXPECT_EQ(b["calibration"], a["calibration"]);
  EXPECT_EQ(b["double_bitshift"], a["double_bitshift"]) << "the plain figures of the shipped build";
  EXPECT_EQ(again["runs_done"], live["runs_done"]);
  EXPECT_EQ(again["runs_total"], live["runs_total"]);
  // The warnings the runs raise; the live series' load was this machine's.
  const auto of_runs = [](const nlohmann::json& warnings) {
    // Starts as an array, so that two reports with nothing left to list compare equal instead of
    // giving null.
    nlohmann::json out = nlohmann::json::array();
    for (const nlohmann::json& w : warnings)
      if (w["kind"] != "busy_machine" && w["kind"] != "frequency_scaling") out.push_back(w);
    return out;
  };
  EXPECT_EQ(of_runs(again["warnings"]), of_runs(live["warnings"]));
  EXPECT_FALSE(again.contains("seed")) << "nothing was shuffled now";

  // Without its builds' order and placement, a calibrated csv cannot be calibrated again.
  std::string old = Read("runs.csv");
  const std::string columns = ",variant_first,variant_loop_offset,variant_same_operation\n";
  // Only the three names change: the size less one spares the newline, and the header keeps its
  // number of columns, so the missing names are the sole difference.
  std::ofstream(Path("old.csv")) << old.replace(old.find(columns), columns.size() - 1, ",a,b,c");
  const shiftmask::Outcome refused =
      shiftmask::run(shiftmask::Child{{COMPARE, "--from", Path("old.csv")}, {}});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("without its builds' order and placement (no column variant_first)"),
            std::string::npos)
      << refused.err;
}

TEST_F(Calibrate, RefusesWithoutItsBuildsBeforeAnyRun) {
  // The program itself is there, so the refusal can only come from the absent calibration folder.
  Fake("shiftmask_serial", "exit 9\n");
  const shiftmask::Outcome none = Compare({"--calibrate"});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(none.err.find("no " + Path("calibration/variants.json")), std::string::npos)
      << none.err;

  Build({1.0, 1.0, {0, 0, 0, 0}, 0}, 6);
  std::filesystem::remove(Path("calibration/mask-first-32/shiftmask_serial"));
  const shiftmask::Outcome missing = Compare({"--calibrate"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find(Path("calibration/mask-first-32/shiftmask_serial")), std::string::npos)
      << missing.err;
  // This build is intact and would have left a count had it been started, so the missing one was
  // noticed before it ran.
  EXPECT_FALSE(std::filesystem::exists(Path("calibration/shift-first-0/count")));
}

}  // namespace
