// What the findings say in sentences, alike in every format.
#pragma once

#include <string>

#include "model/findings.h"

namespace shiftmask {

// "Stopped after the 10 rounds that --runs asks for.", and the like.
std::string stop_sentence(const Series& series);

// What was seen, and what to do about it.
std::string warning_sentence(const Warning& warning);

// "run 2 of serial", "warm-up run 1 of omp x4".
std::string run_name(const std::string& setting, int round, bool counted);

// "unstable", "busy_machine", ...: the kind as csv and json name it.
const char* warning_key(WarningKind kind);
// "unstable", "busy machine", ...: as a sentence begins with it.
const char* warning_name(WarningKind kind);

// One line: compiler, build type, flags, target, the loops, OpenMP, sizes, commit.
std::string describe(const BuildInfo& build);

}  // namespace shiftmask
