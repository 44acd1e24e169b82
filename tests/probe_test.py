#!/usr/bin/env python3
"""Runs shiftmask_probe briefly and checks what it writes: usage errors, the
first comment line, the csv header and rows (every round complete, its three
copies in some order at one loop-head offset, the offsets a shuffled cycle),
the seed (printed when drawn, the same schedule for the same seed). Times are
only checked to be readings, never against a goal.

usage: probe_test.py [--emulator CMD] PROBE
"""
import argparse
import re
import shlex
import subprocess
import sys

USAGE = "usage: shiftmask_probe [--seconds S] [--seed N] [--passes N] [--help]"
HEADER = "round,head,copy,position,passes,counter,cpu"
COPIES = {"double_bitshift", "bitmask", "bitmask_aa"}
CLOCKS = {("rdtsc", "ticks"), ("cntvct_el0", "ticks"), ("steady_clock", "ns")}
CPU_CLOCKS = {("CLOCK_THREAD_CPUTIME_ID", "ns"), ("QueryThreadCycleTime", "cycles"),
              ("GetThreadTimes", "100ns")}
# Advances only at the scheduler's tick, which a brief run may never see.
COARSE_CPU_CLOCKS = {"GetThreadTimes"}
BAD_USAGE = [
    ["--bogus"], ["extra"], ["--seconds"], ["--seconds", "0"], ["--seconds=-1"],
    ["--seconds", "abc"], ["--seconds", "1e9"], ["--passes", "0"], ["--passes", "1001"],
    ["--passes", "2.5"], ["--seed", "-3"], ["--seed", "1x"], ["--seed="], ["--help=yes"],
]
BRIEF = ["--seconds", "0.01", "--passes", "1"]
LIMIT = 600  # seconds: generous, for emulators and a loaded machine

failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text)


def run(command, args):
    done = subprocess.run(command + args, capture_output=True, timeout=LIMIT)
    # Windows' text mode ends lines with CR LF.
    return (done.returncode, done.stdout.decode().replace("\r\n", "\n"),
            done.stderr.decode().replace("\r\n", "\n"))


def check_usage(command):
    for args in BAD_USAGE:
        status, out, err = run(command, args)
        lines = err.splitlines()
        if status != 2 or out or len(lines) != 2 or lines[-1] != USAGE:
            fail(f"{args}: status {status}, stdout {out!r}, stderr {err!r}")
    status, out, _ = run(command, ["--help"])
    if status != 0 or not out.startswith(USAGE + "\n"):
        fail(f"--help: status {status}, stdout {out[:80]!r}")


def parse(out):
    """(settings, rows) of a run's stdout, or None after a failure."""
    lines = out.splitlines()
    if len(lines) < 2 or not lines[0].startswith("# shiftmask_probe ") or lines[1] != HEADER:
        fail(f"the first lines are not the comment and the header: {lines[:2]}")
        return None
    settings = dict(p.split("=", 1) for p in lines[0].split()[2:])
    rows = [line.split(",") for line in lines[2:]]
    if any(len(r) != 7 for r in rows) or not rows:
        fail(f"rows not of seven fields, or none: {rows[:3]}")
        return None
    return settings, rows


def check_rounds(settings, rows, passes):
    offsets = int(settings["offsets"])
    allowed = set(range(0, 64, 64 // offsets)) if offsets in (16, 64) else set()
    if not allowed:
        fail(f"offsets={offsets}")
    if len(rows) % 3:
        fail(f"{len(rows)} rows: a round is incomplete")
    heads = []
    for r in range(len(rows) // 3):
        block = rows[3 * r:3 * r + 3]
        if [int(b[0]) for b in block] != [r] * 3 or [int(b[3]) for b in block] != [0, 1, 2]:
            fail(f"round {r}: round or position columns wrong: {block}")
        if {b[2] for b in block} != COPIES or len({b[1] for b in block}) != 1:
            fail(f"round {r}: not the three copies at one head: {block}")
        if any(int(b[4]) != passes or int(b[5]) <= 0 or int(b[6]) < 0 for b in block):
            fail(f"round {r}: passes, counter or cpu wrong: {block}")
        heads.append(int(block[0][1]))
    for start in range(0, len(heads), offsets):
        cycle = heads[start:start + offsets]
        if len(set(cycle)) != len(cycle) or not set(cycle) <= allowed:
            fail(f"the heads of rounds {start}.. are not one cycle over the offsets: {cycle}")
    return [tuple(r[:4]) for r in rows]


def check_run(command):
    status, out, err = run(command, BRIEF + ["--seed", "5", "--passes", "2"])
    if status != 0 or err:
        fail(f"a run with a seed: status {status}, stderr {err!r}")
    parsed = parse(out)
    if parsed is None:
        return
    settings, rows = parsed
    expected = {"seed": "5", "passes": "2", "elements": "100000", "seconds": "0.01"}
    if any(settings.get(k) != v for k, v in expected.items()):
        fail(f"settings {settings}, expected {expected}")
    if (settings.get("counter"), settings.get("counter_unit")) not in CLOCKS or \
            (settings.get("cpu"), settings.get("cpu_unit")) not in CPU_CLOCKS:
        fail(f"unknown clocks: {settings}")
    first = check_rounds(settings, rows, 2)
    if settings.get("cpu") not in COARSE_CPU_CLOCKS and not any(int(r[6]) > 0 for r in rows):
        fail("the thread's CPU time never advanced over a block")
    status, out, err = run(command, BRIEF + ["--seed", "5", "--passes", "2"])
    again = parse(out)
    if again:
        second = check_rounds(again[0], again[1], 2)
        common = min(len(first), len(second))
        if first[:common] != second[:common]:
            fail("the same seed gave another schedule")


def check_drawn_seed(command):
    status, out, err = run(command, BRIEF)
    drawn = re.fullmatch(r"shiftmask_probe: seed (\d+)\n", err)
    parsed = parse(out)
    if status != 0 or not drawn or not parsed or parsed[0].get("seed") != drawn.group(1):
        fail(f"a run without a seed: status {status}, stderr {err!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--emulator", default="")
    parser.add_argument("probe")
    args = parser.parse_args()
    command = shlex.split(args.emulator) + [args.probe]
    check_usage(command)
    check_run(command)
    check_drawn_seed(command)
    print("FAILED" if failures else "ok: usage, rows, rounds, offsets and seed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
