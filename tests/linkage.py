#!/usr/bin/env python3
"""Checks which shared libraries a built program needs.

  --openmp yes|no   an ELF program must (or must not) need an OpenMP runtime
  --runtime NAME    with --openmp yes: that runtime must be libNAME (gomp, omp), and no other
  --windows         a PE program may import only DLLs that every Windows has

usage: linkage.py [--objdump OBJDUMP] (--openmp yes|no [--runtime NAME] | --windows) BINARY
"""
import argparse
import re
import subprocess
import sys

OPENMP_RUNTIME = re.compile(r"^lib(gomp|omp|iomp\d*)[.-]", re.IGNORECASE)
WINDOWS_SYSTEM = re.compile(r"^(kernel32|msvcrt|user32|advapi32|ntdll|api-ms-win-.*)\.dll$", re.IGNORECASE)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--openmp", choices=("yes", "no"))
    parser.add_argument("--runtime")
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("binary")
    args = parser.parse_args()
    headers = subprocess.run(
        [args.objdump, "-p", args.binary], check=True, capture_output=True, text=True
    ).stdout
    needed = re.findall(r"^\s*NEEDED\s+(\S+)", headers, re.MULTILINE)
    needed += re.findall(r"^\s*DLL Name:\s+(\S+)", headers, re.MULTILINE)
    print("needs: " + (", ".join(needed) or "nothing"))

    if args.windows:
        foreign = [n for n in needed if not WINDOWS_SYSTEM.match(n)]
        if foreign:
            print("FAIL: needs DLLs that a plain Windows lacks: " + ", ".join(foreign))
            return 1
        return 0
    runtimes = [n for n in needed if OPENMP_RUNTIME.match(n)]
    if args.openmp == "yes" and not runtimes:
        print("FAIL: links no OpenMP runtime")
        return 1
    if args.openmp == "no" and runtimes:
        print("FAIL: links an OpenMP runtime: " + ", ".join(runtimes))
        return 1
    if args.runtime:
        others = [n for n in runtimes if not n.startswith(f"lib{args.runtime}.so")]
        if others or not runtimes:
            print(f"FAIL: needs {', '.join(others) or 'no OpenMP runtime'}, not lib{args.runtime} alone")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
