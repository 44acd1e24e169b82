// What the command reads of the machine and of the builds, and the warnings it draws from them.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fixture.h"

namespace {

using e2e::FakeProgram;
using e2e::Json;
using shiftmask::Child;
using shiftmask::Outcome;

// Runs the comparison command on scripted programs whose times are fixed in advance, and checks
// what it reports about the machine and the builds. A test first lays down its inputs through the
// inherited helpers: fake programs, build records named after them, and files of a pretend /proc
// and /sys. Compare() then runs the command, and the test reads its JSON, its text or both, often
// running twice with arguments that differ in the format alone. Those files and the fakes' run
// counts outlive a single run, so loops over cases must put them back before the next case. The
// tiny builds, the host name, the kernel release and the date are real.
class Machine : public e2e::Fakes {};

// ---- What the command adds to the figures: warnings, verdicts, enough runs, builds, context -----

struct Warned {
  const char* name;
  std::string program;  // a fake, run alone as the serial build
  // Kept as text because it goes straight to -n.
  const char* runs;
  std::vector<std::string> machine_files;  // path, text: written over the quiet machine's
  // Compared as a prefix, so a case may stop before details it does not want to fix, as "other
  // work kept " does.
  std::string warning;                     // the one expected, or "" for none
};

// A case passes only if its warning is the sole one, so a fake or a machine file made to set off
// one check must stay below the thresholds of the others.
TEST_F(Machine, WarningsFireOnANoisyFakeAndStaySilentOnASteadyOne) {
  QuietMachine();
  // Shift times 1000, 1100, 1200 in turn: a MAD of 100, 10% of the median.
  Fake(FakeProgram("noisy", "1000 + n % 3 * 100", "1000"));
  // Eight runs of nine take 1200, so the MAD is 0 and a check on the spread alone would see a
  // steady program. The single 3000 has to be caught as an outlier.
  Fake(FakeProgram("one_slow_run", "n == 4 ? 3000 : 1200", "1000"));
  // Each run, the rest of the machine spends 1000 s of CPU time: far more than ours.
  Fake(FakeProgram("beside_other_work", "1200", "1000")
           .before("stat='" + Path("machine/proc/stat") + "'\nused=$(cut -d' ' -f3 \"$stat\")\n" +
                   "echo \"cpu  $((used + 100000)) 0 2000 900000 100 0 10 0 0 0\" > \"$stat\"\n"));
  // The noisy fake's nine runs hold three each of 1000, 1100 and 1200 wherever the count starts.
  // The median is 1100 and the MAD 100, and 100 / 1100 gives the 9.1% expected below. In the
  // governor case cpu1 alone is changed, so the message lists both governors found. Five runs are
  // too few because the range from the smallest to the largest of n values covers the median with
  // a chance of 1 - 2/2^n: 93.75% for 5 and 96.9% for 6.
  const Warned cases[] = {
      {"steady, quiet", "good_serial", "9", {}, ""},
      {"noisy",
       "noisy",
       "9",
       {},
       "unstable: serial, double bitshift: its MAD is 9.1% of its median"},
      {"one run far off",
       "one_slow_run",
       "9",
       {},
       "unstable: serial, double bitshift: 1 run lies far off by the modified Z-score (3000 ms)"},
      {"loaded before",
       "good_serial",
       "9",
       {"proc/loadavg", "3.00 2.00 1.00 4/120 4321\n"},
       "busy machine: the 1-minute load average was 3.00 before the first run (0.5 or more"},
      {"other work during", "beside_other_work", "9", {}, "busy machine: other work kept "},
      {"frequency scaling",
       "good_serial",
       "9",
       {"sys/devices/system/cpu/cpu1/cpufreq/scaling_governor", "powersave\n"},
       "frequency scaling: the CPU frequency governor is performance,powersave, not performance"},
      {"too few runs",
       "good_serial",
       "5",
       {},
       "too few runs: serial has 5 successful runs, and there is no 95% interval from fewer than "
       "6"},
  };
  for (const Warned& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCounts();
    // Undoes the files the previous case wrote. Without it the load of 3.00 would still be there
    // in the cases that follow, and they would get a second warning.
    QuietMachine();
    // The list is flat, a path and then its text, hence the step of two. The test on f + 1 keeps a
    // path without a text from reading past the end.
    for (std::size_t f = 0; f + 1 < c.machine_files.size(); f += 2)
      MachineFile("/" + c.machine_files[f], c.machine_files[f + 1]);
    const std::vector<std::string> args = {"--programs",    "serial", "--serial",
                                           Path(c.program), "-n",     c.runs};
    for (const char* format : {"json", "text"}) {
      std::vector<std::string> with = args;
      with.insert(with.end(), {"--format", format});
      // The fakes' times depend on their run number n, so the count starts again for the second
      // format too. If it ran on, the text report would see runs 10 to 18 of one_slow_run, none of
      // them the slow fourth.
      ResetCounts();
      const shiftmask::Outcome o = Compare(with);
      ASSERT_EQ(o.exit_code, 0) << o.err;
      if (std::string(format) == "json") {
        const nlohmann::json warnings = Json(o.out)["warnings"];
        // The exact count matters as much as the text: a warning that fires beside the expected
        // one fails the case.
        ASSERT_EQ(warnings.size(), c.warning.empty() ? 0u : 1u) << warnings.dump(2);
        if (!c.warning.empty()) {
          // rfind with position 0 can match only at the start of the string, so a result of 0
          // means "begins with". The other prefix checks here work the same way.
          EXPECT_EQ(warnings[0]["text"].get<std::string>().rfind(c.warning, 0), 0u) << warnings[0];
        }
      } else if (c.warning.empty()) {
        // A steady run must leave out the heading as well, not print it over an empty list.
        EXPECT_EQ(o.out.find("Warnings:"), std::string::npos) << o.out;
      } else {
        // The expected warning has to stand directly under the heading, which makes it the first
        // one listed.
        EXPECT_NE(o.out.find("Warnings:\n  " + c.warning), std::string::npos) << o.out;
      }
    }
  }
}

// Where a build record says the tests' loops are unproven, one warning per
// build, however many settings run it, and the description says so.
TEST_F(Machine, WarnsOncePerBuildWhoseLoopsAreUnproven) {
  QuietMachine();
  struct Case {
    const char* name;
    const char* serial_loops;  // in the fake's build record; nullptr: no record
    const char* omp_loops;
    std::vector<std::string> warned;  // the fakes named in a warning, in order
  };
  // The last case keeps apart "unproven" and "not recorded": a build without a record gets no
  // warning, and neither is it described as proved.
  const Case cases[] = {
      {"both proved", "proved", "proved", {}},
      {"both unproven", "unproven", "unproven", {"plain_serial", "plain_omp"}},
      {"one unproven, one unrecorded", "unproven", nullptr, {"plain_serial"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string program : {"serial", "omp"}) {
      const char* loops = program == "serial" ? c.serial_loops : c.omp_loops;
      // The wrapper gives the steady fake a second name, so that a record can lie beside
      // plain_serial or plain_omp while good_serial and good_omp stay without one.
      Fake("plain_" + program, "exec '" + Path("good_" + program) + "' \"$@\"\n");
      // The record of the case before has to go. Otherwise the last case, which writes none for
      // the parallel build, would still find "unproven" there and see two warnings.
      std::filesystem::remove(Path("plain_" + program + ".build.json"));
      if (loops)
        Write("plain_" + program + ".build.json", R"({"loops": ")" + std::string(loops) + "\"}");
    }
    // The list ends in a bare --format, and the two copies below append its value. Threads 1,2 run
    // the parallel build in two settings, which is what would show a warning given per setting
    // instead of per build.
    const std::vector<std::string> args = {
        "--serial", Path("plain_serial"), "--omp", Path("plain_omp"), "--threads", "1,2", "-n", "6",
        "--format"};
    std::vector<std::string> json = args, text = args;
    json.push_back("json");
    text.push_back("text");
    const shiftmask::Outcome o = Compare(json);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const nlohmann::json report = Json(o.out);
    std::vector<std::string> warned;
    for (const nlohmann::json& w : report["warnings"]) {
      // Warnings of other kinds are passed over, so noise from elsewhere cannot fail this test.
      if (w["kind"] != "unproven_loops") continue;
      const std::string program = w["program"], text = w["text"];
      EXPECT_EQ(text.rfind("unproven loops: " + program + " is built for a processor", 0), 0u)
          << text;
      warned.push_back(std::filesystem::path(program).filename().string());
    }
    // Comparing the whole list checks three things at once: the builds named, their order with the
    // serial one first, and that plain_omp appears once despite its two settings.
    EXPECT_EQ(warned, c.warned) << o.out;
    const std::string out = Compare(text).out;
    EXPECT_EQ(out.find(", loops unproven") != std::string::npos, !c.warned.empty()) << out;
    // Looked for in the whole report, so in the mixed case this also proves that the build without
    // a record is not called proved.
    EXPECT_EQ(out.find(", loops proved") != std::string::npos, c.warned.empty()) << out;
    EXPECT_EQ(out.find("\n  unproven loops: ") != std::string::npos, !c.warned.empty()) << out;
  }
}

TEST_F(Machine, ReadsTheBuildInformationBesideEachProgram) {
  // The tiny builds' own, as CMake writes it.
  const shiftmask::Outcome tiny = Compare({"--serial", TINY_SERIAL, "--omp", TINY_OMP, "--threads",
                                           "2", "-n", "1", "--format", "json"});
  ASSERT_EQ(tiny.exit_code, 0) << tiny.err;
  for (const nlohmann::json& p : Json(tiny.out)["programs"]) {
    SCOPED_TRACE(p["label"].dump());
    const nlohmann::json& build = p["build"];
    ASSERT_TRUE(build.is_object()) << p.dump(2);
    // The whole object is compared, so an additional key under sizes would fail too.
    EXPECT_EQ(build["sizes"], (nlohmann::json{{"elements", 1000}, {"passes", 10}}));
    EXPECT_EQ(p["sizes"]["from"], "build");
    const std::string flags = build["flags"];
    EXPECT_NE(flags.find("-O0 -fno-lto -falign-functions=64"), std::string::npos) << flags;
    EXPECT_EQ(build["compiler"]["id"].is_string(), true);
    // Holds as long as the tiny builds are made for the same pointer width as this test.
    EXPECT_EQ(build["target"]["bits"], 8 * sizeof(void*));
    EXPECT_EQ(build["loops"], "proved");
    // Checks both ways at once: the serial build must have null here, and the parallel build must
    // not.
    EXPECT_EQ(build["openmp"].is_null(), p["program"] == "serial");
    // 1000 elements of 4 bytes.
    EXPECT_EQ(p["array"]["bytes"], 4000);
  }

  // A fake's, written by hand; none; one that does not parse; one found through a link.
  Write("recorded.build.json", R"({"compiler": {"id": "GNU", "version": "12.2.0"},
      "sizes": {"elements": 1000, "passes": 10}, "commit": "0123456789abcdef0123"})");
  Fake("recorded", "exec '" + Path("good_serial") + "'\n");
  // Cut off after the key, so the file exists but is not valid JSON. That must be told apart from
  // having no file at all.
  Write("broken.build.json", "{\"sizes\": ");
  Fake("broken", "exec '" + Path("good_serial") + "'\n");
  // No record lies beside the name "linked", so the sizes can be found only by following the link
  // to "recorded".
  std::filesystem::create_symlink(Path("recorded"), Path("linked"));
  struct Case {
    const char* program;
    bool known;
    // With the recorded sizes, 1200 ms over 1000 x 10 = 10^4 element updates is 120000 ns each.
    // Without a usable record the command assumes sizes that come to 10^10 updates, which gives
    // 0.12 ns. The figure therefore shows which sizes were really used in the division.
    double shift_ns;  // 1200 ms over the sizes
    std::string text;
  };
  // The first text shows how gaps in a record are printed: what it leaves out reads as "no build
  // type" or "unknown", and the commit is cut to its first 12 characters.
  const Case cases[] = {
      {"recorded", true, 120000,
       "build GNU 12.2.0, no build type, unknown, unknown unknown, "
       "1000 elements x 10 passes, commit 0123456789ab;"},
      {"linked", true, 120000, "1000 elements x 10 passes"},
      {"good_serial", false, 0.12, "build unknown (no good_serial.build.json beside it)"},
      {"broken", false, 0.12, "broken.build.json does not read: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::vector<std::string> args = {"--programs", "serial", "--serial", Path(c.program),
                                           "-n",         "1",      "--format"};
    std::vector<std::string> json = args, text = args;
    json.push_back("json");
    text.push_back("text");
    const nlohmann::json p = Json(Compare(json).out)["programs"][0];
    EXPECT_EQ(p["build"].is_object(), c.known) << p.dump(2);
    EXPECT_EQ(p["sizes"]["from"], c.known ? "build" : "assumed");
    EXPECT_DOUBLE_EQ(p["ns_per_element"]["double_bitshift"].get<double>(), c.shift_ns);
    const std::string out = Compare(text).out;
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
  }
}

// The fake machine's caches: L1d 48 KiB, L1i 32 KiB, L2 2 MiB. An array of 4-byte elements fits
// in the smallest data cache that holds all of it, its last byte included.
TEST_F(Machine, TheArrayFitsInTheSmallestDataCacheThatHoldsItWhole) {
  // Each pair straddles a limit by one element. 12288 x 4 is 49152 bytes, exactly 48 KiB, and one
  // element more needs L2. 524288 x 4 is 2097152 bytes, exactly 2 MiB, and one more fits nowhere,
  // which the report gives as null.
  const std::pair<int, nlohmann::json> cases[] = {
      {12288, "L1d"}, {12289, "L2"}, {524288, "L2"}, {524289, nullptr}};
  for (const auto& [elements, cache] : cases) {
    SCOPED_TRACE(elements);
    Write("sized.build.json",
          R"({"sizes": {"elements": )" + std::to_string(elements) + R"(, "passes": 10}})");
    Fake("sized", "exec '" + Path("good_serial") + "'\n");
    const nlohmann::json p = Json(
        Compare({"--programs", "serial", "--serial", Path("sized"), "-n", "1", "--format", "json"})
            .out)["programs"][0];
    EXPECT_EQ(p["array"], (nlohmann::json{{"bytes", 4 * elements}, {"fits_in", cache}}));
  }
}

// The fake's shift takes 1200 ms and its mask 1000 ms, so the difference is 200 ms over 10^4
// updates, or 20000 ns. At 2000 MHz, two cycles per ns, that makes 40000 cycles, and at 3000 MHz
// 60000: 20 times the MHz figure in both cases.
TEST_F(Machine, CyclesAtTheNominalClockWhereItIsKnown) {
  Write("recorded.build.json", R"({"sizes": {"elements": 1000, "passes": 10}})");
  Fake("recorded", "exec '" + Path("good_serial") + "'\n");
  struct Case {
    const char* name;
    std::vector<std::string> machine_files;  // path, text
    std::optional<double> mhz;
    std::string source;
  };
  // The second case offers both sources with different values, so the result shows which one wins.
  const Case cases[] = {
      {"from /proc/cpuinfo",
       {"proc/cpuinfo", "model name\t: Fake CPU\ncpu MHz\t\t: 2000.000\n"},
       2000,
       "/proc/cpuinfo"},
      {"the base frequency first",
       {"proc/cpuinfo", "cpu MHz\t\t: 2000.000\n",
        "sys/devices/system/cpu/cpu0/cpufreq/base_frequency", "3000000\n"},
       3000,
       "cpufreq base_frequency"},
      {"unknown", {}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuietMachine();
    // The order of these steps matters. The quiet machine clears away what the last case wrote,
    // then its own cpuinfo goes, and only then come the files of this case. The "unknown" case is
    // thus left with no clock from either source.
    Unplug("/proc/cpuinfo");
    for (std::size_t f = 0; f + 1 < c.machine_files.size(); f += 2)
      MachineFile("/" + c.machine_files[f], c.machine_files[f + 1]);
    const std::vector<std::string> args = {"--programs", "serial", "--serial", Path("recorded"),
                                           "-n",         "6",      "--format"};
    std::vector<std::string> json = args, text = args;
    json.push_back("json");
    text.push_back("text");
    const nlohmann::json j = Json(Compare(json).out);
    const nlohmann::json& cycles = j["programs"][0]["shift_minus_mask_cycles"];
    // The difference in nanoseconds does not depend on the clock, so it must be there in the
    // unknown case too.
    EXPECT_DOUBLE_EQ(j["programs"][0]["shift_minus_mask_ns"]["median"].get<double>(), 20000);
    const std::string out = Compare(text).out;
    if (c.mhz) {
      EXPECT_EQ(j["context"]["cpu_mhz"], *c.mhz);
      EXPECT_EQ(j["context"]["cpu_mhz_source"], c.source);
      EXPECT_DOUBLE_EQ(cycles["median"].get<double>(), 20 * *c.mhz);
      EXPECT_NE(out.find("cycles at the nominal clock of " + std::to_string(int(*c.mhz)) + " MHz"),
                std::string::npos)
          << out;
    } else {
      EXPECT_TRUE(j["context"]["cpu_mhz"].is_null());
      EXPECT_TRUE(cycles.is_null());
      // Without a clock the text must not mention cycles at all, not even as an empty column.
      EXPECT_EQ(out.find("cycles"), std::string::npos) << out;
    }
  }
}

TEST_F(Machine, TheContextComesFromThisMachine) {
  // What the system tells through calls, from this machine; what it tells in files, from a
  // fake /proc, /sys and /etc.
  // Caches listed out of order, and a third level, which the context sorts.
  const std::string cache = "/sys/devices/system/cpu/cpu0/cache/index3/";
  MachineFile(cache + "level", "3\n");
  MachineFile(cache + "type", "Unified\n");
  MachineFile(cache + "size", "32768K\n");
  // Moves a first-level cache to the highest index, so a report in index order would list it last.
  std::filesystem::rename(Path("machine/sys/devices/system/cpu/cpu0/cache/index0"),
                          Path("machine/sys/devices/system/cpu/cpu0/cache/index9"));
  // Set for the command on top of what it inherits. The end of this test checks that the schedule
  // gets through and that the thread count is replaced where a setting has its own.
  Setenv("OMP_SCHEDULE=static");
  Setenv("OMP_NUM_THREADS=3");
  const shiftmask::Outcome o = Compare({"--serial", Path("good_serial"), "--omp", Path("good_omp"),
                                        "--threads", "2", "-n", "1", "--format", "json"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const nlohmann::json j = Json(o.out);
  const nlohmann::json& c = j["context"];
  EXPECT_EQ(c["logical_cpus"], e2e::fake_cpus);
  EXPECT_EQ(c["usable_cpus"], e2e::fake_cpus);
  // Zero-filled and offered one byte short, so the name ends in a null even if gethostname has to
  // cut it.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(c["host"], host);
  struct utsname u {};
  uname(&u);
  EXPECT_NE(c["kernel"].get<std::string>().find(u.release), std::string::npos) << c["kernel"];
  // Only the year is compared, since the clock has moved on since the command took the date.
  const std::time_t now = std::time(nullptr);
  char year[8];
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  EXPECT_EQ(c["date"].get<std::string>().rfind(year, 0), 0u) << c["date"];
  EXPECT_EQ(c["cpu_model"], "Fake CPU @ 2.00GHz");
  // Not 2000, which the "2.00GHz" in the model name would give: the clock comes from the MHz line.
  EXPECT_EQ(c["cpu_mhz"], 1999.9);
  EXPECT_EQ(c["cpu_mhz_source"], "/proc/cpuinfo");
  EXPECT_EQ(c["os"], "Fake Linux 1");
  EXPECT_EQ(c["governor"], "performance");
  std::vector<std::string> caches;
  for (const nlohmann::json& k : c["caches"])
    caches.push_back(k["name"].get<std::string>() + " " +
                     std::to_string(k["size_bytes"].get<long>()));
  EXPECT_EQ(caches,
            (std::vector<std::string>{"L1d 49152", "L1i 32768", "L2 2097152", "L3 33554432"}));
  EXPECT_EQ(c["load_average"]["start"]["one"], 0.02);
  EXPECT_EQ(c["other_work_cpus"], 0) << "the fake /proc/stat stands still";

  // Each setting's OpenMP environment: what it inherits (from the test too,
  // as under the tsan preset), with its own thread count.
  nlohmann::json inherited = nlohmann::json::object();
  for (char** e = environ; *e; e++) {
    const std::string entry = *e;
    if (entry.rfind("OMP_", 0) == 0)
      inherited[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  }
  // Must come after the loop, because these two override whatever the test process itself had for
  // the same names.
  inherited["OMP_SCHEDULE"] = "static";
  inherited["OMP_NUM_THREADS"] = "3";
  EXPECT_EQ(j["programs"][0]["omp_env"], inherited);
  // The serial build keeps the inherited 3, while the parallel setting runs with the 2 from
  // --threads.
  inherited["OMP_NUM_THREADS"] = "2";
  EXPECT_EQ(j["programs"][1]["omp_env"], inherited);
}

// Two unlike processors in /proc/cpuinfo: the first is the one reported, with a warning that
// names both; a model name far too long is cut where the text prints it.
TEST_F(Machine, ASecondKindOfProcessorIsWarnedOfAndTheFirstReported) {
  const std::string name(5000, 'N');
  // Builds one processor's entry. It has no flags line, and the stepping has a leading zero, which
  // would turn 010 into 8 if it were read as octal.
  const auto block = [&](int n, int model) {
    return "processor\t: " + std::to_string(n) +
           "\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: " + std::to_string(model) +
           "\nmodel name\t: " + name + "\nstepping\t: 010\nmicrocode\t: 0x1\ncpu MHz\t\t: 2000\n";
  };
  // Two entries share model 151 and one has 154. The repeated model must not count as another
  // kind, so a single warning is expected.
  MachineFile("/proc/cpuinfo", block(0, 151) + "\n" + block(1, 151) + "\n" + block(2, 154) + "\n");
  const std::vector<std::string> args = {"--programs",        "serial", "--serial",
                                         Path("good_serial"), "-n",     "1"};
  std::vector<std::string> json_args = args;
  json_args.insert(json_args.end(), {"--format", "json"});
  const shiftmask::Outcome o = Compare(json_args);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const nlohmann::json j = Json(o.out);
  EXPECT_EQ(j["context"]["cpu"]["model"], 151);
  EXPECT_EQ(j["context"]["cpu"]["stepping"], 10) << "010 read as decimal";
  EXPECT_EQ(j["context"]["cpu"]["hypervisor"], nullptr) << "no flags line: unknown";
  std::vector<nlohmann::json> mixed;
  for (const nlohmann::json& w : j["warnings"])
    if (w["kind"] == "mixed_processors") mixed.push_back(w);
  ASSERT_EQ(mixed.size(), 1u) << j["warnings"].dump(2);
  EXPECT_EQ(mixed[0]["first"]["model"], 151);
  EXPECT_EQ(mixed[0]["other"]["model"], 154);

  const shiftmask::Outcome text = Compare(args);
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // 97 characters and three dots make 100. The next check makes sure that a 98th character is
  // nowhere in the report.
  EXPECT_NE(text.out.find("CPU " + name.substr(0, 97) + "..., "), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find(name.substr(0, 98)), std::string::npos) << "printed whole";
}

// A record with a bad value must not stop the run: the command still exits with 0, names the file,
// the field and the value, and falls back to the assumed sizes.
TEST_F(Machine, ACorruptBuildFileIsSaidToBeCorrupt) {
  Fake("program", "exec '" + Path("good_serial") + "'\n");
  // The first value is 2^62, which fits a signed 64-bit integer but would overflow once multiplied
  // by 4 bytes. 2147483648 is one past the largest 32-bit int. Both must be refused by their range
  // and quoted in full, not narrowed first. The last value is a number in quotes, which is refused
  // for its type.
  const std::pair<std::string, std::string> files[] = {
      {R"({"sizes": {"elements": 4611686018427387904, "passes": 10}})",
       "sizes.elements is 4611686018427387904, not a whole number from 1 to 2147483647"},
      {R"({"sizes": {"elements": 1000, "passes": -5}})",
       "sizes.passes is -5, not a whole number from 1 to 2147483647"},
      {R"({"sizes": {"elements": 1000.5, "passes": 10}})",
       "sizes.elements is 1000.5, not a whole number"},
      {R"({"target": {"bits": 2147483648}})",
       "target.bits is 2147483648, not a whole number from 1 to 128"},
      {R"({"target": {"bits": "64"}})", "target.bits is \"64\", not a whole number"},
  };
  for (const auto& [json, problem] : files) {
    SCOPED_TRACE(json);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the command opens it. Opening it also empties the record of the case before.
    std::ofstream(Path("program.build.json")) << json;
    const Outcome o = Compare({"--programs", "serial", "--serial", Path("program"), "-n", "1"});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_NE(
        o.out.find("build unknown (" + Path("program.build.json") + " is corrupt: " + problem),
        std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("the 400000-byte array"), std::string::npos) << "the sizes assumed";
  }
}

}  // namespace
