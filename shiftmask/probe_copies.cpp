// One slot's copies: compiled once for each slot with SHIFTMASK_PROBE_SLOT
// set to it and that many no-ops before every function (CMakeLists.txt).
#include "probe.h"
#include "shiftmask.h"

namespace shiftmask::probe {

template <int slot>
Copies copies_at() {
  return {slot, &shiftmask::double_bitshift<elements, passes_per_call, at<slot>>,
          &shiftmask::bitmask<elements, passes_per_call, at<slot>>,
          &shiftmask::bitmask<elements, passes_per_call, second_at<slot>>};
}

template Copies copies_at<SHIFTMASK_PROBE_SLOT>();

}  // namespace shiftmask::probe
