#!/usr/bin/env bash
# The same element loop, 10,000 sweeps of 100,000 elements: called directly,
# from inside one-thread libgomp regions, and from inside one-thread regions of
# LLVM's libomp standing in for libgomp (its GOMP entry points). Interleaved
# rounds, pinned to one CPU; prints each variant's median and minimum.
#
# usage: tools/region_cost/run.sh [ROUNDS] [CPU]     (default: 12 rounds on CPU 0)
set -euo pipefail
rounds=${1:-12}
cpu=${2:-0}
here=$(cd "$(dirname "$0")" && pwd)
libomp=/usr/lib/llvm-14/lib/libomp.so.5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

g++ -O0 -fopenmp "$here/harness.cpp" "$here/loop.S" -o "$work/harness"
variants=("direct" "region")
if [[ -e $libomp ]]; then
  mkdir "$work/libomp" && ln -s "$libomp" "$work/libomp/libgomp.so.1"
  variants+=("region-libomp")
fi
for ((r = 1; r <= rounds; r++)); do
  for v in "${variants[@]}"; do
    case $v in
      region-libomp) line=$(LD_LIBRARY_PATH=$work/libomp taskset -c "$cpu" "$work/harness" region) ;;
      *) line=$(taskset -c "$cpu" "$work/harness" "$v") ;;
    esac
    echo "${line##* }" >>"$work/$v"
  done
done
printf '%-14s %7s %7s  (ms for 10,000 sweeps, %d rounds, CPU %s)\n' variant median minimum "$rounds" "$cpu"
for v in "${variants[@]}"; do
  sort -n "$work/$v" | awk -v v="$v" '
    { ms[NR] = $1 }
    END { median = (NR % 2) ? ms[(NR + 1) / 2] : (ms[NR / 2] + ms[NR / 2 + 1]) / 2
          printf "%-14s %7s %7d\n", v, median, ms[1] }'
done
