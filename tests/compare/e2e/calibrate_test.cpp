// shiftmask_compare --calibrate against fake calibration builds: programs that
// print times with a chosen effect, a bias for the test that runs first, a
// bias for each placement, and a little noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

struct Series {
  double true_ratio;
  double order_bias;         // the first test's time over what it would be second
  double placement_bias[4];  // at +0, +16, +32, +48 bytes, on the ratio
  double aa_bias;            // the A/A build's own placement bias
};

// The nine builds as the build folder makes them: shift first at each placement, mask first at
// each, then the A/A build.
constexpr int calibration_builds = 9;
using ListOrder = std::vector<int>;  // the order variants.json lists them in
const ListOrder as_built = {0, 1, 2, 3, 4, 5, 6, 7, 8};

class Calibrate : public e2e::EndToEnd {
 protected:
  // A build folder: the shipped serial program (never run by --calibrate) and the nine
  // calibration builds, each reading its times, a line per run ("fail": the run fails).
  void Build(const Series& s, int rounds, const std::string& folder = ".",
             const ListOrder& order = as_built) {
    std::mt19937_64 random(7);
    std::normal_distribution<double> noise(0, 0.003);
    std::vector<std::string> entries(calibration_builds);
    Fake(folder + "/shiftmask_serial", Ran() + "exit 9\n");
    for (int v = 0; v < calibration_builds; v++) {
      const bool aa = v == 8, mask_first = v >= 4 && !aa;
      const int offset = aa ? 0 : 16 * (v % 4);
      const std::string name = aa ? "same-operation"
                                  : std::string(mask_first ? "mask-first" : "shift-first") + "-" +
                                        std::to_string(offset);
      std::ostringstream times;
      for (int k = 0; k < rounds; k++) {
        const double mask = 10000 * (1 + noise(random)) * (mask_first ? s.order_bias : 1);
        double shift = 10000 * (1 + noise(random));
        shift *=
            aa ? s.order_bias * (1 + s.aa_bias)
               : s.true_ratio * (1 + s.placement_bias[v % 4]) * (mask_first ? 1 : s.order_bias);
        times << std::lround(shift) << " " << std::lround(mask) << "\n";
      }
      const std::string dir = folder + "/calibration/" + name;
      Write(dir + "/times", times.str());
      Fake(dir + "/shiftmask_serial",
           Ran() + "d=$(dirname \"$0\")\n" + e2e::counting("$d/count") +
               "set -- $(sed -n \"${n}p\" \"$d/times\")\n[ \"$1\" = fail ] && exit 3\n" +
               e2e::report("$1", "$2", "\\r\\n", mask_first));
      entries[std::size_t(v)] = "{\"name\": \"" + name + "\", \"dir\": \"" + name +
                                "\", \"first\": \"" + (mask_first ? "bitmask" : "double_bitshift") +
                                "\", \"loop_offset\": " + std::to_string(offset) +
                                ", \"same_operation\": " + (aa ? "true" : "false") + "}";
    }
    std::string list;
    for (const int v : order) list += (list.empty() ? "" : ",\n") + entries[std::size_t(v)];
    Write(folder + "/calibration/variants.json", "{\"variants\": [\n" + list + "\n]}\n");
  }

  // Round `round`'s line of a calibration build's times, in place of what Build wrote.
  void SetRound(const std::string& build, int round, const std::string& line) {
    std::istringstream in(Read("calibration/" + build + "/times"));
    std::string all, l;
    for (int k = 1; std::getline(in, l); k++) all += (k == round ? line : l) + "\n";
    Write("calibration/" + build + "/times", all);
  }

  shiftmask::Outcome Run(std::vector<std::string> args, bool with_serial = true) {
    if (with_serial) args.insert(args.begin(), {"--serial", Path("shiftmask_serial")});
    args.insert(args.begin(), {"--programs", "serial"});
    return Compare(args);
  }

  nlohmann::json Calibrated(std::vector<std::string> args, bool with_serial = true) {
    for (const char* a : {"--calibrate", "--format", "json"}) args.push_back(a);
    const shiftmask::Outcome o = Run(args, with_serial);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    ResetCounts();
    return e2e::Json(o.out);
  }
};

TEST_F(Calibrate, OrderAndPlacementBiasTheShippedRatioButNotTheCalibratedOne) {
  // No true difference; the shipped build reads 1.03 x 1.02, 5% slower.
  Build({1.0, 1.03, {0.02, -0.01, 0.015, -0.025}, 0.004}, 8);
  const nlohmann::json j = Calibrated({"-n", "8"});
  const nlohmann::json& p = j["programs"][0];
  EXPECT_NEAR(p["shift_mask_ratio"]["median"].get<double>(), 1.03 * 1.02, 0.01);
  EXPECT_EQ(p["verdict"]["text"].get<std::string>().substr(0, 20), "the double shift is ");
  EXPECT_NE(p["verdict"]["text"].get<std::string>().find("% slower than the mask"),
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
  EXPECT_LT(c["ratio"]["low"].get<double>(), 1);
  EXPECT_GT(c["ratio"]["high"].get<double>(), 1);
  EXPECT_NEAR(c["order_effect"]["estimate"].get<double>(), 1.03, 0.005);
  EXPECT_NEAR(c["same_operation_ratio"]["median"].get<double>(), 1.03 * 1.004, 0.005);
  ASSERT_EQ(c["placements"].size(), 4u);
  const double bias[] = {0.02, -0.01, 0.015, -0.025};
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(c["placements"][k]["loop_offset"], 16 * k);
    EXPECT_NEAR(c["placements"][k]["ratio"]["median"].get<double>(), 1 + bias[k], 0.005);
  }
  EXPECT_TRUE(j["seed"].is_number_unsigned());
}

TEST_F(Calibrate, ATrueDifferenceStandsOutOfOrderAndPlacement) {
  Build({1.10, 1.03, {0.02, -0.01, 0.015, -0.025}, 0}, 8);
  const nlohmann::json c = Calibrated({"-n", "8"})["programs"][0]["calibration"];
  const double ratio = c["ratio"]["estimate"].get<double>();
  EXPECT_NEAR(ratio, 1.10, 0.005);
  EXPECT_LT(c["ratio"]["low"].get<double>(), 1.10);
  EXPECT_GT(c["ratio"]["high"].get<double>(), 1.10);
  EXPECT_EQ(c["verdict"]["text"].get<std::string>().substr(0, 46),
            "double bitshift is 10.0% slower than bitmask b");
}

TEST_F(Calibrate, EachBuildIsCalibratedFromItsOwnFolder) {
  Build({1.0, 1.03, {0.02, -0.01, 0.015, -0.025}, 0}, 6, "a");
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

// A placement counts in a round only where both its orders gave a ratio; the calibrated figures
// take only the rounds in which every placement did, so that each weighs alike in each round.
struct Lacking {
  const char* name;
  const char* build;   // whose run of round 3 gives no ratio
  std::string line;    // its times then
  int lacking_offset;  // the placement that lacks the round; -1: none (the A/A build)
};

TEST_F(Calibrate, ARoundWithoutARatioAtOnePlacementIsLeftOutOfTheCalibratedFigures) {
  const Series series = {1.10, 1.03, {0.02, -0.01, 0.015, -0.025}, 0.004};
  constexpr int rounds = 8, round = 3;
  const Lacking cases[] = {
      {"a mask of 0 ms", "mask-first-16", "11000 0", 16},
      {"a shift of 0 ms", "shift-first-48", "0 10000", 48},
      {"a failed run", "shift-first-32", "fail fail", 32},
      {"a mask of 0 ms in the A/A build", "same-operation", "10300 0", -1},
  };
  for (const Lacking& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Path("calibration"));
    Build(series, rounds);
    SetRound(c.build, round, c.line);
    const nlohmann::json p =
        Calibrated({"-n", std::to_string(rounds), "--keep-going"})["programs"][0];
    const nlohmann::json& cal = p["calibration"];
    ASSERT_TRUE(cal["ratio"].is_object()) << p.dump(2);
    EXPECT_EQ(cal["rounds"], c.lacking_offset < 0 ? rounds : rounds - 1) << cal.dump(2);
    for (const nlohmann::json& placement : cal["placements"]) {
      EXPECT_EQ(placement["rounds"],
                placement["loop_offset"] == c.lacking_offset ? rounds - 1 : rounds)
          << placement.dump();
    }
    EXPECT_EQ(cal["same_operation_runs"], c.lacking_offset < 0 ? rounds - 1 : rounds);
    EXPECT_NEAR(cal["ratio"]["estimate"].get<double>(), series.true_ratio, 0.005) << cal.dump(2);
    EXPECT_NEAR(cal["order_effect"]["estimate"].get<double>(), series.order_bias, 0.005);
    EXPECT_NEAR(cal["same_operation_ratio"]["median"].get<double>(), 1.03 * 1.004, 0.005);
    EXPECT_LT(cal["ratio"]["low"].get<double>(), cal["ratio"]["high"].get<double>());
  }
}

// Each calibration build is known by what variants.json says of it, in whatever order it lists
// them: the shipped ratio is the shift-first build's at +0, the placements go by offset.
TEST_F(Calibrate, TheOrderOfTheListOfBuildsChangesNothing) {
  // Placement +0 far from the others, so that any other build read as the shipped one shows;
  // the biases average out, as the calibration assumes.
  const Series series = {1.05, 1.03, {0.06, -0.02, -0.015, -0.025}, 0.004};
  const ListOrder orders[] = {as_built, {8, 7, 6, 5, 4, 3, 2, 1, 0}, {4, 8, 1, 5, 2, 6, 0, 3, 7}};
  std::vector<nlohmann::json> seen;
  for (const ListOrder& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    std::filesystem::remove_all(Path("calibration"));
    Build(series, 6, ".", order);
    const nlohmann::json p = Calibrated({"-n", "6", "--seed", "5"})["programs"][0];
    EXPECT_NEAR(p["shift_mask_ratio"]["median"].get<double>(), 1.05 * 1.06 * 1.03, 0.006)
        << "the shipped build's own ratio";
    const nlohmann::json& cal = p["calibration"];
    EXPECT_NEAR(cal["ratio"]["estimate"].get<double>(), series.true_ratio, 0.005) << cal.dump(2);
    ASSERT_EQ(cal["placements"].size(), 4u);
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(cal["placements"][k]["loop_offset"], 16 * k);
      EXPECT_NEAR(cal["placements"][k]["ratio"]["median"].get<double>(),
                  series.true_ratio * (1 + series.placement_bias[k]), 0.005);
    }
    seen.push_back(p);
  }
  for (std::size_t k = 1; k < seen.size(); k++) {
    EXPECT_EQ(seen[k]["shift_mask_ratio"], seen[0]["shift_mask_ratio"]);
    EXPECT_EQ(seen[k]["calibration"], seen[0]["calibration"]);
  }
}

TEST_F(Calibrate, TheSeedRepeatsTheOrderAndTheTablesShowIt) {
  Build({1.0, 1.03, {0, 0, 0, 0}, 0}, 6);
  std::vector<std::string> orders;
  for (const char* seed : {"42", "42", "43"}) {
    const shiftmask::Outcome o =
        Run({"-n", "3", "--calibrate", "--seed", seed, "--csv", Path("runs.csv")});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    EXPECT_NE(o.out.find("Calibrated verdict (seed " + std::string(seed) + "):"), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("\ncalibrated shift/mask "), std::string::npos) << o.out;
    std::istringstream csv(Read("runs.csv"));
    std::string line, order;
    std::getline(csv, line);
    const std::string columns =
        "round,program,threads,inner_threads,bind,places,variant,ok,double_bitshift_ms,";
    EXPECT_EQ(line.substr(0, columns.size()), columns);
    while (std::getline(csv, line)) order += line.substr(0, line.find(",1,")) + ";";
    orders.push_back(order);
    ResetCounts();
  }
  EXPECT_EQ(orders[0], orders[1]);
  EXPECT_NE(orders[0], orders[2]);
  EXPECT_NE(orders[0].find("serial,,,,,mask-first-16"), std::string::npos) << orders[0];
}

// A calibrated series read back from its per-run csv is calibrated again, to the same figures,
// each run counted with its own build; the csv records each build's order and placement, so
// the builds need not be there any more.
TEST_F(Calibrate, FromReadsACalibratedCsvBackToTheSameFigures) {
  Build({1.0, 1.03, {0.02, -0.01, 0.015, -0.025}, 0.004}, 7);
  const nlohmann::json live = Calibrated({"-n", "7", "--seed", "9", "--csv", Path("runs.csv")});
  std::filesystem::rename(Path("calibration"), Path("gone"));
  const shiftmask::Outcome o = Compare({"--from", Path("runs.csv"), "--format", "json"});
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
    nlohmann::json out = nlohmann::json::array();
    for (const nlohmann::json& w : warnings)
      if (w["kind"] != "busy_machine" && w["kind"] != "frequency_scaling") out.push_back(w);
    return out;
  };
  EXPECT_EQ(of_runs(again["warnings"]), of_runs(live["warnings"]));
  ASSERT_TRUE(live.contains("seed"));
  EXPECT_EQ(again["seed"], live["seed"]) << "the seed the rows record, all 64 bits of it";

  // Without its builds' order and placement, a calibrated csv cannot be calibrated again.
  std::string old = Read("runs.csv");
  const std::string columns = ",variant_first,variant_loop_offset,variant_same_operation\n";
  Write("old.csv", old.replace(old.find(columns), columns.size() - 1, ",a,b,c"));
  const shiftmask::Outcome refused = Compare({"--from", Path("old.csv")});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("without its builds' order and placement (no column variant_first)"),
            std::string::npos)
      << refused.err;
}

TEST_F(Calibrate, RefusesWithoutItsBuildsBeforeAnyRun) {
  Fake("shiftmask_serial", Ran() + "exit 9\n");
  const shiftmask::Outcome none = Run({"--calibrate"});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(none.err.find("no " + Path("calibration/variants.json")), std::string::npos)
      << none.err;

  Build({1.0, 1.0, {0, 0, 0, 0}, 0}, 6);
  std::filesystem::remove(Path("calibration/mask-first-32/shiftmask_serial"));
  ResetCounts();
  const shiftmask::Outcome missing = Run({"--calibrate"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find(Path("calibration/mask-first-32/shiftmask_serial")), std::string::npos)
      << missing.err;
  EXPECT_FALSE(AnythingRan());
}

}  // namespace
