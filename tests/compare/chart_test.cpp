// The charts: what they draw stays readable.
#include "report/chart.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Builds figures straight from the chart functions and reads the returned width and SVG text, with
// no command run. Readability is judged by estimates: one test turns character counts into pixels
// and compares them with the figure's width, the other groups the drawn circles by centre and
// checks that circles sharing a centre differ in radius and have no fill.
TEST(Chart, TheCaptionAndTitleFitTheBarChart) {
  // 12 px text, at least 0.55 em a character as the common sans-serif fonts draw it.
  const auto needs = [](const std::string& text, double px) {
    return double(text.size()) * px * 0.55;
  };
  const std::string caption = "bar: median, the figure under it; whisker: fastest to slowest run";
  const std::string long_title =
      "shiftmask: milliseconds per setting and test, the builds side by side";
  // The two titles exercise different limits: with the 32-character one the caption decides, 80 +
  // 65 * 12 * 0.55 = 509 px, and with the 69-character one the title does, 69 * 15 * 0.55 = 569.25
  // px.
  for (const std::string& title : {std::string("shiftmask: milliseconds per test"), long_title}) {
    SCOPED_TRACE(title);
    const shiftmask::Figure f =
        shiftmask::bar_chart(title, {"double bitshift", "bitmask"},
                             {{"serial", {{1200, 1100, 1300}, {1000, 900, 1100}}},
                              {"omp", {{300, 250, 350}, {250, 200, 300}}}},
                             "milliseconds");
    ASSERT_NE(f.body.find(">" + caption + "<"), std::string::npos);
    const double caption_x = 80;  // where the plot's left edge is
    EXPECT_GE(f.width, caption_x + needs(caption, 12)) << "the caption is cut";
    EXPECT_GE(f.width, needs(title, 15)) << "the title is cut";
  }
}

TEST(Chart, PointsOfLinesThatMeetStillShow) {
  const std::vector<shiftmask::ScalingPoint> same = {{"a", 1, 1.0, 1.0, 1.0, 1.0},
                                                     {"b", 2, 1.9, 1.8, 2.0, 0.95}};
  const shiftmask::Figure f = shiftmask::scaling_chart(
      "t", {{"double bitshift", {{"close", same}, {"spread", same}, {"primary", same}}}});
  // Each point: where, how large, and how filled.
  std::map<std::pair<std::string, std::string>, std::vector<std::pair<double, std::string>>> at;
  const std::string open = "<circle class=\"point\"";
  for (std::size_t p = f.body.find(open); p != std::string::npos; p = f.body.find(open, p + 1)) {
    const std::string circle = f.body.substr(p, f.body.find('>', p) - p);
    const auto attribute = [&](const std::string& name) {
      // Searching with the leading space keeps a short name such as r from matching the end of a
      // longer attribute name. The 3 added to the name's length skips that space, the equals sign
      // and the opening quote.
      const std::size_t start = circle.find(" " + name + "=\"") + name.size() + 3;
      return circle.substr(start, circle.find('"', start) - start);
    };
    at[{attribute("cx"), attribute("cy")}].emplace_back(std::stod(attribute("r")),
                                                        attribute("fill"));
  }
  ASSERT_EQ(at.size(), 2u) << "the lines' points meet at two places";
  for (const auto& [where, points] : at) {
    ASSERT_EQ(points.size(), 3u);
    std::set<double> sizes;
    for (const auto& [r, fill] : points) {
      sizes.insert(r);
      EXPECT_EQ(fill, "none") << "a filled point hides those under it";
    }
    EXPECT_EQ(sizes.size(), 3u) << "rings of one size hide each other";
  }
}

}  // namespace
