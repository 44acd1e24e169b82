// The chart as SVG: the speedup against the threads where two or more
// settings have a thread count, then the milliseconds per setting and test.
#include <algorithm>

#include "model/number.h"
#include "report/chart.h"
#include "report/reporter.h"
#include "report/words.h"

namespace shiftmask {
namespace {

// The milliseconds with --build: a group per setting and test, the builds' bars side by side.
Figure builds_chart(const Findings& r) {
  std::vector<std::string> names;
  for (const NamedBuild& b : r.builds) names.push_back(b.name);
  const std::string& first = r.builds[0].name;
  std::vector<BarGroup> groups;
  for (const Setting& like : r.settings) {
    if (like.build_name != first) continue;
    for (const Test t : both_tests) {
      BarGroup group{like.label_within_build(), {}, test_name(t)};
      for (std::size_t s = 0; s < r.settings.size(); s++) {
        if (!alike(r.settings[s], like)) continue;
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

// One line per placement and inner team, along which only the outer count changes.
std::string line_name(const Setting& setting) {
  Setting along = setting;
  along.threads.reset();
  const std::string where = along.placement();
  return (setting.build_name.empty() ? "" : setting.build_name + " ") +
         (setting.inner ? "omp Nx" + std::to_string(*setting.inner) : "omp xN") +
         (where.empty() ? "" : " " + where);
}

// The point of one setting on its line of the panel, the line begun where it is the first.
void add_point(ScalingPanel& panel, const std::string& name, const Setting& setting,
               const Speedup& gain) {
  std::vector<ScalingLine>& lines = panel.lines;
  auto line = std::find_if(lines.begin(), lines.end(),
                           [&](const ScalingLine& l) { return l.name == name; });
  if (line == lines.end()) line = lines.insert(lines.end(), {name, {}});
  const PairedRatio& g = gain.ratio;
  line->points.push_back({setting.label(), *setting.team(), g.median,
                          g.interval ? std::optional(g.interval->low) : std::nullopt,
                          g.interval ? std::optional(g.interval->high) : std::nullopt,
                          gain.efficiency});
}

// The speedup against threads, where two or more settings have a thread count of their own
// and one of them a speedup.
std::optional<Figure> scaling_figure(const Findings& r) {
  const auto counted = std::count_if(r.settings.begin(), r.settings.end(),
                                     [](const Setting& s) { return s.team().has_value(); });
  if (counted < 2) return std::nullopt;
  std::vector<ScalingPanel> panels = {{"double bitshift", {}}, {"bitmask", {}}};
  bool any_speedup = false;
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    if (!r.settings[s].team()) continue;
    const std::string name = line_name(r.settings[s]);
    for (const Test t : both_tests) {
      const std::optional<Speedup>& gain = r.summaries[s].speedup[t];
      if (!gain) continue;
      any_speedup = true;
      add_point(panels[std::size_t(t)], name, r.settings[s], *gain);
    }
  }
  if (!any_speedup) return std::nullopt;
  for (ScalingPanel& panel : panels) {
    for (ScalingLine& line : panel.lines)
      std::sort(line.points.begin(), line.points.end(),
                [](const ScalingPoint& a, const ScalingPoint& b) { return a.threads < b.threads; });
  }
  return scaling_chart("shiftmask: speedup of the parallel build over the serial build, per test",
                       panels);
}

// The milliseconds of each test, per setting that had a successful run.
Figure tests_chart(const Findings& r) {
  std::vector<BarGroup> groups;
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    const Summary& m = r.summaries[s];
    if (!m.ok) continue;
    BarGroup group{r.settings[s].label(), {}};
    for (const Test t : both_tests)
      group.bars.push_back({m.spread[t]->median, m.spread[t]->min, m.spread[t]->max});
    groups.push_back(group);
  }
  return bar_chart("shiftmask: milliseconds per test", {"double bitshift", "bitmask"}, groups,
                   "milliseconds");
}

// "AMD EPYC (AuthenticAMD family 25 model 1 stepping 1), 2027-01-04T03:10:06+0000, programs
// of commit 43a8a40": a chart copied out of its report still says what it shows.
std::string provenance(const Findings& r) {
  std::string out = (r.context.cpu_model.empty() ? "CPU unknown" : r.context.cpu_model) + " (" +
                    identity_words(r.context.cpu) + "), " + r.context.date;
  if (r.settings.empty() || !r.settings[0].build.json) return out;
  const nlohmann::ordered_json& build = *r.settings[0].build.json;
  const auto commit = build.find("commit");
  if (commit != build.end() && commit->is_string())
    out += ", programs of commit " + commit->get<std::string>().substr(0, 12);
  return out;
}

std::string chart(const Findings& r) {
  std::vector<Figure> figures;
  if (std::optional<Figure> scaling = scaling_figure(r)) figures.push_back(std::move(*scaling));
  figures.push_back(r.builds.empty() ? tests_chart(r) : builds_chart(r));
  add_provenance(figures.back(), provenance(r));
  return svg_document(figures);
}

class SvgReporter : public Reporter {
 public:
  void write(std::ostream& out, const Findings& findings) const override { out << chart(findings); }
};

}  // namespace

std::unique_ptr<Reporter> svg_reporter() { return std::make_unique<SvgReporter>(); }

}  // namespace shiftmask
