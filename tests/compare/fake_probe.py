#!/usr/bin/env python3
"""A stand-in for shiftmask_probe: takes its options, prints its header and
one row per block, in its format, with times of known ratios. It sleeps
nothing: --seconds sets how many rounds it writes.

Set in the environment:
  FAKE_PROBE_RATIOS    the shift/mask ratio at every offset: one value, or 64
                       (16 with FAKE_PROBE_OFFSETS=16) comma-separated
  FAKE_PROBE_SAME      the A/A ratio (default 1)
  FAKE_PROBE_OFFSETS   64 (heads 0..63, the default) or 16 (heads 0, 4, .. 60)
  FAKE_PROBE_ROUNDS    rounds per second asked (default 200)
  FAKE_PROBE_NOISE     each block's own noise, a relative SD (default 0.002)
  FAKE_PROBE_PROCESS   each process's own effect on the ratio, an SD (default 0)
  FAKE_PROBE_SWITCHED  the share of blocks whose counter runs on 50% past the CPU time
  FAKE_PROBE_SLOW      the share of blocks 30% slow on both clocks
  FAKE_PROBE_FAIL_SEED the seed at which it fails, exit status 1
  FAKE_PROBE_LOG       a file each run appends its arguments to
  FAKE_PROBE_WINDOWS   1: as on Windows under Wine, lines end in CR LF and the CPU
                       time is GetThreadTimes, in 100 ns, advancing by 15.625 ms ticks
"""
import math
import os
import random
import sys


def option(args, name, default):
    for i, a in enumerate(args):
        if a == name and i + 1 < len(args):
            return args[i + 1]
        if a.startswith(name + "="):
            return a[len(name) + 1:]
    return default


def main():
    args = sys.argv[1:]
    env = os.environ
    if env.get("FAKE_PROBE_LOG"):
        with open(env["FAKE_PROBE_LOG"], "a") as log:
            log.write(" ".join(args) + "\n")
    seconds = float(option(args, "--seconds", "10"))
    seed = int(option(args, "--seed", "1"))
    passes = int(option(args, "--passes", "10"))
    if env.get("FAKE_PROBE_FAIL_SEED") == str(seed):
        sys.stderr.write("shiftmask_probe: the cycle counter cannot be read\n")
        return 1
    count = int(env.get("FAKE_PROBE_OFFSETS", "64"))
    heads = list(range(0, 64, 64 // count))
    ratios = [float(r) for r in env.get("FAKE_PROBE_RATIOS", "1").split(",")]
    if len(ratios) == 1:
        ratios = ratios * count
    same = float(env.get("FAKE_PROBE_SAME", "1"))
    noise = float(env.get("FAKE_PROBE_NOISE", "0.002"))
    switched = float(env.get("FAKE_PROBE_SWITCHED", "0"))
    slow = float(env.get("FAKE_PROBE_SLOW", "0"))
    rng = random.Random(seed)
    process = rng.gauss(0, float(env.get("FAKE_PROBE_PROCESS", "0")))
    rounds = max(1, int(seconds * float(env.get("FAKE_PROBE_ROUNDS", "200"))))
    windows = env.get("FAKE_PROBE_WINDOWS") == "1"
    cpu_clock = "GetThreadTimes cpu_unit=100ns" if windows else "CLOCK_THREAD_CPUTIME_ID cpu_unit=ns"
    out = ["# shiftmask_probe version=0.0.0 seed=%d passes=%d elements=100000 seconds=%s "
           "offsets=%d counter=rdtsc counter_unit=ticks cpu=%s"
           % (seed, passes, option(args, "--seconds", "10"), count, cpu_clock),
           "round,head,copy,position,passes,counter,cpu"]
    cycle = []
    for r in range(rounds):
        if not cycle:
            cycle = list(range(count))
            rng.shuffle(cycle)
        k = cycle.pop()
        ns = 2e6 * math.exp(rng.gauss(0, 0.05))  # the clock speed of the moment
        copies = [("double_bitshift", ratios[k] * math.exp(process)), ("bitmask", 1.0),
                  ("bitmask_aa", same)]
        rng.shuffle(copies)
        for position, (name, factor) in enumerate(copies):
            cpu = ns * factor * math.exp(rng.gauss(0, noise))
            ticks = cpu * 2.5
            if rng.random() < switched:
                ticks *= 1.5
            elif rng.random() < slow:
                cpu *= 1.3
                ticks *= 1.3
            if windows:  # a tick now and then, else nothing
                cpu = 156250 if rng.random() < 0.15 else 0
            out.append("%d,%d,%s,%d,%d,%d,%d" % (r, heads[k], name, position, passes,
                                                 round(ticks), round(cpu)))
    end = "\r\n" if windows else "\n"
    sys.stdout.buffer.write((end.join(out) + end).encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
