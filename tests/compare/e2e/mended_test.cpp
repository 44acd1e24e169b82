// shiftmask_compare where a limit, a link, a list of builds or a saved file is
// not what the command expects: each case as a careful user would meet it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.h"
#include "fixture.h"

namespace {

using e2e::FakeProgram;
using shiftmask::Outcome;

// The records of a csv, each its fields, quoted as RFC 4180 allows: a line end inside quotes
// is part of its field.
std::vector<std::vector<std::string>> Records(const std::string& text) {
  // Walks the text once, character by character, with `quoted` as its only state. A record is
  // stored when its line end is met, so text after the last line end is dropped, and a CR before
  // the line end stays in the last field.
  std::vector<std::vector<std::string>> out;
  // One empty field from the start, so that back() has something to append to; a blank line
  // therefore comes out as a record of one empty field.
  std::vector<std::string> record(1);
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    // A doubled quote inside quotes stands for one quote, and this has to be tested before the
    // plain quote below, which would end the field's quoting. "a""b" in quotes gives a"b, the i++
    // stepping over the second of the pair.
    if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
      record.back() += '"';
      i++;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == ',') {
      record.emplace_back();
    } else if (!quoted && c == '\n') {
      out.push_back(record);
      record.assign(1, "");
    } else {
      record.back() += c;
    }
  }
  return out;
}

// `csv` with the field under `column` of its `row`-th row (1: the first after the header) set
// to `value`; no field of the csv may be quoted.
std::string WithField(const std::string& csv, const std::string& column, int row,
                      const std::string& value) {
  std::vector<std::string> lines;
  std::istringstream in(csv);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const auto split = [](const std::string& line) {
    std::vector<std::string> out(1);
    // Both arms have to be a std::string&, as a conditional has one type: emplace_back returns the
    // new field, and the comma expression ends in back(). "a,,b" splits into three fields, the
    // middle one empty.
    for (const char c : line) c == ',' ? out.emplace_back() : (out.back() += c, out.back());
    return out;
  };
  const std::vector<std::string> header = split(lines.at(0));
  // For a missing column this is header.size(). The EXPECT below reports that but does not stop
  // the function, so fields.at() further down then throws if the row is as long as the header.
  const std::size_t at =
      std::size_t(std::find(header.begin(), header.end(), column) - header.begin());
  EXPECT_LT(at, header.size()) << "no column " << column;
  // lines[0] is the header, so a row's number is also its index here; a row past the end throws.
  std::vector<std::string> fields = split(lines.at(std::size_t(row)));
  fields.at(at) = value;
  std::string joined;
  for (const std::string& f : fields) joined += (joined.empty() ? "" : ",") + f;
  lines[std::size_t(row)] = joined;
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The row (1: the first after the header) of `program`'s second run; no field may be quoted.
int SecondRunOf(const std::string& csv, const std::string& program) {
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  for (int row = 1, seen = 0; std::getline(in, line); row++) {
    // The commas on both sides make this a match of a whole field: a path ending in /good_serial
    // does not count as "serial". It also means the program may be neither the first nor the last
    // column. `seen` goes up only on a match, as && stops before it otherwise.
    if (line.find("," + program + ",") != std::string::npos && ++seen == 2) return row;
  }
  // The test is already marked failed here; row 1 is returned so that the caller still has a row
  // it can index.
  ADD_FAILURE() << "no second run of " << program << " in\n" << csv;
  return 1;
}

// Two ways of preparing input meet in this fixture. For calibration, a test edits the list from
// NineBuilds, Calibration writes it out as fake programs with their variants.json, and Calibrate
// runs the command on them. For --from, LiveCsv makes a real csv, WithField and Write spoil a copy
// of it, and From or FromJson reads that back.
class Mended : public e2e::Fakes {
 protected:
  // The names in the test's folder that look like an output's temporary file.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      // The dot after the extension is what tells a temporary from the output itself: runs.csv
      // does not match, while runs.csv.x would. The walk is recursive, so files left in a
      // subfolder such as kept/ are found too.
      if (name.find(".csv.") != std::string::npos || name.find(".svg.") != std::string::npos)
        out.push_back(name);
    }
    return out;
  }

  // A calibration build of good_serial, as calibration/variants.json lists it, and how its
  // fake behaves: the block it prints first, and whether it fails.
  struct Build {
    std::string name;
    const char* first;  // as listed: "double_bitshift" or "bitmask"
    // A long long cannot hold 2^64 - 16, so -1 stands for it and Calibration writes
    // 18446744073709551600 to the list instead.
    long long offset;   // -1: 2^64 - 16, which a 64-bit signed read takes for -16
    bool same = false;
    // What the fake really does, kept apart from `first`, which is only what the list says, so
    // that a test can make the two disagree.
    bool prints_mask_first = false;
    // Takes precedence over the order: a failing build exits with 3 before it prints a block.
    bool fails = false;
  };
  // Two orders at four offsets, and same-operation last. Tests rely on the positions: 0 to 3 are
  // shift-first at 0, 16, 32 and 48, 4 to 7 are mask-first at the same offsets, and 8 is
  // same-operation.
  static std::vector<Build> NineBuilds() {
    std::vector<Build> out;
    for (const bool mask : {false, true}) {
      for (const int offset : {0, 16, 32, 48})
        out.push_back({std::string(mask ? "mask" : "shift") + "-first-" + std::to_string(offset),
                       mask ? "bitmask" : "double_bitshift", offset, false, mask});
    }
    // Has the order and offset of shift-first-0; only the `same` flag sets the two apart, and the
    // list is still accepted, though a repeated order and offset is otherwise refused.
    out.push_back({"same-operation", "double_bitshift", 0, true});
    return out;
  }
  // Each in calibration/<name>/ beside `program`, its shift 1.2 times its mask.
  void Calibration(const std::vector<Build>& builds, const std::string& folder = ".") {
    // The single quotes are for the shell, and the doubled backslashes leave \r\n for the script's
    // printf to turn into CR LF. 1200 over 1000 milliseconds is the ratio of 1.2.
    const std::string shift = "'** DOUBLE BITSHIFT **\\r\\nTime elasped: 1200 milliseconds.\\r\\n'";
    const std::string mask = "'** BITMASK **\\r\\nTime elasped: 1000 milliseconds.\\r\\n'";
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t k = 0; k < builds.size(); k++) {
      const Build& b = builds[k];
      const std::string body = b.fails ? "exit 3\n"
                               : b.prints_mask_first
                                   ? "printf " + mask + "\nprintf " + shift + "\n"
                                   : "printf " + shift + "\nprintf " + mask + "\n";
      // The folder is numbered, not named after the build, since a build's name may hold quotes
      // and a line end, as one test has it. The "dir" entry of the list ties the name to its
      // folder.
      const std::string dir = "build" + std::to_string(k);
      Fake(folder + "/calibration/" + dir + "/shiftmask_serial", body);
      list.push_back(
          {{"name", b.name}, {"dir", dir}, {"first", b.first}, {"same_operation", b.same}});
      // Written as given, past what a 64-bit signed number holds where asked.
      list.back()["loop_offset"] =
          b.offset == -1 ? nlohmann::json(std::uint64_t(-16)) : nlohmann::json(b.offset);
    }
    Fake(folder + "/shiftmask_serial", "exit 9\n");  // never run: its calibration builds stand in
    Write(folder + "/calibration/variants.json", nlohmann::json{{"variants", list}}.dump(1) + "\n");
  }
  Outcome Calibrate(std::vector<std::string> args, const std::string& serial = "shiftmask_serial") {
    args.insert(args.begin(),
                {"--programs", "serial", "--serial", Path(serial), "--calibrate", "--seed", "7"});
    return Compare(args);
  }

  // The command's per-run csv of a short series of good_serial and good_omp at two threads,
  // as `name`; `extra` after the rest.
  std::string LiveCsv(const std::string& name, std::vector<std::string> extra = {}) {
    // Three rounds of two programs give six rows, so the file has seven lines with its header;
    // tests below count on that when they name a line.
    std::vector<std::string> args = {
        "--serial", Path("good_serial"), "--omp", Path("good_omp"), "--threads", "2", "-n", "3",
        "--csv",    Path(name)};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome o = Compare(args);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot be
    // used in a function that returns one.
    EXPECT_EQ(o.exit_code, 0) << o.err;
    return Read(name);
  }
  Outcome From(const std::vector<std::string>& files, std::vector<std::string> extra = {}) {
    std::vector<std::string> args;
    for (const std::string& f : files) args.insert(args.end(), {"--from", f});
    args.insert(args.end(), extra.begin(), extra.end());
    return Compare(args);
  }
  nlohmann::json FromJson(const std::vector<std::string>& files) {
    const Outcome o = From(files, {"--format", "json"});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    return e2e::Json(o.out);
  }
};

// ---- Outputs ------------------------------------------------------------------------------------

TEST_F(Mended, AFileSizeLimitIsAFullDiskNotTheEnd) {
  // 4 blocks of 512 bytes: the csv reaches the limit part way through a row, and so does the chart.
  const Outcome o = Shell("ulimit -f 4; exec '" COMPARE "' --serial '" + Path("good_serial") +
                          "' --omp '" + Path("good_omp") + "' --threads 1,2 -n 20 --csv '" +
                          Path("big.csv") + "' --svg '" + Path("chart.svg") + "'");
  // The default action of SIGXFSZ, sent to a process that writes past the limit, is to end it. The
  // exec puts the command in the shell's place, so a signal seen here would be the command's own.
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_NE(o.err.find("big.csv: File too large; the runs go on without it"), std::string::npos)
      << o.err;
  EXPECT_NE(o.out.find("Verdict:"), std::string::npos) << "no summary: " << o.out;
  e2e::ExpectWholeRows(Read("big.csv"));
  // The chart ran into the same limit, and its partly written temporary must not stay in the
  // folder.
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

TEST_F(Mended, ADanglingLinkGivenForAnOutputCreatesItsTarget) {
  std::filesystem::create_directories(Path("kept"));
  // A relative target counts from the folder that holds the link, not from the working directory,
  // while the chart's link below is absolute: both kinds have to resolve. The folder kept/ exists,
  // but neither file in it does yet.
  std::filesystem::create_symlink("kept/runs.csv", Path("runs.csv"));
  std::filesystem::create_symlink(Path("kept/chart.svg"), Path("chart.svg"));
  const Outcome o =
      Compare({"--serial", Path("good_serial"), "--omp", Path("good_omp"), "--threads", "1,2", "-n",
               "2", "--csv", Path("runs.csv"), "--svg", Path("chart.svg")});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  for (const char* link : {"runs.csv", "chart.svg"}) {
    SCOPED_TRACE(link);
    // is_symlink looks at the link itself. Renaming a finished temporary onto the link's own path
    // would leave a plain file here and nothing in kept/.
    EXPECT_TRUE(std::filesystem::is_symlink(Path(link))) << "the link was replaced";
  }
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
  const Case cases[] = {
      {"one placement", {"mask-first-16"}},
      {"all but the shipped one",
       {"shift-first-16", "shift-first-32", "shift-first-48", "mask-first-0", "mask-first-16",
        "mask-first-32", "mask-first-48", "same-operation"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Build> builds = NineBuilds();
    for (Build& b : builds)
      b.fails = std::find(c.failing.begin(), c.failing.end(), b.name) != c.failing.end();
    Calibration(builds);
    const Outcome o = Calibrate({"-n", "3", "--keep-going"});
    EXPECT_EQ(o.exit_code, 1) << o.err;
    for (const std::string& name : c.failing)
      EXPECT_NE(o.err.find("serial " + name + " had no successful run"), std::string::npos)
          << o.err;
    // Only the start of the list of names is matched, so failing[0] has to be the build that the
    // command names first.
    EXPECT_NE(o.out.find("calibration builds failed: serial: " + c.failing[0]), std::string::npos)
        << o.out;
    // The placement stays in the table, with no figure.
    EXPECT_NE(o.out.find("shift/mask at +16 bytes"), std::string::npos) << o.out;
    const nlohmann::json j = e2e::Json(Calibrate({"-n", "3", "--keep-going", "--format", "json"})
                                           .out)["programs"][0]["calibration"];
    // Nine builds make four placements, one for each offset, with both orders sharing one. ASSERT,
    // as the lines below index the second of them.
    ASSERT_EQ(j["placements"].size(), 4u) << j.dump();
    EXPECT_EQ(j["placements"][1]["loop_offset"], 16);
    // In the first case only mask-first-16 fails and shift-first-16 runs well, yet the placement
    // has no ratio and counts no rounds: one order alone is not enough.
    EXPECT_TRUE(j["placements"][1]["ratio"].is_null()) << j.dump();
    EXPECT_EQ(j["placements"][1]["rounds"], 0);
  }
}

TEST_F(Mended, ABuildThatPrintsTheOtherTestFirstThanItsListSaysFails) {
  struct Case {
    const char* build;
    const char* error;
  };
  const Case cases[] = {
      {"mask-first-16", "line 1 is not the BITMASK heading, which this build prints first"},
      {"shift-first-32", "line 1 is not the DOUBLE BITSHIFT heading"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build);
    std::vector<Build> builds = NineBuilds();
    for (Build& b : builds) {
      // Only the fake's behaviour is flipped, while `first` in the list stays. So mask-first-16 is
      // still listed as printing BITMASK first but opens with the DOUBLE BITSHIFT heading.
      if (b.name == c.build) b.prints_mask_first = !b.prints_mask_first;
    }
    Calibration(builds);
    const Outcome o = Calibrate({"-n", "2"});
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_NE(o.err.find("of serial " + std::string(c.build) +
                         " failed: output does not parse: " + c.error),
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
  // The large offsets are chosen to look harmless once narrowed. 2^32 + 48 cut to 32 bits is 48,
  // which lies within 0 to 63, so the range has to be checked on the full number. The first case
  // repeats the offset of shift-first-16, which stays in the list.
  const Case cases[] = {
      {"an order and offset given twice",
       {"shift-first-32", "double_bitshift", 16},
       "shift-first-16 and shift-first-32 both time the double shift first at loop_offset 16"},
      {"an offset past 2^32",
       {"shift-first-32", "double_bitshift", (1LL << 32) + 48},
       "shift-first-32: loop_offset is not a whole number of bytes from 0 to 63"},
      {"an offset past 2^63 (2^64 - 16)",
       {"shift-first-32", "double_bitshift", -1},
       "shift-first-32: loop_offset is not a whole number of bytes from 0 to 63"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Build> builds = NineBuilds();
    builds[2] = c.changed;
    Calibration(builds);
    const Outcome o = Calibrate({"-n", "2"});
    // 2 is the status for input refused before a run; a build that runs and fails gives 1, as in
    // the tests above.
    EXPECT_EQ(o.exit_code, 2) << o.err;
    EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
  }
}

TEST_F(Mended, ALinkedProgramIsCalibratedFromTheFolderItLinksTo) {
  // The program and its calibration folder are both under build/, and nothing of the kind lies
  // beside the link, so a search next to the path as given would find no list.
  Calibration(NineBuilds(), "build");
  std::filesystem::create_symlink("build/shiftmask_serial", Path("linked"));
  const Outcome o = Calibrate({"-n", "2"}, "linked");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("Calibration of serial"), std::string::npos) << o.out;
}

// ---- --from -------------------------------------------------------------------------------------

TEST_F(Mended, AnInheritedOpenMpValueWithSpacesReadsBack) {
  env_.push_back("OMP_SCHEDULE=dynamic, 4");
  // Commas, two spaces in a row and a space at the end: the value comes back whole only if the csv
  // neither splits it at spaces nor trims it.
  env_.push_back("OMP_PLACES={0,1},  {2,3} ");
  LiveCsv("runs.csv");
  const nlohmann::json j = FromJson({Path("runs.csv")});
  ASSERT_EQ(j["programs"].size(), 2u) << j.dump();
  for (const nlohmann::json& p : j["programs"]) {
    EXPECT_EQ(p["omp_env"]["OMP_SCHEDULE"], "dynamic, 4") << p.dump();
    EXPECT_EQ(p["omp_env"]["OMP_PLACES"], "{0,1},  {2,3} ") << p.dump();
  }
}

TEST_F(Mended, AProgramPathWithALineEndReadsBack) {
  // A line end, a comma and quotes are the characters that force a csv field into quotes, so this
  // one name tries them all.
  const std::string odd = "line\nend, \"quoted\"";
  std::filesystem::copy_file(Path("good_serial"), Path(odd));
  const Outcome o = Compare(
      {"--programs", "serial", "--serial", Path(odd), "-n", "3", "--csv", Path("runs.csv")});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const nlohmann::json j = FromJson({Path("runs.csv")});
  ASSERT_EQ(j["programs"].size(), 1u) << j.dump();
  EXPECT_EQ(j["programs"][0]["path"], Path(odd));
}

TEST_F(Mended, OneFileGivenTwiceIsRefused) {
  LiveCsv("runs.csv");
  // Three ways to name one file, each harder to spot. Equal paths catch the first and following
  // the link catches the second, but a hard link is a path in its own right, so only the file's
  // identity gives it away.
  std::filesystem::create_symlink(Path("runs.csv"), Path("link.csv"));
  std::filesystem::create_hard_link(Path("runs.csv"), Path("hard.csv"));
  for (const char* again : {"runs.csv", "link.csv", "hard.csv"}) {
    SCOPED_TRACE(again);
    const Outcome o = From({Path("runs.csv"), Path(again)});
    EXPECT_EQ(o.exit_code, 2) << o.out;
    EXPECT_NE(o.err.find(Path(again) + ": the same file as " + Path("runs.csv")), std::string::npos)
        << o.err;
  }
}

TEST_F(Mended, RunsOfOneSettingThatRanUnlikeAreNotSummarisedTogether) {
  const std::string csv = LiveCsv("runs.csv");
  struct Case {
    const char* column;
    const char* value;
    const char* error;
  };
  const Case cases[] = {
      {"elements", "1000", "serial has elements 1000 here, "},
      {"omp_env", "OMP_WAIT_POLICY=active", "serial has omp_env OMP_WAIT_POLICY=active here, "},
      {"path", "/elsewhere/good_serial", "serial has path /elsewhere/good_serial here, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    // The serial program's second run, wherever the shuffled rounds put it.
    const int row = SecondRunOf(csv, "serial");
    // The second run is changed, not the first, so that an earlier row of the same program is
    // there to disagree with.
    std::string changed = WithField(csv, c.column, row, c.value);
    if (std::string(c.column) == "elements") changed = WithField(changed, "passes", row, "10");
    Write("changed.csv", changed);
    const Outcome o = From({Path("changed.csv")});
    EXPECT_EQ(o.exit_code, 2) << o.out;
    EXPECT_NE(o.err.find("line " + std::to_string(row + 1) + ": " + c.error), std::string::npos)
        << o.err;
  }
}

TEST_F(Mended, MachineColumnsAreChecked) {
  const std::string csv = LiveCsv("runs.csv");
  struct Case {
    const char* column;
    const char* value;
  };
  // Several of these get through a careless conversion: strtod takes "nan" and "inf" as numbers
  // and stops at the letters of "15abc", while 99999999999 is a whole number but too large for 32
  // bits.
  const Case cases[] = {
      {"cpu_mhz", "nan"},     {"cpu_mhz", "-1"},     {"cpu_mhz", "15abc"},
      {"cpu_mhz", "inf"},     {"cpu_mhz", "0"},      {"logical_cpus", "1e20"},
      {"logical_cpus", "-3"}, {"logical_cpus", "0"}, {"logical_cpus", "99999999999"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.value);
    Write("changed.csv", WithField(csv, c.column, 2, c.value));
    const Outcome o = From({Path("changed.csv")});
    EXPECT_EQ(o.exit_code, 2) << o.out;
    EXPECT_NE(o.err.find("line 3: " + std::string(c.column) + " '" + c.value + "'"),
              std::string::npos)
        << o.err;
  }
}

TEST_F(Mended, TheCpusTheRunsCouldUseGiveTheirWarningAgain) {
  std::string csv = LiveCsv("runs.csv");
  // Line ends less the header's: 7 - 1 = 6 rows. All of them are changed, so that the file
  // describes one machine throughout.
  const int rows = int(std::count(csv.begin(), csv.end(), '\n')) - 1;
  for (int row = 1; row <= rows; row++)
    csv = WithField(WithField(csv, "usable_cpus", row, "1"), "logical_cpus", row, "4");
  Write("one_cpu.csv", csv);
  const Outcome o = From({Path("one_cpu.csv")});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("4 logical CPUs (this command may run on 1 of them: its CPU affinity)"),
            std::string::npos)
      << o.out;
  // The csv comes from runs at two threads, and is now said to have had one usable CPU of four, so
  // omp x2 exceeds what could be used though not what the machine has.
  EXPECT_NE(o.out.find("more threads than CPUs: omp x2 asks for more threads than the 1 CPU"),
            std::string::npos)
      << o.out;
  // More than the machine has is no affinity of it.
  Write("more.csv", WithField(csv, "usable_cpus", 2, "5"));
  const Outcome more = From({Path("more.csv")});
  EXPECT_EQ(more.exit_code, 2) << more.out;
  EXPECT_NE(more.err.find("line 3: usable_cpus '5'"), std::string::npos) << more.err;
}

TEST_F(Mended, AnEmptyBuildNameIsRefused) {
  for (const char* b : {"a", "b"}) {
    Fake(FakeProgram(std::string(b) + "/shiftmask_serial", "1200", "1000"));
    Fake(FakeProgram(std::string(b) + "/shiftmask_omp", "1200 / t", "1000 / t"));
  }
  const Outcome o = Compare({"--build", "a=" + Path("a"), "--build", "b=" + Path("b"), "--programs",
                             "serial", "-n", "2", "--csv", Path("runs.csv")});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  Write("changed.csv", WithField(Read("runs.csv"), "build", 2, ""));
  const Outcome from = From({Path("changed.csv")});
  EXPECT_EQ(from.exit_code, 2) << from.out;
  EXPECT_NE(from.err.find("line 3: build '' is not "), std::string::npos) << from.err;
}

TEST_F(Mended, CalibrationBuildNamesAreQuotedInThePerRunCsv) {
  std::vector<Build> builds = NineBuilds();
  // The name has a line end in it, so reading the csv line by line would cut its rows in two; that
  // is why this test uses Records.
  builds[1].name = "shift, \"first\"\n16";
  Calibration(builds);
  const Outcome o = Calibrate({"-n", "2", "--csv", Path("runs.csv")});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const std::vector<std::vector<std::string>> records = Records(Read("runs.csv"));
  // The header and two rounds of nine builds make 19 records. Were the quotes missing, the line
  // end in the name would add a record for each of its two rows.
  ASSERT_EQ(records.size(), 1u + 2 * 9);
  const auto& header = records[0];
  const std::size_t variant =
      std::size_t(std::find(header.begin(), header.end(), "variant") - header.begin());
  int named = 0;
  for (const auto& r : records) {
    EXPECT_EQ(r.size(), header.size());
    // The size is compared first, so that a record too short to have the column is not indexed.
    // The result counts as 0 or 1, and the build should turn up once in each of the two rounds.
    named += r.size() == header.size() && r[variant] == builds[1].name;
  }
  EXPECT_EQ(named, 2);
}

TEST_F(Mended, FromSaysWhatIsWrongWithAFileAndReadsWhatItCan) {
  const std::string csv = LiveCsv("runs.csv");
  std::filesystem::create_directories(Path("folder.csv"));
  struct Case {
    const char* name;
    std::string file;   // "": as named
    std::string text;   // written to `file`, where not ""
    const char* error;  // "": it reads
  };
  const Case cases[] = {
      {"a folder", "folder.csv", "", "folder.csv: is a folder, not a per-run csv"},
      {"no file", "none.csv", "", "none.csv: cannot be read: No such file or directory"},
      {"a byte-order mark", "bom.csv", "\xEF\xBB\xBF" + csv, ""},
      {"a trailing blank line", "blank.csv", csv + "\n", ""},
      {"a trailing blank line, CR LF", "crlf.csv", csv + "\r\n", ""},
      {"two blank lines", "blanks.csv", csv + "\n\n", "blanks.csv: line 8: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty text means nothing is written: the folder made above stays a folder, and none.csv
    // stays absent.
    if (!c.text.empty()) Write(c.file, c.text);
    const Outcome o = From({Path(c.file)});
    EXPECT_EQ(o.exit_code, *c.error ? 2 : 0) << o.err;
    // Finding "" succeeds in whatever text there is, so for files that should read this check
    // proves nothing, and the summary is looked at below instead.
    EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
    if (!*c.error) {
      EXPECT_NE(o.out.find("serial   3/3"), std::string::npos) << o.out;
    }
  }
  // "-" stands for standard input, which the shell connects to the same csv; the summary has to
  // come out as it does for a named file.
  const Outcome stdin_read = Shell("exec '" COMPARE "' --from - < '" + Path("runs.csv") + "'");
  EXPECT_EQ(stdin_read.exit_code, 0) << stdin_read.err;
  EXPECT_NE(stdin_read.out.find("serial   3/3"), std::string::npos) << stdin_read.out;
}

}  // namespace
