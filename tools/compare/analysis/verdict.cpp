#include "analysis/verdict.h"

#include <cmath>
#include <cstdio>

#include "analysis/stats.h"
#include "model/number.h"

namespace shiftmask {
namespace {

std::string decimals(double x, int places) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", places, x);
  return buffer;
}

// A difference in percent with its sign: "+21.4%", "−3.6%"; one too small for a
// decimal gets the places it needs to show, "+0.02%", and none at all is "0.0%".
std::string signed_percent(double ratio) {
  const double p = (ratio - 1) * 100;
  if (p == 0) return "0.0%";
  int places = 1;
  while (places < 4 && std::fabs(p) < 0.5 * std::pow(10.0, -places)) places++;
  return (p < 0 ? "\u2212" : "+") + decimals(std::fabs(p), places) + "%";
}

std::string runs(int n) { return std::to_string(n) + (n == 1 ? " run" : " runs"); }

// A ratio this close to 1 can be the layout of the code or the order of the tests.
constexpr const char* one_layout =
    "; for this test order and code placement only (see --calibrate)";

}  // namespace

std::string verdict(const Summary& m, std::optional<double> precision) {
  if (!m.ratio) return "no verdict: no run gave a shift/mask ratio";
  if (!m.ratio_interval)
    return "no verdict yet: double bitshift took " + decimals(*m.ratio, 3) +
           " times as long as bitmask over " + runs(m.ratio_runs) +
           ", but a 95% interval needs at least " + std::to_string(interval_min_values);
  const Interval& i = *m.ratio_interval;
  if (i.low > 1)
    return "double bitshift is " + percent(*m.ratio - 1) + " slower than bitmask (95% interval " +
           percent(i.low - 1) + " to " + percent(i.high - 1) + ")" + one_layout;
  if (i.high < 1)
    return "double bitshift is " + percent(1 - *m.ratio) + " faster than bitmask (95% interval " +
           percent(1 - i.high) + " to " + percent(1 - i.low) + ")" + one_layout;

  // How many runs would narrow the interval enough: to --precision if given, which a
  // precision met needs no more; else to the difference seen (at least 1%), which it would
  // then exclude, or to half its width where it is that narrow already, but just touches 0.
  // Within 1% either way, any difference is too small for this benchmark to tell.
  constexpr double smallest_target = 0.01;
  const double half = i.half_width();
  double target = precision.value_or(std::max(std::fabs(*m.ratio - 1), smallest_target));
  const bool advice = precision ? half > *precision : half > smallest_target;
  if (!precision && target >= half) target = half / 2;
  std::string out = "no difference detectable: the 95% interval (" + signed_percent(i.low) +
                    " to " + signed_percent(i.high) + ") includes 0";
  if (advice)
    out += "; about " +
           std::to_string(values_for_half_width(std::size_t(m.ratio_runs), half, target)) +
           " runs would narrow it to \u00b1" + percent(target);
  return out + one_layout;
}

}  // namespace shiftmask
