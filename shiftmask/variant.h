// Which build of the routine this is: the shipped program, or one of the
// calibration builds that CMakeLists.txt makes from the same source to measure
// what the order of the tests does to their times. The shipped programs are
// built without these macros and keep their defaults.
#pragma once

// 1: the mask is timed first and the double shift second; 0: as shipped.
#ifndef SHIFTMASK_MASK_FIRST
#define SHIFTMASK_MASK_FIRST 0
#endif

namespace shiftmask::variant {

inline constexpr bool mask_first = SHIFTMASK_MASK_FIRST;

}  // namespace shiftmask::variant
