/*
 * Builds a grouped bar chart as one SVG string. The scale is settled first, from the highest value
 * rounded up to a whole number of tick steps, and every height then goes through the y lambda.
 * Elements are appended in painting order, since later ones cover earlier ones: background, grid,
 * bars with their whiskers, base line, legend. Titles, names and units pass through escape(),
 * coordinates through number(), and displayed values through label() or tick_label().
 */
#include "chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "number.h"

namespace shiftmask {
namespace {

// Works in one pass over the input, so the ampersands it writes itself are not escaped again.
std::string escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string number(double x) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", x);
  return buffer;
}

std::string label(double x) { return exact(x); }

// Steps like 0.2 add up to 0.6000000000000001: round off what the sum gained.
std::string tick_label(double x) {
  // Three decimals are enough because bar_chart_svg() never passes a top below 1 to tick_step(),
  // so no step is smaller than 0.2.
  constexpr double places = 1000;
  return exact(std::round(x * places) / places);
}

// A round tick step that gives four to eight ticks up to `top`.
double tick_step(double top) {
  // `top` must be above 0 for the logarithm. For 37, raw is 7.4 and power is 1; 1, 2 and 5 fall
  // short, so the step is 10 and the ticks run to 40.
  const double raw = top / 5;
  const double power = std::pow(10, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

}  // namespace

std::string bar_chart_svg(const std::string& title, const std::vector<std::string>& series,
                          const std::vector<BarGroup>& groups, const std::string& unit) {
  const char* colours[] = {"#c0504d", "#4f81bd", "#9bbb59", "#8064a2"};
  const double bar_width = 36, group_gap = 40, left = 80, top = 60, plot_height = 300;
  const double group_width = bar_width * static_cast<double>(series.size()) + group_gap;
  const double width =
      std::max(420.0, left + group_width * static_cast<double>(groups.size()) + 20);
  // Below the axis, each bar's median written downwards: above the bar it would read as its top.
  const double figures = 52;
  const double height = top + plot_height + figures + 90;

  // Starting at 1 keeps the scale above 0 when there are no bars or all are 0; otherwise the
  // logarithm in tick_step() and the division in y would fail.
  double highest = 1;
  for (const BarGroup& g : groups) {
    for (const Bar& b : g.bars) highest = std::max({highest, b.high, b.median});
  }
  const double step = tick_step(highest);
  const double scale_top = std::ceil(highest / step) * step;
  // SVG's y grows downwards, hence the 1 minus. With a scale top of 40, 0 lies at 360, 10 at 285
  // and 40 at 60.
  const auto y = [&](double v) { return top + plot_height * (1 - v / scale_top); };

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) +
                    "\" height=\"" + number(height) +
                    "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + number(width / 2) + "\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">" +
         escape(title) + "</text>\n";

  // The half step of slack keeps the top line when repeated addition lands slightly above
  // scale_top.
  for (double v = 0; v <= scale_top + step / 2; v += step) {
    svg += "<line x1=\"" + number(left) + "\" x2=\"" + number(width - 20) + "\" y1=\"" +
           number(y(v)) + "\" y2=\"" + number(y(v)) + "\" stroke=\"#ddd\"/>\n";
    svg += "<text x=\"" + number(left - 6) + "\" y=\"" + number(y(v) + 4) +
           "\" text-anchor=\"end\">" + tick_label(v) + "</text>\n";
  }
  svg += "<text transform=\"translate(18," + number(top + plot_height / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">" + escape(unit) + "</text>\n";

  for (std::size_t g = 0; g < groups.size(); g++) {
    const double x0 = left + group_gap / 2 + group_width * static_cast<double>(g);
    // Bars beyond the named series are not drawn, as they would have no name or legend entry.
    for (std::size_t s = 0; s < groups[g].bars.size() && s < series.size(); s++) {
      const Bar& b = groups[g].bars[s];
      const double x = x0 + bar_width * static_cast<double>(s);
      // A bar is drawn 4 narrower than its slot, so its middle lies 2 left of the slot's middle.
      const double mid = x + bar_width / 2 - 2;
      svg += "<rect x=\"" + number(x) + "\" y=\"" + number(y(b.median)) + "\" width=\"" +
             number(bar_width - 4) + "\" height=\"" + number(y(0) - y(b.median)) + "\" fill=\"" +
             colours[s % 4] + "\"><title>" + escape(series[s]) + ": median " + label(b.median) +
             ", " + label(b.low) + " to " + label(b.high) + "</title></rect>\n";
      // One path draws the whisker: a vertical line from low to high, then a cap 12 wide at each
      // end.
      svg += "<path d=\"M" + number(mid) + " " + number(y(b.low)) + "V" + number(y(b.high)) + "M" +
             number(mid - 6) + " " + number(y(b.low)) + "h12M" + number(mid - 6) + " " +
             number(y(b.high)) + "h12\" stroke=\"black\" fill=\"none\"/>\n";
      // The end of the rotated text is fixed 6 below the base line, so a longer figure extends
      // further down, into the space that `figures` reserves.
      svg += "<text transform=\"translate(" + number(mid + 3.5) + "," + number(y(0) + 6) +
             ") rotate(-90)\" text-anchor=\"end\" font-size=\"10\">" + label(b.median) +
             "</text>\n";
    }
    svg += "<text x=\"" + number(x0 + (group_width - group_gap) / 2) + "\" y=\"" +
           number(top + plot_height + figures + 18) + "\" text-anchor=\"middle\">" +
           escape(groups[g].label) + "</text>\n";
  }
  // Drawn after the bars so that their lower edges do not cover it.
  svg += "<line x1=\"" + number(left) + "\" x2=\"" + number(width - 20) + "\" y1=\"" +
         number(y(0)) + "\" y2=\"" + number(y(0)) + "\" stroke=\"black\"/>\n";

  double lx = left;
  const double ly = top + plot_height + figures + 44;
  for (std::size_t s = 0; s < series.size(); s++) {
    svg += "<rect x=\"" + number(lx) + "\" y=\"" + number(ly - 10) +
           "\" width=\"12\" height=\"12\" fill=\"" + colours[s % 4] + "\"/><text x=\"" +
           number(lx + 18) + "\" y=\"" + number(ly) + "\">" + escape(series[s]) + "</text>\n";
    // Text width is not measured here, so each entry is given 30 plus 8 per byte of its name: a
    // name of 8 bytes moves the next entry 94 to the right.
    lx += 30 + 8 * static_cast<double>(series[s].size());
  }
  svg +=
      "<text x=\"" + number(left) + "\" y=\"" + number(ly + 22) +
      "\" fill=\"#555\">bar: median, the figure under it; whisker: fastest to slowest run</text>\n";
  svg += "</svg>\n";
  return svg;
}

}  // namespace shiftmask
