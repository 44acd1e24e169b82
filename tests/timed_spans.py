#!/usr/bin/env python3
"""Reads the machine code of a built benchmark's run() and checks what each
timed span holds: the array filled first, then each test alone between two
tick() calls, the refill between the two spans, the reports after each span
and the pause last.

run() is built at -O0, where every call stays where the source puts it. The
calls it makes must come in exactly this order (elapsed(), pure arithmetic on
the two readings, may come before each printf):

  tick, double_bitshift, tick, printf, refill, tick, bitmask, tick, printf, pause

The fill loop (a store of 0xff01 and a backward jump) must lie before the
first tick, and no loop of any kind may lie inside a timed span. A refill
moved into a span, or left out, or the fill moved, fails the check.
Exits 0 when run() passes, 1 otherwise.

usage: timed_spans.py [--objdump OBJDUMP] [--function PREFIX] BINARY
"""
import argparse
import re
import subprocess
import sys

HEADER = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")
CALL = re.compile(r"^call[lq]?\s+[0-9a-f]+ <(.*?)(\+0x[0-9a-f]+)?>")
JUMP = re.compile(r"^j\w*\s+([0-9a-f]+)\b")
EXPECTED = ["tick", "double_bitshift", "tick", "printf", "refill",
            "tick", "bitmask", "tick", "printf", "pause"]
KNOWN = ["double_bitshift", "bitmask", "refill", "tick", "printf", "pause", "elapsed"]


def function(disassembly, prefix):
    """The instructions of the one function whose name holds `prefix`."""
    found, current = [], None
    for line in disassembly.splitlines():
        header = HEADER.match(line)
        if header:
            current = found if prefix in header.group(2) and not found else None
            continue
        instruction = INSTRUCTION.match(line)
        if instruction and current is not None:
            text = re.sub(r"^(bnd|notrack|data16|cs)\s+", "", instruction.group(2).strip())
            current.append((int(instruction.group(1), 16), text))
    return found


def role(target):
    """What a call does, by the name it calls: 'tick', 'refill', ...; None for the rest."""
    for name in KNOWN:
        if re.search(r"(\b|_)" + name + r"\b", target):
            return name
    return None


def check(code):
    """The faults found in run()'s machine code; none when it passes."""
    calls, loops, fill = [], [], None
    for address, text in code:
        call = CALL.match(text)
        if call:
            calls.append((address, role(call.group(1)) or "other: " + call.group(1)))
        jump = JUMP.match(text)
        if jump and int(jump.group(1), 16) < address:
            loops.append((int(jump.group(1), 16), address))
        if fill is None and re.search(r"\$0xff01,", text):
            fill = address
    # Calls before the first tick are the prologue's own (a stack probe, say).
    ticks = [a for a, r in calls if r == "tick"]
    first_tick = ticks[0] if ticks else None
    order = [r for a, r in calls if r != "elapsed" and (first_tick is None or a >= first_tick)]
    faults = []
    if order != EXPECTED:
        faults.append("the calls are " + ", ".join(order) + "; expected " + ", ".join(EXPECTED))
    if fill is None or first_tick is None or fill > first_tick:
        faults.append("the array is not filled (a store of 0xff01) before the first tick")
    elif not any(start <= fill <= end < first_tick for start, end in loops):
        faults.append("the fill before the first tick is no loop")
    spans = list(zip(ticks[0::2], ticks[1::2]))
    for start, end in spans:
        inside = [(a, b) for a, b in loops if start < b < end or start < a < end]
        if inside:
            faults.append(f"a loop lies inside the timed span {start:#x}..{end:#x}")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--function", default="shiftmask::run<",
                        help="a prefix of the routine's name")
    parser.add_argument("binary")
    args = parser.parse_args()
    disassembly = subprocess.run(
        [args.objdump, "-d", "-C", "-w", "--no-show-raw-insn", args.binary],
        check=True, capture_output=True, text=True).stdout
    code = function(disassembly, args.function)
    if not code:
        print(f"run: FAIL: no function named {args.function}... in {args.binary}")
        return 1
    faults = check(code)
    for fault in faults:
        print("run: FAIL: " + fault)
    if not faults:
        print("run: ok: " + ", ".join(EXPECTED))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
