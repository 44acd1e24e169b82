#!/usr/bin/env python3
"""The Linux shiftmask_compare running the .exe files of this build through
Wine. This build's compiler makes Windows programs, so the command is built
for the build host first, in a folder of its own ("build"); each other case
then runs it against the routine at tiny sizes built for Windows, or against
fake_program.exe, and checks what a user sees: the exit status, the figures,
the context, and the prefix and the processes left behind.

Exits 77 (skipped) when Wine is not installed.

usage: host_compare.py build CMAKE SOURCE HOST_BUILD
       host_compare.py CASE COMPARE PREFIX TINY_SERIAL TINY_OMP FAKE
cases: exe_programs, own_prefix_made_once, timeout_ends_tree
"""
import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from wine_compare import SURVIVE_MS, TIME_LIMIT_S, Checks, Wine, expect_tree_gone

COMMAND_LIMIT_S = 120


def build(cmake, source, host_build):
    """Configures and builds shiftmask_compare for this host, with the host's
    own compiler; a later build only brings it up to date."""
    env = {k: v for k, v in os.environ.items() if k not in ("CC", "CXX", "CXXFLAGS", "LDFLAGS")}
    for step in ([cmake, "-S", source, "-B", host_build, "-G", "Unix Makefiles",
                  "-DBUILD_TESTING=OFF"],
                 [cmake, "--build", host_build, "-j4", "--target", "shiftmask_compare"]):
        result = subprocess.run(step, env=env, capture_output=True, text=True, timeout=900)
        if result.returncode != 0:
            print(result.stdout, result.stderr)
            return 1
    return 0


class Host:
    def __init__(self, compare, prefix, work):
        self.compare = compare
        self.env = dict(os.environ, WINEPREFIX=prefix)
        self.env.pop("WINEDEBUG", None)
        self.work = work

    def run(self, *args, **env):
        began = time.monotonic()
        run = subprocess.run([self.compare, *args], env=dict(self.env, **env), cwd=self.work,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=COMMAND_LIMIT_S * 5)
        run.seconds = time.monotonic() - began
        return run


def build_dir(work, serial, omp):
    """A build folder as --build takes it, holding the tiny programs under the
    shipped programs' names, with their build information."""
    folder = os.path.join(work, "win32")
    os.mkdir(folder)
    for exe, name in ((serial, "shiftmask_serial.exe"), (omp, "shiftmask_omp.exe")):
        for suffix in ("", ".build.json"):
            shutil.copy(exe + suffix, os.path.join(folder, name + suffix))
    return folder


def exe_programs(host, check, serial, omp, fake):
    folder = build_dir(host.work, serial, omp)
    csv_path = os.path.join(host.work, "runs.csv")
    run = host.run("--build", "win32=" + folder, "--threads", "1,2", "-n", "3", "--format", "json",
                   "--csv", csv_path)
    if not check.expect(run.returncode == 0, "exit status", run.returncode, run.stderr):
        return
    report = json.loads(run.stdout)
    wine = report["context"].get("wine")
    print(json.dumps(wine, indent=2))
    version = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    check.expect(wine and wine["version"] == version, "the context names Wine's version", wine)
    check.expect(wine and wine["prefix"] == host.env["WINEPREFIX"], "WINEPREFIX is used", wine)
    check.expect(wine and wine["prefix_made"] is False, "the tests' prefix is reused", wine)
    labels = [p["label"] for p in report["programs"]]
    check.expect(labels == ["win32 serial", "win32 omp x1", "win32 omp x2"], "labels", labels)
    for p in report["programs"]:
        check.expect(p["ok"] == 3 and p["failed"] == 0, p["label"], "ok", p["ok"], "failed",
                     p["failed"])
        check.expect(p["under_wine"] is True, p["label"], "ran under Wine")
        check.expect(p["build"] and p["build"]["target"]["system"] == "Windows", p["label"],
                     "build information read from beside the .exe", p["build"])
    with open(csv_path, newline="") as f:
        order = [(r["round"], r["build"], r["program"], r["threads"], r["ok"])
                 for r in csv.DictReader(f)]
    expected = [(str(n), "win32", p, t, "1") for n in (1, 2, 3)
                for p, t in (("serial", ""), ("omp", "1"), ("omp", "2"))]
    # Rounds come one after another; within a round the settings run in a
    # shuffled order.
    check.expect([r[0] for r in order] == [r[0] for r in expected] and
                 sorted(order) == sorted(expected), "every run, interleaved by round", order)


def own_prefix_made_once(host, check, serial, omp, fake):
    """Without WINEPREFIX the command makes a prefix of its own, once."""
    cache = os.path.join(host.work, "cache")
    prefix = os.path.join(cache, "shiftmask_compare", "wineprefix")
    del host.env["WINEPREFIX"]
    try:
        for first in (True, False):
            run = host.run("--serial", serial, "--programs", "serial", "-n", "1", "--format",
                           "json", XDG_CACHE_HOME=cache)
            print(run.stderr)
            if not check.expect(run.returncode == 0, "exit status", run.returncode, run.stderr):
                return
            check.expect(("making the Wine prefix " + prefix in run.stderr) == first,
                         "the prefix is made by the first series only")
            wine = json.loads(run.stdout)["context"]["wine"]
            check.expect(wine["prefix"] == prefix and wine["prefix_made"] == first,
                         "the context says whether the prefix was made", wine)
            check.expect(os.path.isdir(os.path.join(prefix, "drive_c")), "a prefix is there")
            check.expect(json.loads(run.stdout)["programs"][0]["ok"] == 1, "the run counts")
    finally:
        # Wine's server for the new prefix outlives the command by a few seconds; end it now.
        subprocess.run(["wineserver", "-k"], env=dict(host.env, WINEPREFIX=prefix),
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


def timeout_ends_tree(host, check, serial, omp, fake):
    markers, = Wine(host.env["WINEPREFIX"], host.work).windows_paths(host.work)
    run = host.run("--serial", fake, "--programs", "serial", "-n", "1",
                   "--timeout", str(TIME_LIMIT_S), FAKE_PROGRAM="hang_tree",
                   FAKE_MARKERS=markers, FAKE_SURVIVE_MS=str(SURVIVE_MS))
    print(run.stderr)
    check.expect(run.returncode == 1, "exit status", run.returncode)
    check.expect(f"run 1 of serial failed: killed after the time limit of {TIME_LIMIT_S} s"
                 in run.stderr, "standard error says the run was killed at its limit")
    check.expect(run.seconds < COMMAND_LIMIT_S, "ended at the limit", run.seconds)
    if not check.expect(os.path.exists(os.path.join(host.work, "started")),
                        "the grandchild had started"):
        return
    expect_tree_gone(check, host.work, fake, "the time limit")


CASES = {f.__name__: f for f in (exe_programs, own_prefix_made_once, timeout_ends_tree)}


def main():
    if not shutil.which("wine"):
        print("SKIPPED: wine is not installed")
        return 77
    if sys.argv[1] == "build":
        return build(*sys.argv[2:])
    case, compare, prefix, *programs = sys.argv[1:]
    with tempfile.TemporaryDirectory() as work:
        check = Checks()
        CASES[case](Host(compare, prefix, work), check, *programs)
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
