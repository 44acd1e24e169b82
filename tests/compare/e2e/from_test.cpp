// --from: the runs a series saved with --csv, summarised again as the live series was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using e2e::Json;
using shiftmask::Outcome;

// Fakes whose times follow their run count, kept in a file of their own: a series continued
// in a second command goes on where the first stopped. Each fails its fifth run.
class From : public e2e::EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    for (const char* name : {"serial", "omp"}) {
      // The parallel one's team: the outer count times the inner where a second level is on.
      // Each setting counts its runs in a file of its own, whatever order the shuffle gives a
      // round, so that a series continued in a second command goes on where the first stopped.
      Fake(name, e2e::counting(Path(std::string(name) + "${OMP_NUM_THREADS:-1}.count")) +
                     "t=${OMP_NUM_THREADS:-1}\n"
                     "case $t in *,*) t=$((${t%%,*} * ${t#*,}));; esac\n"
                     "[ $n = 5 ] && exit 3\n" +
                     e2e::report("(1200 + n * 37 % 11 * 3) / t", "(1000 + n * 53 % 13 * 2) / t"));
    }
    // The per-run csv records no caches: a live series that knew them would say where the array
    // fits, and its replay could not.
    Unplug("/sys/devices/system/cpu/cpu0/cache");
    // Sizes of its own for one, which the per-run csv records.
    Write("serial.build.json", R"({"sizes": {"elements": 1000, "passes": 10}})");
  }
  void Restart() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      if (entry.path().extension() == ".count") std::filesystem::remove(entry.path());
  }
  // A series of the two fakes, the parallel one at 1 and 2 threads, as json.
  // With `matrix` in place of the thread counts.
  nlohmann::json Live(const std::string& runs, const std::string& csv = "",
                      const std::vector<std::string>& matrix = {"--threads", "1,2"}) {
    std::vector<std::string> args = {"--serial", Path("serial"), "--omp",    Path("omp"), "-n",
                                     runs,       "--keep-going", "--format", "json"};
    args.insert(args.end(), matrix.begin(), matrix.end());
    if (!csv.empty()) args.insert(args.end(), {"--csv", Path(csv)});
    const Outcome o = Compare(args);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    return Json(o.out);
  }
  nlohmann::json Again(const std::vector<std::string>& files) {
    std::vector<std::string> args = {"--format", "json"};
    for (const std::string& f : files) args.insert(args.end(), {"--from", Path(f)});
    const Outcome o = Compare(args);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    return Json(o.out);
  }
  // Every field of each program, one by one, so that a difference names itself; but the
  // record of the build, which the per-run csv leaves to the .build.json beside the program.
  void ExpectSameFigures(const nlohmann::json& live, const nlohmann::json& again) {
    ASSERT_EQ(live["programs"].size(), again["programs"].size());
    for (std::size_t p = 0; p < live["programs"].size(); p++) {
      const nlohmann::json &a = live["programs"][p], &b = again["programs"][p];
      SCOPED_TRACE(a["label"].dump());
      EXPECT_EQ(a.size(), b.size()) << b.dump(2);
      for (const auto& [key, value] : a.items()) {
        if (key != "build") {
          EXPECT_EQ(b[key], value) << key;
        }
      }
    }
    EXPECT_EQ(again["programs"][0]["sizes"]["from"], "build");
    for (const char* key : {"runs_per_program", "precision", "warmup_rounds", "rounds", "runs_done",
                            "runs_total", "interrupted_by", "warnings"})
      EXPECT_EQ(again[key], live[key]) << key;
  }
};

TEST_F(From, ReSummarisesASeriesFromItsCsvFieldByField) {
  const nlohmann::json live = Live("7", "runs.csv");
  const nlohmann::json again = Again({"runs.csv"});
  ExpectSameFigures(live, again);
  EXPECT_EQ(again["programs"][0]["failed"], 1) << "the failed run read back as one";
  // What the system accounted to the runs, and the seed that shuffled them, as the rows keep them.
  EXPECT_EQ(again["accounting"], live["accounting"]);
  ASSERT_TRUE(live["seed"].is_number_unsigned());
  EXPECT_EQ(again["seed"], live["seed"]);
  for (const char* key : {"date", "host", "os", "kernel", "cpu_model", "logical_cpus", "cpu_mhz"})
    EXPECT_EQ(again["context"][key], live["context"][key]) << key;
  EXPECT_EQ(again["context"]["from_files"], nlohmann::json::array({Path("runs.csv")}));
  EXPECT_EQ(again["stop"]["kind"], "read");

  const Outcome text = Compare({"--from", Path("runs.csv"), "--svg", Path("chart.svg")});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("runs read from " + Path("runs.csv") +
                          " (--from), not run now; their rounds were shuffled with seed " +
                          live["seed"].dump() + "\n"),
            std::string::npos)
      << text.out;
  ASSERT_TRUE(live["context"]["cpu_mhz"].is_number());
  EXPECT_NE(text.out.find(" MHz nominal (as the per-run csv records it)"), std::string::npos)
      << text.out;
  EXPECT_NE(Read("chart.svg").find("speedup of the parallel build"), std::string::npos);
}

TEST_F(From, TwoCsvFilesMergeIntoTheSeriesTheirRunsMake) {
  Live("3", "a.csv");
  Live("4", "b.csv");  // the fakes' counts go on: the runs that a series of 7 makes
  Restart();
  const nlohmann::json live = Live("7");
  const nlohmann::json merged = Again({"a.csv", "b.csv"});
  ExpectSameFigures(live, merged);
  EXPECT_EQ(merged["rounds"], 7);
  EXPECT_EQ(merged["runs_done"], 21);
}

// Nesting, binding and places are columns of their own, which the replay must read back into the
// settings the live series ran: teams of 4 and of 2, each under two bindings.
TEST_F(From, ReSummarisesANestedSeriesWithItsPlacement) {
  const std::vector<std::string> matrix = {"--threads",    "2",        "--nested", "2,2", "--bind",
                                           "close,spread", "--places", "cores"};
  const nlohmann::json live = Live("7", "runs.csv", matrix);
  const nlohmann::json again = Again({"runs.csv"});
  ASSERT_EQ(live["programs"].size(), 5u) << live.dump(2);
  ExpectSameFigures(live, again);
  std::vector<std::string> labels;
  for (const nlohmann::json& p : again["programs"]) labels.push_back(p["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"serial", "omp x2 close/cores", "omp x2 spread/cores",
                                              "omp 2x2 close/cores", "omp 2x2 spread/cores"}));
  EXPECT_EQ(again["programs"][3]["team_threads"], 4);
  EXPECT_EQ(again["programs"][3]["omp_env"]["OMP_NUM_THREADS"], "2,2");
  EXPECT_EQ(again["programs"][3]["omp_env"]["OMP_MAX_ACTIVE_LEVELS"], "2");
}

// The path of a program is a field of the per-run csv like any other, quoted where it holds a
// comma, a quote or a line end, and read back whole.
TEST_F(From, APathWithCommasAndQuotesReadsBackWhole) {
  const std::string odd = "a \"quoted\", odd folder";
  std::filesystem::create_directories(Path(odd));
  for (const char* file : {"serial", "serial.build.json"})
    std::filesystem::copy(Path(file), Path(odd + "/" + file));
  const Outcome o = Compare({"--programs", "serial", "--serial", Path(odd + "/serial"), "-n", "3",
                             "--csv", Path("runs.csv"), "--format", "json"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const nlohmann::json live = Json(o.out);
  const nlohmann::json again = Again({"runs.csv"});
  EXPECT_EQ(again["programs"][0]["path"], Path(odd + "/serial")) << Read("runs.csv");
  ExpectSameFigures(live, again);
}

struct Malformed {
  const char* name;
  std::string text;  // the file's
  std::string message;
};

TEST_F(From, AMalformedFileIsNamedWithItsLine) {
  const std::string header =
      "round,program,threads,inner_threads,bind,places,ok,"
      "double_bitshift_ms,bitmask_ms,seconds\n";
  const std::string row = "1,serial,,,,,1,1200,1000,0.100\n";
  const Malformed cases[] = {
      {"the last row cut short", header + row + "2,serial,,,,,1,12",
       "line 3: the last row is cut short"},
      {"a row short of fields", header + "1,serial,,,,,1,1200,1000\n",
       "line 2: 9 fields, where the header has 10"},
      {"no header", row, "line 1: not the header of a per-run csv: it has no column round"},
      {"empty", "", "is empty, not a per-run csv"},
      {"the header alone", header, "holds no run, only the header"},
      {"ok neither 0 nor 1", header + "1,serial,,,,,2,1200,1000,0.1\n",
       "line 2: ok '2' is not one"},
      {"a negative time", header + "1,serial,,,,,1,-5,1000,0.1\n",
       "line 2: double_bitshift_ms '-5' is not a whole number from 0 to 2147483647"},
      {"a failed run with times", header + "1,serial,,,,,0,1200,1000,0.1\n",
       "line 2: a failed run (ok 0) with times"},
      {"an unknown program", header + "1,gpu,,,,,1,1200,1000,0.1\n", "line 2: program 'gpu'"},
      {"no seconds", header + "1,serial,,,,,1,1200,1000,\n", "line 2: seconds '' is not"},
      {"a run twice in a round", header + row + row, "line 3: a second run of serial in round 1"},
      {"a round again after later ones", header + row + "2,serial,,,,,1,1200,1000,0.1\n" + row,
       "line 4: round 1 again, after later rounds"},
      {"an unclosed quote", header + "1,serial,,,,,1,1200,1000,\"0.1\n",
       "line 2: a quoted field is not closed"},
      {"a blank line alone", "\n", "line 1: a blank line, where a row should be"},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(Path("bad.csv"), std::ios::binary) << c.text;
    const Outcome o = Compare({"--from", Path("bad.csv")});
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_NE(o.err.find("shiftmask_compare: " + Path("bad.csv") + ": " + c.message),
              std::string::npos)
        << o.err;
  }
  // An older file, without the columns that record the program and the machine, reads.
  std::ofstream(Path("old.csv")) << header << row << "2,serial,,,,,1,1210,1000,0.100\n";
  const Outcome old = Compare({"--from", Path("old.csv")});
  EXPECT_EQ(old.exit_code, 0) << old.err;
  EXPECT_NE(old.out.find("serial   2/2"), std::string::npos) << old.out;
  // Files that cannot be one series, and options that run something.
  std::ofstream(Path("built.csv")) << "round,build,program,threads,inner_threads,bind,places,ok,"
                                      "double_bitshift_ms,bitmask_ms,seconds\n1,gcc,serial,,,,,1,"
                                      "1200,1000,0.1\n";
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--from", Path("old.csv"), "--from", Path("built.csv")},
       Path("built.csv") +
           ": line 1: its runs name builds, and those of the files before it do not"},
      {{"--from", Path("missing.csv")}, Path("missing.csv") + ": cannot be read"},
      {{"--from", Path("old.csv"), "--runs", "3"}, "--runs does not apply to --from"},
      {{"--from", Path("old.csv"), "--svg", Path("old.csv")},
       "--from and --svg name the same file"},
  };
  for (const auto& [args, message] : refused) {
    SCOPED_TRACE(message);
    const Outcome o = Compare(args);
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
  }
}

}  // namespace
