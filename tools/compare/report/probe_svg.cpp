// The probe's chart: the ratio at every loop-head offset with its interval,
// over the averaged ratio's band and the A/A band about 1; a panel per CPU.
#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "model/number.h"
#include "report/probe_report.h"

namespace shiftmask::probe {
namespace {

// In pixels, for one panel: the margins leave a plot 670 wide (760 - 70 - 20) and 280 tall (380 -
// 44 - 56).
constexpr double width = 760, height = 380, left = 70, right = 20, top = 44, bottom = 56;
constexpr int heads = 64;

// One pass over the input, so the ampersand of an entity just written is not escaped again. Quotes
// pass through unchanged: use the result as element content, not as an attribute's value.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// Maps a panel's heads and ratios to document pixels; `y0` is the panel's top edge. `y` divides by
// high - low, so the two must differ, which the padding in scale_of ensures.
struct Scale {
  double low, high, y0;
  // The middle of the head's slot, a 64th of the plot: head 0 lands at 75.2 and head 63 at 734.8.
  double x(double head) const { return left + (head + 0.5) / heads * (width - left - right); }
  // SVG's y grows downward, so `high` maps to y0 + 44 and `low` to y0 + 324.
  double y(double ratio) const {
    return y0 + top + (high - ratio) / (high - low) * (height - top - bottom);
  }
};

// Starts from 1, so the ratio of no difference stays in the plot even where all offsets lie on one
// side of it.
Scale scale_of(const PoolAnalysis& r, double y0) {
  double low = 1, high = 1;
  const auto take = [&](const std::optional<Estimate>& e) {
    if (e) low = std::min(low, e->low), high = std::max(high, e->high);
  };
  take(r.ratio);
  take(r.same_operation_ratio);
  for (const OffsetRatio& o : r.offsets) {
    low = std::min(low, o.estimate), high = std::max(high, o.estimate);
    take(o.ratio);
  }
  // Data from 0.99 to 1.04 gets 0.004 on both sides. The floor of 0.001 keeps the range from being
  // empty when all values are exactly 1.
  const double pad = std::max((high - low) * 0.08, 0.001);
  return {low - pad, high + pad, y0};
}

// A band across the plot from `low` to `high`, at least a pixel tall.
void band(std::ostream& out, const Scale& s, double low, double high, const char* fill) {
  const double y = s.y(high), h = std::max(s.y(low) - y, 1.0);
  out << "<rect x=\"" << fixed(left, 1) << "\" y=\"" << fixed(y, 1) << "\" width=\""
      << fixed(width - left - right, 1) << "\" height=\"" << fixed(h, 1) << "\" fill=\"" << fill
      << "\"/>\n";
}

void axes(std::ostream& out, const Scale& s) {
  const double bottom_y = s.y(s.low);
  out << "<line x1=\"" << left << "\" y1=\"" << fixed(bottom_y, 1) << "\" x2=\"" << width - right
      << "\" y2=\"" << fixed(bottom_y, 1) << "\" stroke=\"#444\"/>\n";
  for (int h = 0; h < heads; h += 8)
    out << "<text x=\"" << fixed(s.x(h), 1) << "\" y=\"" << fixed(bottom_y + 16, 1)
        << "\" text-anchor=\"middle\">" << h << "</text>\n";
  out << "<text x=\"" << fixed((left + width - right) / 2, 1) << "\" y=\""
      << fixed(bottom_y + 36, 1)
      << "\" text-anchor=\"middle\">loop head modulo 64 (bytes)</text>\n";
  // The power of ten at or below a quarter of the range: 0.058 gives 0.01. That makes 4 to 40
  // steps, which the loop thins where they crowd.
  const double step = std::pow(10.0, std::floor(std::log10((s.high - s.low) / 4)));
  const int d = std::max(3, int(-std::floor(std::log10(step))));
  for (double v = std::ceil(s.low / step) * step; v <= s.high; v += step) {
    // Past 12 steps only the even multiples are drawn; 1.000 is the 1000th multiple of 0.001, so
    // it stays. Rounding absorbs the error that adding `step` repeatedly builds up.
    if ((s.high - s.low) / step > 12 && std::fmod(std::round(v / step), 2) != 0) continue;
    out << "<line x1=\"" << left << "\" y1=\"" << fixed(s.y(v), 1) << "\" x2=\"" << width - right
        << "\" y2=\"" << fixed(s.y(v), 1) << "\" stroke=\"#ddd\"/>\n<text x=\"" << left - 6
        << "\" y=\"" << fixed(s.y(v) + 4, 1) << "\" text-anchor=\"end\">" << fixed(v, d)
        << "</text>\n";
  }
}

// Draws one panel from y0 down. SVG paints in document order, so the grid comes first, then the
// bands, the dashed line and the dots on top.
void panel(std::ostream& out, const PoolFigures& f, double y0) {
  const PoolAnalysis& r = f.result;
  const Scale s = scale_of(r, y0);
  out << "<text x=\"" << left << "\" y=\"" << fixed(y0 + 20, 1)
      << "\" font-weight=\"bold\">shift/mask ratio by loop-head offset: "
      << escaped((f.pool.build.empty() ? "" : f.pool.build + ", ") + f.pool.cpu) << "</text>\n";
  // The image names its machine and date, since it is shown apart from the summary.
  out << "<text class=\"provenance\" x=\"" << left << "\" y=\"" << fixed(y0 + height - 6, 1)
      << "\" font-size=\"11\">" << escaped(identity_text(f.pool) + ", " + f.pool.date)
      << "</text>\n";
  axes(out, s);
  // The headline figures: over all placements, with the measurement's intervals.
  const std::optional<Estimate>& all = r.census ? r.census : r.ratio;
  // The A/A must be of the same kind as the headline figure: with a census but no A/A census there
  // is no grey band, rather than one measured differently.
  const std::optional<Estimate>& same = r.census ? r.same_operation_census : r.same_operation_ratio;
  if (all) band(out, s, all->low, all->high, "#cfe0f5");
  if (same) band(out, s, same->low, same->high, "#bbb");
  if (all)
    out << "<line x1=\"" << left << "\" y1=\"" << fixed(s.y(all->estimate), 1) << "\" x2=\""
        << width - right << "\" y2=\"" << fixed(s.y(all->estimate), 1)
        << "\" stroke=\"#2060b0\" stroke-dasharray=\"6 4\"/>\n";
  // Each class of placements its own colour, by ratio.
  static constexpr const char* palette[] = {"#c03020", "#2060b0", "#208040", "#a060c0",
                                            "#d08000", "#008080", "#806040", "#404040"};
  // From a head to the index of its class, which picks the colour below.
  std::map<int, std::size_t> class_of;
  for (std::size_t k = 0; k < r.groups.size(); k++) {
    for (const int h : r.groups[k].heads) class_of[h] = k;
  }
  for (const OffsetRatio& o : r.offsets) {
    const double x = s.x(o.head);
    // The colours repeat after eight classes, so class 8 looks like class 0. A head in no class
    // takes the first colour.
    const char* colour = palette[class_of.contains(o.head) ? class_of.at(o.head) % 8 : 0];
    // Viewers show a group's title as a tooltip, here over both the dot and its interval.
    out << "<g><title>head " << o.head << ": " << fixed(o.estimate, 4)
        << (o.ratio ? " (" + fixed(o.ratio->low, 4) + " to " + fixed(o.ratio->high, 4) + ")" : "")
        << "</title>";
    if (o.ratio)
      out << "<line x1=\"" << fixed(x, 1) << "\" y1=\"" << fixed(s.y(o.ratio->high), 1)
          << "\" x2=\"" << fixed(x, 1) << "\" y2=\"" << fixed(s.y(o.ratio->low), 1)
          << "\" stroke=\"#333\"/>";
    out << "<circle cx=\"" << fixed(x, 1) << "\" cy=\"" << fixed(s.y(o.estimate), 1)
        << "\" r=\"2.5\" fill=\"" << colour << "\"/></g>\n";
  }
  out << "<text x=\"" << width - right << "\" y=\"" << fixed(y0 + 36, 1)
      << "\" text-anchor=\"end\" font-size=\"11\">dots: each offset, 95% interval, coloured by "
         "class; dashed: over all 64, its interval in blue; grey: A/A</text>\n";
}

}  // namespace

std::string svg_chart(const ProbeFindings& r) {
  std::ostringstream out;
  // With no pools the chart is one blank panel of 380 pixels instead of an image of no height.
  const double total = height * double(std::max<std::size_t>(r.pools.size(), 1));
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << total
      << "\" viewBox=\"0 0 " << width << " " << total
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" "
         "fill=\"white\"/>\n";
  for (std::size_t m = 0; m < r.pools.size(); m++) panel(out, r.pools[m], height * double(m));
  out << "</svg>\n";
  return out.str();
}

}  // namespace shiftmask::probe
