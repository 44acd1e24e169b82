// The classes of placements: the offsets sorted by ratio, cut into the
// contiguous runs that leave the least sum of squares within them (Fisher's
// optimal partition, as Jenks's natural breaks), and of those partitions the
// one of the most classes (up to `class_most`) whose every two neighbours
// differ by more than
//  - `class_gap_errors` standard errors of the difference of their means: real;
//  - `class_min_step`: large enough to matter to what a build costs;
//  - `class_separation` standard deviations of their heads' ratios about
//    their own means: apart, not one spread cut in two. An even spread cut in
//    two is sqrt(12) = 3.5 of them apart, a normal one 2.7, whatever its width.
// The standard errors are of the difference of the two classes' means in each
// process: a process's own effect moves every offset alike and tells no two
// apart.
#include <algorithm>
#include <cmath>

#include "analysis/probe_stats.h"
#include "analysis/stats.h"

namespace shiftmask::probe {
namespace {

std::vector<int> heads_in_every_process(const CellMap& cells, int processes) {
  std::vector<int> out;
  for (const auto& [head, by_process] : cells) {
    if (int(by_process.size()) == processes) out.push_back(head);
  }
  return out;
}

double sd_of_mean(const std::vector<double>& v) {
  if (v.size() < 2) return 0;
  const double m = mean_of(v);
  double squares = 0;
  for (const double x : v) squares += (x - m) * (x - m);
  return std::sqrt(squares / double(v.size() - 1) / double(v.size()));
}

struct Class {
  std::vector<int> heads;
  double mean = 0;  // of its heads' mean log ratios
};

struct Classer {
  const CellMap& cells;
  std::map<int, double> mean, error;  // by head
  double floor = 0;                   // the median offset's standard error

  // The standard error of the difference of two classes' means: per process,
  // the difference of its means over each, t's scale over processes; at least
  // what the median offset's error gives.
  double error_between(const Class& a, const Class& b) const {
    const std::map<int, double> x = process_means(cells, a.heads),
                                y = process_means(cells, b.heads);
    std::vector<double> differences;
    for (const auto& [process, v] : y) {
      if (x.contains(process)) differences.push_back(v - x.at(process));
    }
    const double least = floor * std::sqrt(1 / double(a.heads.size()) + 1 / double(b.heads.size()));
    return std::max(sd_of_mean(differences), least);
  }

  // The heads' spread about their classes' means, pooled; at least the
  // median offset's error, which is all two single heads can show.
  double spread_within(const Class& a, const Class& b) const {
    double squares = 0;
    for (const Class* k : {&a, &b}) {
      for (const int h : k->heads) squares += (mean.at(h) - k->mean) * (mean.at(h) - k->mean);
    }
    const double df = double(a.heads.size() + b.heads.size()) - 2;
    return std::max(df > 0 ? std::sqrt(squares / df) : 0.0, floor);
  }

  bool apart(const Class& a, const Class& b) const {
    const double d = std::fabs(b.mean - a.mean);
    return d > class_gap_errors * error_between(a, b) && d > std::log1p(class_min_step) &&
           d > class_separation * spread_within(a, b);
  }
};

// The sum of squares of sorted[i..j] about their mean, from prefix sums.
struct Squares {
  std::vector<double> sum, squares;  // of the first k values
  explicit Squares(const std::vector<double>& v) {
    sum.push_back(0);
    squares.push_back(0);
    for (const double x : v) {
      sum.push_back(sum.back() + x);
      squares.push_back(squares.back() + x * x);
    }
  }
  double within(std::size_t i, std::size_t j) const {  // values i to j inclusive
    const double n = double(j - i + 1), s = sum[j + 1] - sum[i];
    return squares[j + 1] - squares[i] - s * s / n;
  }
};

// The first index of each class of the best partition of `sorted` into k
// contiguous classes: the least sum of squares within them.
std::vector<std::size_t> best_cuts(const std::vector<double>& sorted, std::size_t k) {
  const std::size_t n = sorted.size();
  const Squares sq(sorted);
  // cost[c * n + j]: the least sum of squares of the first j + 1 values in
  // c + 1 classes; start[c * n + j], where the last of those classes begins.
  std::vector<double> cost(k * n, INFINITY);
  std::vector<std::size_t> start(k * n, 0);
  for (std::size_t j = 0; j < n; j++) cost[j] = sq.within(0, j);
  for (std::size_t c = 1; c < k; c++) {
    for (std::size_t j = c; j < n; j++) {
      for (std::size_t i = c; i <= j; i++) {
        const double x = cost[(c - 1) * n + i - 1] + sq.within(i, j);
        if (x < cost[c * n + j]) cost[c * n + j] = x, start[c * n + j] = i;
      }
    }
  }
  std::vector<std::size_t> cuts(k, 0);
  std::size_t j = n - 1;
  for (std::size_t c = k - 1; c > 0; c--) {
    cuts[c] = start[c * n + j];
    j = cuts[c] - 1;
  }
  return cuts;
}

std::vector<Class> partition(const Classer& c, const std::vector<int>& heads,
                             const std::vector<std::size_t>& cuts) {
  std::vector<Class> out;
  for (std::size_t k = 0; k < cuts.size(); k++) {
    const std::size_t end = k + 1 < cuts.size() ? cuts[k + 1] : heads.size();
    Class x;
    x.heads.assign(heads.begin() + long(cuts[k]), heads.begin() + long(end));
    for (const int h : x.heads) x.mean += c.mean.at(h) / double(x.heads.size());
    out.push_back(x);
  }
  return out;
}

// The partition of the most classes whose neighbours are all apart.
std::vector<Class> find_classes(const Classer& c, std::vector<int> heads) {
  std::sort(heads.begin(), heads.end(), [&](int x, int y) { return c.mean.at(x) < c.mean.at(y); });
  std::vector<double> sorted;
  for (const int h : heads) sorted.push_back(c.mean.at(h));
  std::vector<Class> best = partition(c, heads, {0});
  for (std::size_t k = 2; k <= std::min<std::size_t>(class_most, heads.size()); k++) {
    const std::vector<Class> found = partition(c, heads, best_cuts(sorted, k));
    bool all_apart = true;
    for (std::size_t i = 0; i + 1 < found.size() && all_apart; i++)
      all_apart = c.apart(found[i], found[i + 1]);
    if (all_apart) best = found;
  }
  return best;
}

}  // namespace

std::map<int, double> centred_errors(const CellMap& cells, int processes) {
  const std::map<int, double> centre =
      process_means(cells, heads_in_every_process(cells, processes));
  std::map<int, double> out;
  for (const auto& [head, by_process] : cells) {
    std::vector<double> centred;
    for (const auto& [process, value] : by_process) {
      if (centre.contains(process)) centred.push_back(value - centre.at(process));
    }
    out[head] = sd_of_mean(centred);
  }
  return out;
}

std::vector<Group> classes(const CellMap& cells, int processes) {
  if (processes < 2) return {};
  Classer c{cells, {}, centred_errors(cells, processes)};
  std::vector<int> heads;
  std::vector<double> errors;
  for (const auto& [head, by_process] : cells) {
    if (by_process.size() < 2) continue;
    std::vector<double> values;
    for (const auto& [process, v] : by_process) values.push_back(v);
    c.mean[head] = mean_of(values);
    heads.push_back(head);
    errors.push_back(c.error.at(head));
  }
  if (heads.empty()) return {};
  c.floor = median_of(errors);
  std::vector<Class> found = find_classes(c, heads);
  std::vector<Group> out;
  for (Class& k : found) {
    std::sort(k.heads.begin(), k.heads.end());
    Group g{k.heads, std::exp(k.mean), std::nullopt, double(k.heads.size()) / double(heads.size())};
    std::vector<double> means;
    for (const auto& [process, m] : process_means(cells, k.heads)) means.push_back(m);
    if (const auto e = t_interval_exact(means))
      g.ratio = Estimate{std::exp(e->estimate), std::exp(e->low), std::exp(e->high)};
    out.push_back(g);
  }
  return out;
}

}  // namespace shiftmask::probe
