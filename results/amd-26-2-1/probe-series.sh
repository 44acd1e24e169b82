#!/bin/bash
# The probe series of this turn, pinned to CPU 14, one after another.
cd "$(dirname "$0")"
B=build/run
for spec in "10 p10" "60 p60a" "60 p60b" "300 p300"; do
  set -- $spec
  echo "$2 start $(date -u +%FT%TZ) load $(cut -d' ' -f1-3 /proc/loadavg)" >> series.log
  taskset -c 14 $B/shiftmask_compare --probe --probe-program $B/shiftmask_probe --seconds $1 \
    --csv $2.csv --svg $2.svg --format json > $2.json 2> $2.err
  echo "$2 end $(date -u +%FT%TZ) rc=$? load $(cut -d' ' -f1-3 /proc/loadavg)" >> series.log
  $B/shiftmask_compare --from $2.csv > $2.text 2>&1
done
