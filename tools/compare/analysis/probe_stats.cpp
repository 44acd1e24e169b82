#include "analysis/probe_stats.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "analysis/calibrate.h"
#include "analysis/stats.h"

namespace shiftmask::probe {
namespace {

// The blocks a round compares: the shift and the mask at site 0, and the mask at site 1 for
// the A/A.
enum Slot { shift_slot, mask_slot, second_mask_slot, no_slot };
Slot slot_of(const Block& b) {
  if (b.copy == Copy::shift) return b.site == 0 ? shift_slot : no_slot;
  return b.site == 0 ? mask_slot : b.site == 1 ? second_mask_slot : no_slot;
}

// A round's blocks: the index of each slot's block in the input, or -1.
struct Round {
  int process = 0, head = 0;
  long index[3] = {-1, -1, -1};  // by Slot
};

// One comparison of a round: the copy's log time over the mask's.
struct Comparison {
  std::size_t round = 0;  // into the rounds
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
    if (k == 0 || key(order[k]) != key(order[k - 1]))
      out.push_back({b.process, b.head, {-1, -1, -1}});
    if (slot_of(b) != no_slot) out.back().index[slot_of(b)] = long(order[k]);
  }
  return out;
}

// Rule 1: each block's cycle count over its CPU time, against the lowest of
// its round, where the clock speed of the moment is the same for all three.
void mark_switched_out(const std::vector<Block>& blocks, const std::vector<Round>& rounds,
                       std::vector<Drop>& drop) {
  for (const Round& r : rounds) {
    double lowest = INFINITY;
    for (const long i : r.index) {
      if (i < 0) continue;
      const Block& b = blocks[std::size_t(i)];
      // A block no clock saw run cannot be checked, nor compared.
      if (b.cpu <= 0 || b.ticks <= 0) {
        drop[std::size_t(i)] = Drop::switched_out;
        continue;
      }
      lowest = std::min(lowest, b.ticks / b.cpu);
    }
    for (const long i : r.index) {
      if (i < 0 || drop[std::size_t(i)] != Drop::kept) continue;
      const Block& b = blocks[std::size_t(i)];
      if (b.ticks / b.cpu > lowest * (1 + switched_out_share))
        drop[std::size_t(i)] = Drop::switched_out;
    }
  }
}

// A cell's comparisons need this many to tell which of them lies far out.
constexpr std::size_t cell_min_for_rule = 3;

// The median of `sorted` with its element at `skip` left out.
double median_without(const std::vector<double>& sorted, std::size_t skip) {
  const std::size_t m = sorted.size() - 1;
  const auto at = [&](std::size_t rank) { return sorted[rank < skip ? rank : rank + 1]; };
  return m % 2 ? at(m / 2) : (at(m / 2 - 1) + at(m / 2)) / 2;
}

// Rule 2 on one process's comparisons of one copy, grouped by offset. Each is
// measured from the median of the others of its cell: from its own cell's
// median, which it pulls, the residuals of small cells would be too small,
// and the rule too quick.
void mark_slow(std::map<int, std::vector<Comparison*>>& cells) {
  constexpr double consistency = 0.6745;  // makes the MAD a normal's sigma
  std::vector<std::pair<Comparison*, double>> residuals;
  for (auto& [head, cell] : cells) {
    if (cell.size() < cell_min_for_rule) continue;
    std::sort(cell.begin(), cell.end(),
              [](const Comparison* x, const Comparison* y) { return x->value < y->value; });
    std::vector<double> sorted;
    for (const Comparison* c : cell) sorted.push_back(c->value);
    for (std::size_t i = 0; i < cell.size(); i++)
      residuals.push_back({cell[i], sorted[i] - median_without(sorted, i)});
  }
  if (residuals.empty()) return;
  std::vector<double> sizes;
  for (const auto& [c, e] : residuals) sizes.push_back(std::fabs(e));
  const double scale = median_of(sizes) / consistency;
  if (scale == 0) return;
  for (auto& [c, e] : residuals) {
    if (std::fabs(e) > slow_limit * scale) c->kept = false;
  }
}

// Both rules, and the comparisons they leave: `d` (shift over mask) and `a`
// (same over mask), each by process, then offset.
struct Worked {
  std::vector<Round> rounds;
  std::vector<Drop> drop;
  std::vector<Comparison> d, a;
};

std::vector<Comparison> compare(const std::vector<Block>& blocks, const std::vector<Round>& rounds,
                                const std::vector<Drop>& drop, Slot slot) {
  std::vector<Comparison> out;
  for (std::size_t k = 0; k < rounds.size(); k++) {
    const long x = rounds[k].index[slot], m = rounds[k].index[mask_slot];
    if (x < 0 || m < 0 || drop[std::size_t(x)] != Drop::kept || drop[std::size_t(m)] != Drop::kept)
      continue;
    out.push_back({k, std::log(blocks[std::size_t(x)].cpu / blocks[std::size_t(m)].cpu), true});
  }
  std::map<int, std::map<int, std::vector<Comparison*>>> cells;  // by process, then head
  for (Comparison& c : out) cells[rounds[c.round].process][rounds[c.round].head].push_back(&c);
  for (auto& [process, by_head] : cells) mark_slow(by_head);
  return out;
}

// Which block rule 2 blames for a round's comparisons left out: the mask
// where both of its comparisons are, else the other copy; where a round has
// only the one comparison, both of its blocks, which cannot be told apart.
void mark_slow_blocks(Worked& w) {
  enum State { absent, kept, left };
  std::vector<State> d(w.rounds.size(), absent), a(w.rounds.size(), absent);
  for (const Comparison& c : w.d) d[c.round] = c.kept ? kept : left;
  for (const Comparison& c : w.a) a[c.round] = c.kept ? kept : left;
  for (std::size_t k = 0; k < w.rounds.size(); k++) {
    const auto blame = [&](Slot slot) {
      w.drop[std::size_t(w.rounds[k].index[slot])] = Drop::slow;
    };
    if (d[k] == left && a[k] != kept) blame(mask_slot);
    if (d[k] == left && a[k] != left) blame(shift_slot);
    if (a[k] == left && d[k] != kept) blame(mask_slot);
    if (a[k] == left && d[k] != left) blame(second_mask_slot);
  }
}

Worked work(const std::vector<Block>& blocks) {
  Worked w;
  w.rounds = rounds_of(blocks);
  w.drop.assign(blocks.size(), Drop::kept);
  mark_switched_out(blocks, w.rounds, w.drop);
  w.d = compare(blocks, w.rounds, w.drop, shift_slot);
  w.a = compare(blocks, w.rounds, w.drop, second_mask_slot);
  mark_slow_blocks(w);
  return w;
}

// The mean of each cell's kept comparisons: by head, then process.
using Cells = std::map<int, std::map<int, double>>;

Cells cells_of(const std::vector<Comparison>& list, const std::vector<Round>& rounds) {
  std::map<int, std::map<int, std::pair<double, int>>> sums;
  for (const Comparison& c : list) {
    if (!c.kept) continue;
    auto& [sum, count] = sums[rounds[c.round].head][rounds[c.round].process];
    sum += c.value;
    count++;
  }
  Cells out;
  for (const auto& [head, by_process] : sums) {
    for (const auto& [process, s] : by_process) out[head][process] = s.first / s.second;
  }
  return out;
}

Estimate exp_of(const calibration::Estimate& e) {
  return {std::exp(e.value), std::exp(e.low), std::exp(e.high)};
}

// The grand mean over the offsets every process has a cell at.
std::optional<Estimate> averaged(const Cells& cells, int processes, int* offsets = nullptr) {
  std::vector<std::vector<double>> table;
  for (const auto& [head, by_process] : cells) {
    if (int(by_process.size()) != processes) continue;
    std::vector<double> row;
    for (const auto& [process, value] : by_process) row.push_back(value);
    table.push_back(row);
  }
  if (offsets) *offsets = int(table.size());
  const std::optional<calibration::Estimate> e = calibration::crossed_interval(table);
  if (!e) return std::nullopt;
  return exp_of(*e);
}

std::vector<OffsetRatio> per_offset(const Cells& cells) {
  std::vector<OffsetRatio> out;
  for (const auto& [head, by_process] : cells) {
    std::vector<double> values;
    double sum = 0;
    for (const auto& [process, value] : by_process) {
      values.push_back(value);
      sum += value;
    }
    OffsetRatio o{head, std::exp(sum / double(values.size())), std::nullopt, int(values.size())};
    if (const auto e = calibration::t_interval(values)) o.ratio = exp_of(*e);
    out.push_back(o);
  }
  return out;
}

}  // namespace

std::vector<Drop> drops(const std::vector<Block>& blocks) { return work(blocks).drop; }

Result analyse(const std::vector<Block>& blocks) {
  const Worked w = work(blocks);
  Result out;
  std::set<int> processes;
  for (const Block& b : blocks) processes.insert(b.process);
  out.processes = int(processes.size());
  out.blocks = blocks.size();
  for (const Drop d : w.drop) {
    if (d == Drop::switched_out) out.switched_out++;
    if (d == Drop::slow) out.slow++;
  }
  const Cells d = cells_of(w.d, w.rounds), a = cells_of(w.a, w.rounds);
  out.ratio = averaged(d, out.processes, &out.offsets_in_every_process);
  out.same_operation_ratio = averaged(a, out.processes);
  out.offsets = per_offset(d);
  return out;
}

Verdict verdict(const Result& r) {
  Verdict v;
  if (!r.ratio) return v;
  const Estimate& e = *r.ratio;
  if (e.low > 1) {
    v.kind = VerdictKind::slower;
  } else if (e.high < 1) {
    v.kind = VerdictKind::faster;
  } else {
    v.kind = VerdictKind::no_difference;
    v.resolution = std::max(e.high - 1, 1 - e.low);
  }
  if (const auto& s = r.same_operation_ratio) v.same_operation_off = s->low > 1 || s->high < 1;
  return v;
}

}  // namespace shiftmask::probe
