#!/usr/bin/env bash
# How finely `shiftmask_compare --probe` resolves the shift/mask ratio for the
# time it is given: the half-width of its 95% interval after 10 s, 1 min and
# 5 min, three series each; and, at the same time on another CPU, a
# --calibrate series of the serial program, the slower instrument it is to be
# set against. A benchmark, not a test: it takes about 20 minutes, and its
# figures belong to the machine and the moment (docs/probe-resolution.md).
#
# usage: tools/probe_resolution.sh BUILD_DIR OUT_DIR [PROBE_CPU] [CALIBRATE_CPU] [ROUNDS]
#   BUILD_DIR      holds shiftmask_compare, shiftmask_probe and shiftmask_serial
#   OUT_DIR        gets every series' json and per-block csv, and summary.md
#   PROBE_CPU      the CPU the probe series run pinned to (default 0)
#   CALIBRATE_CPU  the CPU the --calibrate series runs pinned to (default 1); "-" for none
#   ROUNDS         the --calibrate series' rounds (default 2, about as long as the probe's)
#   SECONDS_LIST   (environment) the times to run, default "10 60 300"
# It needs python3 (the Debian package python3, which the run job does not
# install) and taskset; the --calibrate series needs the calibration builds in
# BUILD_DIR/calibration/ (the run and default presets make them). A
# --calibrate series that fails makes the script fail, with its messages.
set -euo pipefail
me=probe_resolution
for tool in python3 taskset; do
  command -v "$tool" >/dev/null || {
    echo "$me: needs $tool on PATH (Debian: apt-get install ${tool/taskset/util-linux})" >&2
    exit 1
  }
done
build=$(cd "$1" && pwd)
out=$2
probe_cpu=${3:-0}
calibrate_cpu=${4:-1}
rounds=${5:-2}
times=${SECONDS_LIST:-10 60 300}
repeats=3
source_dir=$(cd "$(dirname "$0")/.." && pwd)
compare="$build/shiftmask_compare"
mkdir -p "$out"

field() { awk -F': ' -v k="$1" '$1 ~ "^"k"[ \t]*$" { print $2; exit }' /proc/cpuinfo; }
{
  echo "machine: $(field 'model name'), family $(field 'cpu family'), model $(field 'model')," \
    "stepping $(field 'stepping'); $(nproc) CPUs; load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "date: $(date -u +%FT%TZ); commit" \
    "$(git -C "$source_dir" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "probe pinned to CPU $probe_cpu; --calibrate ($rounds rounds) pinned to CPU $calibrate_cpu"
  echo
} >"$out/summary.md"

calibrate_pid=
if [ "$calibrate_cpu" != - ]; then
  [ -f "$build/calibration/variants.json" ] || {
    echo "$me: no calibration builds in $build/calibration/ (build them with the run or" \
      "default preset), or give CALIBRATE_CPU - for none" >&2
    exit 1
  }
  taskset -c "$calibrate_cpu" "$compare" --calibrate --programs serial --runs "$rounds" \
    --format json --csv "$out/calibrate.csv" >"$out/calibrate.json" 2>"$out/calibrate.err" &
  calibrate_pid=$!
  trap '[ -n "$calibrate_pid" ] && kill "$calibrate_pid" 2>/dev/null' EXIT
fi

# One row of the table from a --probe json summary.
row() {
  python3 - "$@" <<'PY'
import json, sys
path, seconds, k, wall = sys.argv[1:5]
p = json.load(open(path))["probe"][0]
def est(e, d):
    return "-" if e is None else "%.*f (%.*f to %.*f)" % (d, e["estimate"], d, e["low"], d, e["high"])
r, a = p["ratio"], p["same_operation_ratio"]
half = "-" if r is None else "\u00b1%.2f%%" % ((r["high"] - r["low"]) / 2 * 100)
print("| %s | %s | %s | %s | %s | %.1f%% | %s |" % (seconds, k, est(r, 4), half, est(a, 4),
      p["dropped_share"] * 100, wall))
PY
}

{
  echo "| seconds | series | ratio (95% interval) | half-width | A/A (95% interval) | left out | wall s |"
  echo "|---:|---:|---|---:|---|---:|---:|"
} >>"$out/summary.md"
for s in $times; do
  for k in $(seq 1 $repeats); do
    name="$out/probe-${s}s-$k"
    start=$(date +%s%N)
    taskset -c "$probe_cpu" "$compare" --probe --seconds "$s" --format json \
      --csv "$name.csv" >"$name.json" 2>"$name.err"
    wall=$(awk -v a="$start" -v b="$(date +%s%N)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }')
    row "$name.json" "$s" "$k" "$wall" | tee -a "$out/summary.md"
  done
done

if [ -n "$calibrate_pid" ]; then
  echo "waiting for the --calibrate series ..." >&2
  calibrate_status=0
  wait "$calibrate_pid" || calibrate_status=$?
  calibrate_pid=
  if [ "$calibrate_status" != 0 ]; then
    echo "$me: the --calibrate series failed with status $calibrate_status; its messages:" >&2
    sed 's/^/  | /' "$out/calibrate.err" >&2
    printf "\n--calibrate: failed with status %s (calibrate.err)\n" "$calibrate_status" >>"$out/summary.md"
    cat "$out/summary.md"
    exit 1
  fi
  python3 - "$out/calibrate.json" >>"$out/summary.md" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
for p in doc.get("programs", []):
    c = p.get("calibration")
    if not c or not c.get("ratio"):
        continue
    r = c["ratio"]
    print("\n--calibrate, %s, %s rounds: calibrated ratio %.3f (%.3f to %.3f), half-width \u00b1%.1f%%"
          % (p.get("label", p.get("program", "")), c.get("rounds"), r["estimate"], r["low"], r["high"],
             (r["high"] - r["low"]) / 2 * 100))
PY
fi
cat "$out/summary.md"
