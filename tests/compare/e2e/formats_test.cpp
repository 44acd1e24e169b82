// What the command prints of a series in each format: times, ratios, verdicts and when it
// stopped, exact to the figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using e2e::FakeProgram;
using e2e::Json;
using shiftmask::Child;
using shiftmask::Outcome;

// Runs the built command against scripted programs whose times are known in advance, then looks
// for exact fragments of what it prints, so that a wrong figure, column or word fails. A test
// picks or writes fakes, passes their paths to Compare, and checks the exit code, the captured
// output and files such as runs.csv. Fakes whose times depend on the run number share a count kept
// on disk between commands. A test that repeats such a series therefore calls ResetCounts first,
// or the later series would start further along the sequence.
class Formats : public e2e::Fakes {};

// The good fakes report steady times, 1200 and 1000 ms divided by the thread count, so the same
// series can be repeated in another format without resetting the counts and must give the same
// figures.
TEST_F(Formats, SummarisesGoodRunsInEveryFormat) {
  const std::vector<std::string> common = {"--serial",  Path("good_serial"),
                                           "--omp",     Path("good_omp"),
                                           "--threads", "1,2,4",
                                           "-n",        "6",
                                           "--seed",    "1"};
  // Takes the extra options by value and puts the common ones in front of them, leaving `common`
  // unchanged for the next format.
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), common.begin(), common.end());
    return more;
  };

  // One command gives three results: the summary on its output, and the two files read further
  // down.
  shiftmask::Outcome csv =
      Compare(with({"--format", "csv", "--csv", Path("runs.csv"), "--svg", Path("chart.svg")}));
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  // 1200 / 1000 is 1.2 in each round, hence 20.0% and an interval of no width. The leading comma
  // and the closing line end pin the verdict as the last field of its row.
  const std::string slower =
      ",\"the double shift is 20.0% slower than the mask (95% interval 20.0% to 20.0%); for this "
      "test order and code placement only (see --calibrate)\"\n";
  // The empty fields after the times are the speedup and efficiency, which a serial row does not
  // have. Near the end, 0.12 is 1200 divided by 10000, and 0.02 is the 200 ms between the two
  // tests on the same scale, followed by its interval.
  EXPECT_NE(csv.out.find(
                "serial,,,,,6,0,double_bitshift,1200,1200,1200,0,,,,,,,,1.2,1.2,1.2,6,0,0.12,0.02,"
                "0.02,0.02" +
                slower),
            std::string::npos)
      << csv.out;
  // The speedup is 1200 / 600 = 2 over 6 pairs of rounds, and the efficiency is that 2 over 2
  // threads, 1.
  EXPECT_NE(
      csv.out.find(
          "omp,2,,,,6,0,double_bitshift,600,600,600,0,2,2,2,6,1,1,1,1.2,1.2,1.2,6,0,0.06,0.01,"
          "0.01,0.01" +
          slower),
      std::string::npos)
      << csv.out;
  // The mask has its own speedup, 1000 / 250 = 4, while the ratio 300 / 250 stays 1.2 as in the
  // other settings.
  EXPECT_NE(
      csv.out.find("omp,4,,,,6,0,bitmask,250,250,250,0,4,4,4,6,1,1,1,1.2,1.2,1.2,6,0,0.025,0.005,"
                   "0.005,0.005" +
                   slower),
      std::string::npos)
      << csv.out;

  // Interleaved: every round runs each setting once.
  const std::string runs = Read("runs.csv");
  // With a start of 0, rfind can match only at the very beginning, so this is a test for a prefix.
  EXPECT_EQ(runs.rfind("round,program,threads,inner_threads,bind,places,ok,", 0), 0u) << runs;
  EXPECT_NE(runs.find("1,serial,,,,,1,1200,1000,"), std::string::npos) << runs;
  // Compares positions across two rounds, not inside one, so it holds whatever order the seed
  // gives the settings of a round.
  EXPECT_LT(runs.find("1,omp,4,,,,1,300,250,"), runs.find("2,serial,,,,,1,1200,1000,")) << runs;
  // The header, then six rounds of four settings: serial, and the parallel program at 1, 2 and 4
  // threads.
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1 + 6 * 4) << runs;

  const std::string svg = Read("chart.svg");
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  EXPECT_NE(svg.find("omp x4"), std::string::npos);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);

  // Without --format the command prints text.
  shiftmask::Outcome text = Compare(with({}));
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("omp x2"), std::string::npos) << text.out;
  // The row of omp x1 follows the heading directly: the serial program is what speedups are
  // measured against and has no row here.
  EXPECT_NE(text.out.find("\nprogram  threads  test             pairs  speedup  95% interval  "
                          "efficiency  95% interval\n"
                          "omp x1         1  double bitshift      6    1.00x  1.00 to 1.00        "
                          "1.00  1.00 to 1.00\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("omp x4         4  double bitshift      6    4.00x  4.00 to 4.00"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("1.200 to 1.200"), std::string::npos) << text.out;
  EXPECT_EQ(text.err, "") << "no progress without a terminal";

  // A single run has to be worded in the singular.
  shiftmask::Outcome one =
      Compare({"--programs", "serial", "--serial", Path("good_serial"), "-n", "1"});
  EXPECT_NE(one.out.find("\nMilliseconds, 1 interleaved run per program:\n"), std::string::npos)
      << one.out;
  EXPECT_LT(one.out.find("Machine:\n"), one.out.find("Milliseconds")) << "the context heads it";

  shiftmask::Outcome markdown = Compare(with({"--format", "markdown"}));
  EXPECT_NE(markdown.out.find("| omp x4  | 6/6  | double bitshift |"), std::string::npos)
      << markdown.out;

  shiftmask::Outcome json = Compare(with({"--format", "json"}));
  // Programs are listed serial first, then by thread count, so index 2 is the parallel one at 2
  // threads.
  const nlohmann::json omp2 = Json(json.out)["programs"][2];
  EXPECT_EQ(omp2["label"], "omp x2") << json.out;
  EXPECT_EQ(omp2["double_bitshift"]["median_ms"], 600) << json.out;
  // Comparing the whole object also fails on a missing or an additional key.
  EXPECT_EQ(omp2["double_bitshift"]["speedup"],
            (nlohmann::json{
                {"median", 2}, {"low", 2}, {"high", 2}, {"pairs", 6}, {"zero_time_pairs", 0}}))
      << json.out;
  EXPECT_EQ(omp2["bitmask"]["efficiency"], (nlohmann::json{{"median", 1}, {"low", 1}, {"high", 1}}))
      << json.out;
  EXPECT_TRUE(Json(json.out)["programs"][0]["double_bitshift"]["speedup"].is_null()) << "serial";
  // Searches the raw text because the parsed comparison above takes 600 and 600.0 as equal.
  EXPECT_NE(json.out.find("\"median_ms\": 600,"), std::string::npos) << "whole, not 600.0";
}

// One format with the fragments its output must hold, and the text after which the ratio is read
// back as a number.
struct ExactNumbers {
  const char* format;
  std::vector<std::string> expected;
  std::string ratio_key;  // what the ratio's median follows
};

// The median of two ratios is their mean, which is not the same number as the ratio of the two
// medians; the expected value is therefore built from the runs' own ratios.
TEST_F(Formats, PrintsTimesAndRatiosWithoutRounding) {
  // Two runs: the mask's median is 100001.5, the shift's the largest time a run can report.
  const double ratio = (2147483647.0 / 100001 + 2147483647.0 / 100002) / 2;
  // The mask's times are 100001 and 100002, each 0.5 from their median of 100001.5, which gives
  // the 0.5 after the extremes.
  const ExactNumbers cases[] = {
      {"csv",
       {"serial,,,,,2,0,double_bitshift,2147483647,2147483647,2147483647,0,,",
        "serial,,,,,2,0,bitmask,100001.5,100001,100002,0.5,,,,,,,,"},  // no speedup, then the ratio
       "serial,,,,,2,0,bitmask,100001.5,100001,100002,0.5,,,,,,,,"},   // no speedup, then the ratio
      {"json",
       {"\"median_ms\": 2147483647,", "\"min_ms\": 2147483647,", "\"max_ms\": 2147483647,",
        "\"median_ms\": 100001.5,", "\"min_ms\": 100001,", "\"max_ms\": 100002,",
        "\"mad_ms\": 0.5,"},
       "\"median\": "},  // the first median is the ratio's
  };
  for (const ExactNumbers& c : cases) {
    SCOPED_TRACE(c.format);
    // Makes the alternating times start from run 1 in each format.
    ResetCounts();
    const shiftmask::Outcome o =
        Compare({"--programs", "serial", "--serial", Path("large_and_alternating"), "-n", "2",
                 "--format", c.format});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    for (const std::string& e : c.expected)
      EXPECT_NE(o.out.find(e), std::string::npos) << e << "\n" << o.out;
    const std::size_t at = o.out.find(c.ratio_key);
    // Has to stop the test here: the next line uses the position as an offset into the text.
    ASSERT_NE(at, std::string::npos) << o.out;
    // strtod stops at the first character that is not part of the number, so the rest of the
    // output needs no parsing. The comparison allows only a few units in the last place, so a
    // ratio printed with a handful of digits would fail.
    EXPECT_DOUBLE_EQ(std::strtod(o.out.c_str() + at + c.ratio_key.size(), nullptr), ratio) << o.out;
  }
}

struct Format {
  const char* format;
  std::vector<std::string> expected;
};

// A ratio over a mask time of 0 has no value, so that run leaves the ratio but stays in the times:
// 1000, 0 and 1000 have the median 1000 and the minimum 0. The ratio rests on the other two runs,
// too few for an interval, whose ends are null in json and empty in csv.
TEST_F(Formats, ARunWithAZeroMaskTimeCountsAndIsNamedWhereTheRatioLeavesItOut) {
  const Format cases[] = {
      {"text",
       {"serial   3/3   double bitshift       1200  1200  1200    0\n"
        "               bitmask               1000     0  1000    0\n",
        "serial: the ratio is from 2 of 3 runs; 1 had a mask time of 0 ms",
        "there is no 95% interval from fewer than 6 runs"}},
      {"json",
       {"\"ok\": 3", "\"median\": 1.2,\n", "\"low\": null,", "\"high\": null,", "\"runs\": 2,",
        "\"zero_mask_runs\": 1\n"}},
      {"csv",
       {"serial,,,,,3,0,bitmask,1000,0,1000,0,,,,,,,,1.2,,,2,1,0.1,0.02,,,\"no verdict yet: double "
        "bitshift took 1.200 times as long as bitmask over 2 runs, but a 95% interval needs at "
        "least 6\"\n"}},
  };
  for (const Format& c : cases) {
    SCOPED_TRACE(c.format);
    ResetCounts();
    const shiftmask::Outcome o = Compare({"--programs", "serial", "--serial",
                                          Path("zero_mask_once"), "-n", "3", "--format", c.format});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    for (const std::string& e : c.expected)
      EXPECT_NE(o.out.find(e), std::string::npos) << e << "\n" << o.out;
  }
}

// Here the zero is in the parallel program, where it would divide the serial time. Only the
// bitmask loses a round; the double shift keeps its three pairs and must get no such note.
TEST_F(Formats, ARoundOfZeroMillisecondsIsNamedWhereTheSpeedupLeavesItOut) {
  // Ends with --format on purpose: each copy below adds its own value.
  const std::vector<std::string> args = {
      "--serial", Path("good_serial"), "--omp", Path("zero_mask_once"), "-n", "3", "--format"};
  std::vector<std::string> text = args, json = args;
  text.push_back("text");
  json.push_back("json");
  const shiftmask::Outcome o = Compare(text);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("omp: the bitmask speedup is from 2 of 3 paired rounds; 1 had a parallel "
                       "time of 0 ms"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.out.find("double bitshift speedup is from"), std::string::npos) << o.out;
  // The json series must meet the same zero as the text one, so the count starts again.
  ResetCounts();
  // Without --threads the parallel program has one setting, which comes right after serial.
  const nlohmann::json omp = Json(Compare(json).out)["programs"][1];
  EXPECT_EQ(omp["bitmask"]["speedup"]["pairs"], 2) << omp.dump(2);
  EXPECT_EQ(omp["bitmask"]["speedup"]["zero_time_pairs"], 1) << omp.dump(2);
  EXPECT_TRUE(omp["bitmask"]["efficiency"].is_null()) << "the inherited team is not known";
}

// A pair of time expressions and the full sentence they must lead to.
struct Worded {
  const char* name;
  std::string shift_ms, mask_ms;  // as FakeProgram takes them
  std::string verdict;
};

TEST_F(Formats, GivesTheVerdictInWordsInEveryFormat) {
  // In the last case the interval reaches 10% each way after 10 runs. Its width shrinks with the
  // square root of the number of runs, so reaching 1% takes 10 squared times as many, about 1000.
  const Worded cases[] = {
      {"slower", "1200", "1000",
       "the double shift is 20.0% slower than the mask (95% interval 20.0% to 20.0%); for this "
       "test "
       "order and code placement only (see --calibrate)"},
      {"faster", "800", "1000",
       "the double shift is 20.0% faster than the mask (95% interval 20.0% to 20.0%); for this "
       "test "
       "order and code placement only (see --calibrate)"},
      // Ratios 0.9 and 1.1 in turn: their median is 1, their interval 0.9 to 1.1.
      {"no difference", "n % 2 ? 900 : 1100", "1000",
       "no difference detectable: the 95% interval (\u221210.0% to +10.0%) includes 0; about 1000 "
       "runs would narrow it to \u00b11.0%; for this test order and code placement only (see "
       "--calibrate)"},
  };
  for (const Worded& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the script again under the same name, so the arguments stay the same from case to
    // case.
    Fake(FakeProgram("fake", c.shift_ms, c.mask_ms));
    const std::vector<std::string> args = {"--programs", "serial", "--serial", Path("fake"),
                                           "-n",         "10",     "--format"};
    ResetCounts();
    std::vector<std::string> json = args;
    json.push_back("json");
    // Equality here, where the text formats are only searched: the json field holds the verdict
    // and nothing else.
    EXPECT_EQ(Json(Compare(json).out)["programs"][0]["verdict"]["text"], c.verdict);
    for (const char* format : {"text", "markdown"}) {
      ResetCounts();
      std::vector<std::string> text = args;
      text.push_back(format);
      const std::string out = Compare(text).out;
      // The label before the verdict and the line end after it show that it fills its line.
      EXPECT_NE(out.find("serial: " + c.verdict + "\n"), std::string::npos) << out;
    }
  }
}

// A series with --precision ends once the interval is narrow enough, but not before its least
// number of rounds, 6 unless --min-runs says otherwise, and at the latest at its most, 50 unless
// --max-runs does.
TEST_F(Formats, PrecisionStopsOnASteadyFakeAndGoesOnToTheMostOnANoisyOne) {
  // Ratios 0.9 and 1.3 in turn: the median is 1.1 and the interval reaches 0.2 each way, so a
  // precision of 0.02 stays out of reach however long the series runs.
  Fake(FakeProgram("noisy", "n % 2 ? 900 : 1300", "1000"));
  // Ratios 1.25 and 1.5 in turn: over 6 rounds the median is 1.375, the interval 1.25 to 1.5,
  // each end exactly 0.125 away.
  Fake(FakeProgram("on_the_edge", "n % 2 ? 1250 : 1500", "1000"));
  const std::vector<std::string> precise = {"--precision", "0.02"};
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int rounds;
    std::string stopped;
  };
  // The values of the edge case, 1.25, 1.375, 1.5 and 0.125, are exact in binary, so it tests the
  // comparison itself and not a rounding error.
  const Case cases[] = {
      {"good_serial", precise, 6,
       "Stopped after 6 rounds: every shift/mask interval lies within \u00b10.020"},
      {"good_serial", {"--precision", "0.02", "--min-runs", "8"}, 8, "Stopped after 8 rounds"},
      {"noisy",
       {"--precision", "0.02", "--max-runs", "12"},
       12,
       "Stopped at --max-runs 12: the widest shift/mask interval still reaches \u00b10.200"},
      {"noisy", precise, 50, "Stopped at --max-runs 50"},
      // An interval that reaches exactly as far as asked lies within it.
      {"on_the_edge",
       {"--precision", "0.125"},
       6,
       "Stopped after 6 rounds: every shift/mask interval lies within \u00b10.125"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.rounds));
    ResetCounts();
    std::vector<std::string> args = {"--programs",    "serial",   "--serial",
                                     Path(c.program), "--format", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const shiftmask::Outcome o = Compare(args);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const nlohmann::json j = Json(o.out);
    EXPECT_EQ(j["rounds"], c.rounds);
    // The rounds run before the stop all stay in the summary.
    EXPECT_EQ(j["programs"][0]["ok"], c.rounds);
    // Only the beginning is compared, so a case may give as much of the sentence as it cares
    // about.
    EXPECT_EQ(j["stopped"].get<std::string>().rfind(c.stopped, 0), 0u) << j["stopped"];
  }
  // With a fixed number of runs the reason given is that number, not a precision.
  const shiftmask::Outcome fixed =
      Compare({"--programs", "serial", "--serial", Path("good_serial"), "-n", "7"});
  EXPECT_NE(fixed.out.find("Stopped after the 7 rounds that --runs asks for."), std::string::npos)
      << fixed.out;
}

// Both programs are the same script and share one count, so the warm-up round takes runs 1 and 2,
// the two slow ones, in whichever order they start. Run 3 is the first that counts.
TEST_F(Formats, WarmupRoundsRunFirstAndAreLeftOut) {
  Fake(FakeProgram("cold_start", "n <= 2 ? 9000 : 1200", "1000"));
  const shiftmask::Outcome o = Compare({"--serial", Path("cold_start"), "--omp", Path("cold_start"),
                                        "-n", "6", "--warmup", "1", "--csv", Path("runs.csv")});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(Read("count"), "14\n") << "one warm-up round and six that count, of two programs";
  // A maximum of 1200 shows that neither 9000 reached the figures.
  EXPECT_NE(o.out.find("Milliseconds, 6 interleaved runs per program (after 1 warm-up round, left "
                       "out):\nprogram  runs  test             median ms   min   max  MAD\n"
                       "serial   6/6   double bitshift       1200  1200  1200    0\n"),
            std::string::npos)
      << o.out;
  const std::string runs = Read("runs.csv");
  // The warm-up runs are missing from the per-run file too: a header and six rounds of two
  // programs.
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1 + 6 * 2) << runs;
  EXPECT_EQ(runs.find(",9000,"), std::string::npos) << runs;
}

// The bytes 0xff and 0xfe occur nowhere in valid UTF-8, while a file name may hold them and a JSON
// string may not. The path is therefore printed with the replacement character U+FFFD in their
// place.
TEST_F(Formats, PathsThatAreNotUtf8StillGiveValidJson) {
  const std::string name = "not_utf8_\xff\xfe";
  // Hands over to the good fake, so that the name is the only unusual thing about this program.
  Fake(name, "exec '" + Path("good_serial") + "'\n");
  const shiftmask::Outcome o =
      Compare({"--programs", "serial", "--serial", Path(name), "-n", "1", "--format", "json"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const nlohmann::json j = Json(o.out);
  // Looks no further than the first replacement character, leaving open how many stand for the two
  // bytes.
  EXPECT_NE(j["programs"][0]["path"].get<std::string>().find("not_utf8_\uFFFD"), std::string::npos)
      << o.out;
}

}  // namespace
