// The accounting of a series' runs, by setting and in all.
#pragma once

#include <optional>
#include <vector>

#include "model/accounting.h"
#include "model/run.h"
#include "model/setting.h"

namespace shiftmask {

// Of each setting's counted runs, by setting; unset where no run was accounted (runs read
// from files that do not record it).
std::vector<std::optional<Accounting>> account(const std::vector<Setting>& settings,
                                               const std::vector<Run>& runs);

// All of them together; unset where none is set.
std::optional<Accounting> total(const std::vector<std::optional<Accounting>>& each);

}  // namespace shiftmask
