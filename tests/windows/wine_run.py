#!/usr/bin/env python3
"""Runs a Windows build of the benchmark under Wine with standard input at end
of file and checks what a user sees: the two report blocks, then the command
processor's pause prompt, and exit status 0.

Windows' text-mode output turns each "\\r\\n" the program prints into
"\\r\\r\\n"; that is asserted as the platform really does it.

With --mask-first, the mask's block comes first, as a calibration build that
times the mask first prints them.

Exits 77 (skipped) when Wine is not installed.

usage: wine_run.py PREFIX (EXE [--mask-first] [NAME=VALUE ...] | --prefix-only)
"""
import os
import re
import shutil
import subprocess
import sys

SHIFT_BLOCK = rb"\*\* DOUBLE BITSHIFT \*\*\r\r\nTime elasped: (0|[1-9][0-9]*) milliseconds\.\r\r\n"
MASK_BLOCK = rb"\*\* BITMASK \*\*\r\r\nTime elasped: (0|[1-9][0-9]*) milliseconds\.\r\r\n"
PROMPT = rb"(Press any key to continue.*)\Z"
REPORT = re.compile(SHIFT_BLOCK + MASK_BLOCK + PROMPT, re.DOTALL)
MASK_FIRST_REPORT = re.compile(MASK_BLOCK + SHIFT_BLOCK + PROMPT, re.DOTALL)


def main():
    prefix, exe, *settings = sys.argv[1:]
    report = REPORT
    if "--mask-first" in settings:
        settings.remove("--mask-first")
        report = MASK_FIRST_REPORT
    wine = shutil.which("wine")
    if not wine:
        print("SKIPPED: wine is not installed")
        return 77
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    env.update(s.split("=", 1) for s in settings)
    if prefix and not os.path.isdir(os.path.join(prefix, "drive_c")):
        # A first start makes the prefix, which takes a while; do it apart.
        subprocess.run([wine, "wineboot", "--init"], env=env, check=True,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    if exe == "--prefix-only":
        return 0
    run = subprocess.run([wine, exe, "arguments", "--are", "ignored"], env=env,
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=1200)
    print(run.stdout.decode(errors="replace"))
    match = report.fullmatch(run.stdout)
    failed = False
    if not match:
        print("FAIL: standard output is not the two blocks and then the pause prompt:", run.stdout)
        failed = True
    else:
        print(f"times: {int(match.group(1))} ms, {int(match.group(2))} ms; prompt: {match.group(3)!r}")
    if run.returncode != 0:
        print("FAIL: exit status", run.returncode, run.stderr.decode(errors="replace"))
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
