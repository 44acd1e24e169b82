#include "probe_platform.h"

#include <chrono>
#include <csignal>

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

#if defined(__x86_64__) || defined(__i386__)
#define SHIFTMASK_ADD_STEP               \
  ".rept 100\n\tadd $1, %0\n\t.endr\n\t" \
  "dec %1\n\t"                           \
  "jnz 1b"
#elif defined(__aarch64__)
#define SHIFTMASK_ADD_STEP                   \
  ".rept 100\n\tadd %0, %0, #1\n\t.endr\n\t" \
  "subs %1, %1, #1\n\t"                      \
  "b.ne 1b"
#elif defined(__riscv)
#define SHIFTMASK_ADD_STEP                   \
  ".rept 100\n\taddi %0, %0, 1\n\t.endr\n\t" \
  "addi %1, %1, -1\n\t"                      \
  "bnez %1, 1b"
#endif

// The loop's own count and jump run beside the chain, which is the longest
// path: one add a cycle.
std::uint64_t add_chain(std::uint64_t count) {
#ifdef SHIFTMASK_ADD_STEP
  std::uintptr_t value = 0;
  std::uintptr_t steps = static_cast<std::uintptr_t>(count / adds_per_step);
  if (steps == 0) return 0;
  asm volatile("1:\n\t" SHIFTMASK_ADD_STEP : "+r"(value), "+r"(steps)::"cc");
  return value;
#else
  (void)count;
  return 0;
#endif
}

#ifdef _WIN32
#define SHIFTMASK_STOP_SIGNALS SIGINT, SIGTERM, SIGBREAK
#else
#define SHIFTMASK_STOP_SIGNALS SIGINT, SIGTERM, SIGHUP
#endif

namespace {

volatile std::sig_atomic_t stop_number = 0;

extern "C" void on_stop(int number) {
  stop_number = number;
#ifdef _WIN32
  std::signal(number, SIG_DFL);  // Windows resets it anyway; the next one ends the process
#endif
}

}  // namespace

void catch_stop_signals() {
#ifdef _WIN32
  for (const int number : {SHIFTMASK_STOP_SIGNALS}) std::signal(number, on_stop);
#else
  struct sigaction action {};
  action.sa_handler = on_stop;
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int number : {SHIFTMASK_STOP_SIGNALS}) sigaction(number, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

int stop_signal() { return stop_number; }

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace shiftmask::probe
