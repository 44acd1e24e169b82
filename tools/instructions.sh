#!/usr/bin/env bash
# Instructions per element update of each test, counted by callgrind on the
# tiny builds of the routine (1,000 elements x 10 passes, tests/tiny_main.cpp):
# a figure that does not depend on the machine's noise.
#
#   own:     the test's own code, its outlined parallel regions included
#   with runtime: also what the test calls, so the OpenMP runtime's cost of
#            opening and joining its regions. The double shift runs first, so
#            in the parallel build it also carries the runtime's start-up.
#
# GCC builds only: GCC names each outlined parallel region after its function,
# Clang does not (.omp_outlined.), so a Clang build cannot be split by test.
#
# usage: tools/instructions.sh [BUILD_DIR]     (default: build/default)
#        needs valgrind, and the tests built in BUILD_DIR
set -euo pipefail
build=${1:-build/default}
elements=1000 passes=10
updates=$((elements * passes))

for tool in valgrind callgrind_annotate; do
  if ! command -v "$tool" >/dev/null; then
    echo "instructions.sh: $tool is not installed (Debian: apt-get install valgrind)" >&2
    exit 1
  fi
done
for program in serial omp; do
  if [[ ! -x $build/tests/shiftmask_tiny_$program ]]; then
    echo "instructions.sh: $build/tests/shiftmask_tiny_$program is missing;" \
         "build the tests first (cmake --workflow --preset default)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "instructions per element update, ${elements} elements x ${passes} passes, OMP_NUM_THREADS=1"
printf '%-8s %-16s %8s %13s\n' build test own "with runtime"
for program in serial omp; do
  if ! OMP_NUM_THREADS=1 valgrind --tool=callgrind --callgrind-out-file="$work/$program" \
       "$build/tests/shiftmask_tiny_$program" </dev/null >/dev/null 2>"$work/$program.log"; then
    cat "$work/$program.log" >&2
    exit 1
  fi
  for inclusive in no yes; do
    callgrind_annotate --inclusive=$inclusive --threshold=100 "$work/$program" >"$work/$program.$inclusive"
  done
  # Own: the self cost of every function of the test (regions included).
  # With runtime: the inclusive cost of the test's entry function.
  awk -v build="$program" -v updates="$updates" '
    FNR == 1 { file++ }
    /double_bitshift<|bitmask</ {
      cost = $1; gsub(",", "", cost)
      test = ($0 ~ /double_bitshift</) ? "double_bitshift" : "bitmask"
      if (file == 1) own[test] += cost
      else if ($0 !~ /omp_fn/ && cost > all[test]) all[test] = cost
    }
    END {
      for (t in own) printf "%-8s %-16s %8.2f %13.2f\n", build, t, own[t] / updates, all[t] / updates
    }' "$work/$program.no" "$work/$program.yes" | sort -k2
done
