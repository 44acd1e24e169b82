// One slot's copies: compiled once for each slot with SHIFTMASK_PROBE_SLOT
// set to it and that many no-ops before every function (CMakeLists.txt).
#include "probe.h"
#include "shiftmask.h"

namespace shiftmask::probe {

namespace {

constexpr int slot = SHIFTMASK_PROBE_SLOT;

// Tags that make each copy a function of its own (shiftmask.h's COPY). Being
// local to this file, they give the copies internal linkage: each is placed in
// this file's code, after its no-ops, rather than in a section of its own that
// the linker may merge, and where the MinGW toolchain misplaces references to
// a function that does not start the section.
template <int>
struct at {};  // site 0
template <int>
struct second_at {};  // site 1

}  // namespace

template <int this_slot>
Copies copies_at() {
  return {this_slot,
          {{&shiftmask::double_bitshift<elements, passes_per_call, at<this_slot>>,
            &shiftmask::double_bitshift<elements, passes_per_call, second_at<this_slot>>},
           {&shiftmask::bitmask<elements, passes_per_call, at<this_slot>>,
            &shiftmask::bitmask<elements, passes_per_call, second_at<this_slot>>}}};
}

template Copies copies_at<slot>();

}  // namespace shiftmask::probe
