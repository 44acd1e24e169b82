#!/usr/bin/env python3
"""tools/placement_feature.py on small made-up series: the loops of the
probe's build, their speeds set by a known rule with a planted exception, so
that the feature found, its counts and the misses it names are known.

usage: placement_feature_test.py SOURCE
"""
import json
import os
import subprocess
import sys
import tempfile

SHIFT = [(0, 3), (3, 2), (5, 8), (13, 4), (17, 3), (20, 2), (22, 3), (25, 3), (28, 3), (31, 3),
         (34, 3), (37, 3), (40, 2), (42, 8), (50, 4), (54, 3), (57, 3), (60, 2), (62, 4), (66, 7),
         (73, 2)]
MASK = [(0, 3), (3, 2), (5, 8), (13, 4), (17, 3), (20, 2), (22, 3), (25, 3), (28, 5), (33, 3),
        (36, 3), (39, 2), (41, 8), (49, 4), (53, 3), (56, 3), (59, 2), (61, 4), (65, 7), (72, 2)]
LOOPS = {"double_bitshift": SHIFT, "bitmask": MASK}


def geometry(loop, head):
    """The keys of the JSON's geometry the tool reads, as the probe computes them."""
    size_of = loop[-1][0] + loop[-1][1]
    last = head + size_of - 1
    compare, jump_end = head + loop[-2][0], head + loop[-1][0] + loop[-1][1] - 1
    g = {"bytes": size_of, "start": head, "end": last % 64, "lines": last // 64 + 1,
         "branch_end": jump_end}
    for size in (16, 32, 64):
        jump = head + loop[-1][0]
        g[f"at{size}"] = {"crossed": last // size - head // size,
                          "compare_branch_split": compare // size != jump_end // size,
                          "branch_straddles": jump // size != jump_end // size}
    return g


def own_line(loop, head):
    return sum(1 for offset, _ in loop if head + offset < 64)


def fast_by_rule(loop, head):
    """The rule the Zen 5 series showed: at most 12 instructions begin in the
    head's line and the loop stays within two lines."""
    return own_line(loop, head) <= 12 and geometry(loop, head)["lines"] == 2


def ranges(heads):
    heads, out = sorted(heads), []
    for h in heads:
        if out and out[-1][1] == h - 1:
            out[-1][1] = h
        else:
            out.append([h, h])
    return out


def series(exceptions=(), wrap=False):
    """A probe object: each placement fast (0.80 ns) or slow (0.90) by the
    rule, but for the (loop, head) pairs in `exceptions`; its groups by the
    pair of speeds at each head. With `wrap`, the slow class's heads 55-62 and
    0-22 are given as one range [55, 22] as the JSON may."""
    speed = {(t, h): fast_by_rule(loop, h) != ((t, h) in exceptions)
             for t, loop in LOOPS.items() for h in range(64)}
    offsets = [{"head": h,
                "ns_per_update": {t: 0.80 if speed[(t, h)] else 0.90 for t in LOOPS},
                "geometry": {t: geometry(loop, h) for t, loop in LOOPS.items()}}
               for h in range(64)]
    by_pair = {}
    for h in range(64):
        by_pair.setdefault((speed[("double_bitshift", h)], speed[("bitmask", h)]), []).append(h)
    order = [(False, False), (True, True), (False, True), (True, False)]  # as the ratios sort
    groups = [{"heads": ranges(by_pair[p])} for p in order if p in by_pair]
    if wrap:
        for g in groups:
            if g["heads"] == [[0, 22], [55, 62]]:
                g["heads"] = [[55, 22]]
    return {"probe": [{"cpu_identity": "made up", "date": "today", "offsets": offsets,
                       "groups": groups}]}


def rows():
    """Probe rows whose process row lists the two loops, as the probe writes them."""
    listed = {t: ",".join(f"{o}+{n}" for o, n in loop[:-2]) +
              f",{loop[-2][0]}+{loop[-2][1]}:cmp,{loop[-1][0]}+{loop[-1][1]}:jcc"
              for t, loop in LOOPS.items()}
    return ("process,index,seed,shift_loop,mask_loop\nblock,round,head,copy\n"
            f'process,0,1,"bytes=75 instructions={listed["double_bitshift"]}",'
            f'"bytes=74 instructions={listed["bitmask"]}"\nblock,0,3,bitmask\n')


def run(tool, directory, probe, *args, with_rows=True):
    path = os.path.join(directory, "series.json")
    with open(path, "w") as f:
        json.dump(probe, f)
    command = [sys.executable, tool, path, *args]
    if with_rows:
        csv_path = os.path.join(directory, "series.csv")
        with open(csv_path, "w") as f:
            f.write(rows())
        command += ["--csv", csv_path]
    return subprocess.run(command, capture_output=True, text=True)


def table_row(out, name):
    """(values, placements right, heads in class) of a candidate's row."""
    line = next(x for x in out.splitlines() if x.startswith(f"| {name} |"))
    return tuple(int(x) for x in line.strip("|").split("|")[1:])


def main():
    tool = os.path.join(sys.argv[1], "tools", "placement_feature.py")
    failures = []

    def expect(what, ok):
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory() as d:
        # The rule alone: its feature first, every placement and head right.
        got = run(tool, d, series())
        expect("exact: exit 0", got.returncode == 0)
        expect("exact: the speeds", "62 of 128 placements fast" in got.stdout)
        best = "head_line_at_most_12_and_2_lines"
        expect("exact: ranked first", f"\n| {best} |" in got.stdout.split("|---|", 1)[1][:60])
        expect("exact: counts", table_row(got.stdout, best) == (2, 128, 64))
        expect("exact: no misses", "wrong: none" in got.stdout)
        expect("exact: the rule", f"{best}: fast where it is True; slow where it is False"
               in got.stdout)
        # One threshold off is worse: the edges of both loops move.
        expect("exact: 13 worse", table_row(got.stdout, "head_line_at_most_13_and_2_lines")[1] < 128)
        # The jump's 32-byte window misses the shift's 22 and 23, as on Zen 5.
        window = table_row(got.stdout, "branch_end_window_32")
        expect("exact: window", window == (3, 126, 62))

        # The mask fast at 63, as measured: one placement and head 63 missed,
        # named with the class it is in and the class the rule gives.
        got = run(tool, d, series({("bitmask", 63)}))
        expect("planted: counts", table_row(got.stdout, best) == (2, 127, 63))
        expect("planted: named", "wrong: mask at 63" in got.stdout)
        expect("planted: head", "head 63: measured class 3 (heads 23, 54, 63), "
               "predicted class 1 (heads 0-22, 55-62)" in got.stdout)
        # A range given across 63 to 0 holds both ends' heads.
        wrapped = run(tool, d, series({("bitmask", 63)}, wrap=True))
        expect("wrap: counts", table_row(wrapped.stdout, best) == (2, 127, 63))

        # Without the rows no feature needs the instructions; the geometry's own remain.
        got = run(tool, d, series(), "--feature", "branch_end_window_32", with_rows=False)
        expect("no rows: none of the instructions' features", "head_line" not in got.stdout)
        expect("no rows: detailed", "wrong: shift at 22, shift at 23" in got.stdout)
        expect("no rows: a head with no class",
               "head 22: measured class 1 (heads 0-22, 55-63), predicted no measured class"
               in got.stdout)

        # Heads without geometry cannot be checked.
        partial = series()
        del partial["probe"][0]["offsets"][5]["geometry"]
        got = run(tool, d, partial)
        expect("partial: refused", got.returncode == 1 and "all 64 heads" in got.stdout)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
