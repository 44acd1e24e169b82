#include "probe_platform.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace shiftmask::probe {

#if defined(__x86_64__) || defined(__i386__)

// The fences keep the read from moving into or out of the timed code. Written
// as instructions: the 32-bit build targets processors before SSE2, where the
// intrinsic is refused, though every processor since the Pentium 4 has it.
std::uint64_t counter() {
  asm volatile("lfence" ::: "memory");
  const std::uint64_t ticks = __rdtsc();
  asm volatile("lfence" ::: "memory");
  return ticks;
}
const char* const counter_name = "rdtsc";
const char* const counter_unit = "ticks";

#elif defined(__aarch64__)

std::uint64_t counter() {
  std::uint64_t ticks;
  asm volatile("isb\n\tmrs %0, cntvct_el0\n\tisb" : "=r"(ticks)::"memory");
  return ticks;
}
const char* const counter_name = "cntvct_el0";
const char* const counter_unit = "ticks";

#else

std::uint64_t counter() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}
const char* const counter_name = "steady_clock";
const char* const counter_unit = "ns";

#endif

#ifdef _WIN32

namespace {

// Wine does not implement QueryThreadCycleTime (it fails); GetThreadTimes is
// the fallback, in 100 ns units but advancing only at the scheduler's tick.
const bool cycle_time_works = [] {
  ULONG64 cycles = 0;
  return QueryThreadCycleTime(GetCurrentThread(), &cycles) != 0;
}();

}  // namespace

std::uint64_t thread_cpu() {
  if (cycle_time_works) {
    ULONG64 cycles = 0;
    QueryThreadCycleTime(GetCurrentThread(), &cycles);
    return cycles;
  }
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  const auto ticks = [](FILETIME t) {
    return static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
  };
  return ticks(kernel) + ticks(user);
}
const char* cpu_name() { return cycle_time_works ? "QueryThreadCycleTime" : "GetThreadTimes"; }
const char* cpu_unit() { return cycle_time_works ? "cycles" : "100ns"; }

#else

std::uint64_t thread_cpu() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}
const char* cpu_name() { return "CLOCK_THREAD_CPUTIME_ID"; }
const char* cpu_unit() { return "ns"; }

#endif

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace shiftmask::probe
