// The summary as csv, one row per setting and test, and as the chart.
#include "chart.h"
#include "number.h"
#include "reports.h"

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

}  // namespace

void print_csv(std::ostream& out, const Report& r) {
  out << setting_csv_header
      << ",ok,failed,test,median_ms,min_ms,max_ms,mad_ms,speedup,speedup_low,speedup_high,"
         "speedup_pairs,efficiency,efficiency_low,efficiency_high,shift_mask_ratio,ratio_low,ratio_"
         "high,ratio_runs,zero_mask_runs,ns_per_element,"
         "shift_minus_mask_ns,shift_minus_mask_ns_low,shift_minus_mask_ns_high,verdict\n";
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
  std::vector<BarGroup> groups;
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    const Summary& m = r.summaries[s];
    if (!m.shift) continue;
    groups.push_back({r.settings[s].label(),
                      {{m.shift->median, m.shift->min, m.shift->max},
                       {m.mask->median, m.mask->min, m.mask->max}}});
  }
  return bar_chart_svg("shiftmask: milliseconds per test", {"double bitshift", "bitmask"}, groups,
                       "milliseconds");
}

}  // namespace shiftmask
