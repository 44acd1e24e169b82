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

// The fences keep the read from moving into or out of the timed code.
std::uint64_t counter() {
  _mm_lfence();
  const std::uint64_t ticks = __rdtsc();
  _mm_lfence();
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

std::uint64_t thread_cpu() {
  ULONG64 cycles = 0;
  QueryThreadCycleTime(GetCurrentThread(), &cycles);
  return cycles;
}
const char* const cpu_name = "QueryThreadCycleTime";
const char* const cpu_unit = "cycles";

#else

std::uint64_t thread_cpu() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}
const char* const cpu_name = "CLOCK_THREAD_CPUTIME_ID";
const char* const cpu_unit = "ns";

#endif

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace shiftmask::probe
