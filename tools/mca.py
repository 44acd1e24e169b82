#!/usr/bin/env python3
"""What a static model predicts for the two tests' element loops: takes each
loop from the built serial program (its innermost loop, as objdump shows it),
hands it to llvm-mca for this machine's processor and a few named models, and
prints the predicted cycles per element update (one loop iteration) of the
double shift and the mask side by side, with their ratio.

It takes the newest llvm-mca it knows of (LLVM 19's, Debian's llvm-19, where
installed: llvm-mca-19 on PATH or /usr/lib/llvm-19/bin/llvm-mca; else
llvm-mca on PATH) unless --llvm-mca names one, and says which it used, its
version and the host CPU it reports. Models this llvm-mca lacks (znver4 and
znver5 before LLVM 16 and 19) are listed as such.

With --measured CSV (rows of shiftmask_probe), also prints the median counter
ticks per element update the probe measured for each copy. On x86 the
counter is the time-stamp counter, which runs at a constant rate, not at the
core's clock: compare the ratios, not the figures.

usage: mca.py [--objdump OBJDUMP] [--llvm-mca LLVM_MCA] [--cpus CPU,...]
              [--iterations N] [--measured CSV] PROGRAM
"""
import argparse
import re
import shutil
import statistics
import subprocess
import sys

HEADER = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")
JUMP = re.compile(r"^((?:j\w+|b|b\.\w+|cbn?z\s+\w+,|tbn?z\s+\w+,\s*#\w+,)\s+)([0-9a-f]+)\b")
TESTS = ("double_bitshift", "bitmask")
X86_CPUS = ["native", "znver2", "znver3", "znver4", "znver5", "icelake-server", "sapphirerapids",
            "skylake"]
# Where to look for llvm-mca, newest first.
LLVM_MCA = ["llvm-mca-19", "/usr/lib/llvm-19/bin/llvm-mca", "llvm-mca"]
AARCH64_CPUS = ["cortex-a57", "cortex-a72", "neoverse-n1"]
ELEMENTS = 100000  # per pass in the probe's rows


def functions(listing):
    found, current = {}, None
    for line in listing.splitlines():
        header = HEADER.match(line)
        if header:
            current = found.setdefault(header.group(2), [])
            continue
        instruction = INSTRUCTION.match(line)
        if instruction and current is not None:
            text = re.sub(r"^(bnd|notrack|data16|cs)\s+", "", instruction.group(2).strip())
            current.append((int(instruction.group(1), 16), text))
    return found


def element_loop(code):
    """The innermost loop: from the latest target of a backward jump to that jump."""
    best = None
    for k, (address, text) in enumerate(code):
        jump = JUMP.match(re.sub(r"\s+(#|//).*$", "", text))
        if jump and int(jump.group(2), 16) <= address:
            target = int(jump.group(2), 16)
            if best is None or target > best[0]:
                best = (target, k)
    if best is None:
        return None
    first = next(k for k, (a, _) in enumerate(code) if a == best[0])
    return code[first:best[1] + 1]


def assembly(loop):
    """The loop as llvm-mca input: jumps to its head go to a label, others out of it."""
    head = loop[0][0]
    lines = ["head:"]
    for _, text in loop:
        text = re.sub(r"\s+<[^>]*>$", "", re.sub(r"\s+(#|//).*$", "", text))
        jump = JUMP.match(text)
        if jump:
            text = jump.group(1) + ("head" if int(jump.group(2), 16) == head else "out")
        lines.append("  " + text)
    lines.append("out:")
    return "\n".join(lines) + "\n"


def predict(llvm_mca, triple, cpu, source, iterations):
    """(cycles per iteration, block reciprocal throughput), or None if the model is unknown."""
    run = subprocess.run([llvm_mca, f"-mtriple={triple}", f"-mcpu={cpu}",
                          f"-iterations={iterations}"], input=source, capture_output=True,
                         text=True)
    if run.returncode != 0 or "not a recognized processor" in run.stderr:
        return None
    cycles = re.search(r"Total Cycles:\s+(\d+)", run.stdout)
    rthroughput = re.search(r"Block RThroughput:\s+([\d.]+)", run.stdout)
    return int(cycles.group(1)) / iterations, float(rthroughput.group(1))


def find_llvm_mca():
    """The first of LLVM_MCA that can be run, or None."""
    return next(filter(None, map(shutil.which, LLVM_MCA)), None)


def llvm_version(llvm_mca):
    """(version, host CPU) as LLVM_MCA --version reports them; None where it does not."""
    run = subprocess.run([llvm_mca, "--version"], capture_output=True, text=True)
    version = re.search(r"LLVM version (\S+)", run.stdout)
    host = re.search(r"Host CPU: (\S+)", run.stdout)
    return (version.group(1) if version else None), (host.group(1).strip("()") if host else None)


def measured(csv_path):
    """{copy: median counter ticks per element update} from probe rows."""
    per_update = {}
    with open(csv_path) as f:
        lines = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    for line in lines[1:]:
        _, _, copy, _, passes, counter, _ = line.split(",")
        per_update.setdefault(copy, []).append(int(counter) / (int(passes) * ELEMENTS))
    return {copy: statistics.median(v) for copy, v in per_update.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--llvm-mca", help="the llvm-mca to run (default: LLVM 19's if found)")
    parser.add_argument("--cpus", help="comma-separated llvm-mca models (default: a few)")
    parser.add_argument("--iterations", type=int, default=1000)
    parser.add_argument("--measured", metavar="CSV")
    parser.add_argument("program")
    args = parser.parse_args()
    listing = subprocess.run([args.objdump, "-d", "-C", "-w", "--no-show-raw-insn",
                              args.program], check=True, capture_output=True, text=True).stdout
    aarch64 = "aarch64" in listing.split("file format", 1)[-1].split("\n", 1)[0]
    triple = "aarch64" if aarch64 else "x86_64"
    found = functions(listing)
    sources = {}
    for test in TESTS:
        names = [n for n in found if re.search(r"\b" + test + r"<", n)]
        loop = element_loop(found[names[0]]) if len(names) == 1 else None
        if loop is None:
            print(f"{test}: no single function with an element loop in {args.program}")
            return 1
        sources[test] = assembly(loop)
        print(f"{test}: {len(loop)} instructions\n" + sources[test])
    llvm_mca = args.llvm_mca or find_llvm_mca()
    if llvm_mca is None:
        print("no llvm-mca found: install Debian's llvm-19 (or llvm), or give --llvm-mca")
        return 1
    version, native = llvm_version(llvm_mca)
    print(f"llvm-mca: {llvm_mca}, LLVM {version or 'of unknown version'}, "
          f"host CPU {native or 'not reported'}\n")
    cpus = args.cpus.split(",") if args.cpus else (AARCH64_CPUS if aarch64 else X86_CPUS)
    print("| model | double shift, cycles/update | mask, cycles/update | ratio | "
          "block RThroughput (shift, mask) |")
    print("|---|---|---|---|---|")
    for cpu in cpus:
        got = {t: predict(llvm_mca, triple, cpu, sources[t], args.iterations) for t in TESTS}
        name = f"native ({native})" if cpu == "native" and native else cpu
        if None in got.values():
            print(f"| {name} | not a model in this llvm-mca | | | |")
            continue
        shift, mask = got["double_bitshift"], got["bitmask"]
        print(f"| {name} | {shift[0]:.2f} | {mask[0]:.2f} | {shift[0] / mask[0]:.3f} | "
              f"{shift[1]:.2f}, {mask[1]:.2f} |")
    if args.measured:
        medians = measured(args.measured)
        print("\nmeasured (shiftmask_probe, median counter ticks per element update): " +
              ", ".join(f"{c} {v:.3f}" for c, v in sorted(medians.items())))
        if "double_bitshift" in medians and "bitmask" in medians:
            print(f"ratio of the medians: {medians['double_bitshift'] / medians['bitmask']:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
