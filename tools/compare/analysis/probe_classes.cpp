// The classes of placements: the offsets sorted by ratio, split where two
// neighbours differ by more than `class_gap_errors` standard errors of their
// difference (and more than `class_min_step`), then neighbouring classes
// merged while their means are as close. A gap rule, so that a class whose
// ratios spread evenly is never cut, however finely it is measured: only an
// empty stretch of ratios separates two classes.
//
// The standard errors are of each offset's log ratio less its process's
// mean over every offset: a process's own effect moves every offset alike
// and tells no two apart. Five degrees of freedom read a standard deviation
// only to about +-30%, so an error below the median offset's is taken as the
// median's: one offset measured too well by chance would split off.
#include <algorithm>
#include <cmath>

#include "analysis/probe_stats.h"
#include "analysis/stats.h"

namespace shiftmask::probe {
namespace {

double mean_of(const std::vector<double>& v) {
  double sum = 0;
  for (const double x : v) sum += x;
  return v.empty() ? 0 : sum / double(v.size());
}

// Each process's mean over `heads` of its cells there, where it has them.
std::map<int, double> means_over(const CellMap& cells, const std::vector<int>& heads) {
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

  double error_of(int head) const { return std::max(error.at(head), floor); }

  // The standard error of the difference of two classes' means: per process,
  // the difference of its means over each, t's scale over processes.
  double error_between(const Class& a, const Class& b) const {
    const std::map<int, double> x = means_over(cells, a.heads), y = means_over(cells, b.heads);
    std::vector<double> differences;
    for (const auto& [process, v] : y) {
      if (x.contains(process)) differences.push_back(v - x.at(process));
    }
    const double least = floor * std::sqrt(1 / double(a.heads.size()) + 1 / double(b.heads.size()));
    return std::max(sd_of_mean(differences), least);
  }

  bool apart(double difference, double error) const {
    return std::fabs(difference) > std::max(class_gap_errors * error, std::log1p(class_min_step));
  }
};

std::vector<Class> split(const Classer& c, std::vector<int> heads) {
  std::sort(heads.begin(), heads.end(), [&](int x, int y) { return c.mean.at(x) < c.mean.at(y); });
  std::vector<Class> out;
  for (std::size_t i = 0; i < heads.size(); i++) {
    const int h = heads[i];
    if (i == 0 || c.apart(c.mean.at(h) - c.mean.at(heads[i - 1]),
                          std::hypot(c.error_of(h), c.error_of(heads[i - 1]))))
      out.push_back({});
    out.back().heads.push_back(h);
  }
  return out;
}

double class_mean(const Classer& c, const Class& k) {
  double sum = 0;
  for (const int h : k.heads) sum += c.mean.at(h);
  return sum / double(k.heads.size());
}

// Merges the closest neighbours that are not apart, until every pair is.
void merge(const Classer& c, std::vector<Class>& classes) {
  for (Class& k : classes) k.mean = class_mean(c, k);
  while (classes.size() > 1) {
    std::size_t best = 0;
    double closest = INFINITY;
    for (std::size_t i = 0; i + 1 < classes.size(); i++) {
      const double d = classes[i + 1].mean - classes[i].mean;
      const double e = c.error_between(classes[i], classes[i + 1]);
      if (c.apart(d, e)) continue;
      const double z = std::fabs(d) / std::max(class_gap_errors * e, std::log1p(class_min_step));
      if (z < closest) closest = z, best = i;
    }
    if (closest == INFINITY) return;
    Class& k = classes[best];
    k.heads.insert(k.heads.end(), classes[best + 1].heads.begin(), classes[best + 1].heads.end());
    k.mean = class_mean(c, k);
    classes.erase(classes.begin() + long(best) + 1);
  }
}

}  // namespace

std::map<int, double> centred_errors(const CellMap& cells, int processes) {
  const std::map<int, double> centre = means_over(cells, heads_in_every_process(cells, processes));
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
  std::vector<Class> found = split(c, heads);
  merge(c, found);
  std::vector<Group> out;
  for (Class& k : found) {
    std::sort(k.heads.begin(), k.heads.end());
    Group g{k.heads, std::exp(k.mean), std::nullopt, double(k.heads.size()) / double(heads.size())};
    std::vector<double> means;
    for (const auto& [process, m] : means_over(cells, k.heads)) means.push_back(m);
    if (const auto e = t_interval_exact(means))
      g.ratio = Estimate{std::exp(e->value), std::exp(e->low), std::exp(e->high)};
    out.push_back(g);
  }
  return out;
}

}  // namespace shiftmask::probe
