#!/usr/bin/env python3
"""Reads the machine code of a built benchmark and checks that each test's
element loop does the operation its report names:

  double_bitshift: an arithmetic right shift by 8, then a left shift by 8
  bitmask:         an AND with 0xFF (or a zero-extension of the low byte)

both inside a loop that makes no call and takes no lock. A compiler that folds the double shift into a byte clear
(an AND with 0xffffff00, say) fails the check. Operands may be registers or
memory. Exits 0 when both tests are intact, 1 otherwise.

usage: machine_code.py [--objdump OBJDUMP] BINARY
"""
import argparse
import re
import subprocess
import sys

HEADER = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")
REFERENCE = re.compile(r"\b[0-9a-f]+ <(.*?)(\+0x[0-9a-f]+)?>$")
JUMP = re.compile(r"^j\w*\s+([0-9a-f]+)\b")
OUTLINED = ("._omp_fn.", ".omp_outlined.")

IMM8 = r"\$0x8,\S+$"
SAR8 = re.compile(r"^sar[bwlq]?\s+" + IMM8)
SHL8 = re.compile(r"^s[ah]l[bwlq]?\s+" + IMM8)
AND_FF = re.compile(r"^and[bwlq]?\s+\$0xff,\S+$")
ZERO_EXTEND_BYTE = re.compile(r"^movz(bl|bw|bq|x)\s+(%[abcd]l|%[sd]il|%r\d+b|[^%,]*\(.*\)),\S+$")
# What a folded double shift turns into: clearing the low byte in one step.
BYTE_CLEAR = re.compile(
    r"^(and[bwlq]?\s+\$(0xffffff00|0xffffffffffffff00|-0x100),|movb\s+\$0x0,|xor[b]?\s+%(\w)l,%\3l$)"
)


def functions(disassembly):
    """{name: [(address, instruction text)]} in address order."""
    found, current = {}, None
    for line in disassembly.splitlines():
        header = HEADER.match(line)
        if header:
            current = found.setdefault(header.group(2), [])
            continue
        instruction = INSTRUCTION.match(line)
        if instruction and current is not None:
            text = re.sub(r"^(bnd|notrack|data16)\s+", "", instruction.group(2).strip())
            current.append((int(instruction.group(1), 16), text))
    return found


def test_code(found, test):
    """The test's own function and every parallel region outlined from it."""
    root = re.compile(r"\b" + test + r"<")
    todo = [n for n in found if root.search(n)]
    names = set()
    while todo:
        name = todo.pop()
        if name in names:
            continue
        names.add(name)
        for _, text in found[name]:
            ref = REFERENCE.search(text)
            if ref and ref.group(1) in found and any(o in ref.group(1) for o in OUTLINED):
                todo.append(ref.group(1))
    return sorted(names)


def in_loop(code, first, last):
    """True if a backward jump after `last` reaches back to `first` or before,
    and the loop it closes makes no call and takes no lock: the element update
    must be plain loads, stores and arithmetic."""
    start = code[first][0]
    for j in range(last + 1, len(code)):
        jump = JUMP.match(code[j][1])
        if jump and code[0][0] <= int(jump.group(1), 16) <= start:
            body = [t for a, t in code[: j + 1] if a >= int(jump.group(1), 16)]
            return not any(t.startswith(("call", "lock")) or "xchg" in t for t in body)
    return False


def check_shift(found, names):
    for name in names:
        code = found[name]
        for a, (_, text) in enumerate(code):
            if not SAR8.match(text):
                continue
            for b in range(a + 1, len(code)):
                if SHL8.match(code[b][1]) and in_loop(code, a, b):
                    return None
    return "no arithmetic right shift by 8 followed by a left shift by 8 in a loop"


def check_mask(found, names):
    for name in names:
        code = found[name]
        for a, (_, text) in enumerate(code):
            if (AND_FF.match(text) or ZERO_EXTEND_BYTE.match(text)) and in_loop(code, a, a):
                return None
    return "no AND with 0xff in a loop"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("binary")
    args = parser.parse_args()
    disassembly = subprocess.run(
        [args.objdump, "-d", "-C", "-w", "--no-show-raw-insn", args.binary],
        check=True, capture_output=True, text=True,
    ).stdout
    found = functions(disassembly)

    failed = False
    for test, check in (("double_bitshift", check_shift), ("bitmask", check_mask)):
        names = test_code(found, test)
        problem = "no such function" if not names else check(found, names)
        clears = [t for n in names for _, t in found[n] if BYTE_CLEAR.match(t)]
        if problem is None and test == "double_bitshift" and clears:
            problem = "the low byte is also cleared in one step: " + clears[0]
        if problem:
            failed = True
            print(f"{test}: FAIL: {problem}")
            if clears:
                print(f"{test}: folded into a byte clear: {clears[0]}")
        else:
            print(f"{test}: ok, in {len(names)} function(s): " + "; ".join(names))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
