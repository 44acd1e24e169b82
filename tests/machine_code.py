#!/usr/bin/env python3
"""Reads the machine code of a built benchmark and checks that its two tests
compare the two operations and nothing else.

Each test's element loop is the innermost loop of the test's code (its own
function and the parallel regions outlined from it) that makes no call. The
two element loops must be the same instructions, line by line, once addresses
and stack offsets are normalised, except for the compared operations:

  x86      double_bitshift: sar $0x8,R then shl $0x8,R, on one register R
           bitmask:         and $0xff,R, or a zero-extension of R's low byte
  AArch64  double_bitshift: asr W,W,#8 then lsl W,W,#8, on one W register
           bitmask:         and W,W,#0xff

Both loops must also take no lock, and their heads must sit at the same offset
within a 64-byte block, so that neither test is placed better than the other.
A compiler that folds the double shift into a byte clear, or a form of the
source that keeps x in memory between the two shifts, fails the check.
Exits 0 when both tests pass, 1 otherwise. A program for any other processor
fails: nothing here can prove its loops.

With --show it proves nothing and prints the two element loops, also for a
processor whose loops it can find but not prove (64-bit RISC-V).

Every call, jump and code address (x86's immediates and RIP-relative
operands) that leads from or into the routine's functions (shiftmask::, main)
must land on a function's entry: a toolchain that misplaces references to a
function moved by no-ops before its entry sends them past it.

With --calibration, the same for every calibration build that variants.json
lists, and each one's loops must be BINARY's but for their position, which
must be the one the file gives, and each of its routine functions must call
and name the functions BINARY's does (a misplaced call can land on another
function's entry); each build's loop heads are printed.

With --alike OTHER, OTHER (the other program of the same build: the
parallel one beside the serial one) must pass the check too, and its two loop
heads must sit at BINARY's offsets modulo 64, so that neither build is placed
better than the other; with --calibration, the same for each build's pair.

With --probe PROBE, every copy in shiftmask_probe: each of its double-shift
and mask copies, at both sites, must be BINARY's element loop of that test,
instruction for instruction; the four copies of a slot must have their heads
at one offset modulo 64, and each operation's two sites must differ above it
(address bits 6-11: another 64-byte line of a 4 KiB page); the slots must
cover every offset modulo 64 that the instruction set allows (all 64 on x86,
the 16 multiples of 4 on AArch64); and every copy of an operation must lay
its loop out alike (each instruction's offset from the head and length).
Each slot's head and its sites' address bits are printed. Unless --no-run,
the probe (under --emulator, if given) must list the same heads and page
offsets, and the same loop layouts, itself (its --copies).

usage: machine_code.py [--objdump OBJDUMP] [-v | --show] [--calibration VARIANTS_JSON]
                       [--alike OTHER] [--probe PROBE [--emulator CMD] [--no-run]] BINARY
"""
import argparse
import bisect
import copy
import json
import os
import re
import shlex
import subprocess
import sys

HEADER = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")
FORMAT = re.compile(r"file format (\S+)")
REFERENCE = re.compile(r"\b[0-9a-f]+ <(.*?)(\+0x[0-9a-f]+)?>$")
OUTLINED = ("._omp_fn.", ".omp_outlined.")
BLOCK = 64
# The routine's own functions: the tests, the run, the platform seam, main.
ROUTINE = re.compile(r"\bshiftmask::|^main$")
# Code addresses an instruction names: a branch's or call's target, objdump's
# comment on an x86 RIP-relative address, and 32-bit x86's immediates (32-bit
# Windows takes a region's address so). AArch64's adrp names a page, not a place.
BRANCH_TARGET = re.compile(r"^(?!adrp\b)[a-z][\w.]*\s+(?:[\w#, ]+,\s*)?([0-9a-f]+) <")
RELATIVE_ADDRESS = re.compile(r"#\s*([0-9a-f]+) <")
IMMEDIATE = re.compile(r"\$0x([0-9a-f]+)\b")
# The assembler's filler between functions: a jump over no-ops to the next one.
FILLER = re.compile(r"^(nop\w*|xchg\s+%ax,%ax|lea\s+0x0\(%[er]?si(,%[er]iz,1)?\),%[er]?si|int3)\b")

# ---- x86 ----
REG = r"%[re]?[a-z0-9]+"
SAR8 = re.compile(r"^sar[lq]?\s+\$0x8,(" + REG + r")$")
SHL8 = re.compile(r"^s[ah]l[lq]?\s+\$0x8,(" + REG + r")$")
AND_FF = re.compile(r"^and[lq]?\s+\$0xff,(" + REG + r")$")
ZERO_EXTEND = re.compile(r"^movz(?:bl|bq|x)\s+(%\w+),(" + REG + r")$")
# What a folded double shift turns into: the low byte cleared in one step.
BYTE_CLEAR = re.compile(
    r"^(and[bwlq]?\s+\$(0xffffff00|0xffffffffffffff00|-0x100),|movb?\s+\$0x0,%\w+l$|"
    r"movb\s+\$0x0,(S\d+|\S*\()|xor[b]?\s+%(\w)l,%\4l$)"
)
LOW_BYTE = {"%eax": "%al", "%ebx": "%bl", "%ecx": "%cl", "%edx": "%dl",
            "%esi": "%sil", "%edi": "%dil"}

# ---- AArch64 ----
ASR8 = re.compile(r"^asr\s+(w\d+), \1, #8$")
LSL8 = re.compile(r"^lsl\s+(w\d+), \1, #8$")
SHIFT8 = re.compile(r"^(asr|lsl|lsr)\s+.*, #8$")
AND_FF_W = re.compile(r"^and\s+(w\d+), \1, #0xff$")
BYTE_CLEAR_A64 = re.compile(
    r"^(and\s+[wx]\d+, [wx]\d+, #0x(ffffff|ffffffffffffff)00$|bfc\s|bfi\s+[wx]\d+, [wx]zr,|"
    r"bfxil\s+[wx]\d+, [wx]zr,|strb\s+wzr,)"
)
EXCLUSIVE_OR_ATOMIC = re.compile(
    r"^(ldx|ldax|stx|stlx|cas|swp|ld(add|clr|eor|set|smax|smin|umax|umin)|"
    r"st(add|clr|eor|set|smax|smin|umax|umin))"
)


class Arch:
    """How one processor's disassembly reads: its jumps (the text before the
    target address, and the address), calls, comments and stack slots, and,
    where the loops can be proved, its operations and locks."""

    def __init__(self, name, jump, calls, comment, stack_slot, operation=None, locked=None,
                 absolute_addresses=False):
        self.name, self.jump, self.calls = name, re.compile(jump), calls
        self.comment, self.stack_slot = re.compile(comment), re.compile(stack_slot)
        self.operation, self.locked = operation, locked
        # Code addresses as immediates (32-bit x86), which the entry check reads.
        self.absolute_addresses = absolute_addresses


class Functions(dict):
    """{name: [(address, instruction text)]} in address order; symbols of one
    name (a constructor's two variants) share an entry. Its symbols, each
    with its own code, are in symbols: [(name, [(address, text)])]."""

    def __init__(self):
        super().__init__()
        self.symbols = []


def functions(disassembly):
    found, current = Functions(), None
    for line in disassembly.splitlines():
        header = HEADER.match(line)
        if header:
            current = found.setdefault(header.group(2), [])
            found.symbols.append((header.group(2), []))
            continue
        instruction = INSTRUCTION.match(line)
        if instruction and current is not None:
            text = re.sub(r"^(bnd|notrack|data16|cs)\s+", "", instruction.group(2).strip())
            current.append((int(instruction.group(1), 16), text))
            found.symbols[-1][1].append(current[-1])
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
            target = ref.group(1) if ref else ""
            # GCC names a region after its function; Clang's names say nothing.
            own = "._omp_fn." not in target or root.search(target)
            if target in found and any(o in target for o in OUTLINED) and own:
                todo.append(target)
    return sorted(names)


def loops(arch, code):
    """(first, last) index pairs of the loops that backward jumps close."""
    out = []
    for j, (address, text) in enumerate(code):
        jump = arch.jump.match(arch.comment.sub("", text))
        if jump and int(jump.group(2), 16) <= address:
            target = int(jump.group(2), 16)
            first = next((k for k, (a, _) in enumerate(code) if a == target), None)
            if first is not None:
                out.append((first, j))
    return out


def element_loop(arch, found, names):
    """The innermost call-free loop of the test's code, as (function, lines),
    or an error text."""
    candidates = []
    for name in names:
        code = found[name]
        spans = loops(arch, code)
        for first, last in spans:
            inner = any(f >= first and l <= last and (f, l) != (first, last) for f, l in spans)
            body = [t for _, t in code[first:last + 1]]
            if not inner and not any(t.startswith(arch.calls) for t in body):
                candidates.append((name, code[first:last + 1]))
    if len(candidates) != 1:
        return None, f"expected one innermost call-free loop, found {len(candidates)}"
    return candidates[0], None


def normalise(arch, lines):
    """Stack slots as S0, S1, ... in order of first use, and no symbols or
    comments: what is left is what the processor does. Jumps keep their
    addresses until jumps_as_lines."""
    slots = {}

    def slot(match):
        return slots.setdefault(match.group(0), f"S{len(slots)}")

    out = []
    for _, text in lines:
        text = re.sub(r"\s+<[^>]*>$", "", arch.comment.sub("", text))
        if not arch.jump.match(text):
            text = arch.stack_slot.sub(slot, text)
        out.append(re.sub(r"\s+", " ", text))
    return out


def jumps_as_lines(arch, lines, normal, k, length):
    """The loop with its operation (normal[k:k + length]) as one line, and jump
    targets as line numbers of that form, or "exit" when they leave the loop."""
    def line(index):
        return index + 1 if index < k else max(k, index - length + 1) + 1

    where = {address: line(n) for n, (address, _) in enumerate(lines)}
    out = []
    for text in normal[:k] + ["<operation>"] + normal[k + length:]:
        jump = arch.jump.match(text)
        if jump:
            target = where.get(int(jump.group(2), 16))
            text = jump.group(1) + ("exit" if target is None else f"line {target}")
        out.append(text)
    return out


def x86_operation(test, lines):
    """(index, length, register) of the test's operation in the normalised
    loop, or an error text."""
    if test == "double_bitshift":
        hits = []
        for k in range(len(lines) - 1):
            sar, shl = SAR8.match(lines[k]), SHL8.match(lines[k + 1])
            if sar and shl and sar.group(1) == shl.group(1):
                hits.append((k, 2, sar.group(1)))
        shifts = [t for t in lines if t.startswith(("sar", "shl", "sal"))]
        if len(hits) != 1 or len(shifts) != 2:
            clears = [t for t in lines if BYTE_CLEAR.match(t)]
            if clears:
                return None, "the double shift was folded into a byte clear: " + clears[0]
            return None, ("no single 'sar $0x8,R' directly followed by 'shl $0x8,R' on one "
                          "register; shifts in the loop: " + ("; ".join(shifts) or "none"))
        return hits[0], None
    hits = []
    for k, text in enumerate(lines):
        masked = AND_FF.match(text)
        if masked:
            hits.append((k, 1, masked.group(1)))
        extended = ZERO_EXTEND.match(text)
        if extended and LOW_BYTE.get(extended.group(2)) == extended.group(1):
            hits.append((k, 1, extended.group(2)))
    if len(hits) != 1:
        ands = [t for t in lines if t.startswith(("and", "movz"))]
        return None, ("no single 'and $0xff,R' (or zero-extension of R's low byte) on a "
                      "register; found: " + ("; ".join(ands) or "none"))
    return hits[0], None


def aarch64_operation(test, lines):
    """As x86_operation, for AArch64: the shifts and the mask on one W register."""
    if test == "double_bitshift":
        hits = []
        for k in range(len(lines) - 1):
            asr, lsl = ASR8.match(lines[k]), LSL8.match(lines[k + 1])
            if asr and lsl and asr.group(1) == lsl.group(1):
                hits.append((k, 2, asr.group(1)))
        shifts = [t for t in lines if SHIFT8.match(t)]
        if len(hits) != 1 or len(shifts) != 2:
            clears = [t for t in lines if BYTE_CLEAR_A64.match(t)]
            if clears:
                return None, "the double shift was folded into a byte clear: " + clears[0]
            return None, ("no single 'asr W, W, #8' directly followed by 'lsl W, W, #8' on one "
                          "W register; shifts by 8 in the loop: " + ("; ".join(shifts) or "none"))
        return hits[0], None
    hits = [(k, 1, m.group(1)) for k, m in enumerate(map(AND_FF_W.match, lines)) if m]
    if len(hits) != 1:
        ands = [t for t in lines if t.startswith(("and", "uxtb", "ubfx"))]
        return None, ("no single 'and W, W, #0xff' on one W register; found: "
                      + ("; ".join(ands) or "none"))
    return hits[0], None


X86 = Arch("x86", jump=r"^(j\w*\s+)([0-9a-f]+)\b", calls=("call",), comment=r"\s+#.*$",
           stack_slot=r"-?0x[0-9a-f]+\(%[re]?(bp|sp)\)", operation=x86_operation,
           locked=lambda t: t.startswith("lock") or "xchg" in t)
AARCH64 = Arch("AArch64", jump=r"^((?:b|b\.\w+|cbn?z\s+\w+,|tbn?z\s+\w+, #\w+,)\s+)([0-9a-f]+)\b",
               calls=("bl",), comment=r"\s+//.*$", stack_slot=r"\[(sp|x29)(, #-?(0x)?[0-9a-f]+)?\]",
               operation=aarch64_operation, locked=EXCLUSIVE_OR_ATOMIC.match)
RISCV64 = Arch("64-bit RISC-V", jump=r"^((?:j|b\w+\s+(?:\w+,)*)\s*)([0-9a-f]+)\b",
               calls=("jal", "call"), comment=r"\s+#.*$", stack_slot=r"-?\d+\((s0|sp)\)")
X86_32 = copy.copy(X86)
X86_32.absolute_addresses = True
ARCHES = {"elf64-x86-64": X86, "elf32-i386": X86_32, "pei-i386": X86_32, "pei-x86-64": X86,
          "elf64-littleaarch64": AARCH64, "elf64-littleriscv": RISCV64}


def show(arch, found):
    """Prints each test's element loop; returns True if both were found."""
    ok = True
    for test in ("double_bitshift", "bitmask"):
        picked, problem = element_loop(arch, found, test_code(found, test))
        if problem:
            print(f"{test}: {problem}")
            ok = False
            continue
        name, lines = picked
        print(f"{test}: element loop of {len(lines)} instructions in {name}, "
              f"head at {lines[0][0]:#x} (offset {lines[0][0] % BLOCK} in its {BLOCK}-byte block)")
        where = {address: n + 1 for n, (address, _) in enumerate(lines)}
        for text in normalise(arch, lines):
            jump = arch.jump.match(text)
            if jump:
                target = where.get(int(jump.group(2), 16))
                text = jump.group(1) + ("exit" if target is None else f"line {target}")
            print("    " + text)
    return ok


def code_references(arch, found):
    """Every call, jump or code address that leads from one function into
    another: [(where, from function, to function, offset past its entry)]."""
    symbols = sorted((code[0][0], code[-1][0], name) for name, code in found.symbols if code)
    starts = [start for start, _, _ in symbols]
    out = []
    for name, code in found.symbols:
        for j, (address, text) in enumerate(code):
            if text.startswith("jmp") and all(FILLER.match(t) for _, t in code[j + 1:]):
                continue
            matches = [BRANCH_TARGET.match(text), RELATIVE_ADDRESS.search(text)]
            if arch.absolute_addresses:
                matches += list(IMMEDIATE.finditer(text))
            for match in filter(None, matches):
                target = int(next(g for g in match.groups() if g), 16)
                k = bisect.bisect_right(starts, target) - 1
                if k < 0 or (address >= symbols[k][0] and address <= symbols[k][1]):
                    continue  # before all code, or within the function itself
                start, end, owner = symbols[k]
                if target <= end:
                    out.append((address, name, owner, target - start))
    return out


def routine_callees(references):
    """{routine function: the functions its code calls or names, sorted}."""
    out = {}
    for _, name, owner, offset in references:
        if ROUTINE.search(name):
            # Clang numbers its regions in the order it emits them, which the order of the tests moves.
            owner = re.sub(r"(\.omp_outlined\.)\.\d+$", r"\1", owner)
            out.setdefault(name, []).append(owner + (f"+{offset:#x}" if offset else ""))
    return {name: sorted(owners) for name, owners in out.items()}


def check_entries(references):
    """Prints whether every reference from or into the routine's functions
    lands on an entry; returns True if so."""
    missed = [r for r in references
              if r[3] and (ROUTINE.search(r[1]) or ROUTINE.search(r[2]))]
    if missed:
        address, name, owner, offset = missed[0]
        print(f"calls: FAIL: {len(missed)} calls or addresses land inside a function, not on its "
              f"entry; first at {address:#x} in {name}: {owner}+{offset:#x}")
        return False
    print("calls: ok, every call and code address of the routine lands on a function's entry")
    return True


def check(arch, found, verbose, same_operation=False):
    """Prints one line per test and the comparison; returns {test: (loop with
    its operation as one line, head address)} if all hold, else None. With
    SAME_OPERATION both tests must do the mask."""
    rest, heads, ok = {}, {}, True
    operations = {}
    for test in ("double_bitshift", "bitmask"):
        names = test_code(found, test)
        if not names:
            print(f"{test}: FAIL: no such function")
            ok = False
            continue
        picked, problem = element_loop(arch, found, names)
        if problem is None:
            name, lines = picked
            normal = normalise(arch, lines)
            locked = [t for t in normal if arch.locked(t)]
            operation, problem = arch.operation("bitmask" if same_operation else test, normal)
            if problem is None and locked:
                problem = "the element loop takes a lock: " + locked[0]
        if problem:
            print(f"{test}: FAIL: {problem}")
            ok = False
            continue
        k, length, register = operation
        rest[test] = jumps_as_lines(arch, lines, normal, k, length)
        operations[test] = normal[k:k + length]
        heads[test] = lines[0][0]
        print(f"{test}: ok, element loop of {len(normal)} instructions in {name}, "
              f"head at {lines[0][0]:#x} (offset {lines[0][0] % BLOCK} in its {BLOCK}-byte block), "
              f"operation on {register}: " + "; ".join(normal[k:k + length]))
        if verbose:
            print("\n".join("    " + t for t in rest[test]))
    references = code_references(arch, found)
    if not check_entries(references) or not ok:
        return None

    a, b = rest["double_bitshift"], rest["bitmask"]
    if a != b:
        diff = next(k for k in range(max(len(a), len(b)))
                    if k >= len(a) or k >= len(b) or a[k] != b[k])
        show = lambda lines: lines[diff] if diff < len(lines) else "(end of loop)"
        print(f"loops: FAIL: the two element loops differ beyond the operation, at line "
              f"{diff + 1}: '{show(a)}' against '{show(b)}'")
        return None
    if same_operation and operations["double_bitshift"] != operations["bitmask"]:
        print("loops: FAIL: the two masks differ: " +
              " against ".join("; ".join(operations[t]) for t in operations))
        return None
    print(f"loops: ok, the same {len(a) - 1} instructions around the operation"
          + (", and the same operation" if same_operation else ""))
    offsets = {t: h % BLOCK for t, h in heads.items()}
    if offsets["double_bitshift"] != offsets["bitmask"]:
        print(f"placement: FAIL: the loop heads sit at offsets {offsets['double_bitshift']} "
              f"and {offsets['bitmask']} of their {BLOCK}-byte blocks")
        return None
    print(f"placement: ok, both loop heads at offset {offsets['bitmask']} of a {BLOCK}-byte block")
    return {t: (rest[t], heads[t]) for t in rest} | {"callees": routine_callees(references)}


def check_alike(arch, objdump, loops, other, verbose, same_operation=False):
    """Checks OTHER as check does and prints whether its loop heads sit at
    the offsets of LOOPS (check's result for the program beside it); returns
    True if so."""
    print(f"alike {other}:")
    if not os.path.isfile(other):
        print("  FAIL: no such program")
        return False
    theirs = check(arch, functions(disassemble(objdump, other)), verbose, same_operation)
    if theirs is None:
        return False
    for test in ("double_bitshift", "bitmask"):
        ours, its = loops[test][1] % BLOCK, theirs[test][1] % BLOCK
        if ours != its:
            print(f"alike: FAIL: {test}'s loop head sits at offset {ours} of its {BLOCK}-byte "
                  f"block, and at {its} in {other}")
            return False
    print(f"alike: ok, both programs' loop heads at offset {ours} of a {BLOCK}-byte block")
    return True


def check_calibration(arch, objdump, variants_file, program, verbose, alike=None):
    """Checks every build that VARIANTS_FILE lists against the shipped PROGRAM:
    each passes the check above (with the mask in both tests where it says
    same_operation), its loops are the shipped program's but for position,
    and their heads lie loop_offset bytes on from the shipped program's,
    modulo the block. With ALIKE, each build's program of that name has its
    heads at the same offsets. Returns True if all hold."""
    with open(variants_file) as f:
        variants = json.load(f)["variants"]
    print(f"shipped {program}:")
    shipped = check(arch, functions(disassemble(objdump, program)), verbose)
    if shipped is None:
        return False
    ok = alike is None or check_alike(arch, objdump, shipped, alike, verbose)
    folder = os.path.dirname(os.path.abspath(variants_file))
    for v in variants:
        binary = os.path.join(folder, v["dir"], os.path.basename(program))
        print(f"{v['name']} ({binary}):")
        if not os.path.isfile(binary):
            print("  FAIL: no such program")
            ok = False
            continue
        loops = check(arch, functions(disassemble(objdump, binary)), verbose, v["same_operation"])
        if loops is None:
            ok = False
            continue
        for test in ("double_bitshift", "bitmask"):
            lines, head = loops[test]
            want = (shipped[test][1] + v["loop_offset"]) % BLOCK
            if lines != shipped[test][0]:
                print(f"  {test}: FAIL: the element loop is not the shipped program's")
                ok = False
            elif head % BLOCK != want:
                print(f"  {test}: FAIL: loop head at offset {head % BLOCK}, not {want} "
                      f"(the shipped {shipped[test][1] % BLOCK} + {v['loop_offset']})")
                ok = False
            else:
                print(f"  {test}: ok, the shipped program's loop with its head at offset "
                      f"{head % BLOCK} (shipped + {v['loop_offset']})")
        ok = same_callees(shipped["callees"], loops["callees"]) and ok
        if alike is not None:
            other = os.path.join(folder, v["dir"], os.path.basename(alike))
            ok = check_alike(arch, objdump, loops, other, verbose, v["same_operation"]) and ok
    return ok


def same_callees(shipped, build):
    """Prints whether each of the build's routine functions calls and names
    the functions the shipped program's does; returns True if so. A call sent
    on past its target's entry can land on another function's entry."""
    for name in sorted(set(shipped) | set(build)):
        want, got = shipped.get(name, []), build.get(name, [])
        if want != got:
            wrong = sorted(set(got) ^ set(want)) or got
            print(f"  calls: FAIL: {name} calls or names {', '.join(got) or 'nothing'}, the "
                  f"shipped program's {', '.join(want) or 'nothing'} (differing: {wrong[0]})")
            return False
    print(f"  calls: ok, the shipped program's callees from its {len(build)} routine functions")
    return True


# shiftmask_probe's copies: the test, then the tag that names its site and slot.
PROBE_COPY = re.compile(
    r"\bshiftmask::(double_bitshift|bitmask)<\d+, \d+, shiftmask::probe::"
    r"(?:\(anonymous namespace\)::)?(at|second_at)<(\d+)>\s*>")
PROBE_SITES = {"at": 0, "second_at": 1}
PROBE_OPERATIONS = ("double_bitshift", "bitmask")
PAGE = 4096
COMPARE = re.compile(r"^(cmp\w*|test\w*|cmn|tst)\b")
CONDITIONAL = re.compile(r"^(?!jmp)(j[a-z]+|b\.[a-z]+|cbn?z|tbn?z|b(eq|ne|[lg][te]u?|[lg][te]z|eqz|nez))\s")


def probe_copies(found):
    """{slot: {(copy name, site): function name}} of the probe's copies."""
    slots = {}
    for name in found:
        match = PROBE_COPY.search(name)
        if match and "(int*)" in name:
            test, tag, slot = match.groups()
            slots.setdefault(int(slot), {})[(test, PROBE_SITES[tag])] = name
    return slots


def loop_layout(arch, code, lines):
    """The loop's "# loop" text: each instruction as OFFSET+LENGTH from the
    head, ":jcc" on the backward jump, ":cmp" on the compare just before the
    branch that decides the loop (the backward jump where it is conditional,
    else the last conditional jump in the loop)."""
    addresses = [a for a, _ in code]
    last = addresses.index(lines[-1][0])
    if last + 1 == len(addresses):
        return None
    texts = [arch.comment.sub("", t) for _, t in lines]
    deciding = [k for k, t in enumerate(texts) if k > 0 and CONDITIONAL.match(t)]
    compare = deciding[-1] - 1 if deciding and COMPARE.match(texts[deciding[-1] - 1]) else None
    head, items = lines[0][0], []
    for k, (address, _) in enumerate(lines):
        end = lines[k + 1][0] if k + 1 < len(lines) else addresses[last + 1]
        item = f"{address - head}+{end - address}"
        if k == len(lines) - 1:
            item += ":jcc"
        elif k == compare:
            item += ":cmp"
        items.append(item)
    return f"bytes={addresses[last + 1] - head} instructions=" + ",".join(items)


def probe_copy_loop(arch, found, name, test):
    """(loop with its operation as one line, head address, layout) of one
    copy, or an error text."""
    picked, problem = element_loop(arch, found, [name])
    if problem:
        return None, problem
    _, lines = picked
    normal = normalise(arch, lines)
    locked = [t for t in normal if arch.locked(t)]
    if locked:
        return None, "the element loop takes a lock: " + locked[0]
    operation, problem = arch.operation(test, normal)
    if problem:
        return None, problem
    k, length, _ = operation
    layout = loop_layout(arch, found[name], lines)
    return (jumps_as_lines(arch, lines, normal, k, length), lines[0][0], layout), None


def probe_listing(probe, emulator):
    """({(slot, copy, site): (head, page offset)}, {copy: layout}) as the
    probe lists its copies (--copies)."""
    run = subprocess.run(shlex.split(emulator or "") + [probe, "--copies"], check=True,
                         capture_output=True, text=True)
    lines = run.stdout.replace("\r\n", "\n").splitlines()
    layouts = {}
    for line in lines:
        loop = re.match(r"^# loop copy=(\w+) (.*)$", line)
        if loop:
            layouts[loop.group(1)] = loop.group(2)
    rows = [line.split(",") for line in lines if line.strip() and not line.startswith("#")]
    return {(int(slot), copy, int(site)): (int(head), int(offset))
            for slot, copy, site, head, offset in rows[1:]}, layouts


def first_difference(a, b):
    return next(k for k in range(max(len(a), len(b))) if k >= len(a) or k >= len(b) or a[k] != b[k])


def check_probe_slot(arch, found, shipped, slot, copies, layouts):
    """{(copy, site): head address} of one slot's copies, if each is the
    shipped loop, all four heads share their offset modulo the block, and the
    two sites of each operation differ above it within a page; else None.
    LAYOUTS gathers each operation's loop layout: {copy: {layout: first slot}}."""
    heads = {}
    for copy in PROBE_OPERATIONS:
        for site in range(2):
            if (copy, site) not in copies:
                print(f"slot {slot}: {copy}: FAIL: no copy at site {site}")
                return None
            loop, problem = probe_copy_loop(arch, found, copies[(copy, site)], copy)
            if problem is None and loop[0] != shipped[copy][0]:
                diff = first_difference(loop[0], shipped[copy][0])
                problem = f"not the shipped {copy} loop, from line {diff + 1}"
            if problem:
                print(f"slot {slot}: {copy}: FAIL: site {site}: {problem}")
                return None
            heads[(copy, site)] = loop[1]
            layouts.setdefault(copy, {}).setdefault(loop[2], (slot, site))
    if len({h % BLOCK for h in heads.values()}) != 1:
        print(f"slot {slot}: FAIL: the copies' heads differ modulo {BLOCK}: "
              + ", ".join(f"{c} site {s} at {h % BLOCK}" for (c, s), h in heads.items()))
        return None
    for copy in PROBE_OPERATIONS:
        lines = [(heads[(copy, site)] % PAGE) // BLOCK for site in range(2)]
        if lines[0] == lines[1]:
            print(f"slot {slot}: {copy}: FAIL: its two sites share address bits 6-11 "
                  f"({lines[0]}): heads at {heads[(copy, 0)]:#x} and {heads[(copy, 1)]:#x}")
            return None
    return heads


def describe_slot(slot, heads):
    bits = "; ".join(f"{c} {(heads[(c, 0)] % PAGE) // BLOCK} and {(heads[(c, 1)] % PAGE) // BLOCK}"
                     for c in PROBE_OPERATIONS)
    print(f"slot {slot}: ok, double_bitshift and bitmask at sites 0 and 1 are the shipped loops, "
          f"heads at offset {heads[('bitmask', 0)] % BLOCK}; address bits 6-11 of the sites: {bits}")


def check_layouts(layouts):
    """Every copy of an operation has one layout; returns {copy: layout} or None."""
    out = {}
    for copy in PROBE_OPERATIONS:
        found = layouts.get(copy, {})
        if len(found) != 1 or None in found:
            print(f"layout: FAIL: the {copy} copies' loops lie out in {len(found)} ways: "
                  + "; ".join(f"{layout} (slot {s}, site {t})" for layout, (s, t) in found.items()))
            return None
        out[copy] = next(iter(found))
    print("layout: ok, " + "; ".join(f"every {c} copy's loop {l.split()[0]}" for c, l in out.items()))
    return out


def check_listing(probe, emulator, heads, layouts):
    """The probe lists the heads, page offsets and loop layouts proved here."""
    listed, listed_layouts = probe_listing(probe, emulator)
    proved = {(slot, copy, site): (head % BLOCK, head % PAGE)
              for slot, h in heads.items() for (copy, site), head in h.items()}
    if listed != proved:
        wrong = sorted(k for k in set(listed) | set(proved) if listed.get(k) != proved.get(k))
        print(f"listing: FAIL: the probe lists other heads, first at slot {wrong[0][0]} "
              f"{wrong[0][1]} site {wrong[0][2]}: (head, page offset) {listed.get(wrong[0])} "
              f"against {proved.get(wrong[0])}")
        return False
    if listed_layouts != layouts:
        wrong = next(c for c in PROBE_OPERATIONS if listed_layouts.get(c) != layouts.get(c))
        print(f"listing: FAIL: the probe lists the {wrong} loop as {listed_layouts.get(wrong)!r}, "
              f"its code is {layouts.get(wrong)!r}")
        return False
    print(f"listing: ok, the probe lists the same {len(listed)} heads and page offsets, "
          f"and both loops' instructions")
    return True


def check_probe(arch, objdump, probe, program, verbose, emulator, run):
    """Checks every copy in PROBE against the shipped PROGRAM's loops (see the
    module's text). Returns True if all hold."""
    print(f"shipped {program}:")
    shipped = check(arch, functions(disassemble(objdump, program)), verbose)
    if shipped is None:
        return False
    print(f"probe {probe}:")
    found = functions(disassemble(objdump, probe))
    slots = probe_copies(found)
    step = 1 if arch.name == "x86" else 4
    ok, heads, layouts = check_entries(code_references(arch, found)), {}, {}
    for slot in sorted(set(slots) | set(range(BLOCK // step))):
        got = check_probe_slot(arch, found, shipped, slot, slots.get(slot, {}), layouts)
        if got is None:
            ok = False
            continue
        heads[slot] = got
        describe_slot(slot, got)
    offsets = sorted({h[("bitmask", 0)] % BLOCK for h in heads.values()})
    missing = [o for o in range(0, BLOCK, step) if o not in offsets]
    if missing or len(heads) != len(slots) or not ok:
        print(f"offsets: FAIL: {len(offsets)} of {BLOCK // step}; missing: "
              + " ".join(map(str, missing)))
        ok = False
    elif len(slots) != BLOCK // step:
        print(f"offsets: FAIL: {len(slots)} slots for {BLOCK // step} offsets")
        ok = False
    else:
        print(f"offsets: ok, all {len(offsets)} loop-head offsets modulo {BLOCK}: "
              + " ".join(map(str, offsets)))
    layout = check_layouts(layouts)
    ok = ok and layout is not None
    if ok and run:
        ok = check_listing(probe, emulator, heads, layout)
    return ok


def disassemble(objdump, binary):
    return subprocess.run(
        [objdump, "-d", "-C", "-w", "--no-show-raw-insn", binary],
        check=True, capture_output=True, text=True,
    ).stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", default="objdump")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("-v", "--verbose", action="store_true", help="print both loops")
    mode.add_argument("--show", action="store_true", help="only print both loops, prove nothing")
    parser.add_argument("--calibration", metavar="VARIANTS_JSON",
                        help="also check every calibration build it lists against BINARY")
    parser.add_argument("--alike", metavar="OTHER",
                        help="also check OTHER, and that its loop heads sit at BINARY's offsets")
    parser.add_argument("--probe", metavar="PROBE",
                        help="check every copy in this shiftmask_probe against BINARY")
    parser.add_argument("--emulator", help="runs the probe for its listing (qemu, wine)")
    parser.add_argument("--no-run", action="store_true", help="do not run the probe")
    parser.add_argument("binary")
    args = parser.parse_args()
    disassembly = disassemble(args.objdump, args.binary)
    form = FORMAT.search(disassembly)
    form = form.group(1) if form else "unknown"
    arch = ARCHES.get(form)
    if arch is None or (arch.operation is None and not args.show):
        what = arch.name if arch else form
        print(f"FAIL: no proof of the loops for {what} programs (file format {form})")
        return 1
    if args.show:
        return 0 if show(arch, functions(disassembly)) else 1
    if args.probe:
        return 0 if check_probe(arch, args.objdump, args.probe, args.binary, args.verbose,
                                args.emulator, not args.no_run) else 1
    if args.calibration:
        return 0 if check_calibration(arch, args.objdump, args.calibration, args.binary,
                                      args.verbose, args.alike) else 1
    loops = check(arch, functions(disassembly), args.verbose)
    if loops is None:
        return 1
    if args.alike and not check_alike(arch, args.objdump, loops, args.alike, args.verbose):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
