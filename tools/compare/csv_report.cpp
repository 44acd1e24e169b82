// The summary as csv, one row per setting and test, and as the chart.
#include <algorithm>

#include "chart.h"
#include "number.h"
#include "reports.h"

namespace shiftmask {
namespace {

// Turns a finished report into csv rows and into an svg document, without measuring or judging
// anything itself. Both walk the settings by index and rely on the summaries, and for the csv the
// verdicts, standing in the same order; inside a setting, index 0 is the double shift and 1 the
// mask. A figure that could not be worked out stays an empty optional all the way and ends as an
// empty csv cell or a missing point, never as a zero.
std::string cell(std::optional<double> v) { return v ? exact(*v) : std::string(); }

// A field that may hold commas or quotes, quoted as RFC 4180 asks.
std::string quoted(const std::string& text) {
  // Quotes inside the text are doubled: a "b" c comes out as "a ""b"" c". Commas need nothing more
  // than the outer quotes.
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// A field of a summary that may be missing.
std::optional<double> field(const std::optional<Spread>& x, double Spread::*member) {
  // The pointer to member picks which figure to read, so one helper serves median, min, max and
  // mad, and a missing spread gives a missing figure without being dereferenced.
  return x ? std::optional((*x).*member) : std::nullopt;
}
std::optional<double> field(const std::optional<Interval>& x, double Interval::*member) {
  return x ? std::optional((*x).*member) : std::nullopt;
}

}  // namespace

void print_csv(std::ostream& out, const Report& r) {
  out << setting_csv_header
      << ",ok,failed,test,median_ms,min_ms,max_ms,mad_ms,speedup,speedup_low,speedup_high,"
         "speedup_pairs,efficiency,efficiency_low,efficiency_high,shift_mask_ratio,ratio_low,ratio_"
         "high,ratio_runs,zero_mask_runs,ns_per_element,"
         "shift_minus_mask_ns,shift_minus_mask_ns_low,shift_minus_mask_ns_high,verdict\n";
  // The order must match the three arrays in the loop, since t indexes them all: swapping it here
  // alone would label mask times as shift times.
  const char* keys[] = {"double_bitshift", "bitmask"};
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    const Setting& setting = r.settings[s];
    const Summary& m = r.summaries[s];
    const std::optional<Spread> spreads[] = {m.shift, m.mask};
    const std::optional<Speedup> speedups[] = {m.shift_speedup, m.mask_speedup};
    const std::optional<double> ns[] = {m.shift_ns, m.mask_ns};
    for (int t = 0; t < 2; t++) {
      const std::optional<Spread>& x = spreads[t];
      const std::optional<Speedup>& g = speedups[t];
      // Run counts, ratio, difference and verdict belong to the whole setting, so they repeat in
      // both of its rows; adding them up over the rows would count them twice. The verdict is free
      // text and is the one field quoted here.
      out << setting.csv_columns() << "," << m.ok << "," << m.failed << "," << keys[t] << ","
          << cell(field(x, &Spread::median)) << "," << cell(field(x, &Spread::min)) << ","
          << cell(field(x, &Spread::max)) << "," << cell(field(x, &Spread::mad)) << ","
          << cell(g ? std::optional(g->median) : std::nullopt) << ","
          << cell(field(g ? g->interval : std::nullopt, &Interval::low)) << ","
          << cell(field(g ? g->interval : std::nullopt, &Interval::high)) << ","
          << (g ? std::to_string(g->pairs) : "") << "," << cell(g ? g->efficiency : std::nullopt)
          << "," << cell(field(g ? g->efficiency_interval : std::nullopt, &Interval::low)) << ","
          << cell(field(g ? g->efficiency_interval : std::nullopt, &Interval::high)) << ","
          << cell(m.ratio) << "," << cell(field(m.ratio_interval, &Interval::low)) << ","
          << cell(field(m.ratio_interval, &Interval::high)) << "," << m.ratio_runs << ","
          << m.zero_mask_runs << "," << cell(ns[t]) << "," << cell(m.difference_ns) << ","
          << cell(field(m.difference_interval, &Interval::low)) << ","
          << cell(field(m.difference_interval, &Interval::high)) << "," << quoted(r.verdicts[s])
          << "\n";
    }
  }
}

std::string chart(const Report& r) {
  std::vector<Figure> figures;

  // The speedup against threads, where two or more settings have a thread count of their own.
  const auto counted = std::count_if(r.settings.begin(), r.settings.end(),
                                     [](const Setting& s) { return s.team().has_value(); });
  std::vector<ScalingPanel> panels = {{"double bitshift", {}}, {"bitmask", {}}};
  bool any_speedup = false;
  // With fewer than two counted settings there is no curve to draw, so the loop body never runs
  // and any_speedup stays false.
  for (std::size_t s = 0; s < r.settings.size() && counted >= 2; s++) {
    const Setting& setting = r.settings[s];
    if (!setting.team()) continue;
    // One line per placement and inner team, along which only the outer count changes.
    Setting along = setting;
    // Cleared on a copy, so that nothing in the line's name can depend on the outer count;
    // otherwise each count could start a line of its own. An inner team of 2 gives "omp Nx2",
    // followed by its placement if it has one.
    along.threads.reset();
    const std::string where = along.placement();
    const std::string name =
        (setting.inner ? "omp Nx" + std::to_string(*setting.inner) : "omp xN") +
        (where.empty() ? "" : " " + where);
    const std::optional<Speedup> gains[] = {r.summaries[s].shift_speedup,
                                            r.summaries[s].mask_speedup};
    for (int t = 0; t < 2; t++) {
      if (!gains[t]) continue;
      any_speedup = true;
      std::vector<ScalingLine>& lines = panels[t].lines;
      // Lines are found by name and created at first sight, separately in each panel, since one
      // test may have a speedup where the other has none.
      auto line = std::find_if(lines.begin(), lines.end(),
                               [&](const ScalingLine& l) { return l.name == name; });
      if (line == lines.end()) line = lines.insert(lines.end(), {name, {}});
      const Speedup& g = *gains[t];
      // The median is drawn even without an interval; only the bounds are then left out.
      line->points.push_back({setting.label(), *setting.team(), g.median,
                              g.interval ? std::optional(g.interval->low) : std::nullopt,
                              g.interval ? std::optional(g.interval->high) : std::nullopt,
                              g.efficiency});
    }
  }
  for (ScalingPanel& panel : panels) {
    // Points arrive in the order the settings were given, so 8,1,4 must become 1,4,8 for the line
    // to run from left to right.
    for (ScalingLine& line : panel.lines)
      std::sort(line.points.begin(), line.points.end(),
                [](const ScalingPoint& a, const ScalingPoint& b) { return a.threads < b.threads; });
  }
  if (any_speedup)
    figures.push_back(scaling_chart(
        "shiftmask: speedup of the parallel build over the serial build, per test", panels));

  std::vector<BarGroup> groups;
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    const Summary& m = r.summaries[s];
    // Settings without a successful measurement get no bars. Only the shift is tested, so the
    // mask's spread must be present whenever the shift's is.
    if (!m.shift) continue;
    groups.push_back({r.settings[s].label(),
                      {{m.shift->median, m.shift->min, m.shift->max},
                       {m.mask->median, m.mask->min, m.mask->max}}});
  }
  // Unlike the speedup figure, this one is added in every case, and it comes last.
  figures.push_back(bar_chart("shiftmask: milliseconds per test", {"double bitshift", "bitmask"},
                              groups, "milliseconds"));
  return svg_document(figures);
}

}  // namespace shiftmask
