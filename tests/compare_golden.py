"""shiftmask_compare's every output, byte for byte, on fixed fakes.

Each scenario runs the command against shell fakes whose times vary from run to
run in a fixed pattern, on a fake /proc and /sys, and compares what it prints
(standard output, standard error, the exit status, the --csv and --svg files)
with the files in tests/golden/compare/. What this machine or the moment puts
in (date, host, kernel, logical CPUs, the temporary folder, each run's
seconds) is masked first, and so are the command's version and commit.

usage: compare_golden.py COMPARE          compare; a diff for each difference
       compare_golden.py COMPARE --update write the goldens afresh from this build
"""
import csv
import difflib
import io
import json
import os
import re
import subprocess
import sys
import tempfile

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden", "compare")

REPORT = ("printf '** DOUBLE BITSHIFT **\\r\\nTime elasped: %d milliseconds.\\r\\n"
          "** BITMASK **\\r\\nTime elasped: %d milliseconds.\\r\\n' ")


def counter(name):
    """Shell lines that count this fake's runs in a file of its own, as $n."""
    return (f'n=$(($(cat "$D/{name}.count" 2>/dev/null || echo 0) + 1))\n'
            f'echo $n > "$D/{name}.count"\n')


# Times with spread: a fixed pattern over the run count, so that medians,
# intervals, MADs and outliers all differ from one another. The parallel fake
# divides its times by its team.
SPREAD = "s=$((1200 + n * 37 % 11 * 3)); m=$((1000 + n * 53 % 13 * 2))\n"
FAKES = {
    "serial": counter("serial") + SPREAD + REPORT + "$s $m\n",
    "omp": counter("omp") + SPREAD + "t=${OMP_NUM_THREADS:-1}\n" + REPORT +
    "$((s / t)) $((m / t))\n",
    # A second build: the shift a little slower, the mask a little faster.
    "b/shiftmask_serial": counter("b_serial") + SPREAD + REPORT + "$((s + 40)) $((m - 9))\n",
    "b/shiftmask_omp": counter("b_omp") + SPREAD + "t=${OMP_NUM_THREADS:-1}\n" + REPORT +
    "$(((s + 40) / t)) $(((m - 9) / t))\n",
    # Fails on its third run, with a word on each stream.
    "fails_third": counter("fails_third") + SPREAD +
    'if [ $n = 3 ]; then echo half a line; echo broken >&2; exit 3; fi\n' + REPORT + "$s $m\n",
    # Asks its parent to stop on its fourth run, as a terminal's Ctrl-C would.
    "stops_fourth": counter("stops_fourth") + SPREAD +
    'if [ $n = 4 ]; then kill -INT $PPID; sleep 10; fi\n' + REPORT + "$s $m\n",
    # Steady but for one far-off run, and equal times: no difference to tell.
    "outlier": counter("outlier") + REPORT + '$((n == 5 ? 1900 : 1000)) 1000\n',
    # Much noise: a shift/mask ratio that never settles.
    "noisy": counter("noisy") + REPORT + "$((1000 + n * 389 % 17 * 40)) 1000\n",
    # One run with a mask of 0 ms.
    "zero_mask": counter("zero_mask") + SPREAD + REPORT + "$s $((n == 2 ? 0 : m))\n",
}
# A build folder with calibration builds: the shipped ratio 1.2, the test that
# runs first 3% slower, and a bias of its own at each placement.
MASK_FIRST_REPORT = ("printf '** BITMASK **\\r\\nTime elasped: %d milliseconds.\\r\\n"
                     "** DOUBLE BITSHIFT **\\r\\nTime elasped: %d milliseconds.\\r\\n' ")
CALIBRATION = []
for first in ("shift", "mask"):
    for offset, bias in ((0, 20), (16, -10), (32, 15), (48, -25)):
        name = f"{first}-first-{offset}"
        shift = f"$((s * (1000 + {bias}) / 1000{' * 103 / 100' if first == 'shift' else ''}))"
        mask = "$((m * 103 / 100))" if first == "mask" else "$m"
        FAKES[f"c/calibration/{name}/shiftmask_serial"] = (
            counter("c_" + name) + SPREAD +
            (REPORT + f"{shift} {mask}\n" if first == "shift"
             else MASK_FIRST_REPORT + f"{mask} {shift}\n"))
        CALIBRATION.append({"name": f"{first}-first+{offset}", "dir": name,
                            "first": "double_bitshift" if first == "shift" else "bitmask",
                            "loop_offset": offset, "same_operation": False})
FAKES["c/calibration/same-operation/shiftmask_serial"] = (
    counter("c_same") + SPREAD + REPORT + "$((m * 103 / 100)) $m\n")
CALIBRATION.append({"name": "same-operation", "dir": "same-operation",
                    "first": "double_bitshift", "loop_offset": 0, "same_operation": True})
FAKES["c/shiftmask_serial"] = "exit 9\n"  # never run: its calibration builds stand in

BUILD_JSON = {
    "program": "shiftmask_serial",
    "compiler": {"id": "GNU", "version": "12.2.0", "path": "/usr/bin/c++"},
    "flags": "-O0 -fno-lto -falign-functions=64 -std=c++20",
    "build_type": None,
    "target": {"system": "Linux", "processor": "x86_64", "bits": 64},
    "openmp": None,
    "sizes": {"elements": 1000, "passes": 10},
    "commit": "0123456789abcdef0123456789abcdef01234567",
    "commit_dirty": False,
}


def sysroot(root, governor, load):
    files = {
        "proc/loadavg": f"{load} 0.05 0.01 1/120 4321\n",
        "proc/stat": "cpu  5000 0 2000 900000 100 0 10 0 0 0\n",
        # Every CPU usable, whatever affinity the suite runs with.
        "proc/self/status": "Name:\tshiftmask_compare\nCpus_allowed_list:\t0-15\n",
        "sys/devices/system/cpu/online": "0-15\n",
        "proc/cpuinfo": ("processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n"
                         "model\t\t: 106\nmodel name\t: Fake CPU @ 2.00GHz\nstepping\t: 6\n"
                         "microcode\t: 0xd0003a5\ncpu MHz\t\t: 1999.999\n"
                         "flags\t\t: fpu sse2 hypervisor\n"),
        "etc/os-release": 'PRETTY_NAME="Fake Linux 1"\n',
        "sys/devices/system/cpu/cpu0/cpufreq/scaling_governor": governor + "\n",
        "sys/devices/system/cpu/cpu0/cpufreq/base_frequency": "2000000\n",
    }
    for index, (level, kind, size) in enumerate(
            [(1, "Data", "48K"), (1, "Instruction", "32K"), (2, "Unified", "2048K")]):
        cache = f"sys/devices/system/cpu/cpu0/cache/index{index}/"
        files[cache + "level"] = f"{level}\n"
        files[cache + "type"] = kind + "\n"
        files[cache + "size"] = size + "\n"
        files[cache + "shared_cpu_list"] = "0-1\n"
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def scenarios(d):
    serial, omp = f"{d}/serial", f"{d}/omp"
    pair = ["--serial", serial, "--omp", omp]
    files = ["--csv", f"{d}/runs.csv", "--svg", f"{d}/chart.svg"]
    runs = ["--csv", f"{d}/runs.csv"]
    out = {}
    for fmt in ["text", "markdown", "csv", "json"]:
        out[f"threads.{fmt}"] = (pair + ["--threads", "1,2,4", "-n", "7", "--format", fmt] +
                                 (files if fmt == "text" else []), {})
        out[f"builds.{fmt}"] = (["--build", f"a={d}/a", "--build", f"b={d}/b", "--threads", "2",
                                 "-n", "6", "--format", fmt] + (files if fmt == "text" else []), {})
    out["nested.text"] = (pair + ["--nested", "2,2", "--bind", "close,spread", "--places",
                                  "cores", "-n", "6", "--warmup", "1"] + files, {})
    out["serial_only.json"] = (["--programs", "serial", "--serial", serial, "-n", "3",
                                "--format", "json"], {})
    for fmt in ["text", "json"]:
        out[f"keep_going.{fmt}"] = (["--serial", f"{d}/fails_third", "--omp", omp, "-n", "6",
                                     "--keep-going", "--format", fmt] + runs, {})
        out[f"interrupted.{fmt}"] = (["--serial", f"{d}/stops_fourth", "--omp", omp, "-n", "6",
                                      "--format", fmt] + runs, {})
        out[f"warnings.{fmt}"] = (["--serial", f"{d}/outlier", "--omp", f"{d}/noisy", "-n", "6",
                                   "--format", fmt], {"governor": "powersave", "load": "0.93"})
        out[f"precision_met.{fmt}"] = (["--serial", serial, "--omp", omp, "--precision", "0.2",
                                        "--format", fmt], {})
        out[f"precision_max.{fmt}"] = (["--programs", "omp", "--omp", f"{d}/noisy", "--precision",
                                        "0.001", "--max-runs", "8", "--format", fmt], {})
    out["stops_at_failure.text"] = (["--serial", f"{d}/fails_third", "--omp", omp, "-n", "6"] +
                                    runs, {})
    out["zero_mask.text"] = (["--programs", "serial", "--serial", f"{d}/zero_mask", "-n", "6",
                              "--warmup", "2"], {})
    out["zero_mask.csv"] = (["--programs", "serial", "--serial", f"{d}/zero_mask", "-n", "6",
                             "--format", "csv"], {})
    for fmt in ["text", "markdown", "csv", "json"]:
        out[f"calibrate.{fmt}"] = (["--programs", "serial", "--serial", f"{d}/c/shiftmask_serial",
                                    "--calibrate", "--seed", "7", "-n", "6", "--format", fmt] +
                                   (runs if fmt == "text" else []), {})
    # The shuffle of each round's order, the same at every run of the goldens.
    for args, _ in out.values():
        if "--seed" not in args:
            args += ["--seed", "5"]
    out["help"] = (["--help"], {})
    out["usage_error"] = (pair + ["--threads", "0"], {})
    return out


def masked(text, d, compare):
    text = text.replace(d, "@DIR@").replace(f"Usage: {compare} ", "Usage: @COMPARE@ ")
    text = text.replace(os.path.dirname(os.path.abspath(compare)), "@BUILD@")
    uname = os.uname()
    kernel = f"{uname.sysname} {uname.release} {uname.machine}"
    text = text.replace(kernel, "@KERNEL@")
    text = re.sub(r"date \S+, host .*", "date @DATE@, host @HOST@", text)
    text = re.sub(r'"date": "[^"]*"', '"date": "@DATE@"', text)
    text = re.sub(r'"host": "[^"]*"', '"host": "@HOST@"', text)
    text = re.sub(r'(<text class="provenance"[^>]*>.*?\), )\S+?(, programs|</text>)',
                  r"\1@DATE@\2", text)
    text = re.sub(r"\b\d+ logical CPUs", "@N@ logical CPUs", text)
    text = re.sub(r'"logical_cpus": \d+', '"logical_cpus": "@N@"', text)
    # What the system accounted to each run: the fakes' CPU time and context switches.
    text = re.sub(r'"(wall_seconds|user_seconds|system_seconds|involuntary_switches|off_cpu_share)"'
                  r': [\d.e+-]+', r'"\1": "@ACCOUNTED@"', text)
    text = re.sub(r"(the runs' accounting: )(.*)",
                  lambda m: m.group(1) + re.sub(r"\d+(\.\d+)?", "@N@", m.group(2)), text)
    text = re.sub(r"off the CPU for [\d.]+% of their time", "off the CPU for @N@% of their time",
                  text)
    text = re.sub(r"preempted by other work \d+ times", "preempted by other work @N@ times", text)
    # The command's own version and commit; the install tests check them.
    text = re.sub(r'("shiftmask_compare": \{\s*"version": )"[^"]*"(,\s*"commit": )(?:"\w*"|null)'
                  r'(,\s*"commit_dirty": )(?:true|false|null)',
                  r'\1"@VERSION@"\2"@COMMIT@"\3"@DIRTY@"', text)
    return text


def masked_runs(text):
    """The per-run csv without each run's wall-clock seconds, and without the
    date and the host that each row records."""
    lines = text.splitlines(keepends=True)
    if not lines:
        return text
    header = next(csv.reader([lines[0]]))
    masks = {"seconds": "@SECONDS@", "date": "@DATE@", "host": "@HOST@",
             "user_seconds": "@CPU@", "system_seconds": "@CPU@",
             "involuntary_switches": "@SWITCHES@"}
    out = io.StringIO()
    out.write(lines[0])
    writer = csv.writer(out, lineterminator="\n")
    for line in lines[1:]:
        fields = next(csv.reader([line]))
        writer.writerow([masks.get(header[i], f) if i < len(header) else f
                         for i, f in enumerate(fields)])
    return out.getvalue()


def run_scenario(compare, d, args, machine):
    for name in os.listdir(d):
        if name.endswith(".count") or name in ("runs.csv", "chart.svg"):
            os.remove(os.path.join(d, name))
    for sub in ["a", "b"]:
        for f in os.listdir(os.path.join(d, sub)):
            if f.endswith(".count"):
                os.remove(os.path.join(d, sub, f))
    root = os.path.join(d, "root")
    sysroot(root, machine.get("governor", "performance"), machine.get("load", "0.02"))
    env = {k: v for k, v in os.environ.items() if not k.startswith("OMP_")}
    env.update({"SHIFTMASK_COMPARE_SYSROOT": root, "D": d, "TZ": "UTC"})
    p = subprocess.run([compare] + args, env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=120)
    parts = [("status", f"{p.returncode}\n"), ("stdout", p.stdout.decode()),
             ("stderr", p.stderr.decode())]
    for name in ["runs.csv", "chart.svg"]:
        path = os.path.join(d, name)
        if os.path.exists(path):
            with open(path) as f:
                text = f.read()
            parts.append((name, masked_runs(text) if name == "runs.csv" else text))
    return "".join(f"==== {name}\n{masked(text, d, compare)}" for name, text in parts)


def main():
    compare, update = sys.argv[1], "--update" in sys.argv[2:]
    with tempfile.TemporaryDirectory(prefix="shiftmask_golden.") as d:
        for name, body in FAKES.items():
            path = os.path.join(d, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body)
            os.chmod(path, 0o755)
        # Build a: the first two fakes under the names a build directory holds, with a
        # record of their build beside one of them.
        os.makedirs(os.path.join(d, "a"))
        os.symlink(f"{d}/serial", f"{d}/a/shiftmask_serial")
        os.symlink(f"{d}/omp", f"{d}/a/shiftmask_omp")
        with open(f"{d}/serial.build.json", "w") as f:
            json.dump(BUILD_JSON, f)
        with open(f"{d}/c/calibration/variants.json", "w") as f:
            json.dump({"variants": CALIBRATION}, f)
        failed = []
        os.makedirs(GOLDEN, exist_ok=True)
        for name, (args, machine) in scenarios(d).items():
            got = run_scenario(compare, d, args, machine)
            path = os.path.join(GOLDEN, name)
            if update:
                with open(path, "w") as f:
                    f.write(got)
                continue
            want = open(path).read() if os.path.exists(path) else ""
            if got != want:
                failed.append(name)
                sys.stdout.writelines(difflib.unified_diff(
                    want.splitlines(True), got.splitlines(True), f"golden/{name}", "this build"))
    if update:
        print(f"wrote {len(scenarios('D'))} goldens to {GOLDEN}")
        return 0
    if failed:
        print(f"FAILED: {len(failed)} of {len(scenarios('D'))} differ: {' '.join(failed)}\n"
              f"(where a change is meant: {sys.argv[0]} COMPARE --update)")
        return 1
    print(f"all {len(scenarios('D'))} scenarios match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
