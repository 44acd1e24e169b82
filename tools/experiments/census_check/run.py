#!/usr/bin/env python3
"""The census of the shift/mask ratio over all loop-head offsets, measured by
census_check_harness in fresh processes pinned to one CPU, as a check on
shiftmask_compare --probe.

Per visit (four blocks at one offset, ABBA), d = log(shift blocks' time /
mask blocks' time); per process and offset, the median of d over the visits;
per process, the mean of those over the offsets; the census is exp of the
mean over the processes, with a Student's t interval over them.

    run.py --harness PATH [--cpu N] [--seconds 60] [--processes 6] [--seed S]
           [--csv FILE] [--json FILE] [--map FILE]
    run.py --from FILE.csv[.gz] [--json FILE] [--map FILE]
"""
import argparse
import csv
import gzip
import io
import json
import math
import os
import statistics
import subprocess
import sys
import time
from collections import defaultdict

# Student's t, two-sided 95% (the 0.975 quantile), for 1 to 30 degrees of freedom.
T975 = [12.7062, 4.3027, 3.1824, 2.7764, 2.5706, 2.4469, 2.3646, 2.3060, 2.2622, 2.2281,
        2.2010, 2.1788, 2.1604, 2.1448, 2.1314, 2.1199, 2.1098, 2.1009, 2.0930, 2.0860,
        2.0796, 2.0739, 2.0687, 2.0639, 2.0595, 2.0555, 2.0518, 2.0484, 2.0452, 2.0423]


def t975(df):
    if df < 1:
        raise ValueError("an interval needs two processes")
    if df <= len(T975):
        return T975[df - 1]
    z = 1.959964  # Cornish-Fisher expansion about the normal: within 1e-4 beyond 30
    return (z + (z**3 + z) / (4 * df) + (5 * z**5 + 16 * z**3 + 3 * z) / (96 * df**2)
            + (3 * z**7 + 19 * z**5 + 17 * z**3 - 15 * z) / (384 * df**3))


def interval(values):
    """exp of the mean of log values, with its 95% t interval over them."""
    n = len(values)
    mean = statistics.fmean(values)
    half = t975(n - 1) * statistics.stdev(values) / math.sqrt(n)
    return {"estimate": math.exp(mean), "low": math.exp(mean - half),
            "high": math.exp(mean + half), "half_width_log": half}


def run_processes(args):
    """Every block of every process, as dicts, and the harnesses' header lines."""
    rows, headers = [], []
    each = args.seconds / args.processes
    for k in range(args.processes):
        seed = args.seed + k
        command = [args.harness, "--seconds", repr(each), "--seed", str(seed),
                   "--passes", str(args.passes)]
        cpu = args.cpu
        pin = (lambda: os.sched_setaffinity(0, {cpu})) if cpu is not None else None
        done = subprocess.run(command, capture_output=True, text=True, check=True,
                              preexec_fn=pin)
        lines = done.stdout.splitlines()
        headers.append(lines[0])
        for row in csv.DictReader(io.StringIO("\n".join(lines[1:]))):
            row["process"], row["seed"] = str(k), str(seed)
            rows.append(row)
    return rows, headers


ELEMENTS = 100000  # the elements a pass updates: the shipped array

COLUMNS = ["process", "seed", "visit", "slot", "head", "op", "site", "position", "passes",
           "cpu_ns", "wall_ns"]


def write_csv(path, rows, headers):
    with open(path, "w", newline="") as out:
        for header in headers:
            out.write(header + "\n")
        writer = csv.DictWriter(out, fieldnames=COLUMNS, extrasaction="ignore")
        writer.writeheader()
        writer.writerows(rows)


def read_csv(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as source:
        lines = [line for line in source if not line.startswith("#")]
    return list(csv.DictReader(lines))


def visits(rows, clock):
    """(process, head) -> list of per-visit figures: d, the mask's and the shift's site effect."""
    blocks = defaultdict(dict)
    for row in rows:
        key = (row["process"], row["visit"])
        blocks[key][(row["op"], int(row["site"]))] = (int(row["head"]), float(row[clock]),
                                                      int(row["passes"]))
    cells = defaultdict(list)
    for (process, _), got in blocks.items():
        if len(got) != 4:
            continue  # a visit cut short
        head, passes = got[("shift", 0)][0], got[("shift", 0)][2]
        took = {key: value[1] for key, value in got.items()}
        shift = took[("shift", 0)] + took[("shift", 1)]
        mask = took[("mask", 0)] + took[("mask", 1)]
        updates = 2 * passes * ELEMENTS
        cells[(process, head)].append({
            "d": math.log(shift / mask),
            "aa": math.log(took[("mask", 1)] / took[("mask", 0)]),
            "ss": math.log(took[("shift", 1)] / took[("shift", 0)]),
            "shift_ns": shift / updates,
            "mask_ns": mask / updates,
        })
    return cells


def census(rows, clock="cpu_ns"):
    cells = visits(rows, clock)
    processes = sorted({p for p, _ in cells}, key=int)
    heads = sorted({h for _, h in cells})
    common = [h for h in heads if all((p, h) in cells for p in processes)]
    result = {"processes": len(processes), "offsets": len(common),
              "visits": sum(len(v) for v in cells.values()), "clock": clock}
    for name in ("d", "aa", "ss"):
        means = [statistics.fmean(statistics.median(v[name] for v in cells[(p, h)])
                                  for h in common) for p in processes]
        result[name] = interval(means)
        result[name]["per_process"] = [math.exp(m) for m in means]
    result["map"] = [{
        "head": h,
        "ratio": math.exp(statistics.fmean(statistics.median(v["d"] for v in cells[(p, h)])
                                           for p in processes)),
        "shift_ns_per_update": statistics.fmean(statistics.median(
            v["shift_ns"] for v in cells[(p, h)]) for p in processes),
        "mask_ns_per_update": statistics.fmean(statistics.median(
            v["mask_ns"] for v in cells[(p, h)]) for p in processes),
    } for h in common]
    return result


def line(label, figure):
    half = 100 * (math.exp(figure["half_width_log"]) - 1)
    return (f"{label:<44} {figure['estimate']:.5f}  ({figure['low']:.5f} to "
            f"{figure['high']:.5f}, ±{half:.4f}%)")


def report(result, wall):
    print(f"census_check: {result['processes']} processes, {result['offsets']} offsets, "
          f"{result['visits']} visits; 95% intervals, t over the processes")
    print(line("double shift / mask, over all placements", result["d"]))
    print(line("mask / mask (its two sites)", result["aa"]))
    print(line("double shift / double shift (its two sites)", result["ss"]))
    print(line("double shift / mask, steady_clock", wall["d"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--harness")
    parser.add_argument("--from", dest="source")
    parser.add_argument("--cpu", type=int)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--processes", type=int, default=6)
    parser.add_argument("--seed", type=int, default=int(time.time()) % 1000000)
    parser.add_argument("--passes", type=int, default=8)
    parser.add_argument("--csv")
    parser.add_argument("--json")
    parser.add_argument("--map")
    args = parser.parse_args()
    if args.source:
        rows = read_csv(args.source)
    elif args.harness:
        print(f"census_check: seeds {args.seed} to {args.seed + args.processes - 1}",
              file=sys.stderr)
        rows, headers = run_processes(args)
        if args.csv:
            write_csv(args.csv, rows, headers)
    else:
        parser.error("give --harness or --from")
    result, wall = census(rows), census(rows, "wall_ns")
    report(result, wall)
    if args.json:
        result["steady_clock"] = {key: wall[key] for key in ("d", "aa", "ss")}
        with open(args.json, "w") as out:
            json.dump(result, out, indent=1)
    if args.map:
        with open(args.map, "w", newline="") as out:
            writer = csv.DictWriter(out, fieldnames=list(result["map"][0]))
            writer.writeheader()
            writer.writerows(result["map"])


if __name__ == "__main__":
    main()
