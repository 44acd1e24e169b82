#include <chrono>
#include <random>

#include "system/platform.h"

namespace shiftmask {

std::uint64_t random_seed() {
  std::random_device device;
  const std::uint64_t high = device(), low = device();
  // Some runtimes' random_device repeats itself from run to run; the clock makes two differ.
  const auto now = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  return (high << 32 | (low & 0xffffffffu)) ^ now;
}

}  // namespace shiftmask
