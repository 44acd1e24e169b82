#!/usr/bin/env python3
"""Whether a census_check run and a shiftmask_compare --probe run agree: their
two census figures, the difference against the sum of their half-widths, and
how well their per-offset maps correlate.

    agree.py CHECK.json CHECK-map.csv PROBE.json
"""
import csv
import json
import math
import statistics
import sys


def half_width(figure):
    return (figure["high"] - figure["low"]) / 2


def correlation(xs, ys):
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    sxy = sum((x - mx) * (y - my) for x, y in zip(xs, ys))
    return sxy / math.sqrt(sum((x - mx) ** 2 for x in xs) * sum((y - my) ** 2 for y in ys))


def main():
    check_json, check_map, probe_json = sys.argv[1:4]
    with open(check_json) as source:
        check = json.load(source)["d"]
    with open(probe_json) as source:
        probe = json.load(source)["probe"][0]
    with open(check_map) as source:
        mine = {int(row["head"]): float(row["ratio"]) for row in csv.DictReader(source)}
    theirs = {o["head"]: o["ratio"]["estimate"] for o in probe["offsets"]}
    heads = sorted(set(mine) & set(theirs))
    census = probe["census"]
    difference = abs(check["estimate"] - census["estimate"])
    allowed = half_width(check) + half_width(census)
    for name, figure in (("census_check", check), ("probe", census)):
        print(f"{name:<13} {figure['estimate']:.5f}  ({figure['low']:.5f} to {figure['high']:.5f},"
              f" ±{100 * half_width(figure) / figure['estimate']:.4f}%)")
    print(f"difference    {difference:.5f} against {allowed:.5f}, the sum of the half-widths: "
          f"{'agree' if difference < allowed else 'DISAGREE'}")
    r = correlation([mine[h] for h in heads], [theirs[h] for h in heads])
    print(f"per-offset maps over {len(heads)} heads: r = {r:.4f}")


if __name__ == "__main__":
    main()
