// Calls one fixed piece of machine code (loop.S) 10,000 times, either
// directly or each time from inside a one-thread OpenMP parallel region, and
// prints the milliseconds: what running inside the runtime's regions costs the
// same code, apart from opening and joining them.
#include <chrono>
#include <cstdio>
#include <cstring>

extern "C" void element_loop(int* i);

namespace {
int i[100000];
constexpr int passes = 10000;
}  // namespace

int main(int argc, char** argv) {
  const bool region = argc > 1 && std::strcmp(argv[1], "region") == 0;
  for (int& x : i) x = 0xFF01;
  const auto start = std::chrono::steady_clock::now();
  for (int pass = 0; pass < passes; pass++) {
    if (region) {
#pragma omp parallel num_threads(1)
      element_loop(i);
    } else {
      element_loop(i);
    }
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%s %.0f\n", region ? "region" : "direct", took.count());
}
