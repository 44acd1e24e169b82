// The probe's verdict in words: the classes of placements, then the census,
// then the A/A, as a caveat only where it is comparable to the effect.
#include <algorithm>
#include <cmath>

#include "model/number.h"
#include "report/probe_report.h"
#include "report/words.h"

namespace shiftmask::probe {
namespace {

// Places that show a half-width to one figure: +-0.6% one, +-0.02% two, +-0.002% three.
int places_for(const Estimate& e) {
  const double half = (e.high - e.low) / 2 * 100;
  if (!(half > 0)) return 1;
  return std::clamp(int(std::ceil(-std::log10(half))), 1, 4);
}

// A share to two significant figures: 1.3%, 12%, 0.45%.
std::string two_figures(double share) {
  const double p = std::fabs(share) * 100;
  const int places = p >= 10 ? 0 : p >= 1 ? 1 : p >= 0.1 ? 2 : 3;
  return fixed(p, places, "%");
}

std::string group_words(const GroupVerdict& g) {
  switch (g.kind) {
    case PoolVerdictKind::slower:
      return two_figures(g.ratio - 1) + " slower";
    case PoolVerdictKind::faster:
      return two_figures(1 - g.ratio) + " faster";
    default:
      return "no difference";
  }
}

std::string census_words(const PoolAnalysis& r, const PoolVerdict& v) {
  const Estimate& e = r.census ? *r.census : *r.ratio;
  const std::string over =
      "over all " + std::to_string(r.offsets_in_every_process) + " placements, ";
  const int places = places_for(e);
  if (v.kind != PoolVerdictKind::no_difference)
    return over + comparison_words(e.estimate, e.low, e.high, places);
  // Rounded up: the resolution is never claimed finer than it is.
  const double scale = std::pow(10.0, places + 2);
  return over + "no difference between the double shift and the mask beyond \u00b1" +
         fixed(std::ceil(v.resolution * scale - 1e-9) / scale * 100, places, "%") +
         " (95% interval)";
}

std::string ratio_text(const Estimate& e, int d) {
  return fixed(e.estimate, d) + " (" + fixed(e.low, d) + " to " + fixed(e.high, d) + ")";
}

int ratio_places(const Estimate& e) {
  const double half = (e.high - e.low) / 2;
  if (!(half > 0)) return 6;
  return std::clamp(int(std::ceil(-std::log10(half))) + 1, 3, 6);
}

std::string same_operation_words(const PoolAnalysis& r, const PoolVerdict& v) {
  const std::optional<Estimate>& s =
      r.same_operation_census ? r.same_operation_census : r.same_operation_ratio;
  if (!s) return "";
  const std::string aa = "A/A " + ratio_text(*s, ratio_places(*s));
  if (v.same_operation_off)
    return "; but two copies of the mask differ too, " + aa +
           ": differences of that size are the layout's, not the operation's";
  return "; two copies of the mask, " + aa + ", are the measurement's floor";
}

}  // namespace

std::string classes_words(const PoolVerdict& v) {
  std::string out;
  for (std::size_t k = 0; k < v.groups.size(); k++) {
    const GroupVerdict& g = v.groups[k];
    out += (k ? ", " : "") + group_words(g) + " at " + std::to_string(g.heads) +
           (k ? "" : " of " + std::to_string(v.offsets) + " placements");
  }
  return out;
}

namespace {

// Every block's CPU time read 0, on a clock fine enough to time one.
bool no_cpu_time(const Pool& m) {
  return !m.blocks.empty() && !coarse_cpu_clock(m.clocks) &&
         std::all_of(m.blocks.begin(), m.blocks.end(), [](const Block& b) { return b.cpu == 0; });
}

}  // namespace

std::string verdict_text(const PoolFigures& f) {
  const PoolVerdict& v = f.verdict;
  if (v.kind == PoolVerdictKind::too_few_processes && no_cpu_time(f.pool))
    return "no verdict: no block had any CPU time (every reading of " + f.pool.clocks.cpu +
           " is 0), so every block counts as switched out";
  if (v.kind == PoolVerdictKind::too_few_processes)
    return "no verdict: an interval needs two or more processes that each timed every offset";
  std::string out = classes_words(v);
  if (!out.empty()) out += "; ";
  return out + census_words(f.result, v) + same_operation_words(f.result, v);
}

}  // namespace shiftmask::probe
