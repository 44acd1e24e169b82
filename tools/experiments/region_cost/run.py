#!/usr/bin/env python3
"""The parallel build's element loop around one-thread OpenMP regions and system calls.

Builds harness.cpp with loop.S, times all its modes interleaved in one process
pinned to one CPU, then, where strace is installed, counts the system calls
that each mode makes per call of the loop: the difference between a run of
CALLS calls and a run of none, so that loading and setting up are left out.

usage: run.py [--rounds R] [--passes P] [--cpu C] [--calls N] [--cxx CXX]
"""
import argparse
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
from datetime import datetime, timezone

HERE = os.path.dirname(os.path.abspath(__file__))


def strace_counts(strace, harness, mode, calls, work):
    """System call name -> count, for one run of HARNESS count MODE CALLS."""
    out = os.path.join(work, "strace.txt")
    subprocess.run([strace, "-f", "-c", "-U", "calls,name", "-o", out, harness, "count", mode,
                    str(calls)], check=True)
    counts = {}
    with open(out) as table:
        for line in table:
            match = re.match(r"^\s*(\d+)\s+(\w+)\s*$", line)
            if match and match.group(2) != "total":
                counts[match.group(2)] = int(match.group(1))
    return counts


def per_call(strace, harness, mode, calls, work):
    """The system calls that CALLS more calls of MODE add, each per call."""
    base = strace_counts(strace, harness, mode, 0, work)
    more = strace_counts(strace, harness, mode, calls, work)
    return {name: (n - base.get(name, 0)) / calls for name, n in sorted(more.items())
            if n != base.get(name, 0)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=72, help="blocks of each mode (default 72)")
    parser.add_argument("--passes", type=int, default=200, help="calls of the loop per block (200)")
    parser.add_argument("--cpu", default=str(min(os.sched_getaffinity(0))),
                        help="the CPU to time on (default: the first this command may use)")
    parser.add_argument("--calls", type=int, default=1000, help="calls per mode counted by strace")
    parser.add_argument("--cxx", default=os.environ.get("CXX", "g++"))
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as work:
        harness = os.path.join(work, "harness")
        subprocess.run([args.cxx, "-std=c++20", "-O2", os.path.join(HERE, "harness.cpp"),
                        os.path.join(HERE, "loop.S"), "-o", harness, "-ldl"], check=True)
        print(f"{datetime.now(timezone.utc):%Y-%m-%d %H:%M} UTC, {platform.node()}, "
              f"CPU {args.cpu}: {' '.join(sys.argv)}", flush=True)
        subprocess.run(["taskset", "-c", args.cpu, harness, "time", str(args.rounds),
                        str(args.passes)], check=True)

        strace = shutil.which("strace")
        if strace is None:
            print("\nstrace is not installed: system calls per call not counted")
            return 0
        print(f"\nSystem calls per call of the loop (strace -f -c, {args.calls} calls against none):")
        modes = subprocess.run([harness, "modes"], check=True, capture_output=True,
                               text=True).stdout.split()
        for mode in modes:
            added = per_call(strace, harness, mode, args.calls, work)
            listed = ", ".join(f"{name} {n:g}" for name, n in added.items()) or "none"
            print(f"{mode:<16} {listed}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
