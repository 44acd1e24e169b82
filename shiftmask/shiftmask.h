// shiftmask: what does a double shift, (x >> 8) << 8, cost against a mask,
// x & 0xFF, on a 32-bit signed integer? They compute different things: the
// shift clears the low byte (0xFF01 becomes 0xFF00), the mask keeps only the
// low byte (0xFF01 becomes 0x0001). The benchmark compares what they cost.
//
// One source, two programs. Built without OpenMP the directives below are
// ignored and every loop runs on the main thread (shiftmask_serial); built with
// OpenMP the two tests and the refill run as parallel loops, each pass opening
// a nested parallel loop over the elements (shiftmask_omp). Both are built at
// -O0, where every loop runs as written.
#pragma once

#include <cstdint>
#include <cstdio>

#include "operations.h"
#include "platform.h"
#include "variant.h"

namespace shiftmask {

// ---- Knobs --------------------------------------------------------------------------------------

// The sizes are template parameters so that tests can run the same loops small;
// main.cpp fixes the real ones.
constexpr std::int32_t fill = 0xFF01;  // 65281: a low byte to keep or clear, a byte above it
constexpr int shift = 8;
constexpr std::int32_t mask = 0xFF;

// ---- Report -------------------------------------------------------------------------------------

// Printed as they stand, spelling ("elasped") and CR LF included:
// shiftmask_compare reads them back.
constexpr const char* shift_report = "** DOUBLE BITSHIFT **\r\nTime elasped: %i milliseconds.\r\n";
constexpr const char* mask_report = "** BITMASK **\r\nTime elasped: %i milliseconds.\r\n";

// Tick readings wrap at 2^32 ms (49.7 days). The unsigned difference stays right
// across one wrap; it is reported as a signed 32-bit value.
inline std::int32_t elapsed(std::uint32_t start, std::uint32_t end) {
  return static_cast<std::int32_t>(end - start);
}

// ---- Tests --------------------------------------------------------------------------------------

// Every pass reads and rewrites every element, although only the first pass
// changes anything: the passes are the work being measured.
//
// In the parallel build, passes on different threads read and write the same
// elements at once. Atomic reads and writes (relaxed) keep that free of a data
// race and compile to plain 32-bit loads and stores; the serial build ignores
// the directives and does the same loads and stores.
//
// The array is reached through a private copy of its address in every region,
// so that the element loop of both builds does the same work per element.
//
// At -O0 an element update costs its loads and stores, so the two tests must
// differ in the compared operations and nothing else. The operations are
// written as the instructions themselves, on a register: a compiler cannot
// fold sar/shl into one AND (GCC does so even at -O0 for (x >> 8) << 8, and
// Clang inside parallel regions), and x does not go back to memory between the
// two shifts, as it would with one C++ statement per shift. Every function
// starts on a 64-byte boundary (see CMakeLists.txt), and the two loops are
// byte for byte alike up to the operation, so both sit at the same offset.
// tests/machine_code.py checks all of this in the built programs. The
// operations come from operations.h: x86 and AArch64 instructions, or
// elsewhere a plain C++ form that nothing proves equal.
//
// COPY tags a separate copy of a loop: shiftmask_probe places many copies of
// each loop at different offsets, and distinct tags keep the linker from
// merging them into one. The programs use the untagged default.

template <std::int32_t elements, std::int32_t passes, typename copy = void>
void double_bitshift(std::int32_t* i) {
#pragma omp parallel for schedule(static) firstprivate(i)
  for (std::int32_t pass = 0; pass < passes; pass++) {
#pragma omp parallel for schedule(static) firstprivate(i)
    for (std::int32_t element = 0; element < elements; element++) {
      std::int32_t x;
#pragma omp atomic read
      x = i[element];
      SHIFTMASK_DOUBLE_SHIFT(x, shift);  // (x >> 8) << 8
#pragma omp atomic write
      i[element] = x;
    }
  }
}

template <std::int32_t elements, std::int32_t passes, typename copy = void>
void bitmask(std::int32_t* i) {
#pragma omp parallel for schedule(static) firstprivate(i)
  for (std::int32_t pass = 0; pass < passes; pass++) {
#pragma omp parallel for schedule(static) firstprivate(i)
    for (std::int32_t element = 0; element < elements; element++) {
      std::int32_t x;
#pragma omp atomic read
      x = i[element];
      SHIFTMASK_MASK(x, mask);  // x & 0xFF
#pragma omp atomic write
      i[element] = x;
    }
  }
}

// Each thread stores its own block of elements, so plain stores suffice.
template <std::int32_t elements>
void refill(std::int32_t* i) {
#pragma omp parallel for schedule(static) firstprivate(i)
  for (std::int32_t element = 0; element < elements; element++) {
    i[element] = fill;
  }
}

// ---- The run ------------------------------------------------------------------------------------

// Each timed span holds the passes of one test and nothing else: the fills,
// the reports and the pause lie outside it. Failed writes and the pause's
// result are ignored; the run always ends with status 0.
template <std::int32_t elements, std::int32_t passes>
int run() {
  std::int32_t i[elements];  // the working array; i is its name, not an index
  for (std::int32_t element = 0; element < elements; element++) {
    i[element] = fill;
  }

  // The double shift runs first, except in the calibration builds that time
  // the mask first (variant.h).
  std::uint32_t start, end;
  if constexpr (!variant::mask_first()) {
    start = tick();
    double_bitshift<elements, passes>(i);
    end = tick();
    std::printf(shift_report, elapsed(start, end));
    refill<elements>(i);
  }

  start = tick();
  bitmask<elements, passes>(i);
  end = tick();
  std::printf(mask_report, elapsed(start, end));

  if constexpr (variant::mask_first()) {
    refill<elements>(i);
    start = tick();
    double_bitshift<elements, passes>(i);
    end = tick();
    std::printf(shift_report, elapsed(start, end));
  }

  pause();
  return 0;
}

}  // namespace shiftmask
