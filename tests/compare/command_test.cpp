// The whole of shiftmask_compare, run against tiny fake programs that print
// chosen figures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/process.h"
#include "fakes.h"

// Starts the compare command as a child process on small shell fakes and checks its exit status,
// its output in each format, its error text and the files it writes. The fakes take their times
// from the thread count or from a run number kept in a count file, so a test that starts the
// command again on a fake that depends on that number resets it first. JSON output is parsed and
// compared by key, text and CSV are searched for exact fragments, and charts go through a Python
// outline that tells which figure and panel an element is in. The fakes' times are chosen so that
// the expected ratios, intervals and verdicts can be worked out by hand.
extern char** environ;

namespace {

using compare_test::Command;
using compare_test::FakeProgram;
using compare_test::Json;

// ---- The whole command --------------------------------------------------------------------------

TEST_F(Command, SummarisesGoodRunsInEveryFormat) {
  // Six rounds are the fewest that give a 95% interval. The seed is passed because the command
  // otherwise prints the one it picked to the error stream, which the text run below requires to
  // be empty.
  const std::vector<std::string> common = {"--serial",  Path("good_serial"),
                                           "--omp",     Path("good_omp"),
                                           "--threads", "1,2,4",
                                           "-n",        "6",
                                           "--seed",    "1"};
  // Takes the extra flags by value and puts the common ones in front, so the shared list stays
  // unchanged for the next format.
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), common.begin(), common.end());
    return more;
  };

  shiftmask::Outcome csv =
      Compare(with({"--format", "csv", "--csv", Path("runs.csv"), "--svg", Path("chart.svg")}));
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  const std::string slower =
      ",\"double bitshift is 20.0% slower than bitmask (95% interval 20.0% to 20.0%); for this "
      "test order and code placement only (see --calibrate)\"\n";
  // The ratio 1.2 is 1200 / 1000. The 0.12 is nanoseconds per element: 1200 ms over the 10^10
  // element visits assumed for a program without a build record; the 200 ms between the two tests
  // give the 0.02 in the same way. The speedup columns stay empty for the serial build.
  EXPECT_NE(csv.out.find(
                "serial,,,,,6,0,double_bitshift,1200,1200,1200,0,,,,,,,,1.2,1.2,1.2,6,0,0.12,0.02,"
                "0.02,0.02" +
                slower),
            std::string::npos)
      << csv.out;
  // With two threads the fake takes 600 ms, so the speedup is 1200 / 600 = 2 and the efficiency 2
  // / 2 = 1.
  EXPECT_NE(
      csv.out.find(
          "omp,2,,,,6,0,double_bitshift,600,600,600,0,2,2,2,6,1,1,1,1.2,1.2,1.2,6,0,0.06,0.01,"
          "0.01,0.01" +
          slower),
      std::string::npos)
      << csv.out;
  // The mask's row has its own speedup, 1000 / 250 = 4, but repeats the shift/mask ratio and the
  // verdict, which belong to the setting as a whole.
  EXPECT_NE(
      csv.out.find("omp,4,,,,6,0,bitmask,250,250,250,0,4,4,4,6,1,1,1,1.2,1.2,1.2,6,0,0.025,0.005,"
                   "0.005,0.005" +
                   slower),
      std::string::npos)
      << csv.out;

  // Interleaved: every round runs each setting once.
  const std::string runs = Read("runs.csv");
  EXPECT_EQ(runs.rfind("round,program,threads,inner_threads,bind,places,ok,", 0), 0u) << runs;
  EXPECT_NE(runs.find("1,serial,,,,,1,1200,1000,"), std::string::npos) << runs;
  // The shuffle moves settings within a round but not across rounds, so this order holds for
  // whatever seed is given.
  EXPECT_LT(runs.find("1,omp,4,,,,1,300,250,"), runs.find("2,serial,,,,,1,1200,1000,")) << runs;
  // One header line, then six rounds of the serial build and three thread counts.
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1 + 6 * 4) << runs;

  const std::string svg = Read("chart.svg");
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  EXPECT_NE(svg.find("omp x4"), std::string::npos);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);

  // No --format here: text is the default.
  shiftmask::Outcome text = Compare(with({}));
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("omp x2"), std::string::npos) << text.out;
  // The speedup table starts with the first parallel setting right under its header; the serial
  // build, being the base, has no row before it. The spaces are compared too, so a change of
  // column width fails here.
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

  // A single program and a single run check the singular wording of the heading.
  shiftmask::Outcome one =
      Compare({"--programs", "serial", "--serial", Path("good_serial"), "-n", "1"});
  EXPECT_NE(one.out.find("\nMilliseconds, 1 interleaved run per program:\n"), std::string::npos)
      << one.out;
  EXPECT_LT(one.out.find("Machine:\n"), one.out.find("Milliseconds")) << "the context heads it";

  shiftmask::Outcome markdown = Compare(with({"--format", "markdown"}));
  EXPECT_NE(markdown.out.find("| omp x4  | 6/6  | double bitshift |"), std::string::npos)
      << markdown.out;

  shiftmask::Outcome json = Compare(with({"--format", "json"}));
  // The report lists settings in the order they are built from the arguments, not the shuffled
  // order of running: serial, omp x1, then omp x2 at index 2.
  const nlohmann::json omp2 = Json(json.out)["programs"][2];
  EXPECT_EQ(omp2["label"], "omp x2") << json.out;
  EXPECT_EQ(omp2["double_bitshift"]["median_ms"], 600) << json.out;
  // Comparing the whole object also catches a key too many. It can't tell 2 from 2.0, since
  // nlohmann compares numbers by value, so the printed form is checked separately on the raw text
  // below.
  EXPECT_EQ(omp2["double_bitshift"]["speedup"],
            (nlohmann::json{
                {"median", 2}, {"low", 2}, {"high", 2}, {"pairs", 6}, {"zero_time_pairs", 0}}))
      << json.out;
  EXPECT_EQ(omp2["bitmask"]["efficiency"], (nlohmann::json{{"median", 1}, {"low", 1}, {"high", 1}}))
      << json.out;
  EXPECT_TRUE(Json(json.out)["programs"][0]["double_bitshift"]["speedup"].is_null()) << "serial";
  EXPECT_NE(json.out.find("\"median_ms\": 600,"), std::string::npos) << "whole, not 600.0";
}

// The chart's elements that have a class, as tests/svg_outline.py reads them with
// Python's XML parser, each with the index of the panel it is drawn in (0: none yet) and
// of its figure (1: the first).
struct Drawn {
  std::string cls;
  int figure = 0, panel = 0;
  nlohmann::json element;
  // The outline gives attributes as strings, hence the conversion, which throws if the text does
  // not start with a number. The attribute must be present: element is const in here, and reading
  // a missing key of a const json object is not allowed.
  double attribute(const char* name) const {
    return std::stod(element["attributes"][name].get<std::string>());
  }
};

// Takes the path of an SVG file and returns its classed elements in document order. The figure and
// panel numbers come from counting the elements seen so far: for figure, panel, point, panel,
// point, figure, bar, the second point gets figure 1 and panel 2, and the bar gets figure 2 and
// panel 0.
std::vector<Drawn> Outline(const std::string& svg) {
  const shiftmask::Outcome o = shiftmask::run({{PYTHON, SVG_OUTLINE, svg}, {}});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  std::vector<Drawn> out;
  int figure = 0, panel = 0;
  const nlohmann::json outline = Json(o.out);
  EXPECT_EQ(outline["root"], "svg");
  for (const nlohmann::json& e : outline["elements"]) {
    const std::string cls = e["attributes"]["class"];
    figure += cls == "figure";
    // A new figure starts the panel count again at 0, so panel numbers are per figure and an
    // element drawn outside the panels of a later figure isn't taken for part of an earlier one.
    // The panel element itself already carries its new number.
    panel = cls == "figure" ? 0 : panel + (cls == "panel");
    out.push_back({cls, figure, panel, e});
  }
  return out;
}

// Keeps document order. A negative panel means no restriction; 0 selects elements that come before
// the first panel of their figure, such as the bars. The class must match as a whole, so legend
// does not also select legend-entry.
std::vector<Drawn> Only(const std::vector<Drawn>& drawn, const std::string& cls, int panel = -1) {
  std::vector<Drawn> out;
  for (const Drawn& d : drawn) {
    if (d.cls == cls && (panel < 0 || d.panel == panel)) out.push_back(d);
  }
  return out;
}

// Each round runs its settings in an order of its own, from a seed printed for every series,
// which --seed gives again.
TEST_F(Command, PlainRoundsAreShuffledAndTheSeedRepeatsTheirOrder) {
  // Runs the command, stores its error text in told and returns the order of the runs as one
  // string, so that two orders can be compared with a single equality check.
  const auto order = [&](const std::vector<std::string>& seed, std::string& told) {
    std::vector<std::string> args = {"--serial",  Path("good_serial"),
                                     "--omp",     Path("good_omp"),
                                     "--threads", "1,2,4",
                                     "-n",        "6",
                                     "--csv",     Path("runs.csv"),
                                     "--format",  "json"};
    args.insert(args.end(), seed.begin(), seed.end());
    const shiftmask::Outcome o = Compare(args);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    told = o.err;
    std::istringstream csv(Read("runs.csv"));
    std::string line, out;
    // The header is dropped, then each row is cut before its first ",1," to leave out the times.
    // For the serial build and several threads that is the ok column: 1,serial,,,,,1,1200 becomes
    // "1,serial,,,,". For omp x1 it is the thread count and leaves "1,omp", which still differs
    // from the other settings.
    std::getline(csv, line);
    while (std::getline(csv, line)) out += line.substr(0, line.find(",1,")) + ";";
    const nlohmann::json j = nlohmann::json::parse(o.out);
    EXPECT_TRUE(j["seed"].is_number_unsigned());
    // The seed's value follows its flag, so it is element 1. It is compared as printed text, and
    // an empty list, the call without --seed, has nothing to compare.
    if (!seed.empty()) {
      EXPECT_EQ(j["seed"].dump(), seed[1]);
    }
    return out;
  };
  std::string told;
  const std::string a = order({"--seed", "42"}, told);
  EXPECT_EQ(told, "") << "a seed given is not told again";
  std::string again_told, other_told, fresh_told;
  EXPECT_EQ(order({"--seed", "42"}, again_told), a);
  EXPECT_NE(order({"--seed", "43"}, other_told), a);
  // Not every round in the order the settings were given: the serial build is not always first.
  std::set<std::string> rounds_begun;
  // Counts the rounds that begin with the serial build. If the settings ran in the order given,
  // this would be 6 of 6.
  int serial_first = 0;
  std::istringstream runs(a);
  for (std::string run; std::getline(runs, run, ';');) {
    const std::string round = run.substr(0, run.find(','));
    // The insert succeeds just for the first run of a round, so later runs of the same round do
    // not count. The text compared with is the cut form of a serial row, four commas after the
    // name.
    if (rounds_begun.insert(round).second) serial_first += run == round + ",serial,,,,";
  }
  EXPECT_EQ(rounds_begun.size(), 6u);
  EXPECT_LT(serial_first, 6) << a;
  // Without --seed, a new one, printed.
  order({}, fresh_told);
  // The seed goes to the error stream, which leaves the JSON on standard output parseable.
  EXPECT_EQ(fresh_told.rfind("shiftmask_compare: each round's order shuffled with seed ", 0), 0u)
      << fresh_told;
  EXPECT_NE(fresh_told.find(" runs it again)\n"), std::string::npos) << fresh_told;
}

// Follows one series from the times to the coordinates in the chart. The fake takes 1200 / t ms
// under close binding and twice that under spread, so its speedups are t and t / 2 and the points'
// places relative to the ideal line are known without knowing the scale of the axes.
TEST_F(Command, TheScalingChartHasAPointPerSettingAndTheIdealLine) {
  const shiftmask::Outcome o =
      Compare({"--serial", Path("good_serial"), "--omp", Path("scaling_omp"), "--threads", "1,2,4",
               "--bind", "close,spread", "-n", "6", "--svg", Path("chart.svg")});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const std::vector<Drawn> drawn = Outline(Path("chart.svg"));
  EXPECT_EQ(Only(drawn, "figure").size(), 2u) << "the speedup, then the milliseconds";
  // Seven settings: the serial build, and three thread counts under each of two bindings.
  EXPECT_EQ(Only(drawn, "bar").size(), 7u * 2) << "a bar per setting and test";
  for (const Drawn& d : Only(drawn, "bar")) EXPECT_EQ(d.figure, 2);

  // The speedup figure has a panel for each of the two tests, and the same checks hold in both
  // because the fake scales the shift and the mask alike.
  for (const int panel : {1, 2}) {
    SCOPED_TRACE("panel " + std::to_string(panel));
    const std::vector<Drawn> points = Only(drawn, "point", panel);
    std::set<std::string> labels;
    for (const Drawn& p : points) labels.insert(p.element["attributes"]["data-setting"]);
    EXPECT_EQ(labels, (std::set<std::string>{"omp x1 close", "omp x1 spread", "omp x2 close",
                                             "omp x2 spread", "omp x4 close", "omp x4 spread"}));
    EXPECT_EQ(points.size(), 6u) << "one point per setting";
    EXPECT_EQ(Only(drawn, "errorbar", panel).size(), 6u);
    std::set<std::string> lines;
    for (const Drawn& l : Only(drawn, "line", panel))
      lines.insert(l.element["attributes"]["data-line"]);
    EXPECT_EQ(lines, (std::set<std::string>{"omp xN close", "omp xN spread"}));
    // Document order gives the horizontal axis first, then the vertical one.
    const std::vector<Drawn> titles = Only(drawn, "axis-title", panel);
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_NE(titles[0].element["text"].get<std::string>().find("threads"), std::string::npos);
    EXPECT_NE(titles[1].element["text"].get<std::string>().find("speedup"), std::string::npos);

    // The ideal line, speedup = threads, from 1 thread to the most.
    const std::vector<Drawn> ideal = Only(drawn, "ideal", panel);
    ASSERT_EQ(ideal.size(), 1u);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // The path must be one straight segment written as a move and a line, such as "M80 300L400
    // 60". Four conversions mean that both ends were read; fewer would leave some of the zeros set
    // above.
    ASSERT_EQ(std::sscanf(ideal[0].element["attributes"]["d"].get<std::string>().c_str(),
                          "M%lf %lfL%lf %lf", &x1, &y1, &x2, &y2),
              4);
    // Straight interpolation between the two ends in pixels. It applies although the axes are
    // logarithmic, because speedup = threads is a straight line when both axes use a log scale.
    const auto ideal_y = [&](double x) { return y1 + (y2 - y1) * (x - x1) / (x2 - x1); };
    // Under close binding the fake gains as many times as it has threads: on the line.
    // Under spread it gains half that: the same distance below it, on log axes, at every count.
    std::map<int, double> close_x;
    // Empty until the first spread point is seen; from then on it holds the distance of the
    // previous one, so the later points are compared pairwise.
    std::optional<double> spread_below;
    for (const Drawn& p : points) {
      const std::string label = p.element["attributes"]["data-setting"];
      SCOPED_TRACE(label);
      const double cx = p.attribute("cx"), cy = p.attribute("cy");
      const int threads = std::stoi(p.element["attributes"]["data-threads"].get<std::string>());
      if (label.ends_with("close")) {
        EXPECT_NEAR(cy, ideal_y(cx), 0.2);
        EXPECT_DOUBLE_EQ(p.attribute("data-speedup"), threads);
        close_x[threads] = cx;
      } else {
        // SVG's y grows downwards, so a point under the line has the larger cy. The minimum of 10
        // px makes sure the half speedup is visibly apart from the line and not within rounding of
        // it.
        EXPECT_GT(cy - ideal_y(cx), 10);
        if (spread_below) {
          EXPECT_NEAR(cy - ideal_y(cx), *spread_below, 0.2);
        }
        spread_below = cy - ideal_y(cx);
        EXPECT_DOUBLE_EQ(p.attribute("data-speedup"), threads / 2.0);
      }
    }
    EXPECT_NEAR(close_x[1], x1, 0.2) << "the ideal starts at 1 thread";
    // From 1 to 2 and from 2 to 4 threads are both one doubling, so they take the same width on a
    // log2 axis; on a linear axis the second step would be twice the first.
    EXPECT_NEAR(close_x[2] - close_x[1], close_x[4] - close_x[2], 0.2) << "a log2 axis";
    // Without this, points that all lie at one x would pass the equality above with two distances
    // of 0.
    EXPECT_GT(close_x[2] - close_x[1], 20);
  }
  const std::vector<Drawn> points = Only(drawn, "point", 1);
  const auto x2_close = std::find_if(points.begin(), points.end(), [](const Drawn& p) {
    return p.element["attributes"]["data-setting"] == "omp x2 close";
  });
  ASSERT_NE(x2_close, points.end());
  // The title element is what a viewer shows on hovering. The interval is a single value because
  // the six rounds agree, and 2.00 / 2 threads gives the efficiency.
  EXPECT_EQ(x2_close->element["title"],
            "omp x2 close: speedup 2.00 (95% interval 2.00 to 2.00), efficiency 1.00");
  std::string legend;
  for (const Drawn& l : Only(drawn, "legend"))
    legend += l.element["text"].get<std::string>() + "\n";
  EXPECT_EQ(legend, "omp xN close\nomp xN spread\nideal: speedup = threads\n");
}

// One set of flags and the number of elements the chart must then hold. The counts cover the whole
// file, so two points per panel make 4.
struct Charted {
  const char* name;
  std::vector<std::string> args;
  std::size_t figures, points, errorbars;
};

// The speedup figure needs a serial time to divide by and at least two different known thread
// counts to draw a line through. Where either is lacking, the chart falls back to the single
// figure with the milliseconds and the command still succeeds.
TEST_F(Command, TheScalingChartNeedsTwoThreadCountsAndTheSerialBuild) {
  // The first case has points but no error bars, as two rounds are fewer than the six an interval
  // needs. In the second, a flat team of 2 and a nested 2,2 count as 2 and 4 threads and so make
  // two counts. Without --threads the team's size is not known, so there is no place on the axis
  // for it.
  const Charted cases[] = {
      {"too few rounds for intervals", {"--threads", "1,2", "-n", "2"}, 2, 4, 0},
      {"nested beside flat", {"--threads", "2", "--nested", "2,2", "-n", "1"}, 2, 4, 0},
      {"one thread count", {"--threads", "4", "-n", "1"}, 1, 0, 0},
      {"the inherited count", {"-n", "1"}, 1, 0, 0},
      {"no serial build", {"--programs", "omp", "--threads", "1,2", "-n", "1"}, 1, 0, 0},
  };
  for (const Charted& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--serial", Path("good_serial"), "--omp", Path("scaling_omp"),
                                     "--svg",    Path("chart.svg")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const shiftmask::Outcome o = Compare(args);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const std::vector<Drawn> drawn = Outline(Path("chart.svg"));
    EXPECT_EQ(Only(drawn, "figure").size(), c.figures);
    EXPECT_EQ(Only(drawn, "point").size(), c.points);
    // One ideal line in each of the two panels, and none where there is no speedup figure.
    EXPECT_EQ(Only(drawn, "ideal").size(), c.figures == 2 ? 2u : 0u);
    EXPECT_EQ(Only(drawn, "errorbar").size(), c.errorbars);
    EXPECT_FALSE(Only(drawn, "bar").empty()) << "the milliseconds are always drawn";
  }
}

// An output format with the fragments it must hold and the text after which the ratio's median is
// printed.
struct ExactNumbers {
  const char* format;
  std::vector<std::string> expected;
  std::string ratio_key;  // what the ratio's median follows
};

// Checks how lists in the arguments combine: the thread counts and the nested teams are put
// together, then multiplied by the bindings. What reached the child is seen from its times, since
// the fake works them out from the OpenMP variables it was started with.
TEST_F(Command, ThreadListsNestingAndPlacementMultiplyAndReachTheChild) {
  // Each list has a repetition on purpose. "2,1-2" comes down to 1 and 2, the two --nested to one,
  // and close,spread,close to two bindings, which makes (2 + 1) * 2 parallel settings and the
  // serial build: 7.
  const shiftmask::Outcome o = Compare({"--serial",  Path("good_serial"),
                                        "--omp",     Path("scaling_omp"),
                                        "--threads", "2,1-2",
                                        "--nested",  "2,2",
                                        "--nested",  "2,2",
                                        "--bind",    "close,spread,close",
                                        "--places",  "cores",
                                        "-n",        "1",
                                        "--format",  "json",
                                        "--csv",     Path("runs.csv")});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  // One setting as it should appear in the report. The time doubles as proof of the environment:
  // 2400 / 4 = 600 ms for 2x2 under spread comes out just when both the nested counts and the
  // binding arrived.
  struct Expected {
    std::string label;
    int shift_ms;  // what the fake made of the environment it got
    std::string num_threads, bind;
  };
  const Expected expected[] = {
      {"serial", 1200, "", ""},
      {"omp x1 close/cores", 1200, "1", "close"},
      {"omp x1 spread/cores", 2400, "1", "spread"},
      {"omp x2 close/cores", 600, "2", "close"},
      {"omp x2 spread/cores", 1200, "2", "spread"},
      {"omp 2x2 close/cores", 300, "2,2", "close"},
      {"omp 2x2 spread/cores", 600, "2,2", "spread"},
  };
  // Not const: a missing key then reads as null and fails a check, rather than aborting.
  nlohmann::json programs = Json(o.out)["programs"];
  ASSERT_EQ(programs.size(), std::size(expected)) << "duplicates run once\n" << o.out;
  for (std::size_t s = 0; s < programs.size(); s++) {
    const Expected& e = expected[s];
    nlohmann::json& p = programs[s];
    SCOPED_TRACE(e.label);
    EXPECT_EQ(p["label"], e.label);
    EXPECT_EQ(p["double_bitshift"]["median_ms"], e.shift_ms);
    nlohmann::json& env = p["omp_env"];
    // An empty thread list marks the serial build, for which the remaining checks do not apply.
    if (e.num_threads.empty()) {
      EXPECT_FALSE(env.contains("OMP_PROC_BIND")) << "the serial build is left as it is";
      continue;
    }
    EXPECT_EQ(env["OMP_NUM_THREADS"], e.num_threads);
    EXPECT_EQ(env["OMP_PROC_BIND"], e.bind);
    EXPECT_EQ(env["OMP_PLACES"], "cores");
    // A nested team needs a second active level, so this variable is set for the 2,2 settings and
    // absent for the flat ones.
    EXPECT_EQ(env.contains("OMP_MAX_ACTIVE_LEVELS"), e.num_threads == "2,2");
    EXPECT_EQ(p["bind"], e.bind);
    // For a nested setting the team is the product, 2 * 2 = 4.
    EXPECT_EQ(p["team_threads"], e.num_threads == "1" ? 1 : e.num_threads == "2" ? 2 : 4);
  }
  const std::string runs = Read("runs.csv");
  // The nested run fills the threads and inner_threads columns separately. The mask's 500 is 1000
  // * 2 for spread, over 4 threads.
  EXPECT_NE(runs.find("\n1,omp,2,2,spread,cores,1,600,500,"), std::string::npos) << runs;
}

// Two fake builds: clang's serial shift takes 1.25 times gcc's, its parallel shift 2.5 times
// (so its own speedup is 1), and both masks take as long.
TEST_F(Command, SeveralBuildsRunInterleavedInOneSeriesEachAgainstTheFirst) {
  // --build takes a folder and looks there for the two file names used here, so the fakes must
  // have these names.
  Fake(FakeProgram("gcc/shiftmask_serial", "1200", "1000"));
  Fake(FakeProgram("gcc/shiftmask_omp", "1200 / t", "1000 / t"));
  Fake(FakeProgram("clang/shiftmask_serial", "1500", "1000"));
  Fake(FakeProgram("clang/shiftmask_omp", "3000 / t", "1000 / t"));
  const std::vector<std::string> common = {"--build",   "gcc=" + Path("gcc"),
                                           "--build",   "clang=" + Path("clang"),
                                           "--threads", "1,2",
                                           "-n",        "6"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), common.begin(), common.end());
    return more;
  };

  const shiftmask::Outcome csv =
      Compare(with({"--format", "csv", "--csv", Path("runs.csv"), "--svg", Path("chart.svg")}));
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  // Every setting of every build once a round, each round whole before the next begins.
  std::istringstream rows(Read("runs.csv"));
  std::string header;
  std::getline(rows, header);
  EXPECT_EQ(header.rfind("round,build,program,threads,inner_threads,bind,places,ok,", 0), 0u)
      << header;
  // A row is cut at its first run of three commas, where the unused placement columns begin:
  // 1,gcc,serial,,,,,1 gives "1,gcc,serial" and 1,gcc,omp,2,,,,1 gives "1,gcc,omp,2".
  std::vector<std::string> order, expected;
  for (std::string row; std::getline(rows, row);)
    order.push_back(row.substr(0, row.find(",,,")));  // round, build, program, threads
  for (int round = 1; round <= 6; round++) {
    for (const std::string build : {"gcc", "clang"}) {
      for (const std::string setting : {"serial", "omp,1", "omp,2"})
        expected.push_back(std::to_string(round) + "," + build + "," + setting);
    }
  }
  ASSERT_EQ(order.size(), expected.size());
  // Sorting is done within each block of six rows, not over the whole list. A run that slipped
  // into another round would keep its round number and so still differ from the expected block,
  // while a sort of the whole list would hide it.
  for (std::size_t round = 0; round < 6; round++) {  // each round's six in an order of its own
    const auto begin = [round](std::vector<std::string>& v) { return v.begin() + 6 * round; };
    std::sort(begin(order), begin(order) + 6);
    std::sort(begin(expected), begin(expected) + 6);
  }
  EXPECT_EQ(order, expected);

  struct Row {
    std::string starts, to_first;  // the build's row for a test, and its ratio to gcc's
  };
  // Against gcc, clang's serial shift is 1500 / 1200 = 1.25 and its shift on two threads 1500 /
  // 600 = 2.5, though its speedup over its own serial build is 1500 / 1500 = 1. The first build's
  // rows leave these columns empty, having nothing to be compared with.
  const Row summary[] = {
      {"gcc,serial,,,,,6,0,double_bitshift,1200,", ",,,,"},
      {"clang,serial,,,,,6,0,double_bitshift,1500,", ",1.25,1.25,1.25,6,"},
      {"clang,serial,,,,,6,0,bitmask,1000,", ",1,1,1,6,"},
      {"clang,omp,2,,,,6,0,double_bitshift,1500,1500,1500,0,1,1,1,6,", ",2.5,2.5,2.5,6,"},
      {"gcc,omp,2,,,,6,0,double_bitshift,600,600,600,0,2,2,2,6,", ",,,,"},
  };
  EXPECT_EQ(csv.out.rfind("build,program,", 0), 0u) << csv.out;
  for (const Row& r : summary) {
    // The newline in front ties the match to the start of a row, so clang's row cannot be found in
    // the middle of another one.
    const std::size_t at = csv.out.find("\n" + r.starts);
    ASSERT_NE(at, std::string::npos) << r.starts << "\n" << csv.out;
    const std::string line = csv.out.substr(at + 1, csv.out.find('\n', at + 1) - at - 1);
    // The added quote is the one that opens the verdict, so the ratio to the first build must
    // stand in the last columns before it.
    EXPECT_NE(line.find(r.to_first + "\""), std::string::npos) << "before the verdict: " << line;
  }

  const shiftmask::Outcome text = Compare(with({}));
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("\n  clang serial: double bitshift is 50.0% slower than bitmask"),
            std::string::npos)
      << "labels carry the build's name\n"
      << text.out;
  // In this table the first build shows "base" in place of a ratio, and the program's label is
  // printed just on the first row of its group.
  EXPECT_NE(text.out.find("\nEach build against gcc, the first "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\nprogram  build  test             runs  median ms  pairs  to gcc    "
                          "95% interval  shift/mask  ns per element\n"
                          "serial   gcc    double bitshift  6/6        1200      -    base         "
                          "      -       1.200           0.120\n"
                          "                bitmask                     1000      -    base         "
                          "      -                       0.100\n"
                          "         clang  double bitshift  6/6        1500      6   1.250  1.250 "
                          "to 1.250       1.500           0.150\n"
                          "                bitmask                     1000      6   1.000  1.000 "
                          "to 1.000                       0.100\n"
                          "omp x1   gcc    double bitshift  6/6        1200      -    base"),
            std::string::npos)
      << text.out;

  // Not const, so that a missing key reads as null and fails its check.
  nlohmann::json json = Json(Compare(with({"--format", "json"})).out);
  EXPECT_EQ(json["builds"], (nlohmann::json{{{"name", "gcc"}, {"dir", Path("gcc")}},
                                            {{"name", "clang"}, {"dir", Path("clang")}}}))
      << json["builds"];
  // Settings are listed build by build: three of gcc at 0 to 2, then clang's serial, omp x1 and
  // omp x2 at 3 to 5.
  nlohmann::json& clang2 = json["programs"][5];
  EXPECT_EQ(clang2["label"], "clang omp x2");
  EXPECT_EQ(clang2["build_name"], "clang");
  EXPECT_EQ(
      clang2["double_bitshift"]["to_first_build"],
      (nlohmann::json{
          {"median", 2.5}, {"low", 2.5}, {"high", 2.5}, {"pairs", 6}, {"zero_time_pairs", 0}}));
  EXPECT_EQ(clang2["double_bitshift"]["speedup"]["median"], 1) << "against clang serial";
  EXPECT_TRUE(json["programs"][2]["double_bitshift"]["to_first_build"].is_null()) << "gcc omp x2";

  // The milliseconds per setting and test, the builds' bars side by side in each.
  const std::vector<Drawn> drawn = Outline(Path("chart.svg"));
  // The bars stand outside the panels, which the outline numbers 0.
  const std::vector<Drawn> bars = Only(drawn, "bar", 0);
  ASSERT_EQ(bars.size(), 3u * 2 * 2) << "a bar per setting, test and build";
  std::vector<std::string> titles;
  for (const Drawn& b : bars) titles.push_back(b.element["title"]);
  // The bars come by setting, then test, then build, so 0 and 1 are the same setting and test for
  // the two builds and 11 is the last of both. The first build's title has no ratio in brackets.
  EXPECT_EQ(titles[0], "gcc serial, double bitshift: median 1200, 1200 to 1200");
  EXPECT_EQ(titles[1], "clang serial, double bitshift: median 1500, 1500 to 1500 (1.25 times gcc)");
  EXPECT_EQ(titles[11], "clang omp x2, bitmask: median 500, 500 to 500 (1.00 times gcc)");
  EXPECT_LT(bars[0].attribute("x"), bars[1].attribute("x"));
  std::string legend;
  for (const Drawn& l : Only(drawn, "legend-entry"))
    legend += l.element["text"].get<std::string>() + " ";
  EXPECT_EQ(legend, "gcc clang ");

  // Without --build, nothing of this.
  const shiftmask::Outcome plain =
      Compare({"--serial", Path("gcc/shiftmask_serial"), "--omp", Path("gcc/shiftmask_omp"), "-n",
               "1", "--format", "csv", "--csv", Path("plain.csv")});
  EXPECT_EQ(plain.out.rfind("program,threads,", 0), 0u) << plain.out;
  EXPECT_EQ(plain.out.find("to_first"), std::string::npos) << plain.out;
  EXPECT_EQ(Read("plain.csv").rfind("round,program,threads,", 0), 0u);
}

// The ratio to the first build must be taken within each round and the median formed afterwards.
// The per-round ratios are 3, 1/4, 1/3, 3/8, 2/5 and 5/12; sorted, the middle two are 3/8 and 2/5,
// so the median is 0.3875, and with six rounds the interval runs from the smallest to the largest,
// 0.25 to 3.
TEST_F(Command, ABuildsRatioToTheFirstIsPairedByRound) {
  // Each run prints the next of these; the ratio of the medians would be 0.5.
  const auto series = [&](const std::string& name, const std::string& shift) {
    // The shell picks the n-th word of the list. The six words are one for each round, so n has to
    // be this fake's own run number and not a count shared with the other build.
    Fake(FakeProgram(name, "$(echo " + shift + " | cut -d' ' -f$n)", "100").counting_alone());
  };
  series("a/shiftmask_serial", "100 200 300 400 500 600");
  series("b/shiftmask_serial", "300 50 100 150 200 250");
  const shiftmask::Outcome o = Compare({"--build", "a=" + Path("a"), "--build", "b=" + Path("b"),
                                        "--programs", "serial", "-n", "6", "--format", "json"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  nlohmann::json b = Json(o.out)["programs"][1]["double_bitshift"]["to_first_build"];
  EXPECT_DOUBLE_EQ(b["median"].get<double>(), (150.0 / 400 + 200.0 / 500) / 2) << b;
  EXPECT_DOUBLE_EQ(b["low"].get<double>(), 0.25) << b;
  EXPECT_DOUBLE_EQ(b["high"].get<double>(), 3) << b;
}

TEST_F(Command, PrintsTimesAndRatiosWithoutRounding) {
  // Two runs: the mask's median is 100001.5, the shift's the largest time a run can report.
  const double ratio = (2147483647.0 / 100001 + 2147483647.0 / 100002) / 2;
  // In the JSON case the key "median": with its closing quote does not match the median_ms entries
  // printed earlier, which is how the first match comes to be the ratio. The deviation of 0.5 is
  // the distance of both mask times from 100001.5.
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
    // The fake alternates its mask times by run number, so both formats have to start from the
    // same count.
    ResetCount();
    const shiftmask::Outcome o =
        Compare({"--programs", "serial", "--serial", Path("large_and_alternating"), "-n", "2",
                 "--format", c.format});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    for (const std::string& e : c.expected)
      EXPECT_NE(o.out.find(e), std::string::npos) << e << "\n" << o.out;
    const std::size_t at = o.out.find(c.ratio_key);
    ASSERT_NE(at, std::string::npos) << o.out;
    // strtod reads the number that starts right after the key and stops at the comma behind it.
    // EXPECT_DOUBLE_EQ allows a difference of 4 units in the last place, so a ratio printed with a
    // few digits would fail.
    EXPECT_DOUBLE_EQ(std::strtod(o.out.c_str() + at + c.ratio_key.size(), nullptr), ratio) << o.out;
  }
}

// An output format and the fragments its output must contain.
struct Format {
  const char* format;
  std::vector<std::string> expected;
};

// A mask time of 0 can't be divided by, so that run is left out of the ratio but still counts as a
// successful run and still enters the mask's own times: 1000, 0 and 1000 have the median 1000, the
// minimum 0 and the deviation 0. The formats must also say how many runs were left out.
TEST_F(Command, ARunWithAZeroMaskTimeCountsAndIsNamedWhereTheRatioLeavesItOut) {
  // In the csv row, "1.2,,,2,1" is the ratio, an empty interval, the 2 runs it comes from and the
  // 1 left out. The interval is missing because there are fewer than six usable runs.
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
    ResetCount();
    const shiftmask::Outcome o = Compare({"--programs", "serial", "--serial",
                                          Path("zero_mask_once"), "-n", "3", "--format", c.format});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    for (const std::string& e : c.expected)
      EXPECT_NE(o.out.find(e), std::string::npos) << e << "\n" << o.out;
  }
}

// The speedup divides the serial time by the parallel one, so here the zero in the parallel mask
// takes a round out. The shift has no such round, and the note must not appear for it.
TEST_F(Command, ARoundOfZeroMillisecondsIsNamedWhereTheSpeedupLeavesItOut) {
  // The list ends with --format, and each copy below appends its value.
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
  // The zero comes at a certain run number, so the second command must count from the start again
  // to meet it.
  ResetCount();
  const nlohmann::json omp = Json(Compare(json).out)["programs"][1];
  EXPECT_EQ(omp["bitmask"]["speedup"]["pairs"], 2) << omp.dump(2);
  EXPECT_EQ(omp["bitmask"]["speedup"]["zero_time_pairs"], 1) << omp.dump(2);
  EXPECT_TRUE(omp["bitmask"]["efficiency"].is_null()) << "the inherited team is not known";
}

// A destination that refuses data, the error text expected for it and the exit status. The output
// field says where the command's standard output goes.
struct WriteFailure {
  const char* name;
  std::vector<std::string> args;
  shiftmask::Child::Output output;
  std::string message;
  int status;
};

// On Linux, /dev/full can be opened but fails each write with "No space left on device", so these
// cases test the errors of writing and not those of opening. The status tells when it happened: 2
// before the first run, 1 once the runs are done.
TEST_F(Command, NamesEveryWriteThatFails) {
  const std::string full = ": No space left on device\n";
  const WriteFailure cases[] = {
      // The per-run csv's header is written at once, so this fails before any run: a usage error.
      {"csv",
       {"--csv", "/dev/full"},
       shiftmask::Child::Output::capture,
       "cannot write /dev/full" + full,
       2},
      {"svg",
       {"--svg", "/dev/full"},
       shiftmask::Child::Output::capture,
       "cannot write /dev/full" + full,
       1},
      {"standard output",
       {},
       shiftmask::Child::Output::full,
       "cannot write the summary to standard output" + full,
       1},
  };
  for (const WriteFailure& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {
        "--serial", Path("good_serial"), "--omp", Path("good_omp"), "-n", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const shiftmask::Outcome o = Compare(args, c.output);
    EXPECT_EQ(o.exit_code, c.status);
    EXPECT_NE(o.err.find("shiftmask_compare: " + c.message), std::string::npos) << o.err;
  }
}

// A fake that fails in its own way, and the reason that must be reported for it.
struct BadRun {
  const char* program;
  std::string expected;  // in the error report
};

// Without --keep-going the first failed run ends the series, but the runs finished until then are
// still summarised and written out. The three fakes fail by exit status, by output and by running
// past the time limit.
TEST_F(Command, ReportsAFailedRunWithItsOutputAndStops) {
  const BadRun cases[] = {
      {"failing", "exited with status 3"},
      {"garbage", "output does not parse"},
      {"hanging", "killed after the time limit of 0.5 s"},
  };
  for (const BadRun& c : cases) {
    SCOPED_TRACE(c.program);
    const shiftmask::Outcome o =
        Compare({"--serial", Path("good_serial"), "--omp", Path(c.program), "-n", "3", "--timeout",
                 "0.5", "--csv", Path("runs.csv")});
    EXPECT_NE(o.exit_code, 0);
    // Generous for a limit of 0.5 s, yet it catches a command that waits for the hanging fake to
    // end by itself.
    EXPECT_LT(o.seconds, 20);
    EXPECT_NE(o.err.find("run 1 of omp failed: " + c.expected), std::string::npos) << o.err;
    // Stopped at the first failure: the header, the serial run where the shuffle put it first,
    // and the failed one.
    const std::string runs = Read("runs.csv");
    // If the shuffle put the failing program first, the serial row is missing and its find returns
    // npos, the largest value, so the comparison is false. The file then has the header and one
    // row, otherwise the header and two.
    const bool serial_first = runs.find("\n1,serial,") < runs.find("\n1,omp,");
    EXPECT_EQ(o.out.rfind("STOPPED by a failed run, run 1 of omp, after " +
                              std::string(serial_first ? "2" : "1") + " of 6 runs",
                          0),
              0u)
        << "the summary of the runs that finished: " << o.out;
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), serial_first ? 3 : 2) << runs;
  }
  const shiftmask::Outcome garbage =
      Compare({"--serial", Path("good_serial"), "--omp", Path("garbage"), "-n", "1"});
  // The failed program's own output is quoted, with a bar in front of each such line.
  EXPECT_NE(garbage.err.find("  | Segmentation fault (not really)"), std::string::npos)
      << garbage.err;
}

// With --keep-going failures are counted and the series goes on. The exit status still depends on
// the outcome: it is 0 if the settings succeeded and something else if one of them had no
// successful run at all.
TEST_F(Command, KeepGoingCarriesOnAndSummarisesWhatWorked) {
  const shiftmask::Outcome o =
      Compare({"--serial", Path("good_serial"), "--omp", Path("good_omp"), "--threads", "1,2", "-n",
               "2", "--keep-going", "--format", "csv"});
  EXPECT_EQ(o.exit_code, 0);

  const shiftmask::Outcome mixed =
      Compare({"--serial", Path("good_serial"), "--omp", Path("failing"), "-n", "3", "--keep-going",
               "--format", "csv"});
  EXPECT_NE(mixed.exit_code, 0) << "the parallel build never succeeded";
  EXPECT_NE(mixed.err.find("run 3 of omp failed"), std::string::npos) << mixed.err;
  EXPECT_NE(mixed.err.find("shiftmask_compare: omp had no successful run"), std::string::npos)
      << mixed.err;
  EXPECT_NE(mixed.out.find("serial,,,,,3,0,double_bitshift,1200"), std::string::npos) << mixed.out;
  // No successful runs and three failed ones: the row stays in the summary, with its time columns
  // empty.
  EXPECT_NE(mixed.out.find("omp,,,,,0,3,double_bitshift,,"), std::string::npos) << mixed.out;
}

// Processes of a group that still run; a zombie has ended, only its parent's wait is missing.
std::vector<int> LiveMembers(pid_t group) {
  std::vector<int> live;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries that are not processes have no readable stat file, and a process may end between
    // being listed and being read; both are passed over.
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid pgrp ...": the name may hold spaces, so read on from its last ')'.
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream rest(line.substr(name_end + 1));
    char state = 0;
    int ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != 'Z') live.push_back(std::stoi(entry.path().filename()));
  }
  return live;
}

// One stop signal, the point at which it arrives and what must be left behind.
struct Interruption {
  int signal;
  const char* hang_at;  // which run (counting both programs) is in progress at the signal
  std::string heading;
  long rows;  // finished runs kept in the per-run csv
};

// Stops the command in the middle of a run and checks four things: no process of the child's group
// survives, the exit status is 128 plus the signal's number, the summary covers the finished runs,
// and the per-run file is either complete so far or left as it was. The steps after the signal are
// ordered so that the processes are cleaned up before a failed assertion can leave the test.
TEST_F(Command, AStopSignalEndsTheChildsGroupAndKeepsTheFinishedRuns) {
  using std::chrono::steady_clock;
  constexpr auto patience = std::chrono::seconds(20);
  // Hanging at run 4 leaves three finished runs, both of round 1 and one of round 2. Hanging at
  // run 1 leaves none.
  const Interruption cases[] = {
      {SIGINT, "4", "INTERRUPTED by SIGINT after 3 of 6 runs", 3},
      {SIGTERM, "4", "INTERRUPTED by SIGTERM after 3 of 6 runs", 3},
      {SIGHUP, "1", "INTERRUPTED by SIGHUP after 0 of 6 runs", 0},
  };
  for (const Interruption& c : cases) {
    SCOPED_TRACE(c.heading);
    ResetCount();
    // The fake creates this file when it hangs, and the wait below takes its existence as the sign
    // to go on. One left from the previous case would end the wait too early and name a group that
    // is gone.
    std::filesystem::remove(Path("pgid"));
    // Contents to recognise later: when no run finished, the command must not replace the file.
    std::ofstream(Path("runs.csv")) << "an older file\n";

    // The command in a group of its own, signalled as a terminal signals its job.
    const pid_t command = fork();
    ASSERT_GE(command, 0);
    if (command == 0) {
      // The same call is made in the parent below. Whichever process gets there first, the group
      // exists before the parent signals it.
      setpgid(0, 0);
      setenv("HANG_AT", c.hang_at, 1);
      freopen(Path("out.txt").c_str(), "w", stdout);
      freopen(Path("err.txt").c_str(), "w", stderr);
      execl(COMPARE, COMPARE, "--serial", Path("hangs_at_run").c_str(), "--omp",
            Path("hangs_at_run").c_str(), "-n", "3", "--csv", Path("runs.csv").c_str(), nullptr);
      // Reached if execl failed. _exit ends the forked copy without running the test program's
      // exit handlers or flushing its buffers a second time.
      _exit(127);
    }
    setpgid(command, command);
    const auto began = steady_clock::now();
    while (!std::filesystem::exists(Path("pgid")) && steady_clock::now() - began < patience)
      usleep(10000);
    const pid_t child_group = std::stoi(Read("pgid"));
    // The value is later negated for kill, where -1 would mean every process the user may signal
    // and 0 the test's own group, so it must be above 1 before going on.
    ASSERT_GT(child_group, 1);
    // Shows that there was something to end; otherwise an empty list after the signal would prove
    // nothing.
    ASSERT_FALSE(LiveMembers(child_group).empty()) << "the hanging run and its grandchild";
    // A negative number addresses the whole process group, as Ctrl-C in a terminal does.
    kill(-command, c.signal);

    int status = 0;
    pid_t reaped = 0;
    // Polls with WNOHANG, since a plain waitpid would block the test for good if the command
    // ignored the signal. The time limit counts from the start of the command, so it is shared
    // with the wait for the hanging run.
    while ((reaped = waitpid(command, &status, WNOHANG)) == 0 &&
           steady_clock::now() - began < patience)
      usleep(10000);
    std::vector<int> left = LiveMembers(child_group);
    // Processes that were told to end may take a moment after the command itself is gone, so they
    // get a time limit of their own, and the list is read again on each pass.
    for (const auto ended = steady_clock::now();
         !left.empty() && steady_clock::now() - ended < patience; left = LiveMembers(child_group))
      usleep(10000);
    if (reaped != command) {  // the command hung: leave nothing behind
      kill(-command, SIGKILL);
      waitpid(command, nullptr, 0);
    }
    // Done in each case, before the assertions that could return from the test. If the group is
    // already gone, kill merely reports an error.
    kill(-child_group, SIGKILL);
    ASSERT_EQ(reaped, command) << "the command did not end";

    EXPECT_TRUE(left.empty()) << left.size() << " processes of the child's group left";
    // The command must catch the signal and exit by itself; being killed by it would skip the
    // summary and fail here. The statuses that follow are 130, 143 and 129 for SIGINT, SIGTERM and
    // SIGHUP.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    const std::string out = Read("out.txt");
    EXPECT_EQ(out.rfind(c.heading, 0), 0u) << out;
    const std::string runs = Read("runs.csv");
    if (c.rows == 0) {
      EXPECT_EQ(runs, "an older file\n") << "nothing to put in its place";
    } else {
      EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1 + c.rows) << runs;
      // Round 1 whole, and the first run of round 2, whichever the shuffle put first.
      EXPECT_TRUE(std::regex_search(runs, std::regex("\n2,(serial|omp),,,,,1,1200,1000,"))) << runs;
      // The program that had its second run done shows 2/2 and the other 1/1: the run that was
      // interrupted counts neither as successful nor as failed.
      EXPECT_NE(out.find(" 2/2 "), std::string::npos) << out;
      EXPECT_NE(out.find(" 1/1 "), std::string::npos) << out;
    }
    // The rows are collected under a name that starts with "runs.csv." until they can take the
    // place of the file. An interruption must not leave such a file in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      EXPECT_NE(entry.path().filename().string().rfind("runs.csv.", 0), 0u)
          << "a temporary file left";
  }
}

TEST_F(Command, RunsWithoutATerminalSoThePauseNeverWaits) {
  const shiftmask::Outcome o =
      Compare({"--programs", "serial", "--serial", Path("waits_on_terminal"), "-n", "2"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
}

// Arguments that must be refused, with a part of the error message that names the reason.
struct BadInput {
  const char* name;
  std::vector<std::string> args;
  std::string message;
};

// Each case must end with status 2 and a message that points to the argument at fault, before a
// program is run. The files prepared first make sure that the fault under test is the one that is
// met.
TEST_F(Command, RejectsBadInputWithAClearMessage) {
  // Written through a stream, the file gets no execute permission, which is what its case needs.
  std::ofstream(Path("not_executable")) << "#!/bin/sh\n";
  std::filesystem::create_directories(Path("empty"));
  // Complete builds for the cases about --build, so that these fail on the name or the other
  // folder and not on missing programs.
  for (const char* build : {"gcc", "clang"}) {
    for (const char* program : {"serial", "omp"})
      Fake(std::string(build) + "/shiftmask_" + program, "exit 0\n");
  }
  // The messages also fix limits and rules: thread counts run from 1 to 4096, a range must rise,
  // and placement flags need the parallel build to be selected. The last case spells one path in
  // two ways, the second through the parent folder, so the two outputs must be compared as files
  // and not as text.
  const BadInput cases[] = {
      {"unknown flag", {"--bogus"}, "--bogus"},
      {"zero runs", {"-n", "0"}, "--runs"},
      {"negative runs", {"-n", "-3"}, "--runs"},
      {"runs not a number", {"-n", "abc"}, "--runs: abc is not a whole number"},
      {"timeout not a number", {"--timeout", "1s"}, "--timeout: 1s is not a number"},
      {"thread list", {"--threads", "1,x"}, "--threads"},
      {"zero threads", {"--threads", "0"}, "--threads: 0 is not in 1 to 4096"},
      {"a range backwards", {"--threads", "1,4-2"}, "--threads: range '4-2' runs backwards"},
      {"nested, one count", {"--nested", "4"}, "--nested: '4' is not OUTER,INNER"},
      {"nested, no inner team", {"--nested", "4,0"}, "--nested: '4,0': 0 is not in 1 to 4096"},
      {"unknown binding", {"--bind", "close,nowhere"}, "--bind"},
      {"unknown places", {"--places", "cpus"}, "--places"},
      {"placement without the parallel build",
       {"--programs", "serial", "--bind", "close"},
       "--bind applies to the parallel build, which --programs leaves out"},
      {"nesting without the parallel build",
       {"--programs", "serial", "--nested", "2,2"},
       "--nested applies to the parallel build"},
      {"unknown program", {"--programs", "serial,gpu"}, "--programs"},
      {"unknown format", {"--format", "xml"}, "--format"},
      {"a count and a precision",
       {"-n", "5", "--precision", "0.02"},
       "--runs excludes --precision"},
      {"most runs without a precision", {"--max-runs", "9"}, "--max-runs requires --precision"},
      {"fewest above most",
       {"--precision", "0.02", "--min-runs", "9", "--max-runs", "8"},
       "--min-runs 9 is above --max-runs 8"},
      {"precision not a number", {"--precision", "2%"}, "--precision: 2% is not a number"},
      {"negative warm-up", {"--warmup", "-1"}, "--warmup"},
      {"missing program", {"--serial", Path("absent")}, "absent: No such file"},
      {"not executable", {"--serial", Path("not_executable")}, "not_executable: Permission denied"},
      {"a folder for a program", {"--serial", dir_}, dir_ + ": Is a directory"},
      {"unwritable csv",
       {"--serial", Path("good_serial"), "--omp", Path("good_omp"), "--csv",
        Path("no/such/dir.csv")},
       "cannot write"},
      {"unwritable svg",
       {"--serial", Path("good_serial"), "--omp", Path("good_omp"), "--svg", dir_},
       "cannot write"},
      {"a build without its folder", {"--build", "gcc"}, "--build: 'gcc' is not NAME=DIR"},
      {"a build with an empty folder", {"--build", "gcc="}, "--build: 'gcc=' is not NAME=DIR"},
      {"a build without a name", {"--build", "=" + dir_}, "the name '' is not letters, digits"},
      {"a build name with a space",
       {"--build", "my gcc=" + dir_},
       "--build: 'my gcc=" + dir_ + "': the name 'my gcc' is not letters, digits and . _ + -"},
      {"a build name with a comma", {"--build", "a,b=" + dir_}, "the name 'a,b' is not"},
      {"a build name twice",
       {"--build", "gcc=" + Path("gcc"), "--build", "gcc=" + Path("clang")},
       "--build: the name 'gcc' is given twice"},
      {"a build folder without the programs",
       {"--build", "gcc=" + Path("gcc"), "--build", "clang=" + Path("empty")},
       Path("empty") +
           "/shiftmask_serial: No such file or directory (not an executable "
           "program; --build clang=" +
           Path("empty") + " needs shiftmask_serial and shiftmask_omp there)"},
      {"a build beside --serial",
       {"--build", "gcc=" + Path("gcc"), "--serial", Path("good_serial")},
       "--serial excludes --build"},
      {"one file for both outputs",
       {"--serial", Path("good_serial"), "--omp", Path("good_omp"), "--csv", Path("out"), "--svg",
        dir_ + "/../" + std::filesystem::path(dir_).filename().string() + "/out"},
       "--csv and --svg name the same file"},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    // The fakes unless the case names a program: a case wrongly accepted then runs them, not
    // the full-size programs beside the command.
    std::vector<std::string> args = c.args;
    // Cases with --build get no added programs, because --serial excludes --build and the command
    // would then complain about that instead of the case's own fault.
    const bool builds = std::find(args.begin(), args.end(), "--build") != args.end();
    for (const char* program : {"serial", "omp"}) {
      // Adds a program just where the case does not name one itself, so that a case about --serial
      // keeps its own value and still gets a working parallel fake.
      if (!builds && std::find(args.begin(), args.end(), "--" + std::string(program)) == args.end())
        args.insert(args.begin(),
                    {"--" + std::string(program), Path("good_" + std::string(program))});
    }
    const shiftmask::Outcome o = Compare(args);
    EXPECT_EQ(o.exit_code, 2) << "one status for every usage error";
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    // Together with the status this shows that the arguments are checked up front.
    EXPECT_LT(o.seconds, 10) << "must fail before running anything";
  }
  const shiftmask::Outcome help = Compare({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("\n  2      a usage error"), std::string::npos) << help.out;
}

// ---- What the command adds to the figures: warnings, verdicts, enough runs, builds, context -----

struct Warned {
  const char* name;
  std::string program;  // a fake, run alone as the serial build
  const char* runs;
  std::vector<std::string> root_files;  // path, text: written over the quiet machine's
  std::string warning;                  // the one expected, or "" for none
};

// Each case disturbs one thing on an otherwise quiet fake machine and expects exactly that one
// warning, or none. The system files are read from the root folder inside the test's directory, so
// the load and settings of the real machine do not matter.
TEST_F(Command, WarningsFireOnANoisyFakeAndStaySilentOnASteadyOne) {
  QuietMachine();
  // Shift times 1000, 1100, 1200 in turn: a MAD of 100, 10% of the median.
  Fake(FakeProgram("noisy", "1000 + n % 3 * 100", "1000"));
  // Eight equal times and one far off leave the MAD at 0, so the spread does not give this run
  // away and a separate check has to find it.
  Fake(FakeProgram("one_slow_run", "n == 4 ? 3000 : 1200", "1000"));
  // Each run, the rest of the machine spends 1000 s of CPU time: far more than ours.
  Fake(FakeProgram("beside_other_work", "1200", "1000")
           .before("stat='" + Path("root/proc/stat") + "'\nused=$(cut -d' ' -f3 \"$stat\")\n" +
                   "echo \"cpu  $((used + 100000)) 0 2000 900000 100 0 10 0 0 0\" > \"$stat\"\n"));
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
    ResetCount();
    // Removes the files the previous case wrote over, then sets up the quiet machine again, so
    // that one case's load or governor does not reach the next.
    std::filesystem::remove_all(Path("root"));
    env_.clear();
    QuietMachine();
    // Takes the list in pairs. Writing f + 1 < size, not f < size - 1, keeps the empty list right,
    // where the unsigned subtraction would wrap around.
    for (std::size_t f = 0; f + 1 < c.root_files.size(); f += 2)
      Write("root/" + c.root_files[f], c.root_files[f + 1]);
    const std::vector<std::string> args = {"--programs",    "serial", "--serial",
                                           Path(c.program), "-n",     c.runs};
    for (const char* format : {"json", "text"}) {
      std::vector<std::string> with = args;
      with.insert(with.end(), {"--format", format});
      // Both formats must see the same sequence of times, as in the case where run 4 is the slow
      // one.
      ResetCount();
      const shiftmask::Outcome o = Compare(with);
      ASSERT_EQ(o.exit_code, 0) << o.err;
      if (std::string(format) == "json") {
        const nlohmann::json warnings = Json(o.out)["warnings"];
        // The exact number matters as much as the text: a second warning would mean that the quiet
        // machine is not quiet or that one cause is reported twice.
        ASSERT_EQ(warnings.size(), c.warning.empty() ? 0u : 1u) << warnings.dump(2);
        if (!c.warning.empty()) {
          EXPECT_EQ(warnings[0]["text"].get<std::string>().rfind(c.warning, 0), 0u) << warnings[0];
        }
      } else if (c.warning.empty()) {
        EXPECT_EQ(o.out.find("Warnings:"), std::string::npos) << o.out;
      } else {
        EXPECT_NE(o.out.find("Warnings:\n  " + c.warning), std::string::npos) << o.out;
      }
    }
  }
}

// Where a build record says the tests' loops are unproven, one warning per
// build, however many settings run it, and the description says so.
TEST_F(Command, WarnsOncePerBuildWhoseLoopsAreUnproven) {
  QuietMachine();
  // What the two build records say about the loops, and the programs that must then be named.
  struct Case {
    const char* name;
    const char* serial_loops;  // in the fake's build record; nullptr: no record
    const char* omp_loops;
    std::vector<std::string> warned;  // the fakes named in a warning, in order
  };
  // In the last case the parallel build has no record. Not knowing is not reported as unproven, so
  // just the serial build is named.
  const Case cases[] = {
      {"both proved", "proved", "proved", {}},
      {"both unproven", "unproven", "unproven", {"plain_serial", "plain_omp"}},
      {"one unproven, one unrecorded", "unproven", nullptr, {"plain_serial"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string program : {"serial", "omp"}) {
      const char* loops = program == "serial" ? c.serial_loops : c.omp_loops;
      // A script that hands over to the good fake: it gives the same times but has a name of its
      // own, beside which the case can place a build record.
      Fake("plain_" + program, "exec '" + Path("good_" + program) + "' \"$@\"\n");
      // The record of the previous case has to go, since a case with no record does not overwrite
      // it.
      std::filesystem::remove(Path("plain_" + program + ".build.json"));
      if (loops)
        Write("plain_" + program + ".build.json", R"({"loops": ")" + std::string(loops) + "\"}");
    }
    // The two thread counts make two settings of one parallel build, which is what could give the
    // warning twice.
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
      if (w["kind"] != "unproven_loops") continue;
      const std::string program = w["program"], text = w["text"];
      EXPECT_EQ(text.rfind("unproven loops: " + program + " is built for a processor", 0), 0u)
          << text;
      warned.push_back(std::filesystem::path(program).filename().string());
    }
    EXPECT_EQ(warned, c.warned) << o.out;
    const std::string out = Compare(text).out;
    // The comparisons work in both directions: the text must be there when a build is named and
    // must be absent when none is. The third case shows no "loops proved" either, as one build is
    // unproven and the other unrecorded.
    EXPECT_EQ(out.find(", loops unproven") != std::string::npos, !c.warned.empty()) << out;
    EXPECT_EQ(out.find(", loops proved") != std::string::npos, c.warned.empty()) << out;
    EXPECT_EQ(out.find("\n  unproven loops: ") != std::string::npos, !c.warned.empty()) << out;
  }
}

// The times for the two tests, as shell expressions, and the sentence they should lead to.
struct Worded {
  const char* name;
  std::string shift_ms, mask_ms;  // as FakeProgram takes them
  std::string verdict;
};

// The percentage is the ratio's distance from 1: 1200 / 1000 gives 20% slower and 800 / 1000 gives
// 20% faster. If the interval includes 0 there is no verdict, but an estimate of the runs needed
// for one.
TEST_F(Command, GivesTheVerdictInWordsInEveryFormat) {
  // The estimate in the last case follows from the interval's width shrinking with the square root
  // of the number of runs: from 10% to 1% is ten times narrower and takes a hundred times the 10
  // runs, about 1000. The sign before 10.0% is the Unicode minus, not a hyphen.
  const Worded cases[] = {
      {"slower", "1200", "1000",
       "double bitshift is 20.0% slower than bitmask (95% interval 20.0% to 20.0%); for this test "
       "order and code placement only (see --calibrate)"},
      {"faster", "800", "1000",
       "double bitshift is 20.0% faster than bitmask (95% interval 20.0% to 20.0%); for this test "
       "order and code placement only (see --calibrate)"},
      // Ratios 0.9 and 1.1 in turn: their median is 1, their interval 0.9 to 1.1.
      {"no difference", "n % 2 ? 900 : 1100", "1000",
       "no difference detectable: the 95% interval (\u221210.0% to +10.0%) includes 0; about 1000 "
       "runs would narrow it to \u00b11.0%; for this test order and code placement only (see "
       "--calibrate)"},
  };
  for (const Worded& c : cases) {
    SCOPED_TRACE(c.name);
    Fake(FakeProgram("fake", c.shift_ms, c.mask_ms));
    const std::vector<std::string> args = {"--programs", "serial", "--serial", Path("fake"),
                                           "-n",         "10",     "--format"};
    // The alternating fake depends on the run number, so each format starts again at run 1.
    ResetCount();
    std::vector<std::string> json = args;
    json.push_back("json");
    EXPECT_EQ(Json(Compare(json).out)["programs"][0]["verdict"]["text"], c.verdict);
    for (const char* format : {"text", "markdown"}) {
      ResetCount();
      std::vector<std::string> text = args;
      text.push_back(format);
      const std::string out = Compare(text).out;
      EXPECT_NE(out.find("serial: " + c.verdict + "\n"), std::string::npos) << out;
    }
  }
}

// With --precision the number of rounds is not fixed: rounds are added until the interval is
// narrow enough or the maximum is reached, and the report says which of the two ended the series.
TEST_F(Command, PrecisionStopsOnASteadyFakeAndGoesOnToTheMostOnANoisyOne) {
  // The ratios alternate between 0.9 and 1.3, so their median is 1.1 and the interval reaches 0.2
  // to either side, well beyond the 0.02 asked for. More rounds do not bring the extremes closer
  // within the limits used here.
  Fake(FakeProgram("noisy", "n % 2 ? 900 : 1300", "1000"));
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int rounds;
    std::string stopped;
  };
  // The steady fake could stop at once but goes on to 6 rounds, the fewest with an interval, or to
  // --min-runs if that is higher. Without --max-runs the series ends at 50.
  const Case cases[] = {
      {"good_serial",
       {},
       6,
       "Stopped after 6 rounds: every shift/mask interval lies within \u00b10.020"},
      {"good_serial", {"--min-runs", "8"}, 8, "Stopped after 8 rounds"},
      {"noisy",
       {"--max-runs", "12"},
       12,
       "Stopped at --max-runs 12: the widest shift/mask interval still reaches \u00b10.200"},
      {"noisy", {}, 50, "Stopped at --max-runs 50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.rounds));
    ResetCount();
    std::vector<std::string> args = {"--programs",  "serial", "--serial", Path(c.program),
                                     "--precision", "0.02",   "--format", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const shiftmask::Outcome o = Compare(args);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const nlohmann::json j = Json(o.out);
    EXPECT_EQ(j["rounds"], c.rounds);
    EXPECT_EQ(j["programs"][0]["ok"], c.rounds);
    EXPECT_EQ(j["stopped"].get<std::string>().rfind(c.stopped, 0), 0u) << j["stopped"];
  }
  // With a fixed count the report gives that as the reason for stopping.
  const shiftmask::Outcome fixed =
      Compare({"--programs", "serial", "--serial", Path("good_serial"), "-n", "7"});
  EXPECT_NE(fixed.out.find("Stopped after the 7 rounds that --runs asks for."), std::string::npos)
      << fixed.out;
}

// Warm-up rounds are run in full but appear neither in the summary nor in the per-run file. The
// long times of the first two runs would show up in the maximum and the deviation if they were
// counted.
TEST_F(Command, WarmupRoundsRunFirstAndAreLeftOut) {
  // Both programs are this one file and share its count, so runs 1 and 2 are the single warm-up
  // round, whichever program goes first.
  Fake(FakeProgram("cold_start", "n <= 2 ? 9000 : 1200", "1000"));
  const shiftmask::Outcome o = Compare({"--serial", Path("cold_start"), "--omp", Path("cold_start"),
                                        "-n", "6", "--warmup", "1", "--csv", Path("runs.csv")});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  // (1 + 6) rounds of two programs.
  EXPECT_EQ(Read("count"), "14\n") << "one warm-up round and six that count, of two programs";
  EXPECT_NE(o.out.find("Milliseconds, 6 interleaved runs per program (after 1 warm-up round, left "
                       "out):\nprogram  runs  test             median ms   min   max  MAD\n"
                       "serial   6/6   double bitshift       1200  1200  1200    0\n"),
            std::string::npos)
      << o.out;
  const std::string runs = Read("runs.csv");
  // The header and the 12 runs that count; the next check makes sure that the slow ones are not
  // among them.
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1 + 6 * 2) << runs;
  EXPECT_EQ(runs.find(",9000,"), std::string::npos) << runs;
}

// Checks two sources: the records of real tiny builds, and records written by hand that are good,
// absent, broken or reached through a link. The sizes in a record turn milliseconds into time per
// element; without a usable record, sizes are assumed and the report says so.
TEST_F(Command, ReadsTheBuildInformationBesideEachProgram) {
  // The tiny builds' own, as CMake writes it.
  const shiftmask::Outcome tiny = Compare({"--serial", TINY_SERIAL, "--omp", TINY_OMP, "--threads",
                                           "2", "-n", "1", "--format", "json"});
  ASSERT_EQ(tiny.exit_code, 0) << tiny.err;
  for (const nlohmann::json& p : Json(tiny.out)["programs"]) {
    SCOPED_TRACE(p["label"].dump());
    const nlohmann::json& build = p["build"];
    ASSERT_TRUE(build.is_object()) << p.dump(2);
    EXPECT_EQ(build["sizes"], (nlohmann::json{{"elements", 1000}, {"passes", 10}}));
    EXPECT_EQ(p["sizes"]["from"], "build");
    const std::string flags = build["flags"];
    EXPECT_NE(flags.find("-O0 -fno-lto -falign-functions=64"), std::string::npos) << flags;
    EXPECT_EQ(build["compiler"]["id"].is_string(), true);
    EXPECT_EQ(build["target"]["bits"], 8 * sizeof(void*));
    EXPECT_EQ(build["loops"], "proved");
    // The serial build is made without OpenMP and must say so with null, the parallel one must
    // describe it.
    EXPECT_EQ(build["openmp"].is_null(), p["program"] == "serial");
    // 1000 elements of 4 bytes.
    EXPECT_EQ(p["array"]["bytes"], 4000);
  }

  // A fake's, written by hand; none; one that does not parse; one found through a link.
  Write("recorded.build.json", R"({"compiler": {"id": "GNU", "version": "12.2.0"},
      "sizes": {"elements": 1000, "passes": 10}, "commit": "0123456789abcdef0123"})");
  Fake("recorded", "exec '" + Path("good_serial") + "'\n");
  // Cut off in the middle of an object, so it is not valid JSON.
  Write("broken.build.json", "{\"sizes\": ");
  Fake("broken", "exec '" + Path("good_serial") + "'\n");
  // There is no linked.build.json, so the record can be found just by following the link to the
  // real program.
  std::filesystem::create_symlink(Path("recorded"), Path("linked"));
  struct Case {
    const char* program;
    bool known;
    double shift_ns;  // 1200 ms over the sizes
    std::string text;
  };
  // With the record, 1200 ms over 1000 * 10 visits is 120000 ns for one; with the assumed 10^10
  // visits it is 0.12 ns. The text shortens the commit to its first 12 characters. A broken record
  // does not stop the command: it is named, and the sizes are assumed.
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

// Cycles are worked out from a nominal clock, not measured. The clock comes from the fake system
// files, and without one the cycles must be missing in both formats, not printed as 0.
TEST_F(Command, CyclesAtTheNominalClockWhereItIsKnown) {
  Write("recorded.build.json", R"({"sizes": {"elements": 1000, "passes": 10}})");
  Fake("recorded", "exec '" + Path("good_serial") + "'\n");
  struct Case {
    const char* name;
    std::vector<std::string> root_files;  // path, text
    std::optional<double> mhz;
    std::string source;
  };
  // The base frequency file is in kHz, so 3000000 is 3000 MHz, and it is preferred to the value in
  // /proc/cpuinfo when both are there.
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
    // Otherwise the base frequency of the second case would still be there in the third, which
    // needs a machine without a known clock.
    std::filesystem::remove_all(Path("root"));
    env_.clear();
    QuietMachine();
    for (std::size_t f = 0; f + 1 < c.root_files.size(); f += 2)
      Write("root/" + c.root_files[f], c.root_files[f + 1]);
    const std::vector<std::string> args = {"--programs", "serial", "--serial", Path("recorded"),
                                           "-n",         "6",      "--format"};
    std::vector<std::string> json = args, text = args;
    json.push_back("json");
    text.push_back("text");
    const nlohmann::json j = Json(Compare(json).out);
    const nlohmann::json& cycles = j["programs"][0]["shift_minus_mask_cycles"];
    // The tests differ by 200 ms, which over 1000 * 10 visits is 20000 ns each.
    EXPECT_DOUBLE_EQ(j["programs"][0]["shift_minus_mask_ns"]["median"].get<double>(), 20000);
    const std::string out = Compare(text).out;
    if (c.mhz) {
      EXPECT_EQ(j["context"]["cpu_mhz"], *c.mhz);
      EXPECT_EQ(j["context"]["cpu_mhz_source"], c.source);
      // 20000 ns at f MHz are 20000 * f / 1000 cycles, so 40000 at 2000 MHz and 60000 at 3000 MHz.
      EXPECT_DOUBLE_EQ(cycles["median"].get<double>(), 20 * *c.mhz);
      EXPECT_NE(out.find("cycles at the nominal clock of " + std::to_string(int(*c.mhz)) + " MHz"),
                std::string::npos)
          << out;
    } else {
      EXPECT_TRUE(j["context"]["cpu_mhz"].is_null());
      EXPECT_TRUE(cycles.is_null());
      EXPECT_EQ(out.find("cycles"), std::string::npos) << out;
    }
  }
}

// The description of the machine has two kinds of sources. What the command learns through system
// calls is compared with the same calls made here, and what it reads from files is compared with
// the values placed in the fake root.
TEST_F(Command, TheContextComesFromThisMachine) {
  // What the system tells through calls, from this machine; what it tells in files, from a
  // fake /proc, /sys and /etc.
  QuietMachine();
  Write("root/proc/cpuinfo",
        "processor\t: 0\nmodel name\t: Fake CPU @ 2.00GHz\ncpu MHz\t: 1999.9\n");
  Write("root/etc/os-release", "NAME=Fake\nPRETTY_NAME=\"Fake Linux 1\"\n");
  const std::string cache = "root/sys/devices/system/cpu/cpu0/cache/";
  // Written with the L2 first, while the report must list them by level, data before instruction.
  // The K in the sizes is 1024 bytes: 48K is 49152, 32K is 32768 and 2048K is 2097152.
  for (const auto& [index, level, type, size] :
       {std::tuple{"index2", "2", "Unified", "2048K"}, std::tuple{"index0", "1", "Data", "48K"},
        std::tuple{"index1", "1", "Instruction", "32K"}}) {
    Write(cache + index + "/level", std::string(level) + "\n");
    Write(cache + index + "/type", std::string(type) + "\n");
    Write(cache + index + "/size", std::string(size) + "\n");
    Write(cache + index + "/shared_cpu_list", "0-1\n");
  }
  // Extra variables for the command's environment. The thread count of 3 differs from the 2 asked
  // for by --threads, which shows below which setting keeps the inherited value.
  env_.insert(env_.end(), {"OMP_SCHEDULE=static", "OMP_NUM_THREADS=3"});
  const shiftmask::Outcome o = Compare({"--serial", Path("good_serial"), "--omp", Path("good_omp"),
                                        "--threads", "2", "-n", "1", "--format", "json"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const nlohmann::json j = Json(o.out);
  const nlohmann::json& c = j["context"];
  EXPECT_EQ(c["logical_cpus"], sysconf(_SC_NPROCESSORS_ONLN));
  char host[256] = {};
  // gethostname may leave out the final zero if it has to cut the name; the zeroed array and the
  // size less one guarantee it.
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(c["host"], host);
  struct utsname u {};
  uname(&u);
  EXPECT_NE(c["kernel"].get<std::string>().find(u.release), std::string::npos) << c["kernel"];
  const std::time_t now = std::time(nullptr);
  char year[8];
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  // Just the year is compared, as the time of day has moved on since the command ran.
  EXPECT_EQ(c["date"].get<std::string>().rfind(year, 0), 0u) << c["date"];
  EXPECT_EQ(c["cpu_model"], "Fake CPU @ 2.00GHz");
  EXPECT_EQ(c["cpu_mhz"], 1999.9);
  EXPECT_EQ(c["cpu_mhz_source"], "/proc/cpuinfo");
  EXPECT_EQ(c["os"], "Fake Linux 1");
  EXPECT_EQ(c["governor"], "performance");
  std::vector<std::string> caches;
  for (const nlohmann::json& k : c["caches"])
    caches.push_back(k["name"].get<std::string>() + " " +
                     std::to_string(k["size_bytes"].get<long>()));
  EXPECT_EQ(caches, (std::vector<std::string>{"L1d 49152", "L1i 32768", "L2 2097152"}));
  EXPECT_EQ(c["load_average"]["start"]["one"], 0.02);
  EXPECT_EQ(c["other_work_cpus"], 0) << "the fake /proc/stat stands still";

  // Each setting's OpenMP environment: what it inherits (from the test too,
  // as under the tsan preset), with its own thread count.
  nlohmann::json inherited = nlohmann::json::object();
  // Starts from the test's own variables, which the command inherits, so the comparison also holds
  // when the test is run with OpenMP settings. The entries added through env_ are then laid over
  // them, as the command sees them.
  for (char** e = environ; *e; e++) {
    const std::string entry = *e;
    if (entry.rfind("OMP_", 0) == 0)
      inherited[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  }
  inherited["OMP_SCHEDULE"] = "static";
  inherited["OMP_NUM_THREADS"] = "3";
  // The serial build keeps the environment as inherited, the thread count of 3 included. For the
  // parallel setting just that count is replaced, by 2.
  EXPECT_EQ(j["programs"][0]["omp_env"], inherited);
  inherited["OMP_NUM_THREADS"] = "2";
  EXPECT_EQ(j["programs"][1]["omp_env"], inherited);
}

TEST_F(Command, PathsThatAreNotUtf8StillGiveValidJson) {
  // The bytes 0xff and 0xfe do not occur in UTF-8 but are allowed in Linux file names, and JSON
  // text must be valid Unicode.
  const std::string name = "not_utf8_\xff\xfe";
  Fake(name, "exec '" + Path("good_serial") + "'\n");
  const shiftmask::Outcome o =
      Compare({"--programs", "serial", "--serial", Path(name), "-n", "1", "--format", "json"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const nlohmann::json j = Json(o.out);
  // Bytes that can't be decoded come out as the replacement character U+FFFD, so the path stays
  // recognisable though it can't be used to open the file.
  EXPECT_NE(j["programs"][0]["path"].get<std::string>().find("not_utf8_\uFFFD"), std::string::npos)
      << o.out;
}

}  // namespace
