#!/usr/bin/env python3
"""Traces a brief shiftmask_probe run with strace and checks that from the
first read of the thread's CPU clock (the first block's start) to the last
(the last block's end), the process makes no system call but clock_gettime:
no I/O, no allocation between the blocks; and that the rows are written
after that. A clock the C library reads without a system call does not
show; one that needs one shows as clock_gettime.

Exits 77 (skipped) when strace is missing or may not trace here.

usage: probe_syscalls.py PROBE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

CALL = re.compile(r"^(?:\d+\s+)?(\w+)\(")
LIMIT = 600  # seconds: generous, for a loaded machine under strace


def main():
    probe = sys.argv[1]
    strace = shutil.which("strace")
    if not strace:
        print("SKIPPED: strace is not installed")
        return 77
    with tempfile.TemporaryDirectory() as folder:
        trace = os.path.join(folder, "trace")
        done = subprocess.run([strace, "-f", "-o", trace, probe, "--seconds", "0.05", "--seed", "3",
                               "--passes", "1"], capture_output=True, timeout=LIMIT)
        if not os.path.exists(trace) or b"PTRACE" in done.stderr.upper():
            print("SKIPPED: strace cannot trace here:", done.stderr.decode(errors="replace"))
            return 77
        with open(trace) as f:
            lines = f.read().splitlines()
    if done.returncode != 0:
        print("FAIL: the probe exited with", done.returncode)
        return 1
    reads = [k for k, t in enumerate(lines) if "CLOCK_THREAD_CPUTIME_ID" in t]
    writes = [k for k, t in enumerate(lines) if re.match(r"^(\d+\s+)?write\(1,", t)]
    if len(reads) < 6 or not writes or writes[0] < reads[-1]:
        print(f"FAIL: {len(reads)} thread-CPU clock reads, the rows written at "
              f"{writes[:1]}, the last read at {reads[-1:]}")
        return 1
    between = [CALL.match(t).group(1) for t in lines[reads[0]:reads[-1] + 1] if CALL.match(t)]
    others = sorted(set(between) - {"clock_gettime"})
    if others:
        print("FAIL: system calls between the blocks: " + ", ".join(others))
        return 1
    print(f"ok: {between.count('clock_gettime')} clock reads and nothing else from the first "
          "block to the last")
    return 0


if __name__ == "__main__":
    sys.exit(main())
