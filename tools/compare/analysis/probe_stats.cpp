#include "analysis/probe_stats.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "analysis/calibrate.h"
#include "analysis/probe_geometry.h"
#include "analysis/stats.h"

namespace shiftmask::probe {

double mean_of(const std::vector<double>& v) {
  double sum = 0;
  for (const double x : v) sum += x;
  return v.empty() ? 0 : sum / double(v.size());
}

// Each process's mean over `heads` of its cells there, where it has them.
std::map<int, double> process_means(const CellMap& cells, const std::vector<int>& heads) {
  std::map<int, std::pair<double, int>> sums;
  for (const int head : heads) {
    const auto at = cells.find(head);
    if (at == cells.end()) continue;
    for (const auto& [process, value] : at->second) {
      sums[process].first += value;
      sums[process].second++;
    }
  }
  std::map<int, double> out;
  for (const auto& [process, s] : sums) out[process] = s.first / s.second;
  return out;
}

namespace {

// A round's blocks: the index of each copy's block at each site in the input, or -1.
struct Round {
  int process = 0, head = 0;
  std::vector<long> index[copies];  // by Copy, then site
};

long block_at(const Round& r, Copy c, int site) {
  const std::vector<long>& v = r.index[int(c)];
  return site < int(v.size()) ? v[std::size_t(site)] : -1;
}

// One comparison of a round: one block's log time over another's.
struct Comparison {
  std::size_t round = 0;  // into the rounds
  int slot = 0;           // which pair of sites: the site of the numerator
  long over = -1, under = -1;
  double value = 0;
  bool kept = true;
};

// The probe writes each round's blocks together, in order; any other order
// is sorted first.
std::vector<Round> rounds_of(const std::vector<Block>& blocks) {
  const auto key = [&](std::size_t i) { return std::pair{blocks[i].process, blocks[i].round}; };
  std::vector<std::size_t> order(blocks.size());
  for (std::size_t i = 0; i < order.size(); i++) order[i] = i;
  bool sorted = true;
  for (std::size_t i = 1; i < order.size() && sorted; i++) sorted = !(key(i) < key(i - 1));
  if (!sorted)
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return key(x) < key(y); });
  std::vector<Round> out;
  for (std::size_t k = 0; k < order.size(); k++) {
    const Block& b = blocks[order[k]];
    if (k == 0 || key(order[k]) != key(order[k - 1])) out.push_back({b.process, b.head, {}});
    std::vector<long>& sites = out.back().index[int(b.copy)];
    const std::size_t site = std::size_t(std::max(b.site, 0));
    if (sites.size() <= site) sites.resize(site + 1, -1);
    sites[site] = long(order[k]);
  }
  return out;
}

// Every block of a round, at every site.
std::vector<long> blocks_of(const Round& r) {
  std::vector<long> out;
  for (const auto& sites : r.index) {
    for (const long i : sites)
      if (i >= 0) out.push_back(i);
  }
  return out;
}

// Rule 1: each block's cycle count over its CPU time, against the lowest of
// its round, where the clock speed of the moment is the same for all of them.
void mark_switched_out(const std::vector<Block>& blocks, const std::vector<Round>& rounds,
                       std::vector<Drop>& drop) {
  for (const Round& r : rounds) {
    const std::vector<long> in = blocks_of(r);
    double lowest = INFINITY;
    for (const long i : in) {
      const Block& b = blocks[std::size_t(i)];
      // A block no clock saw run cannot be checked, nor compared.
      if (b.cpu <= 0 || b.ticks <= 0) {
        drop[std::size_t(i)] = Drop::switched_out;
        continue;
      }
      lowest = std::min(lowest, b.ticks / b.cpu);
    }
    for (const long i : in) {
      if (drop[std::size_t(i)] != Drop::kept) continue;
      const Block& b = blocks[std::size_t(i)];
      if (b.ticks / b.cpu > lowest * (1 + switched_out_share))
        drop[std::size_t(i)] = Drop::switched_out;
    }
  }
}

// A cell's comparisons need this many to tell which of them lies far out.
constexpr std::size_t cell_min_for_rule = 3;

// Rule 2 on one process's comparisons of one kind, grouped by cell. Each is
// measured from its cell's median, itself included: with a cell of three
// rounds, the median of the other two would be their mean, which one
// interrupted round drags by half its error, so that the two clean rounds
// would be blamed with it. The scale leaves out one residual of each cell,
// that of its middle (of an odd cell, 0 by construction; of an even one, the
// same size as its twin's): it tells nothing of the noise, and would shrink
// the scale of small cells.
void mark_slow(std::map<std::pair<int, int>, std::vector<Comparison*>>& cells) {
  constexpr double consistency = 0.6745;  // makes the MAD a normal's sigma
  std::vector<std::pair<Comparison*, double>> residuals;
  std::vector<double> sizes;
  for (auto& [head, cell] : cells) {
    if (cell.size() < cell_min_for_rule) continue;
    std::sort(cell.begin(), cell.end(),
              [](const Comparison* x, const Comparison* y) { return x->value < y->value; });
    std::vector<double> sorted;
    for (const Comparison* c : cell) sorted.push_back(c->value);
    const double middle = median_of_sorted(sorted);
    for (std::size_t i = 0; i < cell.size(); i++) {
      residuals.push_back({cell[i], sorted[i] - middle});
      if (i != (cell.size() - 1) / 2) sizes.push_back(std::fabs(sorted[i] - middle));
    }
  }
  if (sizes.empty()) return;
  const double scale = median_of(sizes) / consistency;
  if (scale == 0) return;
  for (auto& [c, e] : residuals) {
    if (std::fabs(e) > slow_limit * scale) c->kept = false;
  }
}

// What a round compares: the shift over the mask at each site; one site of
// an operation over its site 0 (the mask's is the A/A).
enum Kind { comparison, mask_site, shift_site, kinds };

std::vector<std::pair<long, long>> pairs_of(const Round& r, Kind kind) {
  std::vector<std::pair<long, long>> out;
  const int shifts = int(r.index[int(Copy::shift)].size());
  const int masks = int(r.index[int(Copy::mask)].size());
  const Copy site_copy = kind == mask_site ? Copy::mask : Copy::shift;
  const int n = kind == comparison ? std::min(shifts, masks) : kind == mask_site ? masks : shifts;
  for (int s = kind == comparison ? 0 : 1; s < n; s++) {
    if (kind == comparison)
      out.push_back({block_at(r, Copy::shift, s), block_at(r, Copy::mask, s)});
    else
      out.push_back({block_at(r, site_copy, s), block_at(r, site_copy, 0)});
  }
  return out;
}

std::vector<Comparison> compare(const std::vector<Block>& blocks, const std::vector<Round>& rounds,
                                const std::vector<Drop>& drop, Kind kind) {
  std::vector<Comparison> out;
  const auto kept = [&](long i) { return i >= 0 && drop[std::size_t(i)] == Drop::kept; };
  for (std::size_t k = 0; k < rounds.size(); k++) {
    const auto pairs = pairs_of(rounds[k], kind);
    for (std::size_t s = 0; s < pairs.size(); s++) {
      const auto [x, y] = pairs[s];
      if (!kept(x) || !kept(y)) continue;
      const double value = std::log(blocks[std::size_t(x)].cpu / blocks[std::size_t(y)].cpu);
      out.push_back({k, blocks[std::size_t(x)].site, x, y, value, true});
    }
  }
  // By process, then head and slot.
  std::map<int, std::map<std::pair<int, int>, std::vector<Comparison*>>> cells;
  for (Comparison& c : out)
    cells[rounds[c.round].process][{rounds[c.round].head, c.slot}].push_back(&c);
  for (auto& [process, by_cell] : cells) mark_slow(by_cell);
  return out;
}

// Both rules, and the comparisons they leave, of each kind.
struct Working {
  std::vector<Round> rounds;
  std::vector<Drop> drop;
  std::vector<Comparison> of[kinds];
};

// Which block rule 2 blames for a comparison left out: of its two, the one
// whose comparisons in its round are the most left out less kept; both where
// they are alike and nothing tells them apart. One slow block spoils every
// comparison it is in, and only those.
void mark_slow_blocks(Working& w) {
  std::map<long, int> score;  // left out less kept, by block
  std::vector<const Comparison*> left;
  for (const auto& list : w.of) {
    for (const Comparison& c : list) {
      score[c.over] += c.kept ? -1 : 1;
      score[c.under] += c.kept ? -1 : 1;
      if (!c.kept) left.push_back(&c);
    }
  }
  for (const Comparison* c : left) {
    const int x = score[c->over], y = score[c->under];
    if (x >= y) w.drop[std::size_t(c->over)] = Drop::slow;
    if (y >= x) w.drop[std::size_t(c->under)] = Drop::slow;
  }
}

Working work(const std::vector<Block>& blocks) {
  Working w;
  w.rounds = rounds_of(blocks);
  w.drop.assign(blocks.size(), Drop::kept);
  mark_switched_out(blocks, w.rounds, w.drop);
  for (int k = 0; k < kinds; k++) w.of[k] = compare(blocks, w.rounds, w.drop, Kind(k));
  mark_slow_blocks(w);
  return w;
}

// Each cell's value: by head, then process. A cell's value is the mean over
// its slots of each slot's mean kept comparison, so that an operation's
// sites weigh alike whatever was left out.

CellMap cells_of(const std::vector<Comparison>& list, const std::vector<Round>& rounds) {
  std::map<int, std::map<int, std::map<int, std::pair<double, int>>>> sums;
  for (const Comparison& c : list) {
    if (!c.kept) continue;
    auto& [sum, count] = sums[rounds[c.round].head][rounds[c.round].process][c.slot];
    sum += c.value;
    count++;
  }
  CellMap out;
  for (const auto& [head, by_process] : sums) {
    for (const auto& [process, by_slot] : by_process) {
      double mean = 0;
      for (const auto& [slot, s] : by_slot) mean += s.first / s.second / double(by_slot.size());
      out[head][process] = mean;
    }
  }
  return out;
}

Estimate exp_of(const Estimate& e) {
  return {std::exp(e.estimate), std::exp(e.low), std::exp(e.high)};
}

// The heads every process has a cell at.
std::vector<int> common_heads(const CellMap& cells, int processes) {
  std::vector<int> out;
  for (const auto& [head, by_process] : cells) {
    if (int(by_process.size()) == processes) out.push_back(head);
  }
  return out;
}

// The grand mean over the offsets every process has a cell at, offsets random.
std::optional<Estimate> averaged(const CellMap& cells, int processes) {
  std::vector<std::vector<double>> table;
  for (const int head : common_heads(cells, processes)) {
    std::vector<double> row;
    for (const auto& [process, value] : cells.at(head)) row.push_back(value);
    table.push_back(row);
  }
  const std::optional<Estimate> e = calibration::crossed_interval(table);
  if (!e) return std::nullopt;
  return exp_of(*e);
}

std::optional<Estimate> t_of(const std::vector<double>& values) {
  const std::optional<Estimate> e = t_interval_exact(values);
  if (!e) return std::nullopt;
  return exp_of(*e);
}

// Each process's mean over the offsets they all timed, then t over processes.
std::optional<Estimate> census_of(const CellMap& cells, int processes) {
  const std::vector<int> heads = common_heads(cells, processes);
  if (heads.empty()) return std::nullopt;
  std::vector<double> means;
  for (const auto& [process, m] : process_means(cells, heads)) means.push_back(m);
  return t_of(means);
}

// Each loop's mean log time per pass, by head, then process.
using Times = std::map<int, std::map<int, std::pair<double, int>>>;

void add_times(const std::vector<Block>& blocks, const Working& w, Times out[copies]) {
  for (std::size_t i = 0; i < blocks.size(); i++) {
    const Block& b = blocks[i];
    if (w.drop[i] != Drop::kept || b.passes <= 0) continue;
    auto& [sum, count] = out[int(b.copy)][b.head][b.process];
    sum += std::log(b.cpu / b.passes);
    count++;
  }
}

// exp of the mean over processes of each process's mean log time at `head`.
double time_at(const Times& t, int head) {
  const auto at = t.find(head);
  if (at == t.end()) return 0;
  std::vector<double> logs;
  for (const auto& [process, s] : at->second) logs.push_back(s.first / s.second);
  return std::exp(mean_of(logs));
}

std::vector<OffsetRatio> per_offset(const CellMap& cells, const Times times[copies],
                                    int processes) {
  const std::map<int, double> errors = centred_errors(cells, processes);
  std::vector<OffsetRatio> out;
  for (const auto& [head, by_process] : cells) {
    std::vector<double> values;
    for (const auto& [process, value] : by_process) values.push_back(value);
    OffsetRatio o{head, std::exp(mean_of(values)), t_of(values), int(values.size())};
    o.pass = {time_at(times[int(Copy::shift)], head), time_at(times[int(Copy::mask)], head)};
    o.standard_error = errors.contains(head) ? errors.at(head) : 0;
    out.push_back(o);
  }
  return out;
}

// The continued fraction of the incomplete beta function (modified Lentz).
double beta_fraction(double a, double b, double x) {
  constexpr double tiny = 1e-300;
  double c = 1, d = 1 - (a + b) * x / (a + 1);
  d = 1 / (std::fabs(d) < tiny ? tiny : d);
  double h = d;
  for (int m = 1; m <= 300; m++) {
    for (const double aa : {m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m)),
                            -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1))}) {
      d = 1 + aa * d;
      d = 1 / (std::fabs(d) < tiny ? tiny : d);
      c = 1 + aa / c;
      if (std::fabs(c) < tiny) c = tiny;
      h *= d * c;
    }
    if (std::fabs(d * c - 1) < 1e-15) break;
  }
  return h;
}

}  // namespace

double incomplete_beta(double a, double b, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                a * std::log(x) + b * std::log1p(-x));
  if (x < (a + 1) / (a + b + 2)) return front * beta_fraction(a, b, x) / a;
  return 1 - front * beta_fraction(b, a, 1 - x) / b;
}

double student_t_95(double df) {
  // The upper 2.5% point: where half the regularised incomplete beta
  // I_x(df/2, 1/2), x = df / (df + t^2), is 0.025. Bisection: the tail falls
  // with t.
  const auto tail = [&](double t) { return incomplete_beta(df / 2, 0.5, df / (df + t * t)) / 2; };
  double low = 0, high = 1;
  while (tail(high) > 0.025) high *= 2;
  for (int k = 0; k < 200 && high - low > 1e-13 * high; k++) {
    const double mid = (low + high) / 2;
    (tail(mid) > 0.025 ? low : high) = mid;
  }
  return (low + high) / 2;
}

std::optional<Estimate> t_interval_exact(const std::vector<double>& values) {
  const std::size_t n = values.size();
  if (n < 2) return std::nullopt;
  const double mean = mean_of(values);
  double squares = 0;
  for (const double v : values) squares += (v - mean) * (v - mean);
  const double half = student_t_95(double(n - 1)) * std::sqrt(squares / double(n - 1) / double(n));
  return Estimate{mean, mean - half, mean + half};
}

std::vector<Drop> drops(const std::vector<Block>& blocks) { return work(blocks).drop; }

PoolAnalysis analyse(const std::vector<Block>& blocks) {
  const Working w = work(blocks);
  PoolAnalysis out;
  std::set<int> processes;
  for (const Block& b : blocks) {
    processes.insert(b.process);
    out.sites = std::max(out.sites, b.site + 1);
  }
  out.processes = int(processes.size());
  out.blocks = blocks.size();
  for (const Drop d : w.drop) {
    if (d == Drop::switched_out) out.switched_out++;
    if (d == Drop::slow) out.slow++;
  }
  const CellMap d = cells_of(w.of[comparison], w.rounds), a = cells_of(w.of[mask_site], w.rounds);
  const CellMap s = cells_of(w.of[shift_site], w.rounds);
  out.offsets_in_every_process = int(common_heads(d, out.processes).size());
  out.census = census_of(d, out.processes);
  out.same_operation_census = census_of(a, out.processes);
  out.mask_site_effect = out.same_operation_census;
  out.shift_site_effect = census_of(s, out.processes);
  out.ratio = averaged(d, out.processes);
  out.same_operation_ratio = averaged(a, out.processes);
  Times times[copies];
  add_times(blocks, w, times);
  out.offsets = per_offset(d, times, out.processes);
  out.groups = classes(d, out.processes);
  for (Group& g : out.groups) {
    double shift = 0, mask = 0;
    for (const int head : g.heads) {
      const auto o = std::find_if(out.offsets.begin(), out.offsets.end(),
                                  [&](const OffsetRatio& x) { return x.head == head; });
      shift += std::log(o->pass.shift) / double(g.heads.size());
      mask += std::log(o->pass.mask) / double(g.heads.size());
    }
    g.pass = {std::exp(shift), std::exp(mask)};
  }
  return out;
}

namespace {

UpdateTimes update_times(const LoopTimes& pass, const LoopFacts& f) {
  UpdateTimes out;
  if (!(f.elements > 0) || !(f.ns_per_unit > 0)) return out;
  const double scale = f.ns_per_unit / f.elements;
  out.ns = LoopTimes{pass.shift * scale, pass.mask * scale};
  if (f.core_hz && *f.core_hz > 0)
    out.cycles = LoopTimes{out.ns->shift * *f.core_hz / 1e9, out.ns->mask * *f.core_hz / 1e9};
  return out;
}

}  // namespace

void add_facts(PoolAnalysis& r, const LoopFacts& facts) {
  for (OffsetRatio& o : r.offsets) {
    o.update = update_times(o.pass, facts);
    if (facts.shift) o.shift_geometry = geometry(*facts.shift, o.head);
    if (facts.mask) o.mask_geometry = geometry(*facts.mask, o.head);
  }
  for (Group& g : r.groups) g.update = update_times(g.pass, facts);
}

namespace {

// The effect a verdict states, as a log: its size, or where the interval
// holds 1, its resolution.
double effect_of(const Estimate& e) {
  if (e.low > 1 || e.high < 1) return std::fabs(std::log(e.estimate));
  return std::log1p(std::max(e.high - 1, 1 - e.low));
}

void judge(const Estimate& e, PoolVerdictKind& kind, double& resolution) {
  if (e.low > 1) {
    kind = PoolVerdictKind::slower;
  } else if (e.high < 1) {
    kind = PoolVerdictKind::faster;
  } else {
    kind = PoolVerdictKind::no_difference;
    resolution = std::max(e.high - 1, 1 - e.low);
  }
}

}  // namespace

PoolVerdict verdict(const PoolAnalysis& r) {
  PoolVerdict v;
  const std::optional<Estimate>& e = r.census ? r.census : r.ratio;
  if (!e) return v;
  judge(*e, v.kind, v.resolution);
  const std::optional<Estimate>& s =
      r.same_operation_census ? r.same_operation_census : r.same_operation_ratio;
  if (s && (s->low > 1 || s->high < 1))
    v.same_operation_off = std::fabs(std::log(s->estimate)) >= same_operation_share * effect_of(*e);
  for (const Group& g : r.groups) {
    if (!g.ratio) continue;
    GroupVerdict x{PoolVerdictKind::too_few_processes, int(g.heads.size()), g.estimate, 0};
    judge(*g.ratio, x.kind, x.resolution);
    v.groups.push_back(x);
    v.offsets += x.heads;
  }
  std::stable_sort(v.groups.begin(), v.groups.end(),
                   [](const GroupVerdict& x, const GroupVerdict& y) { return x.heads > y.heads; });
  return v;
}

}  // namespace shiftmask::probe
