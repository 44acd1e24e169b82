// What a series is to run: how many rounds, when to stop, and how.
#pragma once

#include <cstdint>
#include <optional>

#include "model/figures.h"
#include "model/machine.h"

namespace shiftmask {

struct Plan {
  int rounds = 10;                       // rounds that count; with precision, the most
  std::optional<double> precision = {};  // stop once every ratio interval is within +-this
  int min_runs = int(interval_min_values);
  int warmup = 0;  // rounds run first and left out
  double timeout = 0;
  bool keep_going = false;
  std::optional<WineUse> wine = {};  // runs the settings that are Windows programs
  // Set: each round runs the settings in an order shuffled by a generator of this seed.
  std::optional<std::uint64_t> shuffle_seed = {};
};

}  // namespace shiftmask
