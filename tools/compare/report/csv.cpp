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
  std::vector<BarGroup> groups;
  for (const Setting& like : r.settings) {
    if (like.build_name != first) continue;
    for (const Test t : both_tests) {
      BarGroup group{like.variant_label(), {}, test_name(t)};
      for (std::size_t s = 0; s < r.settings.size(); s++) {
        if (r.settings[s].variant_label() != like.variant_label()) continue;
        const Summary& m = r.summaries[s];
        const std::optional<Spread>& x = m.spread[t];
        const std::optional<PairedRatio>& q = m.to_first[t];
        // A build without a successful run keeps its place, with an empty bar.
        Bar bar = x ? Bar{x->median, x->min, x->max} : Bar{};
        bar.title =
            r.settings[s].label() + ", " + test_name(t) + ": " +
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
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    const Setting& setting = r.settings[s];
    const Summary& m = r.summaries[s];
    for (const Test t : both_tests) {
      const std::optional<Spread>& x = m.spread[t];
      const std::optional<PairedRatio> g =
          m.speedup[t] ? std::optional(m.speedup[t]->ratio) : std::nullopt;
      const std::optional<PairedRatio>& q = m.to_first[t];
      // Empty for the first build, which the others are measured against.
      const std::string first_build_columns =
          !with_build ? ""
                      : cell(q ? std::optional(q->median) : std::nullopt) + "," +
                            cell(field(q ? q->interval : std::nullopt, &Interval::low)) + "," +
                            cell(field(q ? q->interval : std::nullopt, &Interval::high)) + "," +
                            (q ? std::to_string(q->pairs) : "") + ",";
      out << setting.csv_columns(with_build) << "," << m.ok << "," << m.failed << "," << test_key(t)
          << "," << cell(field(x, &Spread::median)) << "," << cell(field(x, &Spread::min)) << ","
          << cell(field(x, &Spread::max)) << "," << cell(field(x, &Spread::mad)) << ","
          << cell(g ? std::optional(g->median) : std::nullopt) << ","
          << cell(field(g ? g->interval : std::nullopt, &Interval::low)) << ","
          << cell(field(g ? g->interval : std::nullopt, &Interval::high)) << ","
          << (g ? std::to_string(g->pairs) : "") << ","
          << cell(m.speedup[t] ? m.speedup[t]->efficiency : std::nullopt) << ","
          << cell(field(m.speedup[t] ? m.speedup[t]->efficiency_interval : std::nullopt,
                        &Interval::low))
          << ","
          << cell(field(m.speedup[t] ? m.speedup[t]->efficiency_interval : std::nullopt,
                        &Interval::high))
          << "," << cell(m.ratio) << "," << cell(field(m.ratio_interval, &Interval::low)) << ","
          << cell(field(m.ratio_interval, &Interval::high)) << "," << m.ratio_runs << ","
          << m.zero_mask_runs << "," << cell(m.ns[t]) << "," << cell(m.difference_ns) << ","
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
    for (const Test t : both_tests) {
      const std::optional<Speedup>& gain = r.summaries[s].speedup[t];
      if (!gain) continue;
      any_speedup = true;
      std::vector<ScalingLine>& lines = panels[std::size_t(t)].lines;
      auto line = std::find_if(lines.begin(), lines.end(),
                               [&](const ScalingLine& l) { return l.name == name; });
      if (line == lines.end()) line = lines.insert(lines.end(), {name, {}});
      const PairedRatio& g = gain->ratio;
      line->points.push_back({setting.label(), *setting.team(), g.median,
                              g.interval ? std::optional(g.interval->low) : std::nullopt,
                              g.interval ? std::optional(g.interval->high) : std::nullopt,
                              gain->efficiency});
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
    if (!m.ok) continue;
    BarGroup group{r.settings[s].label(), {}};
    for (const Test t : both_tests)
      group.bars.push_back({m.spread[t]->median, m.spread[t]->min, m.spread[t]->max});
    groups.push_back(group);
  }
  figures.push_back(bar_chart("shiftmask: milliseconds per test", {"double bitshift", "bitmask"},
                              groups, "milliseconds"));
  return svg_document(figures);
}

}  // namespace shiftmask
