#!/usr/bin/env python3
"""Runs shiftmask_probe briefly and checks what it writes: usage errors and
--version, the first comment line (with the core clock where the probe has
its chain of adds), the two loops' "# loop" lines, the csv header and rows
(every round complete, both operations at both sites in some order at one
loop-head offset, the offsets a shuffled cycle), the seed (printed when
drawn, the same schedule for the same seed). On POSIX, natively: a stop
signal writes the whole rounds done and exits 128 + its number, a long run's
row buffer is not resident before it fills, and a file-size limit gives a
message and status 1. Times are only checked to be readings, never against
a goal.

usage: probe_test.py [--emulator CMD] PROBE
"""
import argparse
import os
import re
import resource
import shlex
import signal
import subprocess
import sys
import tempfile
import time

USAGE = ("usage: shiftmask_probe [--seconds S] [--seed N] [--passes N] [--copies] [--version] "
         "[--help]")
HEADER = "round,head,copy,site,position,passes,counter,cpu"
COPIES = {(c, s) for c in ("double_bitshift", "bitmask") for s in ("0", "1")}
BLOCKS = len(COPIES)
LOOP = re.compile(r"^# loop copy=(\w+) bytes=(\d+) instructions=(\d+\+\d+(?::cmp|:jcc)?"
                  r"(?:,\d+\+\d+(?::cmp|:jcc)?)*)$")
# The counters of the processors whose probe has the chain of adds.
CORE_CLOCK_COUNTERS = {"rdtsc", "cntvct_el0"}
CLOCKS = {("rdtsc", "ticks"), ("cntvct_el0", "ticks"), ("steady_clock", "ns")}
CPU_CLOCKS = {("CLOCK_THREAD_CPUTIME_ID", "ns"), ("QueryThreadCycleTime", "cycles"),
              ("GetThreadTimes", "100ns")}
# Advances only at the scheduler's tick, which a brief run may never see.
COARSE_CPU_CLOCKS = {"GetThreadTimes"}
BAD_USAGE = [
    ["--bogus"], ["extra"], ["--seconds"], ["--seconds", "0"], ["--seconds=-1"],
    ["--seconds", "abc"], ["--seconds", "1e9"], ["--passes", "0"], ["--passes", "1001"],
    ["--passes", "2.5"], ["--seed", "-3"], ["--seed", "1x"], ["--seed="], ["--help=yes"],
    ["--seconds", "0x10"], ["--seconds", " 1"], ["--seconds", "1 "], ["--seconds", "+1"],
    ["--seconds", "inf"], ["--seconds", "nan"], ["--seconds", "1e"], ["--seconds", "."],
    ["--version=1"], ["--copies=yes"],
]
# The edges of each range, taken: checked before --help answers.
GOOD_USAGE = [
    ["--passes", "1000"], ["--passes=1"], ["--seconds", "1000000"], ["--seconds", "1e-9"],
    ["--seed", "18446744073709551615"], ["--seed=0"],
]
# Taking no value, said as such.
FLAG_WITH_VALUE = ["--help=1"]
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
    for args in GOOD_USAGE:
        status, out, err = run(command, args + ["--help"])
        if status != 0 or err or not out.startswith(USAGE + "\n"):
            fail(f"{args}: status {status}, stderr {err!r}")
    status, out, err = run(command, FLAG_WITH_VALUE)
    if status != 2 or "shiftmask_probe: --help takes no value\n" not in err:
        fail(f"--help=1: status {status}, stderr {err!r}")
    status, out, _ = run(command, ["--help"])
    if status != 0 or not out.startswith(USAGE + "\n"):
        fail(f"--help: status {status}, stdout {out[:80]!r}")
    status, out, _ = run(command, ["--version"])
    if status != 0 or not re.fullmatch(r"shiftmask_probe \d+\.\d+\.\d+\n", out):
        fail(f"--version: status {status}, stdout {out!r}")


def check_loops(lines):
    """The two "# loop" lines: instructions end to end from the head, the
    backward jump last, at most one compare."""
    found = [LOOP.match(line) for line in lines]
    if [m and m.group(1) for m in found] != ["double_bitshift", "bitmask"]:
        fail(f"not the two loop lines: {lines}")
        return
    for m in found:
        items = [re.match(r"(\d+)\+(\d+)(?::(\w+))?$", i).groups() for i in m.group(3).split(",")]
        offset = 0
        for start, length, mark in items:
            if int(start) != offset or int(length) < 1:
                fail(f"{m.group(1)}: instruction at {start}, expected {offset}: {m.group(3)}")
            offset = int(start) + int(length)
        marks = [mark for _, _, mark in items]
        if offset != int(m.group(2)) or marks[-1] != "jcc" or marks.count("jcc") != 1 or \
                marks.count("cmp") > 1:
            fail(f"{m.group(1)}: bytes {m.group(2)} or marks wrong: {m.group(0)}")


def parse(out, allow_empty=False):
    """(settings, rows) of a run's stdout, or None after a failure."""
    lines = out.splitlines()
    if len(lines) < 4 or not lines[0].startswith("# shiftmask_probe ") or lines[3] != HEADER:
        fail(f"the first lines are not the comment, the loops and the header: {lines[:4]}")
        return None
    check_loops(lines[1:3])
    settings = dict(p.split("=", 1) for p in lines[0].split()[2:])
    rows = [line.split(",") for line in lines[4:]]
    if any(len(r) != 8 for r in rows) or (not rows and not allow_empty):
        fail(f"rows not of eight fields, or none: {rows[:3]}")
        return None
    return settings, rows


def check_rounds(settings, rows, passes):
    offsets = int(settings["offsets"])
    allowed = set(range(0, 64, 64 // offsets)) if offsets in (16, 64) else set()
    if not allowed:
        fail(f"offsets={offsets}")
    if settings.get("sites") != "2":
        fail(f"sites={settings.get('sites')}")
    if len(rows) % BLOCKS:
        fail(f"{len(rows)} rows: a round is incomplete")
    heads = []
    for r in range(len(rows) // BLOCKS):
        block = rows[BLOCKS * r:BLOCKS * r + BLOCKS]
        if [int(b[0]) for b in block] != [r] * BLOCKS or \
                [int(b[4]) for b in block] != list(range(BLOCKS)):
            fail(f"round {r}: round or position columns wrong: {block}")
        if {(b[2], b[3]) for b in block} != COPIES or len({b[1] for b in block}) != 1:
            fail(f"round {r}: not both operations at both sites at one head: {block}")
        if any(int(b[5]) != passes or int(b[6]) <= 0 or int(b[7]) < 0 for b in block):
            fail(f"round {r}: passes, counter or cpu wrong: {block}")
        heads.append(int(block[0][1]))
    for start in range(0, len(heads), offsets):
        cycle = heads[start:start + offsets]
        if len(set(cycle)) != len(cycle) or not set(cycle) <= allowed:
            fail(f"the heads of rounds {start}.. are not one cycle over the offsets: {cycle}")
    return [tuple(r[:5]) for r in rows]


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
    core_hz = settings.get("core_hz")
    if settings.get("counter") in CORE_CLOCK_COUNTERS and not re.fullmatch(r"[1-9]\d*", core_hz or ""):
        fail(f"core_hz={core_hz}")
    first = check_rounds(settings, rows, 2)
    if settings.get("cpu") not in COARSE_CPU_CLOCKS and not any(int(r[7]) > 0 for r in rows):
        fail("the thread's CPU time never advanced over a block")
    status, out, err = run(command, BRIEF + ["--seed", "5", "--passes", "2"])
    again = parse(out)
    if again:
        second = check_rounds(again[0], again[1], 2)
        common = min(len(first), len(second))
        if first[:common] != second[:common]:
            fail("the same seed gave another schedule")


def check_uniform_orders(command):
    """Each round's four blocks in any of their 24 orders: a uniform shuffle reaches them all
    within the first 400 rounds of this seed (one that leaves out a swap reaches 12)."""
    status, out, err = run(command, ["--seconds", "1", "--passes", "1", "--seed", "3"])
    parsed = parse(out)
    if status != 0 or not parsed:
        fail(f"a run of a second: status {status}, stderr {err!r}")
        return
    rows = parsed[1][:400 * BLOCKS]
    if len(rows) < 400 * BLOCKS:
        print(f"note: {len(rows) // BLOCKS} rounds, too few to see every order")
        return
    orders = {tuple((b[2], b[3]) for b in sorted(rows[k:k + BLOCKS], key=lambda b: int(b[4])))
              for k in range(0, len(rows), BLOCKS)}
    if len(orders) != 24:
        fail(f"{len(orders)} of the 24 orders of a round's blocks in 400 rounds")


def check_drawn_seed(command):
    status, out, err = run(command, BRIEF)
    drawn = re.fullmatch(r"shiftmask_probe: seed (\d+)\n", err)
    parsed = parse(out)
    if status != 0 or not drawn or not parsed or parsed[0].get("seed") != drawn.group(1):
        fail(f"a run without a seed: status {status}, stderr {err!r}")


def check_decimal_seconds(command):
    status, out, err = run(command, ["--seconds", "1e-2", "--passes", "1", "--seed", "1"])
    parsed = parse(out)
    if status != 0 or not parsed or parsed[0].get("seconds") != "1e-2":
        fail(f"--seconds 1e-2: status {status}, stderr {err!r}")


def peak_resident_kb(process):
    """Waits for PROCESS; its status as subprocess gives it, and its peak
    resident set in KiB."""
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, usage.ru_maxrss


# (signal, peak resident KiB it may reach): SIGTERM's run is asked to hold a
# million seconds of rows, which must not be resident after a second.
STOPS = [(signal.SIGTERM, 64 * 1024), (signal.SIGINT, None), (signal.SIGHUP, None)]


def wait_for_line(file, start, process, limit=120):
    """Waits until FILE, which PROCESS writes, holds a line beginning with START, or PROCESS
    ends, or LIMIT seconds pass; whether it does."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        # pread: the file's offset is shared with the writer, and must not move.
        text = os.pread(file.fileno(), os.fstat(file.fileno()).st_size, 0).decode()
        if any(line.startswith(start) for line in text.splitlines()):
            return True
        if process.poll() is not None:
            return False
        time.sleep(0.01)
    return False


def check_stop_signals(command):
    for number, most_kb in STOPS:
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            # No seed given, so the probe says the one it draws once it catches the signals.
            process = subprocess.Popen(command + ["--seconds", "1000000", "--passes", "1"],
                                       stdout=out, stderr=err)
            if not wait_for_line(err, "shiftmask_probe: seed ", process):
                process.kill()
                process.wait()
                fail(f"{signal.Signals(number).name}: the probe never said its seed")
                continue
            time.sleep(1)  # into its rounds, for the resident size below; not for the signal
            process.send_signal(number)
            status, peak_kb = peak_resident_kb(process)
            out.seek(0)
            err.seek(0)
            text, problem = out.read().decode(), err.read().decode()
        name = signal.Signals(number).name
        if status != 128 + number or f"stopped by signal {int(number)}" not in problem:
            fail(f"{name}: status {status}, stderr {problem!r}")
        parsed = parse(text, allow_empty=True)
        if parsed:
            check_rounds(parsed[0], parsed[1], 1)
        if most_kb is not None and peak_kb > most_kb:
            fail(f"{name}: {peak_kb} KiB resident at the peak, more than {most_kb}")


def check_file_size_limit(command):
    limit = 4096  # bytes: the rows of a fifth of a second are more
    with tempfile.TemporaryFile() as out:
        done = subprocess.run(
            command + ["--seconds", "0.2", "--seed", "2", "--passes", "1"], stdout=out,
            stderr=subprocess.PIPE, timeout=LIMIT,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
    problem = done.stderr.decode()
    if done.returncode != 1 or "shiftmask_probe: writing the rows failed: " not in problem:
        fail(f"past a file-size limit: status {done.returncode}, stderr {problem!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--emulator", default="")
    parser.add_argument("probe")
    args = parser.parse_args()
    command = shlex.split(args.emulator) + [args.probe]
    check_usage(command)
    check_run(command)
    check_drawn_seed(command)
    check_decimal_seconds(command)
    check_uniform_orders(command)
    if os.name == "posix" and not args.emulator:
        check_stop_signals(command)
        check_file_size_limit(command)
    print("FAILED" if failures else "ok: usage, rows, rounds, offsets, seed, signals and limits")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
