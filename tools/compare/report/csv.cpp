// The summary as csv, one row per setting and test, and as the chart.
#include <algorithm>

#include "chart.h"
#include "number.h"
#include "reporter.h"

namespace shiftmask {
namespace {

std::string cell(std::optional<double> v) { return v ? exact(*v) : std::string(); }

// A field that may hold commas or quotes, quoted as RFC 4180 asks.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// A field of a summary that may be missing.
std::optional<double> field(const std::optional<Spread>& x, double Spread::*member) {
  return x ? std::optional((*x).*member) : std::nullopt;
}
std::optional<double> field(const std::optional<Interval>& x, double Interval::*member) {
  return x ? std::optional((*x).*member) : std::nullopt;
}

// The milliseconds with --build: a group per setting and test, the builds' bars side by side.
Figure builds_chart(const Report& r) {
  std::vector<std::string> names;
  for (const NamedBuild& b : r.builds) names.push_back(b.name);
  const std::string& first = r.builds[0].name;
  const char* tests[] = {"double bitshift", "bitmask"};
  std::vector<BarGroup> groups;
  for (const Setting& like : r.settings) {
    if (like.build_name != first) continue;
    for (int t = 0; t < 2; t++) {
      BarGroup group{like.variant_label(), {}, tests[t]};
      for (std::size_t s = 0; s < r.settings.size(); s++) {
        if (r.settings[s].variant_label() != like.variant_label()) continue;
        const Summary& m = r.summaries[s];
        const std::optional<Spread>& x = t ? m.mask : m.shift;
        const std::optional<PairedRatio>& q = t ? m.mask_to_first : m.shift_to_first;
        // A build without a successful run keeps its place, with an empty bar.
        Bar bar = x ? Bar{x->median, x->min, x->max} : Bar{};
        bar.title =
            r.settings[s].label() + ", " + tests[t] + ": " +
            (x ? "median " + exact(x->median) + ", " + exact(x->min) + " to " + exact(x->max)
               : std::string("no successful run")) +
            (q ? " (" + fixed(q->median, 2) + " times " + first + ")" : "");
        group.bars.push_back(bar);
      }
      groups.push_back(group);
    }
  }
  return bar_chart("shiftmask: milliseconds per setting and test, the builds side by side", names,
                   groups, "milliseconds");
}

}  // namespace

void print_csv(std::ostream& out, const Report& r) {
  const bool with_build = named_builds(r.settings);
  out << setting_csv_header(with_build)
      << ",ok,failed,test,median_ms,min_ms,max_ms,mad_ms,speedup,speedup_low,speedup_high,"
         "speedup_pairs,efficiency,efficiency_low,efficiency_high,shift_mask_ratio,ratio_low,ratio_"
         "high,ratio_runs,zero_mask_runs,ns_per_element,"
         "shift_minus_mask_ns,shift_minus_mask_ns_low,shift_minus_mask_ns_high,"
      << (with_build ? "to_first_build,to_first_build_low,to_first_build_high,to_first_build_pairs,"
                     : "")
      << "verdict\n";
  const char* keys[] = {"double_bitshift", "bitmask"};
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    const Setting& setting = r.settings[s];
    const Summary& m = r.summaries[s];
    const std::optional<Spread> spreads[] = {m.shift, m.mask};
    const std::optional<Speedup> speedups[] = {m.shift_speedup, m.mask_speedup};
    const std::optional<double> ns[] = {m.shift_ns, m.mask_ns};
    const std::optional<PairedRatio> to_first[] = {m.shift_to_first, m.mask_to_first};
    for (int t = 0; t < 2; t++) {
      const std::optional<Spread>& x = spreads[t];
      const std::optional<Speedup>& g = speedups[t];
      const std::optional<PairedRatio>& q = to_first[t];
      // Empty for the first build, which the others are measured against.
      const std::string first_build_columns =
          !with_build ? ""
                      : cell(q ? std::optional(q->median) : std::nullopt) + "," +
                            cell(field(q ? q->interval : std::nullopt, &Interval::low)) + "," +
                            cell(field(q ? q->interval : std::nullopt, &Interval::high)) + "," +
                            (q ? std::to_string(q->pairs) : "") + ",";
      out << setting.csv_columns(with_build) << "," << m.ok << "," << m.failed << "," << keys[t]
          << "," << cell(field(x, &Spread::median)) << "," << cell(field(x, &Spread::min)) << ","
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
          << cell(field(m.difference_interval, &Interval::high)) << "," << first_build_columns
          << quoted(r.verdicts[s]) << "\n";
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
  for (std::size_t s = 0; s < r.settings.size() && counted >= 2; s++) {
    const Setting& setting = r.settings[s];
    if (!setting.team()) continue;
    // One line per placement and inner team, along which only the outer count changes.
    Setting along = setting;
    along.threads.reset();
    const std::string where = along.placement();
    const std::string name =
        (setting.build_name.empty() ? "" : setting.build_name + " ") +
        (setting.inner ? "omp Nx" + std::to_string(*setting.inner) : "omp xN") +
        (where.empty() ? "" : " " + where);
    const std::optional<Speedup> gains[] = {r.summaries[s].shift_speedup,
                                            r.summaries[s].mask_speedup};
    for (int t = 0; t < 2; t++) {
      if (!gains[t]) continue;
      any_speedup = true;
      std::vector<ScalingLine>& lines = panels[t].lines;
      auto line = std::find_if(lines.begin(), lines.end(),
                               [&](const ScalingLine& l) { return l.name == name; });
      if (line == lines.end()) line = lines.insert(lines.end(), {name, {}});
      const Speedup& g = *gains[t];
      line->points.push_back({setting.label(), *setting.team(), g.median,
                              g.interval ? std::optional(g.interval->low) : std::nullopt,
                              g.interval ? std::optional(g.interval->high) : std::nullopt,
                              g.efficiency});
    }
  }
  for (ScalingPanel& panel : panels) {
    for (ScalingLine& line : panel.lines)
      std::sort(line.points.begin(), line.points.end(),
                [](const ScalingPoint& a, const ScalingPoint& b) { return a.threads < b.threads; });
  }
  if (any_speedup)
    figures.push_back(scaling_chart(
        "shiftmask: speedup of the parallel build over the serial build, per test", panels));

  if (!r.builds.empty()) {
    figures.push_back(builds_chart(r));
    return svg_document(figures);
  }
  std::vector<BarGroup> groups;
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    const Summary& m = r.summaries[s];
    if (!m.shift) continue;
    groups.push_back({r.settings[s].label(),
                      {{m.shift->median, m.shift->min, m.shift->max},
                       {m.mask->median, m.mask->min, m.mask->max}}});
  }
  figures.push_back(bar_chart("shiftmask: milliseconds per test", {"double bitshift", "bitmask"},
                              groups, "milliseconds"));
  return svg_document(figures);
}

}  // namespace shiftmask
