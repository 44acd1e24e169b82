// shiftmask: what does clearing the low byte of a 32-bit signed integer with a
// double shift, (x >> 8) << 8, cost against keeping it with a mask, x & 0xFF?
//
// One source, two programs. Built without OpenMP the directives below are
// ignored and every loop runs on the main thread (shiftmask_serial); built with
// OpenMP the two tests and the refill run as parallel loops, each pass opening
// a nested parallel loop over the elements (shiftmask_omp). Both are built at
// -O0, where every loop runs as written.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform.h"

namespace shiftmask {

// ---- Knobs --------------------------------------------------------------------------------------

// The sizes are template parameters so that tests can run the same loops small;
// main.cpp fixes the real ones.
constexpr std::int32_t fill = 65281;  // 0xFF01: a low byte to keep or clear, a byte above it
constexpr int shift = 8;
constexpr std::int32_t mask = 0xFF;

// ---- Report -------------------------------------------------------------------------------------

// Scripts parse these blocks as they stand, spelling and CR LF included.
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

template <std::int32_t elements, std::int32_t passes>
void double_bitshift(std::int32_t* i) {
#pragma omp parallel for schedule(static) firstprivate(i)
  for (std::int32_t pass = 0; pass < passes; pass++) {
#pragma omp parallel for schedule(static) firstprivate(i)
    for (std::int32_t e = 0; e < elements; e++) {
      std::int32_t x;
#pragma omp atomic read
      x = i[e];
      // Two statements: written as one expression, (x >> 8) << 8 is folded into
      // a byte clear even at -O0, and the test would time no shift at all.
      x = x >> shift;
      x = x << shift;
#pragma omp atomic write
      i[e] = x;
    }
  }
}

template <std::int32_t elements, std::int32_t passes>
void bitmask(std::int32_t* i) {
#pragma omp parallel for schedule(static) firstprivate(i)
  for (std::int32_t pass = 0; pass < passes; pass++) {
#pragma omp parallel for schedule(static) firstprivate(i)
    for (std::int32_t e = 0; e < elements; e++) {
      std::int32_t x;
#pragma omp atomic read
      x = i[e];
      x = x & mask;
#pragma omp atomic write
      i[e] = x;
    }
  }
}

// Each thread stores its own block of elements, so plain stores suffice.
template <std::int32_t elements>
void refill(std::int32_t* i) {
#pragma omp parallel for schedule(static) firstprivate(i)
  for (std::int32_t e = 0; e < elements; e++) {
    i[e] = fill;
  }
}

// ---- The run ------------------------------------------------------------------------------------

// Each timed span holds the passes of one test and nothing else: the fills,
// the reports and the pause lie outside it. Failed writes and the pause's
// result are ignored; the run always ends with status 0.
template <std::int32_t elements, std::int32_t passes>
int run() {
  std::int32_t i[elements];
  for (std::int32_t e = 0; e < elements; e++) {
    i[e] = fill;
  }

  std::uint32_t start = tick();
  double_bitshift<elements, passes>(i);
  std::uint32_t end = tick();
  std::printf(shift_report, elapsed(start, end));

  refill<elements>(i);

  start = tick();
  bitmask<elements, passes>(i);
  end = tick();
  std::printf(mask_report, elapsed(start, end));

  pause();
  return 0;
}

}  // namespace shiftmask
