// Two threads, pinned to CPUs A and B, hand one cache line back and forth:
// each waits for the other's value, then writes its own. The time per round
// trip is what moving a line between those two CPUs costs: short where they
// share a cache, long where the line must cross between caches or chips.
// Prints "a,b,ns_per_round_trip" for each pair of the CPUs given.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int round_trips = 20000;
alignas(64) std::atomic<int> line{0};

void pin(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Answers every odd value with the next even one.
void answer(int cpu) {
  pin(cpu);
  for (int k = 0; k < round_trips; k++) {
    int want = 2 * k + 1;
    while (line.load(std::memory_order_acquire) != want) {
    }
    line.store(want + 1, std::memory_order_release);
  }
}

double round_trip_ns(int a, int b) {
  line.store(0);
  std::thread other(answer, b);
  pin(a);
  auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < round_trips; k++) {
    line.store(2 * k + 1, std::memory_order_release);
    while (line.load(std::memory_order_acquire) != 2 * k + 2) {
    }
  }
  auto end = std::chrono::steady_clock::now();
  other.join();
  return std::chrono::duration<double, std::nano>(end - start).count() / round_trips;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> cpus;
  for (int k = 1; k < argc; k++) {
    cpus.push_back(std::atoi(argv[k]));
  }
  std::printf("a,b,ns_per_round_trip\n");
  for (int a : cpus) {
    for (int b : cpus) {
      if (a < b) {
        round_trip_ns(a, b);  // warm-up
        std::printf("%d,%d,%.1f\n", a, b, round_trip_ns(a, b));
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
