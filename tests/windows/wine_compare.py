#!/usr/bin/env python3
"""Runs shiftmask_compare.exe under Wine against Windows programs: the routine
at tiny sizes, and fake_program.exe, which fails or hangs with a child of its
own as FAKE_PROGRAM says. Each case checks what a user sees: the exit status,
the messages, and the files and processes left behind.

Exits 77 (skipped) when Wine is not installed.

usage: wine_compare.py PREFIX CASE COMPARE TINY_SERIAL TINY_OMP FAKE
cases: good_run, failing_run, not_a_program, timeout_ends_tree, ctrl_c_ends_tree
"""
import csv
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The fake's grandchild writes "survived" this long after it starts, unless
# it is ended first; the time limit ends it well before then.
SURVIVE_MS = 6000
TIME_LIMIT_S = 4
# Past this the command did not end the run at its limit.
COMMAND_LIMIT_S = 60


class Wine:
    def __init__(self, prefix, work):
        self.wine = shutil.which("wine")
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
        self.work = work

    def windows_paths(self, *paths):
        out = subprocess.run(["winepath", "-w", *paths], env=self.env, check=True,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        return out.stdout.splitlines()

    def start(self, compare, *args, **env):
        return subprocess.Popen([self.wine, compare, *args], env=dict(self.env, **env),
                                cwd=self.work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def compare(self, compare, *args, **env):
        began = time.monotonic()
        run = subprocess.run([self.wine, compare, *args], env=dict(self.env, **env), cwd=self.work,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        run.seconds = time.monotonic() - began
        run.out = run.stdout.decode(errors="replace").replace("\r\n", "\n")
        run.err = run.stderr.decode(errors="replace").replace("\r\n", "\n")
        return run


class Checks:
    def __init__(self):
        self.failed = False

    def expect(self, ok, what, *details):
        if not ok:
            print("FAIL:", what, *details)
            self.failed = True
        return ok


def good_run(wine, check, compare, serial, omp, fake):
    csv_path = os.path.join(wine.work, "runs.csv")
    with open(csv_path, "w") as f:
        f.write("an older file, to be replaced\n")
    csv_win, = wine.windows_paths(csv_path)
    run = wine.compare(compare, "-n", "3", "--threads", "1,2", "--serial", serial, "--omp", omp,
                       "--format", "json", "--csv", csv_win, OMP_PROC_BIND="false")
    if not check.expect(run.returncode == 0, "exit status", run.returncode, run.err):
        return
    report = json.loads(run.out)
    print(json.dumps(report["context"], indent=2))
    labels = [p["label"] for p in report["programs"]]
    check.expect(len(labels) == 3, "three settings", labels)
    for p in report["programs"]:
        check.expect(p["ok"] == 3 and p["failed"] == 0, p["label"], "ok", p["ok"], "failed",
                     p["failed"])
        check.expect(p["build"] and p["build"]["target"]["system"] == "Windows",
                     p["label"], "build information read from beside the .exe", p["build"])
        check.expect("OMP_PROC_BIND" in json.dumps(p["omp_env"]), p["label"],
                     "the inherited OMP_ variables are listed", p["omp_env"])
    context = report["context"]
    check.expect(context["os"].startswith("Windows ") and " under Wine " in context["os"],
                 "the system says it is Windows under Wine", context["os"])
    check.expect(context["kernel"].startswith("Windows NT "), "kernel", context["kernel"])
    # Counted also where the host's /sys is not mounted (a chroot), from which
    # Wine counts the processor groups.
    check.expect(isinstance(context["logical_cpus"], int) and context["logical_cpus"] >= 1,
                 "a count of logical CPUs", context["logical_cpus"])
    check.expect(context["load_average"] == {"start": None, "end": None},
                 "Windows keeps no load average", context["load_average"])
    check.expect(len(context["date"]) == 24 and context["date"][19] in "+-",
                 "a date with its offset from UTC", context["date"])

    with open(csv_path, newline="") as f:
        rows = list(csv.DictReader(f))
    check.expect(rows and list(rows[0])[:3] == ["round", "program", "threads"], "CSV header",
                 rows[0] if rows else None)
    order = [(r["round"], r["program"], r["threads"], r["ok"]) for r in rows]
    expected = [(str(n), p, t, "1") for n in (1, 2, 3)
                for p, t in (("serial", ""), ("omp", "1"), ("omp", "2"))]
    # Rounds come one after another; within a round the settings run in a
    # shuffled order.
    check.expect([r[0] for r in order] == [r[0] for r in expected] and
                 sorted(order) == sorted(expected), "the CSV has every run, interleaved by round", order)
    left = sorted(os.listdir(wine.work))
    check.expect(left == ["runs.csv"], "the CSV replaced the old file, no temporary left", left)


def failing_run(wine, check, compare, serial, omp, fake):
    run = wine.compare(compare, "-n", "2", "--serial", serial, "--omp", fake, FAKE_PROGRAM="fail")
    print(run.err)
    check.expect(run.returncode == 1, "exit status", run.returncode)
    for text in ("run 1 of omp failed: exited with status 3", "  | half a report",
                 "  | fake_program: failing as asked",
                 "stopped at the first failed run (--keep-going carries on)"):
        check.expect(text in run.err, "standard error says", repr(text))
    # The shuffle puts the serial run before the failing one in half the rounds.
    finished = 2 if "\nserial   1/1 " in run.out else 1
    check.expect(run.out.startswith(
        f"STOPPED by a failed run, run 1 of omp, after {finished} of 4 runs"),
                 "the summary of the runs that finished", run.out)


def not_a_program(wine, check, compare, serial, omp, fake):
    text = os.path.join(wine.work, "notes.txt")
    with open(text, "w") as f:
        f.write("not a program\n")
    for path, why in ((wine.windows_paths(text)[0], "Exec format error"),
                      (wine.windows_paths(wine.work)[0], "Is a directory"),
                      (wine.windows_paths(text)[0] + ".exe", "No such file or directory")):
        run = wine.compare(compare, "--serial", path, "--omp", omp)
        print(run.err)
        check.expect(run.returncode == 2, path, "exit status", run.returncode)
        check.expect(f"{path}: {why} (not an executable program; name another with --serial)"
                     in run.err, path, "standard error says why")


def processes_running(name):
    """The host's processes that run the program `name`: Wine runs each
    Windows process as a Linux one whose first argument is the program's
    path, in either form."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                program = f.read().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        if program.replace("\\", "/").rsplit("/", 1)[-1].lower() == name.lower():
            found.append(pid)
    return found


def expect_tree_gone(check, work, fake, after):
    """Once the fake's tree was stopped: its grandchild, given the time to mark
    its survival, wrote no marker, and no process of the fake is left."""
    started = os.path.join(work, "started")
    if os.path.exists(started):
        time.sleep(max(0.0, os.path.getmtime(started) + SURVIVE_MS / 1000 + 2 - time.time()))
    check.expect(not os.path.exists(os.path.join(work, "survived")),
                 "the grandchild outlived " + after)
    name = os.path.basename(fake)
    check.expect(not processes_running(name), "processes left behind:", processes_running(name))


def timeout_ends_tree(wine, check, compare, serial, omp, fake):
    markers, = wine.windows_paths(wine.work)
    run = wine.compare(compare, "-n", "1", "--programs", "omp", "--omp", fake,
                       "--timeout", str(TIME_LIMIT_S), FAKE_PROGRAM="hang_tree",
                       FAKE_MARKERS=markers, FAKE_SURVIVE_MS=str(SURVIVE_MS))
    print(run.err)
    check.expect(run.returncode == 1, "exit status", run.returncode)
    check.expect(f"run 1 of omp failed: killed after the time limit of {TIME_LIMIT_S} s" in run.err,
                 "standard error says the run was killed at its limit")
    check.expect(TIME_LIMIT_S <= run.seconds < COMMAND_LIMIT_S, "ended at the limit", run.seconds)
    if not check.expect(os.path.exists(os.path.join(wine.work, "started")),
                        "the grandchild had started"):
        return
    expect_tree_gone(check, wine.work, fake, "the time limit")


def wait_for(path, seconds):
    end = time.monotonic() + seconds
    while not os.path.exists(path) and time.monotonic() < end:
        time.sleep(0.1)
    return os.path.exists(path)


def ctrl_c_ends_tree(wine, check, compare, serial, omp, fake):
    """Wine turns a SIGINT into the console's Ctrl-C for the program."""
    markers, = wine.windows_paths(wine.work)
    command = wine.start(compare, "-n", "2", "--serial", serial, "--omp", fake,
                         FAKE_PROGRAM="hang_tree", FAKE_MARKERS=markers,
                         FAKE_SURVIVE_MS=str(SURVIVE_MS))
    started = os.path.join(wine.work, "started")
    try:
        # Round 1: omp's run is in progress, serial's finished where the shuffle put it first.
        if check.expect(wait_for(started, COMMAND_LIMIT_S), "the grandchild had started"):
            command.send_signal(signal.SIGINT)
        out, err = command.communicate(timeout=COMMAND_LIMIT_S)
    finally:
        command.kill()
        command.wait()
    out = out.decode(errors="replace").replace("\r\n", "\n")
    err = err.decode(errors="replace").replace("\r\n", "\n")
    print(err, out)
    check.expect(command.returncode == 128 + signal.SIGINT, "exit status", command.returncode)
    finished = 1 if "\nserial   1/1 " in out else 0
    check.expect(f"interrupted by Ctrl-C; the summary covers the {finished} of 4 runs that finished"
                 in err, "standard error says what stopped the runs")
    check.expect(f"Stopped by Ctrl-C after {finished} of 4 runs." in out, "the summary says so too")
    expect_tree_gone(check, wine.work, fake, "the stop")


CASES = {f.__name__: f for f in (good_run, failing_run, not_a_program, timeout_ends_tree,
                                 ctrl_c_ends_tree)}


def main():
    prefix, case, *programs = sys.argv[1:]
    if not shutil.which("wine"):
        print("SKIPPED: wine is not installed")
        return 77
    with tempfile.TemporaryDirectory() as work:
        wine = Wine(prefix, work)
        check = Checks()
        CASES[case](wine, check, *programs)
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
