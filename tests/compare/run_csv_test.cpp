// The per-run csv: what the writer puts down, --from reads back as it was.
#include "run/run_csv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/csv.h"
#include "report/console.h"
#include "run/saved_runs.h"
#include "system/output_file.h"
#include "system/platform.h"

namespace {

using shiftmask::Quote;

TEST(Csv, QuotesAFieldOnlyWhereItMustUnlessAskedToAlways) {
  struct Case {
    std::string text, where_needed, always;
  };
  // A comma, a quote, a line feed or a carriage return forces quotes. A quote inside is doubled
  // and the whole is then wrapped, so say "hi" grows from 8 to 12 characters. An empty field stays
  // empty unless quotes are asked for.
  const Case cases[] = {
      {"plain", "plain", "\"plain\""},
      {"", "", "\"\""},
      {"a,b", "\"a,b\"", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\"", "\"two\nlines\""},
      {"cr\r", "\"cr\r\"", "\"cr\r\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shiftmask::csv_field(c.text), c.where_needed) << c.text;
    EXPECT_EQ(shiftmask::csv_field(c.text, Quote::always), c.always) << c.text;
  }
}

TEST(RunCsv, WhatItWritesFromReadsBackFieldByField) {
  const std::string file = testing::TempDir() + "/run_csv_round_trip.csv";
  // The path holds a comma and quotes, so it comes back whole just where the writer's quoting and
  // the reader's unquoting agree.
  shiftmask::Setting serial{.program = "serial", .path = "dir, with \"comma\"/shiftmask_serial"};
  // Elements, passes, and whether they were recorded. The omp setting below leaves its sizes
  // unset, to show that unrecorded sizes do not come back as recorded ones.
  serial.build.sizes = {1000, 2000, true};
  shiftmask::Setting omp{.program = "omp",
                         .path = "b/shiftmask_omp",
                         .threads = 4,
                         .inner = 2,
                         .bind = "close",
                         .places = "cores"};
  // The first value has a comma of its own, so the list must survive both the csv's quoting and
  // its own splitting into pairs.
  omp.omp_env = {{"OMP_NUM_THREADS", "4,2"}, {"OMP_PLACES", "cores"}};
  shiftmask::Context machine;
  machine.date = "2026-01-02";
  machine.host = "h";
  machine.os = "o, s";
  machine.kernel = "k";
  machine.cpu_model = "cpu \"x\"";
  machine.logical_cpus = 8;
  machine.cpu_mhz = 2400.5;
  // A hypervisor that /proc/cpuinfo does not tell of (no flags line): unknown, neither yes nor no.
  machine.cpu = {"GenuineIntel", 6, 106, 6, {}, "0xd0003a5", std::nullopt, ""};
  constexpr std::uint64_t seed = 0xfedcba9876543210;  // above 2^63, as a 32-bit seed never is
  // A failed run has no times but does have seconds, and must not be confused with the run whose
  // shift time is 0. The other edge is a run of 0 seconds.
  const std::vector<shiftmask::Run> runs = {{1, 0, shiftmask::Times{{30, 20}}, 0.125},
                                            {1, 1, std::nullopt, 1.5},
                                            {2, 0, shiftmask::Times{{0, 7}}, 2.25},
                                            {2, 1, shiftmask::Times{{11, 12}}, 0}};
  {
    // The inner scope ends the lives of the csv writer and the output file, in that order, before
    // the file is read back.
    shiftmask::OutputFile out;
    const shiftmask::Status opened = out.open(file);
    ASSERT_TRUE(opened) << opened.error().why;
    std::ostringstream err;
    shiftmask::Console console(err, false);
    shiftmask::RunCsv csv(out, false, nullptr, machine, console, seed);
    ASSERT_TRUE(csv.begin());
    // begin() comes before the first row. The setting passed must fit r.setting, as the reader
    // rebuilds the index from the rows.
    for (const shiftmask::Run& r : runs) csv.counted(r.setting == 0 ? serial : omp, r);
    EXPECT_FALSE(csv.broken()) << err.str();
  }
  const auto saved = shiftmask::read_saved_runs({file});
  ASSERT_TRUE(saved) << saved.error().why;
  // The loop below indexes both vectors with one k, so their sizes must agree first.
  ASSERT_EQ(saved->runs.size(), runs.size());
  for (std::size_t k = 0; k < runs.size(); k++) {
    EXPECT_EQ(saved->runs[k].round, runs[k].round) << k;
    EXPECT_EQ(saved->runs[k].setting, runs[k].setting) << k;
    EXPECT_EQ(saved->runs[k].times, runs[k].times) << k;
    EXPECT_DOUBLE_EQ(saved->runs[k].seconds, runs[k].seconds) << k;
  }
  ASSERT_EQ(saved->settings.size(), 2u);
  const shiftmask::Setting& s = saved->settings[0];
  EXPECT_EQ(s.path, serial.path);
  EXPECT_EQ(s.build.sizes.elements, 1000);
  EXPECT_EQ(s.build.sizes.passes, 2000);
  const shiftmask::Setting& p = saved->settings[1];
  EXPECT_EQ(p.label(), omp.label());
  EXPECT_EQ(p.omp_env, omp.omp_env);
  EXPECT_FALSE(p.build.sizes.recorded);
  // Round 1 counts as a round although its omp run failed.
  EXPECT_EQ(saved->rounds, 2);
  EXPECT_EQ(saved->machine.os, machine.os);
  EXPECT_EQ(saved->machine.cpu_model, machine.cpu_model);
  EXPECT_EQ(saved->machine.logical_cpus, 8);
  EXPECT_EQ(saved->machine.cpu_mhz, 2400.5);
  // The identity was written with an empty model name. The reader fills that name from the
  // cpu_model column, so the expected value needs it as well.
  shiftmask::CpuIdentity cpu = machine.cpu;
  cpu.model_name = machine.cpu_model;
  EXPECT_EQ(saved->machine.cpu, cpu);
  EXPECT_FALSE(saved->machine.cpu.hypervisor.has_value()) << "an unknown hypervisor read as known";
  EXPECT_EQ(saved->seed, seed);
  std::filesystem::remove(file);
}

// The seed the csv keeps: both halves drawn, so that its high 32 bits vary as its low ones do.
TEST(RunCsv, ASeriesSeedIsSixtyFourRandomBits) {
  // Sets keep distinct values only. With random bits, eight draws would agree in one half by
  // chance about once in 2^224 tries, so a set of size one means that this half does not vary.
  std::set<std::uint32_t> high, low;
  for (int draw = 0; draw < 8; draw++) {
    const std::uint64_t seed = shiftmask::random_seed();
    high.insert(std::uint32_t(seed >> 32));
    low.insert(std::uint32_t(seed));
  }
  EXPECT_GT(high.size(), 1u) << "the high half repeats: 32 bits of seed, not 64";
  EXPECT_GT(low.size(), 1u);
}

}  // namespace
