#!/usr/bin/env bash
# Instructions per element update of each test, counted by callgrind on the
# tiny builds of the routine (1,000 elements x 10 passes): a figure that does
# not depend on the machine's noise, to check that the parallel build on one
# thread does the same work per element as the serial build.
#
# GCC builds only: GCC names each outlined parallel region after its function,
# Clang does not (.omp_outlined.), so a Clang build cannot be split by test.
#
# usage: tools/instructions.sh [BUILD_DIR]     (default: build/default)
set -euo pipefail
build=${1:-build/default}
updates=$((1000 * 10))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-8s %-16s %s\n' build test "instructions per update"
for program in serial omp; do
  OMP_NUM_THREADS=1 valgrind --tool=callgrind --callgrind-out-file="$work/$program" \
    "$build/tests/shiftmask_tiny_$program" </dev/null >/dev/null 2>&1
  # Self cost of each test's functions, its outlined parallel regions included.
  callgrind_annotate "$work/$program" 2>/dev/null |
    awk -v build="$program" -v updates="$updates" '
      /double_bitshift<|bitmask</ {
        gsub(",", "", $1)
        test = ($0 ~ /double_bitshift</) ? "double_bitshift" : "bitmask"
        sum[test] += $1
      }
      END {
        for (t in sum) printf "%-8s %-16s %.2f\n", build, t, sum[t] / updates
      }' | sort -k2
done
