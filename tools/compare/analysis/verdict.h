// The comparison in words: a verdict for each setting.
#pragma once

#include <optional>
#include <string>

#include "analysis/summary.h"

namespace shiftmask {

// "double bitshift is 12.4% slower than bitmask (95% interval 4.8% to 19.6%)",
// or why no difference can be told. `precision`: what --precision asked for.
std::string verdict(const Summary& summary, std::optional<double> precision);

}  // namespace shiftmask
