// The summary as csv, one row per setting and test.
#include "model/csv.h"

#include <algorithm>

#include "model/calibration.h"
#include "model/number.h"
#include "report/reporter.h"
#include "report/words.h"

namespace shiftmask {
namespace {

std::string cell(std::optional<double> v) { return v ? exact(*v) : std::string(); }

// A sentence, which may hold commas or quotes: always quoted.
std::string quoted(const std::string& text) { return csv_field(text, Quote::always); }

// A field of a summary that may be missing.
std::optional<double> field(const std::optional<Spread>& x, double Spread::*member) {
  return x ? std::optional((*x).*member) : std::nullopt;
}
std::optional<double> field(const std::optional<Interval>& x, double Interval::*member) {
  return x ? std::optional((*x).*member) : std::nullopt;
}

// With --calibrate, the setting's calibrated figures after its verdict.
std::string calibration_columns(const Findings& r, std::size_t s) {
  if (r.calibrations.empty()) return "";
  const calibration::Result& c = r.calibrations[s];
  std::string out;
  for (const auto& e : {c.ratio, c.order_effect, c.same_operation_ratio}) {
    out += "," + cell(e ? std::optional(e->value) : std::nullopt) + "," +
           cell(e ? std::optional(e->low) : std::nullopt) + "," +
           cell(e ? std::optional(e->high) : std::nullopt);
  }
  return out + "," + quoted(calibrated_verdict_sentence(r.calibrated_verdicts[s]));
}

void print_csv(std::ostream& out, const Findings& r) {
  const bool with_build = named_builds(r.settings);
  out << setting_csv_header(with_build)
      << ",ok,failed,test,median_ms,min_ms,max_ms,mad_ms,speedup,speedup_low,speedup_high,"
         "speedup_pairs,efficiency,efficiency_low,efficiency_high,shift_mask_ratio,ratio_low,ratio_"
         "high,ratio_runs,zero_mask_runs,ns_per_element,"
         "shift_minus_mask_ns,shift_minus_mask_ns_low,shift_minus_mask_ns_high,"
      << (with_build ? "to_first_build,to_first_build_low,to_first_build_high,to_first_build_pairs,"
                     : "")
      << "verdict"
      << (r.calibrations.empty()
              ? ""
              : ",calibrated_ratio,calibrated_low,calibrated_high,order_effect,order_effect_low,"
                "order_effect_high,same_operation_ratio,same_operation_low,same_operation_high,"
                "calibrated_verdict")
      << "\n";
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
          << quoted(verdict_sentence(r.verdicts[s])) << calibration_columns(r, s) << "\n";
    }
  }
}

class CsvReporter : public Reporter {
 public:
  void write(std::ostream& out, const Findings& findings) const override {
    print_csv(out, findings);
  }
  // The warnings fit no row.
  void aside(std::ostream& err, const Findings& findings) const override {
    for (const Warning& w : findings.warnings)
      err << "shiftmask_compare: warning: " << warning_sentence(w) << "\n";
  }
};

}  // namespace

std::unique_ptr<Reporter> csv_reporter() { return std::make_unique<CsvReporter>(); }

}  // namespace shiftmask
