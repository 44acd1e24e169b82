// shiftmask_probe: copies of the two tests' element loops, each at two sites,
// at every loop-head offset within a 64-byte block that the instruction set
// allows, timed in short interleaved blocks in one process.
//
// Placement: the copies of one slot are compiled in a translation unit of
// their own (probe_copies.cpp) with SLOT no-ops before every function's entry
// (-fpatchable-function-entry, see CMakeLists.txt). Every function starts on a
// 64-byte boundary, so the slot moves the loops' heads on by SLOT no-ops: one
// byte each on x86 (64 slots), four on AArch64 (16 slots). A slot's copies of
// one operation at its two sites are two functions of that file: the same head
// modulo 64, on different 64-byte lines of a page.
#pragma once

#include <cstdint>

#include "probe_format.h"

namespace shiftmask::probe {

// The shipped array; each copy does one pass per call, the probe calls it as
// many times as a block has passes.
constexpr std::int32_t elements = probe_format::elements;
constexpr std::int32_t passes_per_call = 1;

using Loop = void (*)(std::int32_t*);

// The operations, in the order of the probe's copy names, and the sites.
constexpr int operations = 2;  // the double shift, the mask
constexpr int sites = 2;

struct Copies {
  int slot;
  Loop loops[operations][sites];
};

// Defined and instantiated once per slot, in that slot's probe_copies.cpp.
template <int slot>
Copies copies_at();

}  // namespace shiftmask::probe
