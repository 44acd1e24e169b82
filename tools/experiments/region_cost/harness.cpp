// What one-thread OpenMP regions cost one fixed piece of machine code
// (loop.S, the parallel build's element loop), and why. In one process, in
// interleaved blocks, the loop runs: called directly; right after a system
// call that does nothing (a futex wake nobody waits for, getppid); inside a
// one-thread region per call, or after an empty one; inside one region around
// a whole block of calls, or in a nested region per call within that one, as
// the parallel build runs on one thread; and inside LLVM's libomp's regions.
//
// Both runtimes are loaded with dlopen, each kept to itself (RTLD_LOCAL), and
// entered through GOMP_parallel, the call GCC emits for
// `#pragma omp parallel num_threads(1)`; libomp provides it too.
//
//   harness time ROUNDS PASSES   the table of all modes, ROUNDS blocks each
//   harness count MODE CALLS     1 + CALLS passes in one mode, for strace -c
//   harness modes                the modes' names
// The runtimes' file names come from REGION_COST_LIBGOMP and
// REGION_COST_LIBOMP (default: libgomp.so.1 and libomp.so.5).
#include <dlfcn.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" void element_loop(int* i);

namespace {

using Clock = std::chrono::steady_clock;
using Parallel = void (*)(void (*fn)(void*), void* data, unsigned threads, unsigned flags);

int elements[100000];
int futex_word;
Parallel gomp_parallel;
Parallel libomp_parallel;

Parallel load_parallel(const char* variable, const char* fallback) {
  const char* file = std::getenv(variable);
  if (file == nullptr || *file == '\0') file = fallback;
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "harness: cannot load %s (%s): %s\n", file, variable, dlerror());
    std::exit(2);
  }
  auto parallel = reinterpret_cast<Parallel>(dlsym(library, "GOMP_parallel"));
  if (parallel == nullptr) {
    std::fprintf(stderr, "harness: %s has no GOMP_parallel\n", file);
    std::exit(2);
  }
  return parallel;
}

void loop_once(void*) { element_loop(elements); }
void nothing(void*) {}

// A region's body for a whole block of calls, each call inside a nested
// region of its own where `inner` is set: as the parallel build runs its
// passes on one thread.
struct Block {
  int passes;
  Parallel inner;
};

void loop_block(void* data) {
  const Block& block = *static_cast<Block*>(data);
  for (int pass = 0; pass < block.passes; pass++) {
    if (block.inner != nullptr) {
      block.inner(loop_once, nullptr, 1, 0);
    } else {
      element_loop(elements);
    }
  }
}

void futex_wake() {
  syscall(SYS_futex, &futex_word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
void parent_pid() { syscall(SYS_getppid); }

// One mode: PASSES calls of the loop, and what comes with each. `alone` is
// what comes with a call without the loop (if anything), timed to show its
// own cost.
struct Mode {
  const char* name;
  const char* what;
  void (*passes)(int passes);
  void (*alone)();
};

const Mode modes[] = {
    {"direct", "the loop called directly",
     [](int n) {
       for (int p = 0; p < n; p++) element_loop(elements);
     },
     nullptr},
    {"futex", "after a futex wake that wakes nobody",
     [](int n) {
       for (int p = 0; p < n; p++) futex_wake(), element_loop(elements);
     },
     futex_wake},
    {"getppid", "after getppid",
     [](int n) {
       for (int p = 0; p < n; p++) parent_pid(), element_loop(elements);
     },
     parent_pid},
    {"gomp-region", "inside a one-thread libgomp region per call",
     [](int n) {
       for (int p = 0; p < n; p++) gomp_parallel(loop_once, nullptr, 1, 0);
     },
     [] { gomp_parallel(nothing, nullptr, 1, 0); }},
    {"gomp-empty", "after an empty one-thread libgomp region",
     [](int n) {
       for (int p = 0; p < n; p++) gomp_parallel(nothing, nullptr, 1, 0), element_loop(elements);
     },
     [] { gomp_parallel(nothing, nullptr, 1, 0); }},
    {"gomp-one-region", "all calls of a block inside one libgomp region",
     [](int n) {
       Block block{n, nullptr};
       gomp_parallel(loop_block, &block, 1, 0);
     },
     nullptr},
    {"gomp-nested", "one libgomp region around a block, a nested one per call",
     [](int n) {
       Block block{n, gomp_parallel};
       gomp_parallel(loop_block, &block, 1, 0);
     },
     nullptr},
    {"libomp-region", "inside a one-thread libomp region per call",
     [](int n) {
       for (int p = 0; p < n; p++) libomp_parallel(loop_once, nullptr, 1, 0);
     },
     [] { libomp_parallel(nothing, nullptr, 1, 0); }},
    {"libomp-nested", "one libomp region around a block, a nested one per call",
     [](int n) {
       Block block{n, libomp_parallel};
       libomp_parallel(loop_block, &block, 1, 0);
     },
     nullptr},
};
constexpr int mode_count = sizeof modes / sizeof modes[0];

double seconds_of(void (*passes)(int), int n) {
  const auto start = Clock::now();
  passes(n);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const double at = q * (values.size() - 1);
  const auto below = static_cast<std::size_t>(at);
  if (below + 1 >= values.size()) return values.back();
  return values[below] + (at - below) * (values[below + 1] - values[below]);
}

// The time of what comes with a call, without the loop: the median of
// batches of back-to-back calls.
double alone_microseconds(void (*alone)()) {
  constexpr int batch = 1000;
  std::vector<double> batches;
  for (int b = 0; b < 21; b++) {
    const auto start = Clock::now();
    for (int c = 0; c < batch; c++) alone();
    batches.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                      batch);
  }
  return quantile(batches, 0.5);
}

int time_modes(int rounds, int passes) {
  // Each round runs every mode once, starting one mode later than the round
  // before, so that no mode always follows the same one. A first round warms
  // the caches and the runtimes and is left out.
  std::vector<std::vector<double>> took(mode_count);
  for (int round = -1; round < rounds; round++) {
    for (int k = 0; k < mode_count; k++) {
      const int m = (k + std::max(round, 0)) % mode_count;
      const double s = seconds_of(modes[m].passes, passes);
      if (round >= 0) took[m].push_back(s);
    }
  }
  std::printf(
      "%d rounds of %d passes per mode, interleaved; ratio: of each round's time to the "
      "direct calls' in the same round, median [middle half]\n",
      rounds, passes);
  std::printf("%-16s %9s %24s %14s %9s  %s\n", "mode", "ms/block", "ratio to direct",
              "extra us/pass", "alone us", "");
  for (int m = 0; m < mode_count; m++) {
    std::vector<double> ratio;
    std::vector<double> extra;
    for (int r = 0; r < rounds; r++) {
      ratio.push_back(took[m][r] / took[0][r]);
      extra.push_back((took[m][r] - took[0][r]) / passes * 1e6);
    }
    char alone[32] = "-";
    if (modes[m].alone != nullptr)
      std::snprintf(alone, sizeof alone, "%.3f", alone_microseconds(modes[m].alone));
    std::printf("%-16s %9.2f %7.4f [%.4f-%.4f] %14.2f %9s  %s\n", modes[m].name,
                quantile(took[m], 0.5) * 1e3, quantile(ratio, 0.5), quantile(ratio, 0.25),
                quantile(ratio, 0.75), quantile(extra, 0.5), alone, modes[m].what);
  }
  return 0;
}

// One call comes first, in a count of none as well, so that what a mode sets
// up once (libomp's nested team, say) drops out of the difference.
int count_mode(const char* name, int calls) {
  for (const Mode& mode : modes) {
    if (std::strcmp(mode.name, name) == 0) {
      mode.passes(1);
      mode.passes(calls);
      return 0;
    }
  }
  std::fprintf(stderr, "harness: no mode %s\n", name);
  return 2;
}

int positive(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < 0 || value > INT_MAX) {
    std::fprintf(stderr, "harness: not a count: %s\n", text);
    std::exit(2);
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "modes" && argc == 2) {
    for (const Mode& mode : modes) std::printf("%s\n", mode.name);
    return 0;
  }
  if ((command != "time" && command != "count") || argc != 4) {
    std::fprintf(stderr, "usage: harness time ROUNDS PASSES | count MODE CALLS | modes\n");
    return 2;
  }
  gomp_parallel = load_parallel("REGION_COST_LIBGOMP", "libgomp.so.1");
  libomp_parallel = load_parallel("REGION_COST_LIBOMP", "libomp.so.5");
  for (int& x : elements) x = 0xFF01;
  // Each runtime's first region sets it up, with system calls of its own.
  gomp_parallel(nothing, nullptr, 1, 0);
  libomp_parallel(nothing, nullptr, 1, 0);
  if (command == "time")
    return time_modes(std::max(positive(argv[2]), 1), std::max(positive(argv[3]), 1));
  return count_mode(argv[2], positive(argv[3]));
}
