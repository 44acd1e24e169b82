// shiftmask_compare --from over the per-block csv files of several machines: one table first,
// a row per pool, never pooling two CPUs, pooling one CPU's files; and a --from that mixes
// probe files with a series' per-run files refused.
#include <regex>
#include <sstream>

#include "fixture.h"

namespace {

using e2e::Json;

// A processor as /proc/cpuinfo gives it: a hypervisor's name that two designs share.
std::string cpuinfo(int family, int model, int stepping) {
  return "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: " + std::to_string(family) +
         "\nmodel\t\t: " + std::to_string(model) +
         "\nmodel name\t: AMD EPYC\nstepping\t: " + std::to_string(stepping) + "\n";
}

// The double shift `slow` times as long at heads 0 to last, as fast as the mask elsewhere.
std::string ratios(int last, const std::string& slow) {
  std::string out;
  for (int h = 0; h < 64; h++) out += std::string(h ? "," : "") + (h <= last ? slow : "1");
  return out;
}

class PoolsTable : public e2e::EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    Script("probe", std::string("#!/bin/sh\nexec '") + PYTHON + "' '" + FAKE_PROBE + "' \"$@\"\n");
  }
  // A 6-s series of 3 processes on the fake machine as it is now, its blocks kept in `csv`.
  void Series(const std::string& csv, const std::string& map, int seed) {
    const std::vector<std::string> before = env_;
    env_.push_back("FAKE_PROBE_RATIOS=" + map);
    const shiftmask::Outcome r =
        Compare({"--probe", "--probe-program", Path("probe"), "--seconds", "6", "--processes", "3",
                 "--seed", std::to_string(seed), "--csv", Path(csv)});
    env_ = before;
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  shiftmask::Outcome From(const std::vector<std::string>& files, const std::string& format) {
    std::vector<std::string> args;
    for (const std::string& f : files) args.insert(args.end(), {"--from", Path(f)});
    args.insert(args.end(), {"--format", format});
    return Compare(args);
  }
};

// The table's rows: the lines after its heading (and, in markdown, its rule) to a blank one.
std::vector<std::string> table_rows(const std::string& out, bool md) {
  std::istringstream in(out);
  std::vector<std::string> rows;
  std::string line;
  while (std::getline(in, line) && line.find("Every pool side by side") == std::string::npos) {
  }
  for (int skip = md ? 2 : 1; skip > 0 && std::getline(in, line);) skip -= !line.empty() || !md;
  while (std::getline(in, line) && !line.empty()) rows.push_back(line);
  return rows;
}

// "48 at 1.000, 16 at 1.050" and "0.812/0.800, ...": a pool's classes as its JSON gives them.
std::string classes_from(const nlohmann::json& pool) {
  std::string out;
  char figure[32];
  for (const auto& g : pool["groups"]) {
    int heads = 0;
    for (const auto& range : g["heads"]) {
      const int first = range[0], last = range[1];
      heads += (last - first + 64) % 64 + 1;
    }
    std::snprintf(figure, sizeof figure, "%.3f", g["ratio"]["estimate"].get<double>());
    out += (out.empty() ? "" : ", ") + std::to_string(heads) + " at " + figure;
  }
  return out;
}

// A row's cells: between bars in markdown, between runs of two spaces or more in text.
std::vector<std::string> cells(const std::string& row, bool md) {
  std::vector<std::string> out;
  const std::regex gap(md ? R"( *\| *)" : R"(  +)");
  for (std::sregex_token_iterator k(row.begin(), row.end(), gap, -1), end; k != end; ++k)
    if (!k->str().empty()) out.push_back(*k);
  return out;
}

// Whether `cell` is `value` as printed to the decimals the cell has.
bool printed(const std::string& cell, double value) {
  const std::size_t point = cell.find('.');
  const int places = point == std::string::npos ? 0 : int(cell.size() - point - 1);
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return cell == text;
}

TEST_F(PoolsTable, TwoCpusAreTwoRowsAndNeverPooled) {
  // Zen 3 and Zen 5 under one name: only family and model tell them apart.
  MachineFile("/proc/cpuinfo", cpuinfo(25, 1, 1));
  Series("zen3.csv", ratios(15, "1.05"), 11);
  MachineFile("/proc/cpuinfo", cpuinfo(26, 2, 1));
  Series("zen5.csv", ratios(31, "1.1"), 11);

  const shiftmask::Outcome j = From({"zen3.csv", "zen5.csv"}, "json");
  ASSERT_EQ(j.exit_code, 0) << j.err;
  const nlohmann::json probe = Json(j.out)["probe"];
  ASSERT_EQ(probe.size(), 2u) << j.out;
  for (const bool md : {false, true}) {
    const shiftmask::Outcome r = From({"zen3.csv", "zen5.csv"}, md ? "markdown" : "text");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> rows = table_rows(r.out, md);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    const char* starts[] = {
        md ? "| AuthenticAMD | 25 | 1 | 1 | " : "AuthenticAMD  25      1      1 ",
        md ? "| AuthenticAMD | 26 | 2 | 1 | " : "AuthenticAMD  26      2      1 "};
    for (std::size_t k = 0; k < 2; k++) {
      SCOPED_TRACE(rows[k]);
      EXPECT_EQ(rows[k].rfind(starts[k], 0), 0u);
      const std::vector<std::string> c = cells(rows[k], md);
      ASSERT_EQ(c.size(), 11u);
      EXPECT_TRUE(printed(c[4], probe[k]["census"]["estimate"]));
      EXPECT_EQ(c[6], classes_from(probe[k]));
      // Each pool's own processes and seconds: 3 and 6, not the 6 and 12 of the two together.
      EXPECT_EQ(c[9], "3");
      EXPECT_EQ(c[10], "6");
    }
  }
  // Each row is its own CPU's map: 16 slow heads on one, 32 on the other.
  EXPECT_EQ(classes_from(probe[0]).substr(0, 6), "48 at ");
  EXPECT_EQ(classes_from(probe[1]).substr(0, 6), "32 at ");
}

TEST_F(PoolsTable, OneCpusTwoFilesAreOneRow) {
  MachineFile("/proc/cpuinfo", cpuinfo(26, 2, 1));
  Series("monday.csv", ratios(15, "1.05"), 11);
  Series("tuesday.csv", ratios(15, "1.05"), 21);
  const shiftmask::Outcome j = From({"monday.csv", "tuesday.csv"}, "json");
  ASSERT_EQ(j.exit_code, 0) << j.err;
  const nlohmann::json probe = Json(j.out)["probe"];
  ASSERT_EQ(probe.size(), 1u) << j.out;
  EXPECT_EQ(probe[0]["processes"], 6);
  const shiftmask::Outcome r = From({"monday.csv", "tuesday.csv"}, "text");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> rows = table_rows(r.out, false);
  ASSERT_EQ(rows.size(), 1u) << r.out;
  const std::vector<std::string> c = cells(rows[0], false);
  ASSERT_EQ(c.size(), 11u) << rows[0];
  EXPECT_TRUE(printed(c[4], probe[0]["census"]["estimate"])) << rows[0];
  EXPECT_EQ(c[6], classes_from(probe[0]));
  EXPECT_EQ(c[9], "6");
  EXPECT_EQ(c[10], "12");
}

TEST_F(PoolsTable, ProbeAndPerRunFilesAreRefusedTogetherInEitherOrder) {
  Series("probe.csv", "1", 11);
  Write("runs.csv",
        "round,program,threads,inner_threads,bind,places,ok,double_bitshift_ms,bitmask_ms,seconds\n"
        "1,serial,,,,,1,1200,1100,2.3\n");
  for (const auto& files : {std::vector<std::string>{"probe.csv", "runs.csv"},
                            std::vector<std::string>{"runs.csv", "probe.csv"}}) {
    const shiftmask::Outcome r = From(files, "text");
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("one kind at a time: " + Path("probe.csv") + " is a per-block csv, " +
                         Path("runs.csv") + " is not; summarise them in two commands"),
              std::string::npos)
        << r.err;
  }
  // Each kind alone reads.
  EXPECT_EQ(From({"runs.csv"}, "text").exit_code, 0);
  EXPECT_EQ(From({"probe.csv"}, "text").exit_code, 0);
}

}  // namespace
