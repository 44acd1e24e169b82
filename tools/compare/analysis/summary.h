// The figures drawn from the runs of a comparison for each setting.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "model/figures.h"
#include "model/run.h"
#include "model/setting.h"

namespace shiftmask {

// From the two settings' times as (round, ms), of the runs that succeeded; unset when no
// round gives a finite ratio.
std::optional<PairedRatio> paired_ratio(const std::vector<std::pair<int, double>>& numerator,
                                        const std::vector<std::pair<int, double>>& denominator);

// From the two settings' times, round by round; unset when no round gives a finite ratio.
// `threads`: the team the parallel setting runs, for the efficiency.
std::optional<Speedup> paired_speedup(const std::vector<std::pair<int, double>>& serial,
                                      const std::vector<std::pair<int, double>>& parallel,
                                      std::optional<int> threads);

std::vector<Summary> summarise(const std::vector<Setting>& settings, const std::vector<Run>& runs);

// How far the farthest end of any setting's ratio interval lies from its ratio, kept up as
// runs come: each setting's shift/mask ratios in ascending order, so that the reach after a
// round costs one pass over them rather than a summary of every run.
class RatioReach {
 public:
  explicit RatioReach(std::size_t settings) : sorted_(settings) {}
  void add(const Run& run);
  // Of the runs added, by summarise()'s ratio and ratio_interval; unset while a setting has
  // no interval.
  std::optional<double> widest() const;

 private:
  std::vector<std::vector<double>> sorted_;  // by setting
};

}  // namespace shiftmask
