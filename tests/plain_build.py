#!/usr/bin/env python3
"""A build for a processor that shiftmask has no instruction form for (64-bit
RISC-V, from Debian's cross compiler) configures with one warning, builds
every target of that configuration (programs only, as a build elsewhere
would: the programs, the calibration builds, shiftmask_probe and
shiftmask_compare), records "loops": "unproven" for both programs, and keeps
both shifts of the plain C++ form in its loop; the native build's records say
"proved". Prints the two element loops, which nothing proves equal. Where
qemu-riscv64 is installed, the probe's own listing (--copies) must place
every head where its address puts it, at every even offset modulo 64.

Exits 77 (skipped) when riscv64-linux-gnu-g++ is not installed.

usage: plain_build.py CMAKE SOURCE WORK GENERATOR NATIVE_PROGRAM...
"""
import json
import os
import re
import shutil
import subprocess
import sys

PROGRAMS = ("shiftmask_serial", "shiftmask_omp")
BUILT = PROGRAMS + ("shiftmask_probe", "shiftmask_compare")
EMULATOR = ["qemu-riscv64", "-L", "/usr/riscv64-linux-gnu"]
# What each test's loop must hold: the operation, kept whole.
KEPT = {
    "double_bitshift": [re.compile(r"^srai?w (\w+),\1,0x8$"), re.compile(r"^slli?w (\w+),\1,0x8$")],
    "bitmask": [re.compile(r"^(zext\.b (\w+),\2|andi (\w+),\3,255)$")],
}
FOLDED = re.compile(r"^andi? \w+,\w+,-256$")


def loops(show_output):
    """{test: [instruction]} from machine_code.py --show."""
    found, current = {}, None
    for line in show_output.splitlines():
        head = re.match(r"^(\w+): element loop", line)
        if head:
            current = found.setdefault(head.group(1), [])
        elif line.startswith("    ") and current is not None:
            current.append(line.strip())
    return found


def probe_listing(probe):
    """Problems with the probe's listing: each head must be its page offset
    modulo 64, and the heads every even offset (a no-op takes two bytes)."""
    if not shutil.which(EMULATOR[0]) or not os.path.isfile(probe):
        return []
    listed = subprocess.run(EMULATOR + [probe, "--copies"], capture_output=True, text=True,
                            timeout=300)
    rows = [line.split(",") for line in listed.stdout.splitlines() if not line.startswith("#")]
    rows = rows[1:]
    wrong = [r for r in rows if len(r) != 5 or int(r[3]) != int(r[4]) % 64]
    heads = sorted({int(r[3]) for r in rows if len(r) == 5})
    if listed.returncode != 0 or wrong or heads != list(range(0, 64, 2)):
        return [f"the probe's listing: status {listed.returncode}, heads {heads}, "
                f"first misplaced {wrong[:1]}"]
    print(f"shiftmask_probe: {len(rows)} copies listed, at every even offset")
    return []


def main():
    cmake, source, work, generator, *native = sys.argv[1:]
    if not shutil.which("riscv64-linux-gnu-g++"):
        print("SKIPPED: riscv64-linux-gnu-g++ is not installed")
        return 77
    problems = []
    shutil.rmtree(work, ignore_errors=True)
    configured = subprocess.run(
        [cmake, "-S", source, "-B", work, "-G", generator, "-DBUILD_TESTING=OFF",
         "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(source, "cmake", "riscv64-linux-gnu.cmake")],
        capture_output=True, text=True, timeout=300)
    if configured.returncode != 0:
        print(configured.stdout + configured.stderr)
        return 1
    warnings = configured.stderr.count("CMake Warning")
    if warnings != 1 or "not proved equal on riscv64" not in configured.stderr:
        problems.append(f"expected one warning that the loops are not proved equal, "
                        f"found {warnings}:\n{configured.stderr}")
    built = subprocess.run([cmake, "--build", work, "-j2"], capture_output=True, text=True,
                           timeout=1200)
    if built.returncode != 0:
        print(built.stdout + built.stderr)
        return 1
    problems += [f"{p}: not built" for p in BUILT if not os.path.isfile(os.path.join(work, p))]
    problems += probe_listing(os.path.join(work, "shiftmask_probe"))

    records = [(os.path.join(work, p), "unproven") for p in PROGRAMS]
    records += [(p, "proved") for p in native]
    for program, loops_are in records:
        with open(program + ".build.json", encoding="utf-8") as f:
            record = json.load(f)
        if record.get("loops") != loops_are:
            problems.append(f"{program}.build.json: loops {record.get('loops')!r}, "
                            f"expected {loops_are!r}")

    check = os.path.join(os.path.dirname(os.path.abspath(__file__)), "machine_code.py")
    for program in PROGRAMS:
        path = os.path.join(work, program)
        proof = subprocess.run([sys.executable, check, "--objdump", "riscv64-linux-gnu-objdump",
                                path], capture_output=True, text=True)
        if proof.returncode != 1 or "no proof of the loops" not in proof.stdout:
            problems.append(f"{program}: the check claims a proof: {proof.stdout}")
        shown = subprocess.run([sys.executable, check, "--objdump", "riscv64-linux-gnu-objdump",
                                "--show", path], capture_output=True, text=True)
        print(f"{program}:\n{shown.stdout}")
        found = loops(shown.stdout)
        for test, wanted in KEPT.items():
            lines = found.get(test, [])
            missing = [w.pattern for w in wanted if sum(map(bool, map(w.match, lines))) != 1]
            folded = [t for t in lines if FOLDED.match(t)]
            if missing or folded:
                problems.append(f"{program} {test}: not exactly one of {missing}, "
                                f"or folded: {folded}")
    for problem in problems:
        print("FAIL: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
