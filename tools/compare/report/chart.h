// Charts as self-contained SVG: a bar chart of medians with their spread, and
// the speedup against threads; one file may hold several, one above another.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shiftmask {

// One chart: SVG elements in its own coordinates, from (0, 0) to (width, height).
struct Figure {
  double width = 0, height = 0;
  std::string body;
};

// The figures one above another, in one document.
std::string svg_document(const std::vector<Figure>& figures);

// Adds a line of small text below the figure, to name where and when it was measured.
void add_provenance(Figure& figure, const std::string& text);

struct Bar {
  double median = 0, low = 0, high = 0;  // low..high: the whisker
  std::string title = {};                // the tooltip; "" for "SERIES: median M, LOW to HIGH"
};

struct BarGroup {
  std::string label;
  std::vector<Bar> bars;         // one per series, in series order
  std::string second_line = {};  // under the label; "" to break the label after its second word
};

Figure bar_chart(const std::string& title, const std::vector<std::string>& series,
                 const std::vector<BarGroup>& groups, const std::string& unit);

struct ScalingPoint {
  std::string label;  // the setting's
  int threads = 1;
  double speedup = 0;
  std::optional<double> low, high;  // the interval, where there is one
  std::optional<double> efficiency;
};

// The settings that differ only in their thread count: one placement, one inner team.
struct ScalingLine {
  std::string name;
  std::vector<ScalingPoint> points;
};

struct ScalingPanel {
  std::string title;  // the test
  std::vector<ScalingLine> lines;
};

// Speedup against threads, both on log2 axes, with the ideal line speedup = threads:
// one panel per test, side by side, and one line per placement in each.
Figure scaling_chart(const std::string& title, const std::vector<ScalingPanel>& panels);

}  // namespace shiftmask
