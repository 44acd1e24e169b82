#!/usr/bin/env python3
"""Runs a program and records, every few milliseconds, the CPU each of its
threads is on (field 39 of /proc/PID/task/TID/stat), so that a parallel run
can be told apart by where its threads ran: which CPUs, how often two shared
one, how often they moved. Writes one row per thread and sample to CSV and
prints, per thread, its CPUs by share of the samples.

usage: sample.py [--interval S] --csv CSV -- PROGRAM [ARGS...]
(environment, e.g. OMP_NUM_THREADS, as for the program)
"""
import argparse
import collections
import os
import subprocess
import sys
import time


def threads_cpus(pid):
    """{tid: cpu} of PID's threads now; empty once it has gone."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError):
            continue
        if fields[0] == "R":  # only threads that run or wait to run
            out[int(tid)] = int(fields[36])
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--interval", type=float, default=0.005)
    parser.add_argument("--csv", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    start = time.monotonic()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    rows = []
    while child.poll() is None:
        now = time.monotonic() - start
        rows += [(now, tid, cpu) for tid, cpu in threads_cpus(child.pid).items()]
        time.sleep(args.interval)
    sys.stdout.write(child.stdout.read().decode(errors="replace"))
    with open(args.csv, "w") as f:
        f.write("seconds,tid,cpu\n")
        f.writelines(f"{t:.4f},{tid},{cpu}\n" for t, tid, cpu in rows)
    summarise(rows)
    return child.returncode


def summarise(rows):
    per_thread = collections.defaultdict(collections.Counter)
    per_sample = collections.defaultdict(list)
    for t, tid, cpu in rows:
        per_thread[tid][cpu] += 1
        per_sample[t].append(cpu)
    for tid, cpus in sorted(per_thread.items()):
        total = sum(cpus.values())
        shares = ", ".join(f"{cpu}: {n / total:.0%}" for cpu, n in cpus.most_common(6))
        print(f"thread {tid}: {total} samples running, on CPUs {shares}")
    shared = sum(1 for cpus in per_sample.values() if len(cpus) != len(set(cpus)))
    print(f"{len(per_sample)} samples; {shared} with two running threads on one CPU; "
          f"CPUs used: {sorted({cpu for _, _, cpu in rows})}")


if __name__ == "__main__":
    sys.exit(main())
