// Which build of the routine this is: the shipped program, or one of the
// calibration builds that CMakeLists.txt makes from the same source to measure
// what the order of the tests does to their times, and what the benchmark
// reads when both tests do the same. The shipped programs are built without
// these macros and keep their defaults.
#pragma once

#include "operations.h"

// 1: the mask is timed first and the double shift second; 0: as shipped.
#ifndef SHIFTMASK_MASK_FIRST
#define SHIFTMASK_MASK_FIRST 0
#endif

// 1: the double shift's test does the mask instead, in its own function and
// place, so that the two tests differ in nothing; 0: as shipped.
#ifndef SHIFTMASK_SAME_OPERATION
#define SHIFTMASK_SAME_OPERATION 0
#endif
#if SHIFTMASK_SAME_OPERATION
#undef SHIFTMASK_DOUBLE_SHIFT
#define SHIFTMASK_DOUBLE_SHIFT(x, n) SHIFTMASK_MASK(x, shiftmask::mask)
#endif

namespace shiftmask::variant {

// Evaluated at compile time only, so that no build stores it: at -O0 GCC would
// keep a plain constexpr in the program's data, and the shipped programs would
// no longer be the same files they were before these builds existed. Not an
// inline variable, which GCC cannot give one copy under -fno-weak (the MinGW
// calibration builds, CMakeLists.txt).
consteval bool mask_first() { return SHIFTMASK_MASK_FIRST; }

}  // namespace shiftmask::variant
