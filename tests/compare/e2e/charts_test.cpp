// The --svg chart: the scaling figure and the milliseconds, read back as elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using e2e::Drawn;
using e2e::FakeProgram;
using e2e::Json;
using e2e::Only;
using e2e::Outline;
using shiftmask::Child;
using shiftmask::Outcome;

class Charts : public e2e::Fakes {};

TEST_F(Charts, TheScalingChartHasAPointPerSettingAndTheIdealLine) {
  const shiftmask::Outcome o =
      Compare({"--serial", Path("good_serial"), "--omp", Path("scaling_omp"), "--threads", "1,2,4",
               "--bind", "close,spread", "-n", "6", "--svg", Path("chart.svg")});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const std::vector<Drawn> drawn = Outline(Path("chart.svg"));
  EXPECT_EQ(Only(drawn, "figure").size(), 2u) << "the speedup, then the milliseconds";
  // Seven settings are the serial build plus three thread counts under two bindings (1 + 3 x 2),
  // and each has a bar for both tests, so 14 bars.
  EXPECT_EQ(Only(drawn, "bar").size(), 7u * 2) << "a bar per setting and test";
  for (const Drawn& d : Only(drawn, "bar")) EXPECT_EQ(d.figure, 2);

  for (const int panel : {1, 2}) {
    SCOPED_TRACE("panel " + std::to_string(panel));
    const std::vector<Drawn> points = Only(drawn, "point", panel);
    // A set drops repeats, so the labels alone would pass with a point drawn twice; the count of 6
    // further down rules that out.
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
    const std::vector<Drawn> titles = Only(drawn, "axis-title", panel);
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_NE(titles[0].element["text"].get<std::string>().find("threads"), std::string::npos);
    EXPECT_NE(titles[1].element["text"].get<std::string>().find("speedup"), std::string::npos);

    // The ideal line, speedup = threads, from 1 thread to the most.
    const std::vector<Drawn> ideal = Only(drawn, "ideal", panel);
    ASSERT_EQ(ideal.size(), 1u);
    // The path must be one move and one line, four numbers in all. Fewer would leave x1 equal to
    // x2 at 0 and make the interpolation below divide by zero, hence the ASSERT.
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    ASSERT_EQ(std::sscanf(ideal[0].element["attributes"]["d"].get<std::string>().c_str(),
                          "M%lf %lfL%lf %lf", &x1, &y1, &x2, &y2),
              4);
    // Interpolates in drawing coordinates, which works because speedup = threads is straight when
    // both axes are logarithmic.
    const auto ideal_y = [&](double x) { return y1 + (y2 - y1) * (x - x1) / (x2 - x1); };
    // Under close binding the fake gains as many times as it has threads: on the line.
    // Under spread it gains half that: the same distance below it, on log axes, at every count.
    std::map<int, double> close_x;
    // Empty until the first spread point; each later one is compared with the spread point before
    // it. Half the ideal is a constant factor, so a constant distance on a log axis: speedups 0.5,
    // 1 and 2 at 1, 2 and 4 threads.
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
        // SVG's y grows downwards, so a larger cy lies below the ideal line.
        EXPECT_GT(cy - ideal_y(cx), 10);
        if (spread_below) {
          EXPECT_NEAR(cy - ideal_y(cx), *spread_below, 0.2);
        }
        spread_below = cy - ideal_y(cx);
        EXPECT_DOUBLE_EQ(p.attribute("data-speedup"), threads / 2.0);
      }
    }
    EXPECT_NEAR(close_x[1], x1, 0.2) << "the ideal starts at 1 thread";
    // Doubling the threads must move a point equally far each time, from 1 to 2 as from 2 to 4.
    // Equal gaps would also hold if all points shared one x, which the next check excludes.
    EXPECT_NEAR(close_x[2] - close_x[1], close_x[4] - close_x[2], 0.2) << "a log2 axis";
    EXPECT_GT(close_x[2] - close_x[1], 20);
  }
  const std::vector<Drawn> points = Only(drawn, "point", 1);
  const auto x2_close = std::find_if(points.begin(), points.end(), [](const Drawn& p) {
    return p.element["attributes"]["data-setting"] == "omp x2 close";
  });
  ASSERT_NE(x2_close, points.end());
  // Efficiency is speedup over threads: 2.00 / 2 = 1.00.
  EXPECT_EQ(x2_close->element["title"],
            "omp x2 close: speedup 2.00 (95% interval 2.00 to 2.00), efficiency 1.00");
  // Gathered over the whole chart, not per panel, so an entry repeated for the second panel would
  // fail the comparison, as would another order.
  std::string legend;
  for (const Drawn& l : Only(drawn, "legend"))
    legend += l.element["text"].get<std::string>() + "\n";
  EXPECT_EQ(legend, "omp xN close\nomp xN spread\nideal: speedup = threads\n");
}

// Counts expected over the whole chart: two settings drawn in both panels give 4 points. One
// figure means the milliseconds alone.
struct Charted {
  const char* name;
  std::vector<std::string> args;
  std::size_t figures, points, errorbars;
};

TEST_F(Charts, TheScalingChartNeedsTwoThreadCountsAndTheSerialBuild) {
  const Charted cases[] = {
      {"too few rounds for intervals", {"--threads", "1,2", "-n", "2"}, 2, 4, 0},
      {"nested beside flat", {"--threads", "2", "--nested", "2,2", "-n", "1"}, 2, 4, 0},
      {"one thread count", {"--threads", "4", "-n", "1"}, 1, 0, 0},
      {"the inherited count", {"-n", "1"}, 1, 0, 0},
      {"no serial build", {"--programs", "omp", "--threads", "1,2", "-n", "1"}, 1, 0, 0},
  };
  for (const Charted& c : cases) {
    SCOPED_TRACE(c.name);
    // The serial path is passed in every case; the last one leaves that build out through
    // --programs instead.
    std::vector<std::string> args = {"--serial", Path("good_serial"), "--omp", Path("scaling_omp"),
                                     "--svg",    Path("chart.svg")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const shiftmask::Outcome o = Compare(args);
    // Every case writes the same chart.svg, so going on after a failed run could read the previous
    // case's chart.
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const std::vector<Drawn> drawn = Outline(Path("chart.svg"));
    EXPECT_EQ(Only(drawn, "figure").size(), c.figures);
    EXPECT_EQ(Only(drawn, "point").size(), c.points);
    // One ideal line per panel, and none without the scaling figure.
    EXPECT_EQ(Only(drawn, "ideal").size(), c.figures == 2 ? 2u : 0u);
    EXPECT_EQ(Only(drawn, "errorbar").size(), c.errorbars);
    EXPECT_FALSE(Only(drawn, "bar").empty()) << "the milliseconds are always drawn";
  }
}

}  // namespace
