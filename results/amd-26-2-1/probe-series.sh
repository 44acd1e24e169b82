#!/bin/bash
# The probe series kept here, pinned to CPU 14, one after another, from a clone
# built with ./run.sh: results/amd-26-2-1/probe-series.sh (run from the clone).
set -u
cd "$(dirname "$0")/../.." || exit 1
out=results/amd-26-2-1
for spec in "10 probe-10s" "60 probe-60s-a" "60 probe-60s-b" "300 probe-300s"; do
  set -- $spec
  echo "$2 start $(date -u +%FT%TZ) load $(cut -d' ' -f1-3 /proc/loadavg)" >> $out/probe-series.log
  taskset -c 14 build/run/shiftmask_compare --probe --seconds "$1" --csv "$out/$2.csv"
  echo "$2 end $(date -u +%FT%TZ) rc=$? load $(cut -d' ' -f1-3 /proc/loadavg)" >> $out/probe-series.log
done
