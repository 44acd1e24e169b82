#include "analysis/calibrate.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "analysis/stats.h"

namespace shiftmask::calibration {
namespace {

// Each variant's log shift/mask by round, of its runs with both times above 0.
std::map<int, double> log_ratios(const std::vector<Observation>& runs) {
  std::map<int, double> out;
  for (const Observation& o : runs) {
    if (o.shift_ms > 0 && o.mask_ms > 0) out[o.round] = std::log(o.shift_ms / o.mask_ms);
  }
  return out;
}

Estimate exp_of(const Estimate& e) {
  return {std::exp(e.estimate), std::exp(e.low), std::exp(e.high)};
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
  if (df <= tabled) return table[std::max(df, 1) - 1];
  // Beyond the table, the Cornish-Fisher expansion about the normal's 1.96,
  // within 0.001 of the exact value from 30 degrees of freedom on.
  const double z = 1.959964, n = df;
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
    if (k + 1 < n) lagged += (series[k] - mean) * (series[k + 1] - mean);
  }
  if (squares == 0) return std::nullopt;
  return lagged / squares;
}

std::optional<Estimate> crossed_interval(const std::vector<std::vector<double>>& cells) {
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
  if (v <= std::max(ms_p, ms_n)) {
    v = std::max(ms_p, ms_n);
    df = ms_p >= ms_n ? df_p : df_n;
  } else {
    df = v * v / (ms_p * ms_p / df_p + ms_n * ms_n / df_n + ms_e * ms_e / df_e);
  }
  const double half = t_quantile_95(int(std::floor(df))) * std::sqrt(v / double(p * n));
  return Estimate{mean, mean - half, mean + half};
}

namespace {

// Each variant's log ratios by offset, then round, in the order it timed the tests; and the
// A/A build's.
struct ByOrder {
  std::map<int, std::map<int, double>> shift_first, mask_first;
  std::vector<double> same;
  std::set<int> listed;  // every offset of a build that is not the A/A one
};

ByOrder by_order(const std::vector<Variant>& variants,
                 const std::vector<std::vector<Observation>>& runs) {
  ByOrder out;
  for (std::size_t v = 0; v < variants.size(); v++) {
    const std::map<int, double> logs = log_ratios(runs[v]);
    if (variants[v].same_operation) {
      for (const auto& [round, x] : logs) out.same.push_back(x);
      continue;
    }
    out.listed.insert(variants[v].loop_offset);
    auto& into =
        (variants[v].mask_first ? out.mask_first : out.shift_first)[variants[v].loop_offset];
    into.insert(logs.begin(), logs.end());
  }
  return out;
}

// By offset, of the placements that ran in both orders, in the rounds in which they did.
std::map<int, Crossover> crossovers(const ByOrder& logs) {
  std::map<int, Crossover> pairs;
  for (const auto& [offset, first] : logs.shift_first) {
    const auto other = logs.mask_first.find(offset);
    if (other == logs.mask_first.end()) continue;
    for (const auto& [round, s] : first) {
      const auto m = other->second.find(round);
      if (m == other->second.end()) continue;
      pairs[offset].sum[round] = (s + m->second) / 2;
      pairs[offset].difference[round] = (s - m->second) / 2;
    }
  }
  return pairs;
}

// The calibrated figures from the rounds in which every placement ran in both orders, so
// that each placement weighs alike in every round.
void calibrated_figures(const std::map<int, Crossover>& pairs,
                        const std::map<int, int>& placements_in_round, CalibratedFigures& out) {
  std::vector<std::vector<double>> sums(pairs.size()), differences(pairs.size());
  std::vector<double> rounds;  // each round's own calibrated value
  for (const auto& [round, count] : placements_in_round) {
    if (count != int(pairs.size())) continue;
    std::size_t i = 0;
    double total = 0;
    for (const auto& [offset, c] : pairs) {
      sums[i].push_back(c.sum.at(round));
      differences[i++].push_back(c.difference.at(round));
      total += c.sum.at(round);
    }
    rounds.push_back(total / double(pairs.size()));
  }
  if (const auto r = crossed_interval(sums)) out.ratio = exp_of(*r);
  if (const auto g = crossed_interval(differences)) out.order_effect = exp_of(*g);
  out.rounds = int(rounds.size());
  out.lag1 = lag1_autocorrelation(rounds);
}

}  // namespace

CalibratedFigures calibrate(const std::vector<Variant>& variants,
                            const std::vector<std::vector<Observation>>& runs) {
  CalibratedFigures out;
  const ByOrder logs = by_order(variants, runs);
  const std::map<int, Crossover> pairs = crossovers(logs);
  std::map<int, int> placements_in_round;
  for (const auto& [offset, c] : pairs) {
    std::vector<double> s;
    for (const auto& [round, x] : c.sum) {
      s.push_back(x);
      placements_in_round[round]++;
    }
    Placement p{offset, std::exp(median_of(s)), std::nullopt, int(s.size())};
    if (const std::optional<Interval> i = median_interval(s))
      p.interval = Estimate{p.ratio, std::exp(i->low), std::exp(i->high)};
    out.placements.push_back(p);
  }
  for (const int offset : logs.listed) {
    if (!pairs.contains(offset)) out.missing_placements.push_back(offset);
  }
  calibrated_figures(pairs, placements_in_round, out);
  out.same_operation_runs = int(logs.same.size());
  if (const std::optional<Interval> i = median_interval(logs.same))
    out.same_operation_ratio =
        Estimate{std::exp(median_of(logs.same)), std::exp(i->low), std::exp(i->high)};
  return out;
}

}  // namespace shiftmask::calibration
