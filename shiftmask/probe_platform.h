// shiftmask_probe's platform seam: the two clocks that time a block, a
// monotonic clock for the run's length, and their names for the output.
#pragma once

#include <cstdint>

namespace shiftmask::probe {

// The cycle counter: rdtsc on x86 (the time-stamp counter, at a constant
// rate), cntvct_el0 on AArch64 (the generic timer), a monotonic clock in
// nanoseconds elsewhere. A plain register read, no system call.
std::uint64_t counter();
extern const char* const counter_name;
extern const char* const counter_unit;

// The calling thread's CPU time: CLOCK_THREAD_CPUTIME_ID in nanoseconds on
// POSIX; on Windows QueryThreadCycleTime in cycles, as GetThreadTimes only
// advances at the scheduler's tick (about 15.6 ms), which is the fallback
// where QueryThreadCycleTime fails (Wine). The names say which is in use.
std::uint64_t thread_cpu();
const char* cpu_name();
const char* cpu_unit();

// Seconds of a monotonic clock, for when the time is up.
double seconds_now();

// A chain of COUNT dependent one-cycle adds, as instructions (x86, AArch64,
// RISC-V), for the core clock; returns the chain's value, which is COUNT.
// Elsewhere there is no such chain (at -O0 plain C++ would go through memory
// at every add) and it returns 0 at once.
std::uint64_t add_chain(std::uint64_t count);
constexpr std::uint64_t adds_per_step = 100;  // COUNT is rounded down to these

// SIGINT, SIGTERM and SIGHUP (SIGINT, SIGTERM and SIGBREAK on Windows) set
// the number stop_signal() returns; a second one ends the process. A write
// past a file-size limit fails (EFBIG) rather than ending it (SIGXFSZ).
void catch_stop_signals();
int stop_signal();

}  // namespace shiftmask::probe
