/*
 * Separates the effects of run order and code placement from a shift/mask time ratio, and puts the
 * outcome into words. calibrate() takes the log of each run's ratio, pairs the two orders by
 * offset and round, and builds placement-by-round tables from the rounds complete at every paired
 * offset. crossed_interval() gives each table's mean and interval, which are turned back into
 * ratios only at the end. verdict() works from the finished Result alone. No state is kept between
 * calls, and too little data travels as an unset optional.
 */
#include "calibration.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "number.h"
#include "stats.h"

namespace shiftmask::calibration {
namespace {

// Each variant's log shift/mask by round, of its runs with both times above 0.
std::map<int, double> log_ratios(const std::vector<Observation>& runs) {
  std::map<int, double> out;
  for (const Observation& o : runs) {
    // A time of 0 would make the log infinite or undefined, so such a run leaves no entry and its
    // round later finds no partner. If a round occurs twice, the later run replaces the earlier.
    if (o.shift_ms > 0 && o.mask_ms > 0) out[o.round] = std::log(o.shift_ms / o.mask_ms);
  }
  return out;
}

Estimate exp_of(const Estimate& e) {
  return {std::exp(e.median), std::exp(e.low), std::exp(e.high)};
}

// The half-sums and half-differences of the two orders' log ratios, by round.
struct Crossover {
  std::map<int, double> sum, difference;
};

}  // namespace

double t_quantile_95(int df) {
  // Student's t, 97.5th percentile, for 1 to 30 degrees of freedom.
  static constexpr double table[] = {12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306,
                                     2.262,  2.228, 2.201, 2.179, 2.160, 2.145, 2.131, 2.120,
                                     2.110,  2.101, 2.093, 2.086, 2.080, 2.074, 2.069, 2.064,
                                     2.060,  2.056, 2.052, 2.048, 2.045, 2.042};
  constexpr int tabled = sizeof table / sizeof table[0];
  // The clamp gives a df below 1 the widest entry, 12.706; df 30 reads the last, 2.042.
  if (df <= tabled) return table[std::max(df, 1) - 1];
  // Beyond the table, the Cornish-Fisher expansion about the normal's 1.96,
  // within 0.001 of the exact value from 30 degrees of freedom on.
  const double z = 1.959964, n = df;
  // At df = 40 the terms are 1.960 + 0.059 + 0.002 = 2.021.
  return z + (z * z * z + z) / (4 * n) +
         (5 * std::pow(z, 5) + 16 * z * z * z + 3 * z) / (96 * n * n);
}

std::optional<Estimate> t_interval(const std::vector<double>& values) {
  const std::size_t n = values.size();
  if (n < 2) return std::nullopt;
  double mean = 0;
  for (const double v : values) mean += v;
  mean /= double(n);
  double squares = 0;
  for (const double v : values) squares += (v - mean) * (v - mean);
  // Dividing by n - 1 gives the sample variance, and by n again that of the mean. For 1, 2, 3:
  // squares 2, standard error 0.577, t 4.303, so 2 plus or minus 2.48.
  const double half = t_quantile_95(int(n) - 1) * std::sqrt(squares / double(n - 1) / double(n));
  return Estimate{mean, mean - half, mean + half};
}

std::optional<double> lag1_autocorrelation(const std::vector<double>& series) {
  const std::size_t n = series.size();
  if (n < 3) return std::nullopt;
  double mean = 0;
  for (const double v : series) mean += v;
  mean /= double(n);
  double lagged = 0, squares = 0;
  for (std::size_t k = 0; k < n; k++) {
    squares += (series[k] - mean) * (series[k] - mean);
    // The last value has no successor, so n - 1 products stand over n squares. For 1, 2, 3, 4 that
    // is 1.25 / 5 = 0.25.
    if (k + 1 < n) lagged += (series[k] - mean) * (series[k + 1] - mean);
  }
  if (squares == 0) return std::nullopt;
  return lagged / squares;
}

std::optional<Estimate> crossed_interval(const std::vector<std::vector<double>>& cells) {
  // The first row sets the width for all, so every row must have as many rounds; calibrate()
  // ensures this by adding to each row in each round it uses.
  const std::size_t p = cells.size(), n = p ? cells[0].size() : 0;
  if (p < 2 || n < 2) return std::nullopt;
  std::vector<double> row(p, 0), column(n, 0);
  double mean = 0;
  for (std::size_t i = 0; i < p; i++) {
    for (std::size_t k = 0; k < n; k++) {
      row[i] += cells[i][k] / double(n);
      column[k] += cells[i][k] / double(p);
      mean += cells[i][k] / double(p * n);
    }
  }
  double rows = 0, columns = 0, residual = 0;
  for (std::size_t i = 0; i < p; i++) rows += (row[i] - mean) * (row[i] - mean);
  for (std::size_t k = 0; k < n; k++) columns += (column[k] - mean) * (column[k] - mean);
  for (std::size_t i = 0; i < p; i++) {
    for (std::size_t k = 0; k < n; k++) {
      // What neither the placement's nor the round's own shift explains. Cells {1, 3} and {2, 4}
      // are purely additive, so every e is 0; ms_p is 1, ms_n 4, v 5 and df 25 / 17 = 1.47.
      const double e = cells[i][k] - row[i] - column[k] + mean;
      residual += e * e;
    }
  }
  // Mean squares and their degrees of freedom.
  const double df_p = double(p - 1), df_n = double(n - 1), df_e = df_p * df_n;
  const double ms_p = double(n) * rows / df_p, ms_n = double(p) * columns / df_n;
  const double ms_e = residual / df_e;
  // The grand mean's variance is (ms_p + ms_n - ms_e) / (p n). Where that
  // would fall below the larger of ms_p and ms_n, the other source is
  // estimated as nothing, and the larger alone stands, with its own degrees
  // of freedom; else Satterthwaite's degrees of freedom for the combination.
  double v = ms_p + ms_n - ms_e, df = 0;
  // Equality belongs here too: when all cells are alike every mean square is 0, and the other
  // branch would divide 0 by 0.
  if (v <= std::max(ms_p, ms_n)) {
    v = std::max(ms_p, ms_n);
    df = ms_p >= ms_n ? df_p : df_n;
  } else {
    df = v * v / (ms_p * ms_p / df_p + ms_n * ms_n / df_n + ms_e * ms_e / df_e);
  }
  // Rounding df down picks the larger t, so the interval errs on the wide side. The combined df
  // can fall below 1, which t_quantile_95() then treats as 1.
  const double half = t_quantile_95(int(std::floor(df))) * std::sqrt(v / double(p * n));
  return Estimate{mean, mean - half, mean + half};
}

Result calibrate(const std::vector<Variant>& variants,
                 const std::vector<std::vector<Observation>>& runs) {
  Result out;
  std::map<int, std::map<int, double>> shift_first, mask_first;  // by offset, then round
  std::vector<double> same;
  std::set<int> listed;
  for (std::size_t v = 0; v < variants.size(); v++) {
    // `runs` must hold an entry for every variant, even an empty one.
    const std::map<int, double> logs = log_ratios(runs[v]);
    if (variants[v].same_operation) {
      for (const auto& [round, x] : logs) same.push_back(x);
      continue;
    }
    // Recorded before its runs are looked at, so that an offset with no usable run is still
    // reported as missing.
    listed.insert(variants[v].loop_offset);
    auto& into = (variants[v].mask_first ? mask_first : shift_first)[variants[v].loop_offset];
    // insert() keeps what is there: if two variants share offset and order, the first one's value
    // for a round stands.
    into.insert(logs.begin(), logs.end());
  }

  std::map<int, Crossover> pairs;  // by offset, of the placements that ran in both orders
  for (const auto& [offset, first] : shift_first) {
    const auto other = mask_first.find(offset);
    if (other == mask_first.end()) continue;
    for (const auto& [round, s] : first) {
      const auto m = other->second.find(round);
      if (m == other->second.end()) continue;
      // Logs of 0.05 with the shift first and 0.01 with the mask first give 0.03 and 0.02. The
      // offset enters `pairs` only here, so one whose two orders never shared a round stays out
      // and counts as missing.
      pairs[offset].sum[round] = (s + m->second) / 2;
      pairs[offset].difference[round] = (s - m->second) / 2;
    }
  }
  for (const int offset : listed) {
    if (!pairs.contains(offset)) out.missing_placements.push_back(offset);
  }

  std::map<int, int> placements_in_round;
  for (const auto& [offset, c] : pairs) {
    std::vector<double> s;
    for (const auto& [round, x] : c.sum) {
      s.push_back(x);
      placements_in_round[round]++;
    }
    Placement p{offset, std::exp(median(s)), std::nullopt, int(s.size())};
    if (const std::optional<Interval> i = median_interval(s))
      p.interval = Estimate{p.ratio, std::exp(i->low), std::exp(i->high)};
    out.placements.push_back(p);
  }

  // The calibrated figures from the rounds in which every placement ran in
  // both orders, so that each placement weighs alike in every round.
  std::vector<std::vector<double>> sums(pairs.size()), differences(pairs.size());
  std::vector<double> rounds;  // each round's own calibrated value
  for (const auto& [round, count] : placements_in_round) {
    // With four placements, a round that only three completed is dropped whole, which also keeps
    // the table's rows equally long.
    if (count != int(pairs.size())) continue;
    std::size_t i = 0;
    double total = 0;
    for (const auto& [offset, c] : pairs) {
      sums[i].push_back(c.sum.at(round));
      // `i` moves on only after both tables are filled; the map's fixed order makes row i the same
      // offset in every round.
      differences[i++].push_back(c.difference.at(round));
      total += c.sum.at(round);
    }
    rounds.push_back(total / double(pairs.size()));
  }
  if (const auto r = crossed_interval(sums)) out.ratio = exp_of(*r);
  if (const auto g = crossed_interval(differences)) out.order_effect = exp_of(*g);
  out.same_operation_runs = int(same.size());
  if (const std::optional<Interval> i = median_interval(same))
    out.same_operation_ratio =
        Estimate{std::exp(median(same)), std::exp(i->low), std::exp(i->high)};
  out.rounds = int(rounds.size());
  // The values follow ascending round number, with dropped rounds closed up, so neighbours here
  // may lie further apart in the series.
  out.lag1 = lag1_autocorrelation(rounds);
  return out;
}

namespace {

std::string ratio_text(const Estimate& e) {
  return fixed(e.median, 3) + " (" + fixed(e.low, 3) + " to " + fixed(e.high, 3) + ")";
}

// "+16 bytes", "+16 and +48 bytes".
std::string offsets_text(const std::vector<int>& offsets) {
  std::string out;
  for (std::size_t i = 0; i < offsets.size(); i++)
    out += (i == 0                    ? ""
            : i + 1 == offsets.size() ? " and "
                                      : ", ") +
           std::string("+") + std::to_string(offsets[i]);
  return out + " bytes";
}

std::string percent(double share) { return fixed(share * 100, 1, "%"); }

// "1.2% longer (95% interval +0.4% to +2.0%)", or "0.8% less (95% interval -1.5% to
// -0.1%)": the interval as signed changes of the time, either way.
std::string longer_or_less(const Estimate& e) {
  // The sign is written separately, hence fabs: 0.985 gives 1.5% with a minus, and exactly 1 gets
  // a plus.
  const auto change = [](double ratio) {
    return (ratio < 1 ? "\u2212" : "+") + fixed(std::fabs(ratio - 1) * 100, 1, "%");
  };
  const std::string seen =
      e.median >= 1 ? percent(e.median - 1) + " longer" : percent(1 - e.median) + " less";
  return seen + " (95% interval " + change(e.low) + " to " + change(e.high) + ")";
}

}  // namespace

std::string verdict(const Result& r) {
  if (!r.ratio)
    return "no calibrated verdict: it needs at least two placements that ran in both orders in "
           "the same round";
  const Estimate& e = *r.ratio;
  std::string out;
  // An interval that merely touches 1 counts as no difference.
  if (e.low > 1)
    out = "double bitshift is " + percent(e.median - 1) +
          " slower than bitmask beyond what order and placement do";
  else if (e.high < 1)
    out = "double bitshift is " + percent(1 - e.median) +
          " faster than bitmask beyond what order and placement do";
  else
    out = "no difference beyond what order and placement do";
  out += ": calibrated ratio " + ratio_text(e);
  // Dereferencing both iterators relies on the return above: a set ratio means at least two
  // placements.
  const auto [low, high] =
      std::minmax_element(r.placements.begin(), r.placements.end(),
                          [](const Placement& a, const Placement& b) { return a.ratio < b.ratio; });
  out += "; placement alone moves it " + fixed(low->ratio, 3) + " to " + fixed(high->ratio, 3);
  if (!r.missing_placements.empty()) {
    // Each listed offset is in exactly one of the two vectors, so their sizes add up to the number
    // listed.
    const std::size_t listed = r.placements.size() + r.missing_placements.size();
    out += " (from " + std::to_string(r.placements.size()) + " of the " + std::to_string(listed) +
           " placements: " + offsets_text(r.missing_placements) + " never ran in both orders)";
  }
  if (r.order_effect) out += "; the test that runs first takes " + longer_or_less(*r.order_effect);
  return out;
}

}  // namespace shiftmask::calibration
