// A bar chart of medians with their spread, as a self-contained SVG file.
#pragma once

#include <string>
#include <vector>

namespace shiftmask {

struct Bar {
  double median = 0, low = 0, high = 0;  // low..high: the whisker
};

struct BarGroup {
  std::string label;
  std::vector<Bar> bars;  // one per series, in series order
};

std::string bar_chart_svg(const std::string& title, const std::vector<std::string>& series,
                          const std::vector<BarGroup>& groups, const std::string& unit);

}  // namespace shiftmask
