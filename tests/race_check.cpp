// Runs the parallel passes small, with several threads and nested teams, for
// ThreadSanitizer and Archer to watch. "plain" runs the same loops without the
// atomic accesses, a race the check must report.
#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "shiftmask.h"

namespace {

constexpr std::int32_t elements = 256;
constexpr std::int32_t passes = 16;

void plain_double_bitshift(std::int32_t* i) {
#pragma omp parallel for schedule(static) firstprivate(i)
  for (std::int32_t pass = 0; pass < passes; pass++) {
#pragma omp parallel for schedule(static) firstprivate(i)
    for (std::int32_t e = 0; e < elements; e++) {
      std::int32_t x = i[e];
      x = x >> shiftmask::shift;
      x = x << shiftmask::shift;
      i[e] = x;
    }
  }
}

bool all(const std::vector<std::int32_t>& i, std::int32_t value) {
  for (const std::int32_t x : i) {
    if (x != value) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool plain = argc > 1 && std::strcmp(argv[1], "plain") == 0;
  omp_set_num_threads(4);
  omp_set_max_active_levels(2);

  std::vector<std::int32_t> i(elements, shiftmask::fill);
  bool ok = true;
  if (plain) {
    plain_double_bitshift(i.data());
    ok = all(i, 65280);
  } else {
    shiftmask::double_bitshift<elements, passes>(i.data());
    ok = ok && all(i, 65280);
    shiftmask::refill<elements>(i.data());
    ok = ok && all(i, 65281);
    shiftmask::bitmask<elements, passes>(i.data());
    ok = ok && all(i, 1);
  }
  std::printf(ok ? "race check: all elements as expected\n" : "race check: values wrong\n");
  return ok ? 0 : 1;
}
