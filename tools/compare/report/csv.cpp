// The summary as csv, one row per setting and test.
#include "model/csv.h"

#include <algorithm>

#include "model/calibration.h"
#include "model/number.h"
#include "report/reporter.h"
#include "report/words.h"

namespace shiftmask {
namespace {

// A missing value becomes an empty field, so it cannot be mistaken for a measured 0.
std::string cell(std::optional<double> v) { return v ? exact(*v) : std::string(); }

// A sentence, which may hold commas or quotes: always quoted.
std::string quoted(const std::string& text) { return csv_field(text, Quote::always); }

// A field of a summary that may be missing.
std::optional<double> field(const std::optional<Spread>& x, double Spread::*member) {
  // The pointer to member lets one function fetch whichever figure is asked for and pass on the
  // absence of the whole summary.
  return x ? std::optional((*x).*member) : std::nullopt;
}
std::optional<double> field(const std::optional<Interval>& x, double Interval::*member) {
  return x ? std::optional((*x).*member) : std::nullopt;
}

// With --calibrate, the setting's calibrated figures after its verdict.
std::string calibration_columns(const Findings& r, std::size_t s) {
  // An empty list means that nothing was calibrated, and then no columns are added, not even empty
  // ones. Otherwise the list is indexed like the settings.
  if (r.calibrations.empty()) return "";
  const calibration::CalibratedFigures& c = r.calibrations[s];
  std::string out;
  // The order must match the header in print_csv. A missing figure still writes its three commas,
  // so the columns after it stay in place.
  for (const auto& e : {c.ratio, c.order_effect, c.same_operation_ratio}) {
    out += "," + cell(e ? std::optional(e->estimate) : std::nullopt) + "," +
           cell(e ? std::optional(e->low) : std::nullopt) + "," +
           cell(e ? std::optional(e->high) : std::nullopt);
  }
  return out + "," + quoted(calibrated_verdict_sentence(r.calibrated_verdicts[s]));
}

// A figure and its interval's ends: "point,low,high".
std::string with_interval(std::optional<double> point, const std::optional<Interval>& i) {
  return cell(point) + "," + cell(field(i, &Interval::low)) + "," + cell(field(i, &Interval::high));
}

// "median,low,high,pairs".
std::string paired(const std::optional<PairedRatio>& q) {
  // Always four fields, even without a ratio. A ratio that has no interval keeps its median and
  // its pair count and leaves the two ends empty.
  return with_interval(q ? std::optional(q->median) : std::nullopt,
                       q ? q->interval : std::nullopt) +
         "," + (q ? std::to_string(q->pairs) : "");
}

// One setting's row for one test.
std::string row(const Findings& r, std::size_t s, Test t, bool with_build) {
  // The settings, summaries and verdicts are parallel lists, so `s` must be valid in each of them.
  const Summary& m = r.summaries[s];
  const std::optional<Spread>& x = m.spread[t];
  const std::optional<Speedup>& speedup = m.speedup[t];
  const std::string spread = cell(field(x, &Spread::median)) + "," + cell(field(x, &Spread::min)) +
                             "," + cell(field(x, &Spread::max)) + "," +
                             cell(field(x, &Spread::mad));
  // Seven fields: the speedup with its ends and pairs, then the efficiency with its ends. All are
  // empty where this test has no speedup.
  const std::string gain = paired(speedup ? std::optional(speedup->ratio) : std::nullopt) + "," +
                           with_interval(speedup ? speedup->efficiency : std::nullopt,
                                         speedup ? speedup->efficiency_interval : std::nullopt);
  // The ratio belongs to the setting and not to one test, so both of its rows repeat it, as they
  // do the difference and the verdict.
  const std::string ratio = with_interval(m.ratio, m.ratio_interval) + "," +
                            std::to_string(m.ratio_runs) + "," + std::to_string(m.zero_mask_runs);
  // Empty for the first build, which the others are measured against.
  const std::string first_build = with_build ? paired(m.to_first[t]) + "," : "";
  // The fields must keep the order of the header in print_csv; a new column has to be added in
  // both places. The verdict's sentence also depends on whether calibrated figures follow it.
  return r.settings[s].csv_columns(with_build) + "," + std::to_string(m.ok) + "," +
         std::to_string(m.failed) + "," + test_key(t) + "," + spread + "," + gain + "," + ratio +
         "," + cell(m.ns[t]) + "," + with_interval(m.difference_ns, m.difference_interval) + "," +
         first_build + quoted(verdict_sentence(r.verdicts[s], !r.calibrations.empty())) +
         calibration_columns(r, s) + "\n";
}

void print_csv(std::ostream& out, const Findings& r) {
  // Decided once for the whole table, because the header and each row must agree on whether the
  // build columns are there.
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
  // A setting gives one row per test even where a test has no figures; its cells are then empty.
  for (std::size_t s = 0; s < r.settings.size(); s++) {
    for (const Test t : both_tests) out << row(r, s, t, with_build);
  }
}

// Keeps the output a plain table that a csv reader can parse: write() prints only the header and
// rows, and the warnings go to the error stream through aside().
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
