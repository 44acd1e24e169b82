// When not to trust the figures: the warnings a series raises.
#pragma once

#include <vector>

#include "model/figures.h"
#include "model/machine.h"
#include "model/setting.h"
#include "model/warning.h"

namespace shiftmask {

// `runs_asked`: of each setting, the most with a precision.
std::vector<Warning> warnings(const std::vector<Setting>& settings,
                              const std::vector<Summary>& summaries, const Context& context,
                              int runs_asked);

}  // namespace shiftmask
