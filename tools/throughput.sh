#!/usr/bin/env bash
# How many loads and how many stores this processor retires per cycle, for
# reading the -O0 loops' cost: each element update of either test does 9 loads
# and 4 stores besides its ALU work (README, "What one element update costs").
#
# Each kernel repeats 8 independent 32-bit loads (or stores) of stack slots,
# as the -O0 loops use them, 10^8 times. Cycles are at the nominal clock
# (cpu MHz from /proc/cpuinfo), since a virtual machine shows no cycle counter.
#
# usage: tools/throughput.sh [CPU]     (default: 0; the kernels run pinned there)
set -euo pipefail
cpu=${1:-0}
cxx=${CXX:-c++}
mhz=$(awk -F: '/^cpu MHz/ { print $2 + 0; exit }' /proc/cpuinfo)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/kernels.cpp" <<'EOF'
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

constexpr long rounds = 100000000;

// 8 loads, or 8 stores, per round; the round counter stays in a register.
static void loads() {
  asm volatile(
      "mov %0, %%rcx\n"
      "1:\n"
      "mov -0x10(%%rsp), %%eax\n mov -0x14(%%rsp), %%edx\n"
      "mov -0x18(%%rsp), %%esi\n mov -0x1c(%%rsp), %%edi\n"
      "mov -0x20(%%rsp), %%eax\n mov -0x24(%%rsp), %%edx\n"
      "mov -0x28(%%rsp), %%esi\n mov -0x2c(%%rsp), %%edi\n"
      "dec %%rcx\n jnz 1b\n"
      :
      : "i"(rounds)
      : "rax", "rcx", "rdx", "rsi", "rdi", "memory");
}

static void stores() {
  asm volatile(
      "mov %0, %%rcx\n"
      "1:\n"
      "mov %%ecx, -0x10(%%rsp)\n mov %%ecx, -0x14(%%rsp)\n"
      "mov %%ecx, -0x18(%%rsp)\n mov %%ecx, -0x1c(%%rsp)\n"
      "mov %%ecx, -0x20(%%rsp)\n mov %%ecx, -0x24(%%rsp)\n"
      "mov %%ecx, -0x28(%%rsp)\n mov %%ecx, -0x2c(%%rsp)\n"
      "dec %%rcx\n jnz 1b\n"
      :
      : "i"(rounds)
      : "rcx", "memory");
}

int main(int, char** argv) {
  const double mhz = std::atof(argv[1]);
  const std::pair<const char*, void (*)()> kernels[] = {{"loads", loads}, {"stores", stores}};
  for (const auto& [name, kernel] : kernels) {
    double best = 1e300;
    for (int repeat = 0; repeat < 5; repeat++) {
      const auto start = std::chrono::steady_clock::now();
      kernel();
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (took.count() < best) best = took.count();
    }
    const double per_cycle = 8.0 * rounds / (best * mhz * 1e6);
    std::printf("%-6s %.2f per nominal cycle (%.3f ns each)\n", name, per_cycle,
                best * 1e9 / (8.0 * rounds));
  }
}
EOF
"$cxx" -O2 -std=c++17 "$work/kernels.cpp" -o "$work/kernels"
echo "CPU $cpu, nominal clock ${mhz} MHz, best of 5"
taskset -c "$cpu" "$work/kernels" "$mhz"
