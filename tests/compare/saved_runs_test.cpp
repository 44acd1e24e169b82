// --from over small per-run csv files: what the rows record of the processor
// and of each run's accounting comes back, and rows that cannot be one series
// are refused with the reason.
#include "run/saved_runs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/words.h"
#include "run/run_columns.h"

namespace {

// The columns that Row fills, in the same order. A column added here needs a field in Row too, or
// the values after it shift. Tests of newer columns append them at the end.
const std::string header =
    "round,program,threads,inner_threads,bind,places,ok,double_bitshift_ms,bitmask_ms,seconds,"
    "path,elements,passes,omp_env,date,host,os,kernel,cpu_model,logical_cpus,cpu_mhz,usable_cpus,"
    "cpu_vendor,cpu_family,cpu_model_number,cpu_stepping,cpu_variant,cpu_microcode,hypervisor,"
    "user_seconds,system_seconds,involuntary_switches,steal_seconds";

// A serial run's row: its round, its sizes, the processor's columns and the accounting's.
std::string Row(int round, const std::string& sizes, const std::string& cpu,
                const std::string& accounting = "1.25,0.05,17,0.30") {
  // The four blanks after serial are the threads, inner threads, bind and places, and the blank
  // after the sizes is omp_env. The arguments must bring their full number of fields: two for
  // sizes, seven for cpu and four for accounting, even when these are blank.
  return std::to_string(round) + ",serial,,,,,1,1200,1000,1.500,./s," + sizes +
         ",,2026-01-01T00:00:00+0000,h,Linux,Linux 6 x86_64,AMD EPYC Processor,16,2000,8," + cpu +
         "," + accounting + "\n";
}

// `row` with its first `from` made `to`.
std::string With(std::string row, const std::string& from, const std::string& to) {
  // `from` must occur in the row. Otherwise find gives npos and replace throws.
  return row.replace(row.find(from), from.size(), to);
}

// Seven fields for the cpu argument of Row: vendor, family, model number, stepping, a blank
// variant, microcode and hypervisor. Row writes one cpu_model for both processors, so they differ
// just in these fields.
const std::string zen2 = "AuthenticAMD,23,49,0,,0x830107a,1";
const std::string zen3 = "AuthenticAMD,25,1,1,,0xa0011d1,1";

class SavedRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("shiftmask_saved_runs." + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary, so the file is closed at the end of this statement and complete
    // before its path is returned. Writing to the same name again replaces the old text.
    std::ofstream(path) << text;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(SavedRuns, ReadsBackTheProcessorTheCpusAndEachRunsAccounting) {
  const std::string f =
      File("a.csv", header + "\n" + Row(1, "1000,10", zen3) + Row(2, "1000,10", zen3, ",,,"));
  const auto saved = shiftmask::read_saved_runs({f});
  ASSERT_TRUE(saved) << saved.error().why;
  const shiftmask::CpuIdentity& cpu = saved->machine.cpu;
  // The name at the end comes from the cpu_model column and the rest from the processor's own
  // columns. The blank variant comes back as an empty one.
  EXPECT_EQ(cpu, (shiftmask::CpuIdentity{
                     "AuthenticAMD", 25, 1, 1, {}, "0xa0011d1", true, "AMD EPYC Processor"}));
  EXPECT_EQ(saved->machine.usable_cpus, 8);
  ASSERT_EQ(saved->runs.size(), 2u);
  const shiftmask::Run& r = saved->runs[0];
  EXPECT_EQ(r.user_seconds, 1.25);
  EXPECT_EQ(r.system_seconds, 0.05);
  EXPECT_EQ(r.involuntary_switches, 17);
  EXPECT_EQ(r.steal_seconds, 0.30);
  // Empty fields: not recorded, which is not none.
  const shiftmask::Run& blank = saved->runs[1];
  // A 0 in one of these would claim that a run had, say, no switches, so the four must be absent
  // and not zero.
  EXPECT_FALSE(blank.user_seconds || blank.system_seconds || blank.involuntary_switches ||
               blank.steal_seconds);
}

// Under a hypervisor, not, or unknown where /proc/cpuinfo had no flags line.
TEST_F(SavedRuns, TheHypervisorReadsBackAsYesNoOrUnknown) {
  // The blank field is the case to watch, as it must not come back as a no.
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"1", true}, {"0", false}, {"", std::nullopt}};
  for (const auto& [field, want] : cases) {
    SCOPED_TRACE(field);
    const auto saved = shiftmask::read_saved_runs({File(
        "a.csv", header + "\n" +
                     Row(1, "1000,10", "AuthenticAMD,25,1,1,,0xa0011d1," + std::string(field)))});
    ASSERT_TRUE(saved) << saved.error().why;
    EXPECT_EQ(saved->machine.cpu.hypervisor, want);
  }
}

TEST_F(SavedRuns, RefusesRowsThatCannotBeOneSeries) {
  // Each case is written out as a.csv, b.csv and so on, and read in that order as one series.
  struct Case {
    const char* name;
    std::vector<std::string> files;  // each file's rows, after the header
    std::string message;             // what the refusal must say; "" for none
  };
  const Case cases[] = {
      {"two core designs behind one masked name",
       {Row(1, "1000,10", zen2) + Row(2, "1000,10", zen3)},
       "a.csv: line 3: a run on another processor, \"AMD EPYC Processor\" (AuthenticAMD family "
       "25 model 1 stepping 1, microcode 0xa0011d1), than the runs before it, \"AMD EPYC "
       "Processor\" (AuthenticAMD family 23 model 49 stepping 0, microcode 0x830107a)"},
      {"the same design in two files", {Row(1, "1000,10", zen2), Row(1, "1000,10", zen2)}, ""},
      {"another microcode",
       {Row(1, "1000,10", zen3), Row(1, "1000,10", "AuthenticAMD,25,1,1,,0xa0011d2,1")},
       "b.csv: line 2: a run on another processor"},
      {"a file that does not record the processor",
       {Row(1, "1000,10", zen3), Row(1, "1000,10", ",,,,,,")},
       ""},
      {"one setting at two sizes",
       {Row(1, "1000,10", zen3) + Row(2, "2000,10", zen3)},
       "a.csv: line 3: serial at 2000 elements and 10 passes, where the runs before it had 1000 "
       "and 10"},
      {"a count of switches below 0",
       {Row(1, "1000,10", zen3, "1,1,-1,0")},
       "a.csv: line 2: involuntary_switches '-1' is not a whole number"},
      {"CPU time that is no number",
       {Row(1, "1000,10", zen3, "nan,1,1,0")},
       "a.csv: line 2: user_seconds 'nan' is not a number of seconds"},
      {"more usable CPUs than the machine has",
       {[] {
         // The 11 characters ",16,2000,8," are the logical CPUs, the clock and the usable CPUs.
         // Making the last one 17 puts it above the 16 of the same row, which is where the upper
         // limit in the message comes from.
         std::string r = Row(1, "1000,10", zen3);
         return r.replace(r.find(",16,2000,8,"), 11, ",16,2000,17,");
       }()},
       "a.csv: line 2: usable_cpus '17' is not a whole number from 1 to 16"},
      {"a family below 0",
       {Row(1, "1000,10", "AuthenticAMD,-25,1,1,,0xa0011d1,1")},
       "a.csv: line 2: cpu_family '-25' is not a whole number"},
      {"a clock of 0 MHz",
       {[] {
         // The same three columns, with the clock set to 0 this time.
         std::string r = Row(1, "1000,10", zen3);
         return r.replace(r.find(",16,2000,8,"), 11, ",16,0,8,");
       }()},
       "a.csv: line 2: cpu_mhz '0' is not a clock rate in MHz above 0"},
      {"a hypervisor neither there nor not",
       {Row(1, "1000,10", "AuthenticAMD,25,1,1,,0xa0011d1,yes")},
       "a.csv: line 2: hypervisor 'yes' is not one it can be"},
      // An older file first: the processor comes from the first row that records one.
      {"a file that does not record the processor, then one that does",
       {Row(1, "1000,10", ",,,,,,"), Row(1, "1000,10", zen3)},
       ""},
      {"passes without elements", {Row(1, ",10", zen3)}, "a.csv: line 2: elements '' is not"},
      {"elements without passes", {Row(1, "1000,", zen3)}, "a.csv: line 2: passes '' is not"},
      {"a counted run without its bitmask time",
       {With(Row(1, "1000,10", zen3), ",1,1200,1000,", ",1,1200,,")},
       "a.csv: line 2: bitmask_ms '' is not"},
      {"a counted run without its double bitshift time",
       {With(Row(1, "1000,10", zen3), ",1,1200,1000,", ",1,,1000,")},
       "a.csv: line 2: double_bitshift_ms '' is not"},
      // A quoted field across two lines: the rows after it are named by the lines they are on.
      {"a row after a path of two lines",
       {With(Row(1, "1000,10", zen3), ",./s,", ",\"./a\nb\",") +
        Row(2, "1000,10", zen3, "1,1,-1,0")},
       "a.csv: line 4: involuntary_switches '-1'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.files.size(); i++)
      paths.push_back(File(std::string(1, char('a' + i)) + ".csv", header + "\n" + c.files[i]));
    const auto saved = shiftmask::read_saved_runs(paths);
    // An empty message means that the files must be accepted.
    if (c.message.empty()) {
      // The text after << is put together only when the check fails, so error() is asked of a
      // refusal and not of a good result.
      EXPECT_TRUE(saved) << c.name << ": " << saved.error().why;
      continue;
    }
    ASSERT_FALSE(saved) << c.name;
    // Looks for the message inside the reason, so a case may give just the part that matters, such
    // as the line and the bad field.
    EXPECT_NE(saved.error().why.find(c.message), std::string::npos)
        << c.name << ": " << saved.error().why;
  }
}

// The machine's columns read through their own readers: each value the rows record kept as data,
// worded only by the reporters.
TEST_F(SavedRuns, TheMachineEachRowRecordsIsKeptValueByValue) {
  // Only the host of the middle row changes. Unlike another processor, another host does not make
  // the rows unfit to be one series.
  std::string two_hosts = Row(2, "1000,10", zen3);
  two_hosts.replace(two_hosts.find(",h,"), 3, ",other host,");
  const auto saved = shiftmask::read_saved_runs({File(
      "a.csv", header + "\n" + Row(1, "1000,10", zen3) + two_hosts + Row(3, "1000,10", zen3))});
  ASSERT_TRUE(saved) << saved.error().why;
  const shiftmask::Context& m = saved->machine;
  ASSERT_TRUE(m.recorded);
  // Each value is listed once, in the order it is first met: the third row has host h again and
  // adds nothing.
  EXPECT_EQ(m.recorded->host, (std::vector<std::string>{"h", "other host"}));
  EXPECT_EQ(m.recorded->os, std::vector<std::string>{"Linux"});
  EXPECT_EQ(m.os, "Linux") << "one value where the rows agree";
  EXPECT_EQ(m.host, "") << "none where they do not";
  // The single host is empty here, so the words are made from the recorded list. With neither a
  // value nor a list, as in the bare file below, they are "unknown".
  EXPECT_EQ(shiftmask::machine_words(m, &shiftmask::Context::host, &shiftmask::RecordedText::host),
            "h / other host");
  EXPECT_EQ(m.cpu_mhz_source, shiftmask::ClockSource::per_run_csv);
  EXPECT_EQ(saved->seed, std::nullopt) << "a file from before the seed column";

  // A file with no machine columns at all.
  const auto bare = shiftmask::read_saved_runs(
      {File("bare.csv",
            "round,program,threads,inner_threads,bind,places,ok,double_bitshift_ms,"
            "bitmask_ms,seconds\n1,serial,,,,,1,1200,1000,1.500\n")});
  ASSERT_TRUE(bare) << bare.error().why;
  EXPECT_EQ(shiftmask::machine_words(bare->machine, &shiftmask::Context::date,
                                     &shiftmask::RecordedText::date),
            "unknown");
  // A clock that was not recorded must stay absent, since 0 is refused as a clock rate.
  EXPECT_FALSE(bare->machine.cpu_mhz);
}

TEST_F(SavedRuns, TheSeedComesBackWhereEveryRowSaysTheOne) {
  const std::string seeded = header + ",seed\n";
  // The row ends in a line feed, so the seed goes in just before that last character to stay on
  // its line.
  const auto with = [](std::string row, const std::string& seed) {
    row.insert(row.size() - 1, "," + seed);
    return row;
  };
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::optional<std::uint64_t> seed;
    std::string message;
  };
  // 18446744073709551615 is 2^64 - 1, the largest seed that fits, and one more is refused rather
  // than wrapped round to 0. Two different seeds are no error: the files are read and the series
  // has no single seed. A minus sign or trailing letters do refuse the file.
  const Case cases[] = {
      {"one seed of 64 bits",
       {with(Row(1, "1000,10", zen3), "18446744073709551615") +
        with(Row(2, "1000,10", zen3), "18446744073709551615")},
       18446744073709551615u,
       ""},
      {"two files of two seeds",
       {with(Row(1, "1000,10", zen3), "5"), with(Row(1, "1000,10", zen3), "6")},
       std::nullopt,
       ""},
      {"no seed recorded", {with(Row(1, "1000,10", zen3), "")}, std::nullopt, ""},
      {"past 64 bits",
       {with(Row(1, "1000,10", zen3), "18446744073709551616")},
       std::nullopt,
       "a.csv: line 2: seed '18446744073709551616' is not a whole number"},
      {"no number", {with(Row(1, "1000,10", zen3), "-5")}, std::nullopt, "seed '-5'"},
      {"digits and more", {with(Row(1, "1000,10", zen3), "12x")}, std::nullopt, "seed '12x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> paths;
    // Each file gets the header with the seed column, so a row without a seed still needs its
    // blank last field.
    for (std::size_t i = 0; i < c.files.size(); i++)
      paths.push_back(File(std::string(1, char('a' + i)) + ".csv", seeded + c.files[i]));
    const auto saved = shiftmask::read_saved_runs(paths);
    if (!c.message.empty()) {
      ASSERT_FALSE(saved);
      EXPECT_NE(saved.error().why.find(c.message), std::string::npos) << saved.error().why;
      continue;
    }
    ASSERT_TRUE(saved) << saved.error().why;
    EXPECT_EQ(saved->seed, c.seed);
  }
}

// The rounds' runs are shuffled: the settings come back in the order of their positions, and a
// file from before the column puts its settings after those that have one.
TEST_F(SavedRuns, TheSettingsComeBackInTheOrderTheCommandHadThem) {
  const std::string positioned = header + ",position\n";
  // Puts the position before the closing line feed, as the column comes last in the header.
  const auto at = [](std::string row, int position) {
    return row.insert(row.size() - 1, "," + std::to_string(position));
  };
  // Swaps ",serial,,," for ",omp,2,,". The 2 takes the place of a blank field, so the number of
  // fields stays the same and the setting's label becomes "omp x2".
  const std::string omp = With(Row(1, "1000,10", zen3), ",serial,,,", ",omp,2,,");
  // These files bring their own headers, since some of them lack the position column.
  struct Case {
    const char* name;
    std::vector<std::string> files;  // each whole
    std::vector<std::string> labels;
    std::string first_run;  // the setting of the first row read
  };
  // The first case has omp in the first row but at position 2, so it comes second. In the last
  // case omp is read first and has no position, so it still goes behind serial, whose position is
  // 2.
  const Case cases[] = {
      {"read in the reverse order",
       {positioned + at(omp, 2) + at(Row(1, "1000,10", zen3), 1)},
       {"serial", "omp x2"},
       "omp x2"},
      {"a file without positions after one with them",
       {positioned + at(Row(1, "1000,10", zen3), 2), header + "\n" + omp},
       {"serial", "omp x2"},
       "serial"},
      {"a file without positions before one with them",
       {header + "\n" + omp, positioned + at(Row(1, "1000,10", zen3), 2)},
       {"serial", "omp x2"},
       "omp x2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.files.size(); i++)
      paths.push_back(File(std::string(1, char('a' + i)) + ".csv", c.files[i]));
    const auto saved = shiftmask::read_saved_runs(paths);
    ASSERT_TRUE(saved) << saved.error().why;
    std::vector<std::string> labels;
    for (const shiftmask::Setting& s : saved->settings) labels.push_back(s.label());
    EXPECT_EQ(labels, c.labels);
    ASSERT_EQ(saved->runs.size(), 2u);
    // The runs keep the order they were read in while the settings are sorted, so the index in
    // each run has to be changed along with them. An index left as it was would name serial in the
    // first case.
    EXPECT_EQ(saved->settings[saved->runs[0].setting].label(), c.first_run)
        << "a run points to its setting in the new order";
  }
}

// A calibrated series: each row one of a setting's builds, with its order and placement.
TEST_F(SavedRuns, ACalibratedSeriesComesBackAsItsSettingsBuilds) {
  // The last three columns tell builds of one setting apart: which test comes first, the offset of
  // its loop, and whether it times the same operation twice.
  const std::string calibrated_header =
      "round,program,threads,inner_threads,bind,places,variant,ok,double_bitshift_ms,bitmask_ms,"
      "seconds,position,variant_first,variant_loop_offset,variant_same_operation\n";
  // order_and_place brings the last three fields in one string, so "bitmask,16,0" means mask
  // first, offset 16, two different operations.
  const auto row = [](int round, const std::string& variant, const std::string& order_and_place,
                      int position) {
    return std::to_string(round) + ",serial,,,,," + variant + ",1,1200,1000,1.000," +
           std::to_string(position) + "," + order_and_place + "\n";
  };
  // The rows stand at positions 2, 1 and 3, so file order and build order differ, and the indices
  // checked below show which one is used.
  const std::string good =
      File("good.csv", calibrated_header + row(1, "mask-first+16", "bitmask,16,0", 2) +
                           row(1, "shift-first+0", "double_bitshift,0,0", 1) +
                           row(1, "mask-first+0", "bitmask,0,0", 3));
  const auto saved = shiftmask::read_saved_runs({good});
  ASSERT_TRUE(saved) << saved.error().why;
  // Three rows with three variants are still one setting, as they differ in nothing that makes a
  // setting.
  ASSERT_EQ(saved->settings.size(), 1u);
  ASSERT_TRUE(saved->calibrated);
  const shiftmask::CalibrationBuilds& b = saved->calibrated->builds[0];
  ASSERT_EQ(b.variants.size(), 3u) << "one order at two offsets is two builds";
  EXPECT_EQ(b.variants[0].name, "shift-first+0") << "in the order of their positions";
  EXPECT_TRUE(b.variants[1].mask_first);
  EXPECT_EQ(b.variants[1].loop_offset, 16);
  EXPECT_EQ(b.variants[2].name, "mask-first+0");
  // The build like the shipped program has the double bitshift first, at offset 0, with two
  // different operations. It is found by these columns and not by its name.
  EXPECT_EQ(b.shipped, 0u);
  // In a calibrated series a run's index counts builds, not settings: there is one setting here,
  // yet the index is 1. The first row has position 2, which is the second build.
  EXPECT_EQ(saved->runs[0].setting, 1u) << "the first row ran the second build";

  struct Case {
    const char* name;
    std::string rows, message;
  };
  // One build like the shipped program is required. In the first case the order is wrong, and in
  // the second the build has the right order and offset but times one operation twice. Builds are
  // alike by order and placement, whatever their names, and an offset may be at most 63.
  const Case cases[] = {
      {"no build like the shipped program", row(1, "mask-first+0", "bitmask,0,0", 1),
       "serial: no run of a build like the shipped program"},
      {"only a build that times the same operation twice", row(1, "same", "double_bitshift,0,1", 1),
       "serial: no run of a build like the shipped program"},
      {"two builds alike",
       row(1, "a", "double_bitshift,0,0", 1) + row(1, "b", "double_bitshift,0,0", 2),
       "serial: the builds a and b record the same order and placement"},
      {"an offset past a line", row(1, "a", "double_bitshift,64,0", 1),
       "variant_loop_offset '64' is not a whole number from 0 to 63"},
  };
  for (const Case& c : cases) {
    // Rewrites bad.csv for each case, so a case stands on its own rows alone.
    const auto bad = shiftmask::read_saved_runs({File("bad.csv", calibrated_header + c.rows)});
    ASSERT_FALSE(bad) << c.name;
    EXPECT_NE(bad.error().why.find(c.message), std::string::npos)
        << c.name << ": " << bad.error().why;
  }
}

}  // namespace
