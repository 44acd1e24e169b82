// --probe: the probe run in fresh processes and its figures reported, or, with
// --from, the per-block csv of such a run summarised again.
#pragma once

#include "cli/options.h"

namespace shiftmask {

int run_probe(Options& options);

int summarise_probe(const Options& options);

}  // namespace shiftmask
