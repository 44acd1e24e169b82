/*
 * Builds charts as SVG text by joining string fragments. For each chart, a layout step first scans
 * all the data to fix sizes and scales, and the drawing helpers then only read that layout to
 * place their elements. The result is a Figure whose body is finished markup in its own
 * coordinates. add_provenance may enlarge a Figure, so it has to run before svg_document, which
 * reads the final sizes and stacks the figures. Titles, names and labels supplied by callers pass
 * through escape before they enter the markup.
 */
#include "report/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "model/figures.h"
#include "model/number.h"

namespace shiftmask {
namespace {

// Works one character at a time, so the ampersands it writes are not escaped again. Single quotes
// pass unchanged, which is enough because the attributes built here are delimited by double
// quotes.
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

// An SVG coordinate or length, to a tenth of a pixel.
std::string coordinate(double x) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", x);
  return buffer;
}

std::string label(double x) { return exact(x); }

// About how wide a line of sans-serif text is drawn: 0.6 em a character, which
// the wide letters of common fonts stay within on average.
double text_width(const std::string& text, double font_px) {
  double characters = 0;
  // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are skipped,
  // so a two-byte character such as the multiplication sign counts once.
  for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return characters * font_px * 0.6;
}

// Each line's points are rings, a size of their own, so that where lines
// meet every point still shows.
double marker_radius(std::size_t line) { return 3 + 1.5 * double(line % 4); }

// Steps like 0.2 add up to 0.6000000000000001: round off what the sum gained.
std::string tick_label(double x) {
  // Three decimals suffice because bar_layout never scales to less than 1, which gives a step of
  // 0.2 or more. 0.6000000000000001 becomes 600 / 1000 = 0.6.
  constexpr double places = 1000;
  return exact(std::round(x * places) / places);
}

// A round tick step that gives four to eight ticks up to `top`.
double tick_step(double top) {
  // `top` must be positive for the logarithm. For 37, raw is 7.4 and power is 1, so 1, 2 and 5
  // fall short and the step is 10. For 12, raw is 2.4 and the step is 5.
  const double raw = top / 5;
  const double power = std::pow(10, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  // Mathematically raw is below 10 * power, so the loop has already returned. This catches
  // rounding in log10 or pow.
  return 10 * power;
}

}  // namespace

// The outer element states its size up front, so one pass finds the greatest width and the summed
// height before a second writes the figures. Each figure sits in a nested svg element, which
// shifts its origin, so a body needs no knowledge of its offset. Bodies go in unescaped because
// they are markup already.
std::string svg_document(const std::vector<Figure>& figures) {
  double width = 0, height = 0;
  for (const Figure& f : figures) {
    width = std::max(width, f.width);
    height += f.height;
  }
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + coordinate(width) +
                    "\" height=\"" + coordinate(height) +
                    "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  double y = 0;
  for (const Figure& f : figures) {
    svg += "<svg class=\"figure\" x=\"0\" y=\"" + coordinate(y) + "\" width=\"" +
           coordinate(f.width) + "\" height=\"" + coordinate(f.height) + "\">\n" + f.body +
           "</svg>\n";
    y += f.height;
  }
  return svg + "</svg>\n";
}

// Changes the figure in place. The text's y comes from the old height, so the height may grow only
// after the text is written; a second call then adds another line below the first. A text of 100
// characters needs 100 * 11 * 0.6 + 40 = 700 px, and a narrower figure is widened to that.
void add_provenance(Figure& figure, const std::string& text) {
  constexpr double px = 11, margin = 20;
  figure.body += "<text class=\"provenance\" x=\"" + coordinate(margin) + "\" y=\"" +
                 coordinate(figure.height + 12) + "\" font-size=\"11\">" + escape(text) +
                 "</text>\n";
  figure.height += 22;
  figure.width = std::max(figure.width, text_width(text, px) + 2 * margin);
}

namespace {

// Indexed modulo the palette size, so a ninth series takes the first colour again. The bars and
// the legend use the same index, which keeps them matched.
constexpr const char* bar_colours[] = {"#c0504d", "#4f81bd", "#9bbb59", "#8064a2",
                                       "#f79646", "#4bacc6", "#7f7f7f", "#c4bd97"};
constexpr std::size_t palette = std::size(bar_colours);
// Shared by bar_layout, which makes the chart wide enough for it, and bar_legend, which draws it.
constexpr const char* bar_caption =
    "bar: median, the figure under it; whisker: fastest to slowest run";

// Where the parts of a bar chart go.
struct BarLayout {
  // Fixed sizes in pixels. The members without a useful default here are filled in by bar_layout.
  double bar_width = 36, group_gap = 40, left = 80, top = 60, plot_height = 300;
  // Below the axis, each bar's median written downwards: above the bar it would read as its top.
  double figures = 52;
  double group_width = 0, width = 0, height = 0;
  double step = 0, scale_top = 0;  // the ticks, and the value at the top of the scale
  // SVG's y grows downwards, so 0 maps to the bottom of the plot (60 + 300 = 360) and scale_top to
  // its top (60). It divides by scale_top, so it can be used only once bar_layout has set that.
  double y(double v) const { return top + plot_height * (1 - v / scale_top); }
};

BarLayout bar_layout(const std::string& title, const std::vector<std::string>& series,
                     const std::vector<BarGroup>& groups) {
  BarLayout l;
  l.group_width = l.bar_width * static_cast<double>(series.size()) + l.group_gap;
  constexpr double title_px = 15, text_px = 12, margin = 20;
  // The widest of three needs wins. With two series and three groups the bars need 80 + 3 * 112 +
  // 20 = 436 px, but the 65-character caption needs 80 + 468 + 20 = 568, so a short title leaves
  // the chart 568 wide.
  l.width = std::max({l.left + l.group_width * static_cast<double>(groups.size()) + margin,
                      l.left + text_width(bar_caption, text_px) + margin,
                      text_width(title, title_px) + 2 * margin});
  // The last 98 px hold what hangs below the medians: the group labels at 18 and 32, the legend at
  // 52 and the caption at 74.
  l.height = l.top + l.plot_height + l.figures + 98;
  // Starting from 1 keeps the scale positive when there are no bars or all are zero; tick_step and
  // y() both depend on that.
  double highest = 1;
  for (const BarGroup& g : groups) {
    for (const Bar& b : g.bars) highest = std::max({highest, b.high, b.median});
  }
  l.step = tick_step(highest);
  // Rounds up to a whole number of steps so that the top grid line closes the plot: 37 with a step
  // of 10 gives 40.
  l.scale_top = std::ceil(highest / l.step) * l.step;
  return l;
}

// The grid lines with their values, and the unit beside them.
std::string bar_axes(const BarLayout& l, const std::string& unit) {
  std::string svg;
  // The half step of slack keeps the top line even if the repeated additions end slightly above
  // scale_top.
  for (double v = 0; v <= l.scale_top + l.step / 2; v += l.step) {
    svg += "<line x1=\"" + coordinate(l.left) + "\" x2=\"" + coordinate(l.width - 20) + "\" y1=\"" +
           coordinate(l.y(v)) + "\" y2=\"" + coordinate(l.y(v)) + "\" stroke=\"#ddd\"/>\n";
    // Moving the baseline down 4 px centres the 12 px text on its grid line.
    svg += "<text x=\"" + coordinate(l.left - 6) + "\" y=\"" + coordinate(l.y(v) + 4) +
           "\" text-anchor=\"end\">" + tick_label(v) + "</text>\n";
  }
  return svg + "<text transform=\"translate(18," + coordinate(l.top + l.plot_height / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">" + escape(unit) + "</text>\n";
}

// One bar with its whisker and its median written under the axis.
std::string bar(const BarLayout& l, const Bar& b, const std::string& series, std::size_t s,
                double x) {
  // The drawn bar is 4 px narrower than its slot, which leaves a space between neighbours; its
  // centre is therefore 2 px left of the slot's centre.
  const double mid = x + l.bar_width / 2 - 2;
  // A rect's y is its upper edge, so the height is the distance from the median down to the zero
  // line. The path draws the whisker from low to high, then a 12 px cap at each end. The rotated
  // median is anchored at its end, which keeps that end beside the axis while longer numbers
  // extend further down.
  return "<rect class=\"bar\" x=\"" + coordinate(x) + "\" y=\"" + coordinate(l.y(b.median)) +
         "\" width=\"" + coordinate(l.bar_width - 4) + "\" height=\"" +
         coordinate(l.y(0) - l.y(b.median)) + "\" fill=\"" + bar_colours[s % palette] +
         "\"><title>" +
         escape(b.title.empty() ? series + ": median " + label(b.median) + ", " + label(b.low) +
                                      " to " + label(b.high)
                                : b.title) +
         "</title></rect>\n" + "<path d=\"M" + coordinate(mid) + " " + coordinate(l.y(b.low)) +
         "V" + coordinate(l.y(b.high)) + "M" + coordinate(mid - 6) + " " + coordinate(l.y(b.low)) +
         "h12M" + coordinate(mid - 6) + " " + coordinate(l.y(b.high)) +
         "h12\" stroke=\"black\" fill=\"none\"/>\n" + "<text transform=\"translate(" +
         coordinate(mid + 3.5) + "," + coordinate(l.y(0) + 6) +
         ") rotate(-90)\" text-anchor=\"end\" font-size=\"10\">" + label(b.median) + "</text>\n";
}

// A group's bars, and its label under them.
std::string bar_group(const BarLayout& l, const BarGroup& group, std::size_t g,
                      const std::vector<std::string>& series) {
  // Half a gap goes before the bars and half after them. With two series, group 0 starts at 80 +
  // 20 = 100 and group 1 at 212.
  const double x0 = l.left + l.group_gap / 2 + l.group_width * static_cast<double>(g);
  std::string svg;
  // Stops at the shorter list: a bar without a series name is not drawn, and a series without a
  // bar leaves its slot empty.
  for (std::size_t s = 0; s < group.bars.size() && s < series.size(); s++)
    svg += bar(l, group.bars[s], series[s], s, x0 + l.bar_width * static_cast<double>(s));
  // "omp x4 close/cores" is wider than a group: the placement goes on a line of its own.
  const std::string& name = group.label;
  // In "omp x4 close/cores" the second space is at index 6, giving "omp x4" and "close/cores".
  // Without any space the inner find returns npos, npos + 1 wraps to 0, and the outer find fails
  // as well, so the label stays whole. A given second_line also leaves it whole.
  const std::size_t second_space =
      group.second_line.empty() ? name.find(' ', name.find(' ') + 1) : std::string::npos;
  const std::string second = group.second_line.empty() && second_space != std::string::npos
                                 ? name.substr(second_space + 1)
                                 : group.second_line;
  const double mid = x0 + (l.group_width - l.group_gap) / 2;
  svg += "<text x=\"" + coordinate(mid) + "\" y=\"" +
         coordinate(l.top + l.plot_height + l.figures + 18) + "\" text-anchor=\"middle\">" +
         escape(name.substr(0, second_space));
  // The tspan repeats x because it would otherwise start where the first line ended.
  if (!second.empty())
    svg += "<tspan x=\"" + coordinate(mid) + "\" dy=\"14\">" + escape(second) + "</tspan>";
  return svg + "</text>\n";
}

// A swatch and a name for each series, and the caption under them.
std::string bar_legend(const BarLayout& l, const std::vector<std::string>& series) {
  std::string svg;
  double lx = l.left;
  const double ly = l.top + l.plot_height + l.figures + 52;
  for (std::size_t s = 0; s < series.size(); s++) {
    svg += "<rect x=\"" + coordinate(lx) + "\" y=\"" + coordinate(ly - 10) +
           "\" width=\"12\" height=\"12\" fill=\"" + bar_colours[s % palette] +
           "\"/><text class=\"legend-entry\" x=\"" + coordinate(lx + 18) + "\" y=\"" +
           coordinate(ly) + "\">" + escape(series[s]) + "</text>\n";
    // 30 px cover the swatch and its spacing, and 8 px are allowed for each byte of the name, so a
    // 10-byte name moves the next entry 110 px right.
    lx += 30 + 8 * static_cast<double>(series[s].size());
  }
  return svg + "<text class=\"caption\" x=\"" + coordinate(l.left) + "\" y=\"" +
         coordinate(ly + 22) + "\" fill=\"#555\">" + bar_caption + "</text>\n";
}

}  // namespace

Figure bar_chart(const std::string& title, const std::vector<std::string>& series,
                 const std::vector<BarGroup>& groups, const std::string& unit) {
  const BarLayout l = bar_layout(title, series, groups);
  std::string svg = "<text x=\"" + coordinate(l.width / 2) +
                    "\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">" + escape(title) +
                    "</text>\n";
  svg += bar_axes(l, unit);
  for (std::size_t g = 0; g < groups.size(); g++) svg += bar_group(l, groups[g], g, series);
  // SVG paints in document order: the grid lies under the bars, and the zero line comes after them
  // so that their lower edges do not cover it.
  svg += "<line x1=\"" + coordinate(l.left) + "\" x2=\"" + coordinate(l.width - 20) + "\" y1=\"" +
         coordinate(l.y(0)) + "\" y2=\"" + coordinate(l.y(0)) + "\" stroke=\"black\"/>\n";
  svg += bar_legend(l, series);
  return {l.width, l.height, svg};
}

namespace {

// Colour-blind-safe colours (Okabe and Ito), one per line.
constexpr const char* line_colours[] = {"#0072b2", "#d55e00", "#009e73", "#cc79a7",
                                        "#e69f00", "#56b4e9", "#000000", "#f0e442"};
// scaling_line and scaling_legend both take the colour from the line's index, so one index has one
// colour in every panel. The colours repeat after eight lines, the ring sizes from marker_radius
// after four.
std::string line_colour(std::size_t line) { return line_colours[line % std::size(line_colours)]; }

// The scaling chart's frame: both axes over whole powers of two, the threads
// from 1, the speedup over the ideal line's span and every interval.
struct ScalingAxes {
  static constexpr double left = 80, top = 70, plot = 300, gap = 90, right = 30;
  static constexpr double axis_space = 60;  // tick labels and the axis title below each plot
  // A speedup of 0 (a serial time of 0 ms) has no place on a log axis: the floor holds it.
  static constexpr double floor_speedup = 1.0 / 64;
  // Exponents of two, not values: x_top = 4 means that the axis ends at 16 threads.
  int x_top = 1, y_bottom = 0, y_top = 1;
  std::vector<int> ticks;  // the thread counts labelled

  // Reads every panel, so that all share one scale and can be compared by eye. The ranges must be
  // set before the ticks are chosen, because fits() measures with x(), which divides by x_top.
  explicit ScalingAxes(const std::vector<ScalingPanel>& panels) {
    int most_threads = 1;
    double lowest = 1, highest = 1;
    std::set<int> run;
    for (const ScalingPanel& panel : panels) {
      for (const ScalingLine& line : panel.lines) {
        for (const ScalingPoint& p : line.points) {
          most_threads = std::max(most_threads, p.threads);
          // A point without an interval counts with its speedup alone.
          lowest = std::min({lowest, p.speedup, p.low.value_or(p.speedup)});
          highest = std::max({highest, p.speedup, p.high.value_or(p.speedup)});
          run.insert(p.threads);
        }
      }
    }
    // 12 threads give log2 = 3.58, rounded up to 4. The minimum of 1 keeps x() from dividing by
    // zero when only one thread was run.
    x_top = std::max(1, int(std::ceil(std::log2(double(most_threads)))));
    // `lowest` starts at 1, so this is never above 0, and the floor keeps it from going below -6.
    y_bottom = int(std::floor(std::log2(std::max(lowest, floor_speedup))));
    // At least x_top, so that the ideal line's far end stays inside the plot. It also keeps y_top
    // above y_bottom, which y() needs for its division.
    y_top = std::max(x_top, int(std::ceil(std::log2(highest))));
    // Each count that was run has its label, so that 15 threads does not read as 16; a
    // power of two too close to one of them has none.
    constexpr double label_room = 16;  // px between the centres of two thread labels
    // Compares against the labels accepted so far. With x_top = 4 a doubling is 75 px wide: 15 and
    // 16 are about 7 px apart and collide, while 12 and 16 are about 31 px apart and both fit.
    const auto fits = [&](int t) {
      return std::none_of(ticks.begin(), ticks.end(),
                          [&](int o) { return std::fabs(x(t) - x(o)) < label_room; });
    };
    // Counts that were run come before the bare powers of two and so take precedence. The set is
    // ascending, so of two that crowd each other the smaller keeps its label.
    for (const int t : run) {
      if (fits(t)) ticks.push_back(t);
    }
    for (int e = 0; e <= x_top; e++) {
      if (fits(1 << e)) ticks.push_back(1 << e);
    }
  }
  // One thread lands on the left edge and 2^x_top threads on the right edge, 300 px on. Counts
  // below 1 would fall outside the frame.
  double x(double threads) const { return left + plot * std::log2(threads) / x_top; }
  double y(double speedup) const {
    // With y_bottom = -1 and y_top = 3, a speedup of 2 has l = 1, halfway up the range, so y = 70
    // + 300 * 0.5 = 220.
    const double l = std::log2(std::max(speedup, floor_speedup));
    return top + plot * (1 - (l - y_bottom) / (y_top - y_bottom));
  }
};

// The grid at every power of two, labelled with the count or the speedup itself, the frame,
// the axis titles and the ideal line.
std::string scaling_frame(const ScalingAxes& a) {
  const double left = a.left, top = a.top, plot = a.plot;
  std::string svg;
  for (int e = 0; e <= a.x_top; e++) {
    const double v = std::exp2(e);
    svg += "<line x1=\"" + coordinate(a.x(v)) + "\" x2=\"" + coordinate(a.x(v)) + "\" y1=\"" +
           coordinate(top) + "\" y2=\"" + coordinate(top + plot) + "\" stroke=\"#ddd\"/>\n";
  }
  // A loop apart from the grid's, because the labelled counts need not be powers of two and some
  // powers have no label.
  for (const int t : a.ticks) {
    svg += "<text x=\"" + coordinate(a.x(t)) + "\" y=\"" + coordinate(top + plot + 16) +
           "\" text-anchor=\"middle\">" + std::to_string(t) + "</text>\n";
  }
  // The exponent may be negative, for speedups below 1; powers of two are exact in binary, so the
  // labels read 0.5 or 0.25 without rounding.
  for (int e = a.y_bottom; e <= a.y_top; e++) {
    const double v = std::exp2(e);
    svg += "<line x1=\"" + coordinate(left) + "\" x2=\"" + coordinate(left + plot) + "\" y1=\"" +
           coordinate(a.y(v)) + "\" y2=\"" + coordinate(a.y(v)) + "\" stroke=\"#ddd\"/>\n";
    svg += "<text x=\"" + coordinate(left - 6) + "\" y=\"" + coordinate(a.y(v) + 4) +
           "\" text-anchor=\"end\">" + label(v) + "</text>\n";
  }
  svg += "<rect x=\"" + coordinate(left) + "\" y=\"" + coordinate(top) + "\" width=\"" +
         coordinate(plot) + "\" height=\"" + coordinate(plot) +
         "\" fill=\"none\" stroke=\"black\"/>\n";
  svg += "<text class=\"axis-title\" x=\"" + coordinate(left + plot / 2) + "\" y=\"" +
         coordinate(top + plot + 38) +
         "\" text-anchor=\"middle\">threads (outer \u00d7 inner when nested), log2 scale</text>\n";
  svg += "<text class=\"axis-title\" transform=\"translate(" + coordinate(left - 44) + "," +
         coordinate(top + plot / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">speedup over serial (\u00d7), log2 scale</text>\n";
  // Two points suffice, since speedup = threads is straight when both axes are logarithmic.
  svg += "<path class=\"ideal\" d=\"M" + coordinate(a.x(1)) + " " + coordinate(a.y(1)) + "L" +
         coordinate(a.x(std::exp2(a.x_top))) + " " + coordinate(a.y(std::exp2(a.x_top))) +
         "\" stroke=\"#777\" stroke-dasharray=\"6 4\" fill=\"none\"/>\n";
  return svg;
}

// The `index`-th line: its path, and each point, a ring, with its interval.
std::string scaling_line(const ScalingAxes& a, const ScalingLine& line, std::size_t index) {
  const std::string colour = line_colour(index), r = coordinate(marker_radius(index));
  // The points are joined in the order given, so they must come sorted by threads for the path to
  // run from left to right. A line without points leaves the path empty, which draws nothing.
  std::string d;
  for (const ScalingPoint& p : line.points)
    d += (d.empty() ? "M" : "L") + coordinate(a.x(p.threads)) + " " + coordinate(a.y(p.speedup));
  std::string svg = "<path class=\"line\" data-line=\"" + escape(line.name) + "\" d=\"" + d +
                    "\" stroke=\"" + colour + "\" stroke-width=\"1.5\" fill=\"none\"/>\n";
  for (const ScalingPoint& p : line.points) {
    const std::string cx = coordinate(a.x(p.threads));
    // Both ends are needed for an error bar; the tooltip below applies the same test and otherwise
    // says why there is none.
    if (p.low && p.high) {
      svg += "<path class=\"errorbar\" data-setting=\"" + escape(p.label) + "\" d=\"M" + cx + " " +
             coordinate(a.y(*p.low)) + "V" + coordinate(a.y(*p.high)) + "M" +
             coordinate(a.x(p.threads) - 4) + " " + coordinate(a.y(*p.low)) + "h8M" +
             coordinate(a.x(p.threads) - 4) + " " + coordinate(a.y(*p.high)) + "h8\" stroke=\"" +
             colour + "\" fill=\"none\"/>\n";
    }
    // The data attributes and the tooltip carry the real speedup, even where the ring itself was
    // raised to the floor.
    svg += "<circle class=\"point\" data-setting=\"" + escape(p.label) + "\" data-threads=\"" +
           std::to_string(p.threads) + "\" data-speedup=\"" + exact(p.speedup) + "\" cx=\"" + cx +
           "\" cy=\"" + coordinate(a.y(p.speedup)) + "\" r=\"" + r + "\" fill=\"none\" stroke=\"" +
           colour + "\" stroke-width=\"1.5\"><title>" + escape(p.label) + ": speedup " +
           fixed(p.speedup, 2) +
           (p.low && p.high
                ? " (95% interval " + fixed(p.low, 2) + " to " + fixed(p.high, 2) + ")"
                : " (no interval: fewer than " + std::to_string(interval_min_values) + " pairs)") +
           ", efficiency " + fixed(p.efficiency, 2) + "</title></circle>\n";
  }
  return svg;
}

// Below the panels: every line, the ideal, and what a bar means.
std::string scaling_legend(const std::vector<ScalingPanel>& panels, double ly, double row) {
  const double left = ScalingAxes::left;
  std::string svg;
  if (!panels.empty()) {
    // Names come from the first panel alone, so each panel must list the same lines in the same
    // order for the legend to hold for all of them.
    for (std::size_t l = 0; l < panels[0].lines.size(); l++) {
      const std::string colour = line_colour(l);
      svg += "<g class=\"legend\"><path d=\"M" + coordinate(left) + " " + coordinate(ly - 4) +
             "h24\" stroke=\"" + colour + "\" stroke-width=\"1.5\"/><circle cx=\"" +
             coordinate(left + 12) + "\" cy=\"" + coordinate(ly - 4) + "\" r=\"" +
             coordinate(marker_radius(l)) + "\" fill=\"white\" stroke=\"" + colour +
             "\" stroke-width=\"1.5\"/><text x=\"" + coordinate(left + 32) + "\" y=\"" +
             coordinate(ly) + "\">" + escape(panels[0].lines[l].name) + "</text></g>\n";
      ly += row;
    }
  }
  svg += "<g class=\"legend\"><path d=\"M" + coordinate(left) + " " + coordinate(ly - 4) +
         "h24\" stroke=\"#777\" stroke-dasharray=\"6 4\"/><text x=\"" + coordinate(left + 32) +
         "\" y=\"" + coordinate(ly) + "\">ideal: speedup = threads</text></g>\n";
  ly += row;
  svg += "<text x=\"" + coordinate(left) + "\" y=\"" + coordinate(ly) +
         "\" fill=\"#555\">point: median of the per-round speedups; error bar: its 95% interval "
         "(none from fewer than " +
         std::to_string(interval_min_values) + " rounds)</text>\n";
  return svg;
}

}  // namespace

Figure scaling_chart(const std::string& title, const std::vector<ScalingPanel>& panels) {
  const ScalingAxes a(panels);
  const double panel_width = a.plot + a.gap;
  // The last panel has no gap after it: one panel gives 80 + 390 - 90 + 30 = 410 px, two give 800.
  const double width = a.left + panel_width * double(panels.size()) - a.gap + a.right;
  std::size_t lines = 0;
  for (const ScalingPanel& panel : panels) lines = std::max(lines, panel.lines.size());
  const double legend_top = a.top + a.plot + a.axis_space + 10, row = 18;
  // The three extra rows cover the ideal line, the explanation and some space. Three lines give
  // 440 + 18 * 6 + 10 = 558 px.
  const double height = legend_top + row * double(lines + 3) + 10;

  std::string svg = "<text x=\"" + coordinate(width / 2) +
                    "\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">" + escape(title) +
                    "</text>\n";
  // Each panel is drawn in the first one's coordinates and moved right by its group's transform,
  // so scaling_frame and scaling_line need no panel index.
  for (std::size_t n = 0; n < panels.size(); n++) {
    svg += "<g class=\"panel\" transform=\"translate(" + coordinate(panel_width * double(n)) +
           ",0)\">\n";
    svg += "<text x=\"" + coordinate(a.left + a.plot / 2) + "\" y=\"" + coordinate(a.top - 12) +
           "\" text-anchor=\"middle\" font-size=\"13\">" + escape(panels[n].title) + "</text>\n";
    svg += scaling_frame(a);
    for (std::size_t l = 0; l < panels[n].lines.size(); l++)
      svg += scaling_line(a, panels[n].lines[l], l);
    svg += "</g>\n";
  }
  svg += scaling_legend(panels, legend_top, row);
  return {width, height, svg};
}

}  // namespace shiftmask
