#!/usr/bin/env python3
"""Every command the README prints works as printed after the Quick start.

In a clean clone (the source's tracked files, committed afresh), build/run/ is
laid out as the run preset's build leaves it: for each target the preset
builds, this build's shiftmask_compare, and stand-ins (tests/docs/fake/) in
place of the programs, whose real runs take minutes. Then each command of the
README's sh blocks runs in the clone, as printed but for the few changes
COMMANDS names (a CPU this test may run on for `taskset -c 0`, shorter
times), on the stand-in machine tree of tests/docs/root, and must exit 0,
print something, write the files it names, and leave `git status` clean: no
tracked file changed, nothing written that git does not ignore, and nothing
ignored outside build/ but the files it names.

usage: readme_commands.py SOURCE BUILD
  SOURCE  the source tree (a git work tree)
  BUILD   a build folder with shiftmask_compare and calibration/ (the default preset's)
Exits 77 (skipped) where SOURCE is not a git work tree or git is missing.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
FENCE = re.compile(r"^```(\w*)\s*$")

# The Quick start, which the clone's build/run stands in for: not run here
# (tests/run_sh_test.py runs ./run.sh on stand-ins; the suite is run_all.sh).
QUICK_START = {"./run.sh", "tests/run_all.sh", "su -c 'tools/install-deps.sh test'"}

# Each other command: the files it writes besides build/, and what may change
# in it to run in seconds on any CPU ("CPU" and "CPU2": CPUs this test may run
# on) with the environment added.
COMMANDS = {
    "taskset -c 0 build/run/shiftmask_compare --probe --svg offsets.svg":
        {"writes": ["offsets.svg"], "replace": {"-c 0": "-c CPU"}},
    "taskset -c 0 build/run/shiftmask_compare --calibrate --seed 1717 --programs serial --runs 6":
        {"writes": [], "replace": {"-c 0": "-c CPU"}},
    "build/run/shiftmask_compare --from results/*/probe-*.csv": {"writes": []},
    "build/run/shiftmask_compare --runs 6 --threads powers --bind false,close --places cores "
    "--svg scaling.svg":
        {"writes": ["scaling.svg"]},
    "tools/probe_resolution.sh build/run build/resolution 0 1":
        {"writes": [], "replace": {" 0 1": " CPU CPU2"}, "env": {"SECONDS_LIST": "1"},
         "check": ("build/resolution/summary.md",
                   r"\n\| 1 \| 3 \| .*\n\n--calibrate, serial, 2 rounds: calibrated ratio ")},
    "build/run/shiftmask_compare --runs 6 --threads 1,2,4": {"writes": []},
    "build/run/shiftmask_compare --help": {"writes": []},
    "build/run/shiftmask_compare --version": {"writes": []},
    "build/run/shiftmask_serial": {"writes": []},
}

# An inline command (a code span with arguments, naming one of these) would
# escape this test: the README keeps its commands in sh blocks.
COMMAND_START = re.compile(r"^(\./|build/|tools/|tests/|taskset |su )\S* ")


def readme_commands(readme):
    """The lines of the README's sh blocks, and its inline commands."""
    commands, inline, fence = [], [], None
    for line in readme.split("\n"):
        m = FENCE.match(line)
        if m:
            fence = None if fence is not None else m.group(1)
            continue
        if fence == "sh":
            if line.strip():
                commands.append(line.strip())
        elif fence is None:
            inline += [span for span in re.findall(r"`([^`]+)`", line)
                       if COMMAND_START.match(span)]
    return commands, inline


def git(clone, *args):
    return subprocess.run(["git", "-C", clone, "-c", "user.name=test", "-c",
                           "user.email=test@example.org"] + list(args),
                          capture_output=True, text=True, check=True).stdout


def clean_clone(source, clone):
    """The source's tracked files as the work tree has them, committed in CLONE."""
    files = subprocess.run(["git", "-C", source, "ls-files", "-z"], capture_output=True,
                           check=True).stdout.decode().split("\0")
    for name in filter(None, files):
        src, dst = os.path.join(source, name), os.path.join(clone, name)
        if not os.path.lexists(src):
            continue  # deleted in the work tree, not yet in git
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if os.path.islink(src):
            os.symlink(os.readlink(src), dst)
        else:
            shutil.copy2(src, dst)
    git(clone, "init", "-q")
    git(clone, "add", "-A")
    git(clone, "commit", "-q", "-m", "clean clone")


def stand_in(path, fake, mask_first=False):
    """A program at PATH that runs FAKE; MASK_FIRST: with the report's blocks swapped,
    as a calibration build that times the mask first prints them."""
    swap = ' | { read a; read b; read c; read d; printf "%s\\n%s\\n%s\\n%s\\n" "$c" "$d" "$a" "$b"; }'
    with open(path, "w") as f:
        f.write('#!/bin/sh\n%s"%s" "$@"%s\n' % ("" if mask_first else "exec ", fake,
                                                 swap if mask_first else ""))
    os.chmod(path, 0o755)


def programs(folder, fakes, records, mask_first):
    """Stand-ins for the two programs in FOLDER, with the build records of RECORDS."""
    os.makedirs(folder, exist_ok=True)
    for name in ("shiftmask_serial", "shiftmask_omp"):
        stand_in(os.path.join(folder, name), os.path.join(fakes, name), mask_first)
        record = os.path.join(records, name + ".build.json")
        if os.path.exists(record):
            shutil.copy(record, folder)


def lay_out_run_build(clone, build):
    """build/run as the run preset leaves it, target by target; the names of
    the targets no stand-in is known for."""
    with open(os.path.join(clone, "CMakePresets.json")) as f:
        presets = json.load(f)
    targets = next(p for p in presets["buildPresets"] if p["name"] == "run")["targets"]
    run, fakes = os.path.join(clone, "build", "run"), os.path.join(clone, "tests", "docs", "fake")
    os.makedirs(run)
    unknown = []
    for target in targets:
        if target == "shiftmask_compare":
            shutil.copy(os.path.join(build, "shiftmask_compare"), run)
        elif target in ("shiftmask_serial", "shiftmask_omp", "shiftmask_probe"):
            stand_in(os.path.join(run, target), os.path.join(fakes, target))
            record = os.path.join(build, target + ".build.json")
            if os.path.exists(record):
                shutil.copy(record, run)
        elif target == "calibration":
            with open(os.path.join(build, "calibration", "variants.json")) as f:
                variants = json.load(f)["variants"]
            os.makedirs(os.path.join(run, "calibration"))
            shutil.copy(os.path.join(build, "calibration", "variants.json"),
                        os.path.join(run, "calibration"))
            for v in variants:
                programs(os.path.join(run, "calibration", v["dir"]), fakes,
                         os.path.join(build, "calibration", v["dir"]), v["first"] == "bitmask")
        else:
            unknown.append(target)
    return unknown


def ignored_outside_build(clone):
    out = git(clone, "status", "--porcelain", "--ignored", "--untracked-files=all")
    return sorted(line[3:] for line in out.splitlines()
                  if line.startswith("!! ") and not line[3:].startswith("build/"))


def run_command(clone, command, how, env, cpus):
    """The problems of one command, run in CLONE."""
    printed = command
    for old, new in how.get("replace", {}).items():
        command = command.replace(old, new.replace("CPU2", str(cpus[-1])).replace("CPU",
                                                                                  str(cpus[0])))
    before = ignored_outside_build(clone)
    # As the README's sh block would run it: globs expanded by the shell.
    r = subprocess.run(["sh", "-c", command], cwd=clone, env=dict(env, **how.get("env", {})),
                       capture_output=True, text=True, timeout=240, stdin=subprocess.DEVNULL)
    problems = []
    if r.returncode != 0 or not (r.stdout + r.stderr).strip():
        problems.append("exited %d: %s" % (r.returncode, (r.stderr or r.stdout)[-2000:]))
    for name in how["writes"]:
        if not os.path.exists(os.path.join(clone, name)):
            problems.append("did not write %s" % name)
    if "check" in how:
        name, pattern = how["check"]
        path = os.path.join(clone, name)
        text = open(path).read() if os.path.exists(path) else ""
        if not re.search(pattern, text):
            problems.append("%s does not match %r:\n%s" % (name, pattern, text))
    changed = git(clone, "status", "--porcelain", "--untracked-files=all")
    if changed:
        problems.append("left git status unclean (a tracked file changed, or a file git "
                        "does not ignore):\n" + changed)
    extra = sorted(set(ignored_outside_build(clone)) - set(before) - set(how["writes"]))
    if extra:
        problems.append("wrote outside build/ what it does not name: %s" % extra)
    return ["`%s`: %s" % (printed, p) for p in problems]


def environment(clone, work):
    """The stand-ins' state, the stand-in machine tree, and a PATH on which bc fails."""
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    with open(os.path.join(bin_dir, "bc"), "w") as f:
        f.write("#!/bin/sh\necho 'bc: not to be used' >&2\nexit 127\n")
    os.chmod(os.path.join(bin_dir, "bc"), 0o755)
    state = os.path.join(work, "state")
    os.makedirs(state)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("OMP_", "FAKE_"))}
    env.update(FAKE_STATE=state, TZ="UTC", PATH=bin_dir + os.pathsep + env.get("PATH", ""),
               SHIFTMASK_COMPARE_SYSROOT=os.path.join(clone, "tests", "docs", "root"))
    return env


def main():
    source, build = (os.path.abspath(a) for a in sys.argv[1:3])
    if not shutil.which("git") or subprocess.run(
            ["git", "-C", source, "rev-parse"], capture_output=True).returncode != 0:
        print("skipped: needs git and a git work tree")
        return SKIP
    with open(os.path.join(source, "README.md")) as f:
        commands, inline = readme_commands(f.read())
    problems = ["the README prints `%s` outside a sh block, where this test does not "
                "see it" % span for span in inline]
    problems += ["the README prints `%s`, which this test does not know: add it to COMMANDS "
                 "with what it writes" % c for c in commands
                 if c not in COMMANDS and c not in QUICK_START]
    problems += ["COMMANDS names `%s`, which the README no longer prints" % c
                 for c in COMMANDS if c not in commands]
    # A CPU this test may run on stands for the README's CPU 0 (and 1).
    cpus = sorted(os.sched_getaffinity(0))[:2]
    with tempfile.TemporaryDirectory() as work:
        clone = os.path.join(work, "clone")
        clean_clone(source, clone)
        unknown = lay_out_run_build(clone, build)
        problems += ["the run preset builds %s, which this test has no stand-in for" % t
                     for t in unknown]
        env = environment(clone, work)
        for command in commands:
            if command in COMMANDS:
                found = run_command(clone, command, COMMANDS[command], env, cpus)
                print("%s: %s" % (command, "FAILED" if found else "ok"))
                problems += found
    for p in problems:
        print("FAIL:", p)
    print("%d commands, %d run: %s" % (len(commands), sum(c in COMMANDS for c in commands),
                                       "%d problems" % len(problems) if problems else "all good"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
