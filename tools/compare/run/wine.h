// Windows programs on a Linux host, run through Wine: where Wine is, the
// prefix the programs run in, and its making, which happens once and outside
// every run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/process.h"
#include "model/expected.h"
#include "model/machine.h"
#include "model/setting.h"

namespace shiftmask {

// The wine program: `named` (--wine) when given, else the first on PATH; "" when none is.
std::string find_wine(const std::string& named);

// The prefix the programs run in: WINEPREFIX where it is set, else this
// command's own, $XDG_CACHE_HOME/shiftmask_compare/wineprefix (XDG_CACHE_HOME
// defaulting to ~/.cache), which a user's own ~/.wine never sees; "" when
// neither XDG_CACHE_HOME nor HOME is set.
std::string wine_prefix();

// Asks `wine` its version, then readies `prefix` with wineboot: the first
// time, that makes the prefix, which takes a while; later it only starts
// Wine's server, which the first run then finds running. Done before the
// first round, so that no run's time holds any of it. An error that it
// failed, or that `cancel` stopped it.
Expected<WineUse> ready_wine(const std::string& wine, const std::string& prefix, Cancel cancel);

// NAME=VALUE entries for a program run through Wine: its prefix, and
// WINEDEBUG=-all unless the environment sets WINEDEBUG, so that Wine's own
// messages do not bury the program's.
std::vector<std::string> wine_env(const WineUse& wine);

// The wine that runs the settings' Windows programs, and the prefix they run in.
struct WineSetup {
  std::string wine, prefix;
};

// Unset where no setting is a Windows program and `named` (--wine) is ""; a usage error where
// they cannot be run.
Expected<std::optional<WineSetup>> plan_wine(const std::vector<Setting>& settings,
                                             const std::string& named);

}  // namespace shiftmask
