#!/usr/bin/env python3
"""Runs a cross-built tiny program under an emulator (qemu-user) as a user
runs it, and checks what the user sees: the two report blocks exactly, exit
status 0 whatever becomes of the output, no wait and no prompt when standard
input is not a terminal, and on a terminal a wait for one key. Times under
emulation mean nothing and are not checked.

With --omp it also runs the parallel build under several team sizes.

usage: emulated_run.py [--omp] PROGRAM EMULATOR [EMULATOR_ARG...]
"""
import os
import re
import select
import subprocess
import sys
import termios
import time

REPORT = re.compile(
    rb"\*\* DOUBLE BITSHIFT \*\*\r\nTime elasped: (0|[1-9][0-9]*) milliseconds\.\r\n"
    rb"\*\* BITMASK \*\*\r\nTime elasped: (0|[1-9][0-9]*) milliseconds\.\r\n"
)
PROMPT = b"Press any key to continue . . . "
LIMIT = 60  # seconds: far more than a tiny run takes under emulation, far less than a wait


def closed(fd):
    return lambda: os.close(fd)


def run(command, env=(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, preexec=None):
    return subprocess.run(command, env=dict(os.environ, **dict(env)), stdin=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, preexec_fn=preexec, timeout=LIMIT)


def output_cases(command):
    """(name, result, report expected) for each way of giving the program its
    input and output."""
    read_end, write_end = os.pipe()  # an empty pipe for standard input
    os.close(write_end)
    yield "stdin /dev/null", run(command), True
    yield "stdin closed", run(command, preexec=closed(0)), True
    yield "stdin an empty pipe", run(command, stdin=read_end), True
    yield "with arguments", run(command + ["--help", "-n", "5", ""]), True
    os.close(read_end)

    yield "stdout closed", run(command, stdout=None, preexec=closed(1)), False
    with open("/dev/full", "wb") as full:
        yield "stdout full", run(command, stdout=full), False
    read_end, write_end = os.pipe()
    os.close(read_end)
    yield "stdout a broken pipe", run(command, stdout=write_end), False
    os.close(write_end)


def team_cases(command):
    for env in ({"OMP_NUM_THREADS": "1"}, {"OMP_NUM_THREADS": "3"},
                {"OMP_NUM_THREADS": "4,2", "OMP_MAX_ACTIVE_LEVELS": "2"}):
        yield " ".join(f"{k}={v}" for k, v in env.items()), run(command, env=env.items()), True


def terminal_case(command):
    """Standard input, output and error on a terminal: the reports, the prompt,
    then a wait until a key is typed, and the terminal's settings as they were.
    Returns a problem or None."""
    master, slave = os.openpty()
    settings = termios.tcgetattr(slave)
    settings[1] &= ~termios.OPOST  # the bytes as the program writes them, no CR added
    termios.tcsetattr(slave, termios.TCSANOW, settings)
    before = termios.tcgetattr(slave)
    child = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave,
                             start_new_session=True)
    shown, deadline = b"", time.monotonic() + LIMIT
    try:
        while PROMPT not in shown and time.monotonic() < deadline:
            if select.select([master], [], [], 0.05)[0]:
                shown += os.read(master, 256)
        if PROMPT not in shown:
            return f"no prompt: {shown!r}"
        if not REPORT.fullmatch(shown[:shown.index(PROMPT)]):
            return f"the reports do not come before the prompt: {shown!r}"
        time.sleep(0.5)
        if child.poll() is not None:
            return "returned without a key"
        os.write(master, b"x")
        status = child.wait(LIMIT)
        if status != 0:
            return f"exit status {status} after a key"
        return None if termios.tcgetattr(slave) == before else "terminal settings changed"
    except subprocess.TimeoutExpired:
        return "still waiting after a key"
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        os.close(master)
        os.close(slave)


def main():
    args = sys.argv[1:]
    omp = args[0] == "--omp"
    program, *emulator = args[1:] if omp else args
    command = emulator + [program]
    problems = []
    cases = list(output_cases(command)) + (list(team_cases(command)) if omp else [])
    for name, result, report in cases:
        print(f"{name}: exit status {result.returncode}, {len(result.stdout or b'')} bytes out")
        if result.returncode != 0:
            problems.append(f"{name}: exit status {result.returncode}: {result.stderr!r}")
        if result.stderr:
            problems.append(f"{name}: wrote to standard error: {result.stderr!r}")
        if report and not REPORT.fullmatch(result.stdout):
            problems.append(f"{name}: standard output is not the two blocks: {result.stdout!r}")
    problem = terminal_case(command)
    print(f"on a terminal: {problem or 'waited for a key, then exit status 0'}")
    if problem:
        problems.append("on a terminal: " + problem)
    for problem in problems:
        print("FAIL: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
