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
  FAKE_PROBE_OLD       1: the output of a probe before sites: no sites=, core_hz= or
                       loop lines, no site column, the mask's second copy bitmask_aa
  FAKE_PROBE_HEADS     time only the first N offsets, while the header says all
  FAKE_PROBE_HEADER_SEED  the seed the header gives, in place of the one asked
  FAKE_PROBE_COUNTER   the first block's counter, as written
  FAKE_PROBE_CPU_ZERO  1: every block's CPU time reads 0
  FAKE_PROBE_FAULT     one fault in the rows: mixed_heads (a block of the first round
                       names another head), passes (one row's passes is not the
                       header's), duplicate (the first row twice), negative_round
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


def fault(out, first, kind, old):
    """Puts one fault of `kind` in the rows, the first of which is out[first]."""
    row = out[first].split(",")
    if kind == "mixed_heads":
        row = out[first + 1].split(",")
        row[1] = str((int(row[1]) + 1) % 64)
        out[first + 1] = ",".join(row)
    elif kind == "passes":
        row[-3] = str(int(row[-3]) + 1)
        out[first] = ",".join(row)
    elif kind == "duplicate":
        out.insert(first + 1, out[first])
    elif kind == "negative_round":
        row[0] = "-1"
        out[first] = ",".join(row)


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
    timed = int(env.get("FAKE_PROBE_HEADS", str(count)))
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
    old = env.get("FAKE_PROBE_OLD") == "1"
    cpu_clock = "GetThreadTimes cpu_unit=100ns" if windows else "CLOCK_THREAD_CPUTIME_ID cpu_unit=ns"
    header_seed = env.get("FAKE_PROBE_HEADER_SEED", str(seed))
    out = ["# shiftmask_probe version=0.0.0 seed=%s passes=%d elements=100000 seconds=%s "
           "offsets=%d%s counter=rdtsc counter_unit=ticks cpu=%s%s"
           % (header_seed, passes, option(args, "--seconds", "10"), count,
              "" if old else " sites=2", cpu_clock, "" if old else " core_hz=4480123456")]
    if old:
        out.append("round,head,copy,position,passes,counter,cpu")
        blocks = [("double_bitshift", None, "shift"), ("bitmask", None, "mask"),
                  ("bitmask_aa", None, "same")]
    else:
        loop = "instructions=0+4,4+3,7+4,11+3,14+3:cmp,17+2:jcc"
        out += ["# loop copy=double_bitshift bytes=19 " + loop,
                "# loop copy=bitmask bytes=19 " + loop,
                "round,head,copy,site,position,passes,counter,cpu"]
        blocks = [("double_bitshift", 0, "shift"), ("double_bitshift", 1, "shift"),
                  ("bitmask", 0, "mask"), ("bitmask", 1, "same")]
    cycle = []
    for r in range(rounds):
        if not cycle:
            cycle = list(range(timed))
            rng.shuffle(cycle)
        k = cycle.pop()
        ns = 2e6 * math.exp(rng.gauss(0, 0.05))  # the clock speed of the moment
        factors = {"shift": ratios[k] * math.exp(process), "mask": 1.0, "same": same}
        copies = list(blocks)
        rng.shuffle(copies)
        for position, (name, site, kind) in enumerate(copies):
            cpu = ns * factors[kind] * math.exp(rng.gauss(0, noise))
            ticks = cpu * 2.5
            if rng.random() < switched:
                ticks *= 1.5
            elif rng.random() < slow:
                cpu *= 1.3
                ticks *= 1.3
            if windows:  # a tick now and then, else nothing
                cpu = 156250 if rng.random() < 0.15 else 0
            if env.get("FAKE_PROBE_CPU_ZERO") == "1":
                cpu = 0
            fields = [r, heads[k], name] + ([] if old else [site]) + [position, passes]
            out.append(",".join(str(f) for f in fields) + ",%d,%d" % (round(ticks), round(cpu)))
    first = 1 if old else 3  # the first row's line, from 0
    if env.get("FAKE_PROBE_COUNTER"):
        row = out[first + 1].split(",")
        row[-2] = env["FAKE_PROBE_COUNTER"]
        out[first + 1] = ",".join(row)
    fault(out, first + 1, env.get("FAKE_PROBE_FAULT", ""), old)
    end = "\r\n" if windows else "\n"
    sys.stdout.buffer.write((end.join(out) + end).encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
