#!/usr/bin/env python3
"""Which feature of a loop's own code geometry tells its speed at each head.

Reads what `shiftmask_compare --from CSV --format json` prints for a probe
series (the per-offset `ns_per_update`, `geometry` and the `groups`) and,
with --csv, the loops' instructions from the probe's own rows (the process
row's `shift_loop` and `mask_loop`: offset+length of each instruction).

Each loop's time per update at each head is split into fast and slow at the
widest gap between the 128 sorted times (both loops together). Each
candidate feature is a number computed from one loop's geometry at one head;
its rule is the speed most of the placements with each value have, one rule
for both loops (the two loops differ by one byte, so a rule fitted to one is
tried on the other). From the two loops' predicted speeds each head gets the
measured class whose heads mostly have that pair of speeds; a pair no class
has is a miss.

Prints, per candidate: its values, the placements (of 128) its rule gets
right and the heads (of 64) it puts in their measured class; then, for the
best (or --feature NAME), its rule and every miss.

usage: placement_feature.py JSON [--csv CSV] [--feature NAME] [--probe N]
"""
import argparse
import csv
import json
import sys
from collections import Counter, defaultdict

LOOPS = ("double_bitshift", "bitmask")
SHORT = {"double_bitshift": "shift", "bitmask": "mask"}


def layouts(path):
    """{loop: [(offset, length), ...]} from the first process row of probe rows."""
    with open(path, newline="") as f:
        rows = [r for r in csv.reader(f) if r and not r[0].startswith("#")]
    header = next(r for r in rows if r[0] == "process" and r[1] == "index")
    row = next(r for r in rows[1:] if r[0] == "process" and r[1] != "index")
    fields = dict(zip(header, row))
    out = {}
    for loop, key in (("double_bitshift", "shift_loop"), ("bitmask", "mask_loop")):
        listed = fields[key].split("instructions=", 1)[1]
        out[loop] = [tuple(int(x) for x in item.split(":")[0].split("+"))
                     for item in listed.split(",")]
    return out


def starts_in_head_line(instructions, head):
    """The instructions that begin in the head's own 64-byte line."""
    return sum(1 for offset, _ in instructions if head + offset < 64)


def candidates(with_layouts):
    """{name: f(geometry, instructions, head)}: each a number or a tuple."""
    found = {
        "lines": lambda g, i, h: g["lines"],
        "crossed_16": lambda g, i, h: g["at16"]["crossed"],
        "crossed_32": lambda g, i, h: g["at32"]["crossed"],
        "crossed_64": lambda g, i, h: g["at64"]["crossed"],
        "start_window_32": lambda g, i, h: g["start"] // 32,
        "branch_end_window_16": lambda g, i, h: g["branch_end"] // 16,
        "branch_end_window_32": lambda g, i, h: g["branch_end"] // 32,
        "branch_end_line": lambda g, i, h: g["branch_end"] // 64,
    }
    for size in (16, 32, 64):
        at = f"at{size}"
        found[f"pair_split_{size}"] = lambda g, i, h, at=at: g[at]["compare_branch_split"]
        found[f"branch_straddles_{size}"] = lambda g, i, h, at=at: g[at]["branch_straddles"]
    if with_layouts:
        found["head_line_instructions"] = lambda g, i, h: starts_in_head_line(i, h)
        for most in range(8, 17):
            found[f"head_line_at_most_{most}_and_2_lines"] = (
                lambda g, i, h, most=most: starts_in_head_line(i, h) <= most and g["lines"] == 2)
    return found


def speeds(offsets):
    """{(loop, head): True where fast}, cut at the widest gap between the times."""
    times = sorted(o["ns_per_update"][t] for o in offsets for t in LOOPS)
    gap = max(range(len(times) - 1), key=lambda k: times[k + 1] - times[k])
    cut = (times[gap] + times[gap + 1]) / 2
    return {(t, o["head"]): o["ns_per_update"][t] < cut for o in offsets for t in LOOPS}, cut


def heads_of(group):
    """The heads of a group's ranges, [first, last] modulo 64."""
    out = []
    for first, last in group["heads"]:
        out += [h % 64 for h in range(first, last + 1 if last >= first else last + 65)]
    return out


def measured_classes(groups, fast):
    """({head: class}, {(shift fast, mask fast): class}) from the groups."""
    class_of = {h: k for k, g in enumerate(groups) for h in heads_of(g)}
    pairs = defaultdict(Counter)
    for h, k in class_of.items():
        pairs[(fast[(LOOPS[0], h)], fast[(LOOPS[1], h)])][k] += 1
    return class_of, {p: c.most_common(1)[0][0] for p, c in pairs.items()}


def check(feature, offsets, instructions, fast, class_of, class_of_pair):
    """The rule, the placements it gets right, the heads in their class, the misses."""
    value = {(t, o["head"]): feature(o["geometry"][t], instructions.get(t), o["head"])
             for o in offsets for t in LOOPS}
    votes = defaultdict(Counter)
    for key, v in value.items():
        votes[v][fast[key]] += 1
    rule = {v: c[True] > c[False] for v, c in votes.items()}  # a tie is slow
    wrong = sorted((h, t) for (t, h), v in value.items() if rule[v] != fast[(t, h)])
    heads = {h: class_of_pair.get((rule[value[(LOOPS[0], h)]], rule[value[(LOOPS[1], h)]]))
             for h in range(64)}
    missed = sorted(h for h in heads if heads[h] is None or heads[h] != class_of.get(h))
    return rule, len(value) - len(wrong), wrong, missed, heads


def spread(values):
    """A set of numbers as ranges: 0-22, 55-62; a set of flags as yes/no/both."""
    values = sorted(set(values))
    if all(isinstance(v, bool) for v in values):
        return {(False,): "no", (True,): "yes"}.get(tuple(values), "both")
    runs, first = [], values[0]
    for a, b in zip(values, values[1:] + [None]):
        if b != a + 1:
            runs.append(f"{first}" if first == a else f"{first}-{a}")
            first = b
    return ", ".join(runs)


def class_geometry(offsets, groups, instructions):
    """A markdown table: per class, range of heads and loop, what the geometry spans."""
    print("\n| class | heads | loop | first-last byte in line | lines | jump's last byte | "
          "boundaries crossed 16/32/64 | compare+jump split 16/32/64 | starting in head's line |")
    print("|---|---|---|---|---|---|---|---|---|")
    by_head = {o["head"]: o for o in offsets}
    for k, group in enumerate(groups):
        for first, last in group["heads"]:
            heads = heads_of({"heads": [[first, last]]})
            for t in LOOPS:
                g = [by_head[h]["geometry"][t] for h in heads]
                crossed = "/".join(spread([x[f"at{s}"]["crossed"] for x in g]) for s in (16, 32, 64))
                split = "/".join(spread([x[f"at{s}"]["compare_branch_split"] for x in g])
                                 for s in (16, 32, 64))
                own = (spread([starts_in_head_line(instructions[t], h) for h in heads])
                       if instructions else "")
                print(f"| {k + 1} | {spread(heads)} | {SHORT[t]} {g[0]['bytes']} B | "
                      f"{spread([x['start'] for x in g])} to {spread([x['end'] for x in g])} | "
                      f"{spread([x['lines'] for x in g])} | {spread([x['branch_end'] for x in g])} | "
                      f"{crossed} | {split} | {own} |")


def describe_class(k, groups):
    if k is None:
        return "no measured class"
    spans = ", ".join(f"{a}" if a == b else f"{a}-{b}" for a, b in groups[k]["heads"])
    return f"class {k + 1} (heads {spans})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("json", help="shiftmask_compare --format json of a probe series")
    parser.add_argument("--csv", help="the series' probe rows, for the loops' instructions")
    parser.add_argument("--feature", help="the candidate to detail (default: the best)")
    parser.add_argument("--probe", type=int, default=0, help="which probe object (default 0)")
    args = parser.parse_args()
    with open(args.json) as f:
        probe = json.load(f)["probe"][args.probe]
    offsets = [o for o in probe["offsets"] if o.get("geometry") and o.get("ns_per_update")]
    if len(offsets) != 64 or not probe.get("groups"):
        print("need ns_per_update and geometry at all 64 heads, and groups")
        return 1
    instructions = layouts(args.csv) if args.csv else {}
    fast, cut = speeds(offsets)
    class_of, class_of_pair = measured_classes(probe["groups"], fast)
    print(f"{probe.get('cpu_identity')}, {probe.get('date')}: fast below {cut:.3f} ns per update; "
          f"{sum(fast.values())} of 128 placements fast")
    results = {}
    for name, feature in candidates(bool(instructions)).items():
        results[name] = check(feature, offsets, instructions, fast, class_of, class_of_pair)
    print("\n| feature | values | placements right (of 128) | heads in their class (of 64) |")
    print("|---|---|---|---|")
    ranked = sorted(results, key=lambda n: (-results[n][1], -(64 - len(results[n][3])), n))
    for name in ranked:
        rule, right, _, missed, _ = results[name]
        print(f"| {name} | {len(rule)} | {right} | {64 - len(missed)} |")
    class_geometry(offsets, probe["groups"], instructions)
    name = args.feature or ranked[0]
    if name not in results:
        print(f"no candidate {name}")
        return 1
    rule, right, wrong, missed, heads = results[name]
    print(f"\n{name}: fast where it is " +
          ", ".join(str(v) for v in sorted(rule, key=str) if rule[v]) +
          "; slow where it is " + ", ".join(str(v) for v in sorted(rule, key=str) if not rule[v]))
    print(f"placements right: {right} of 128; wrong: " +
          (", ".join(f"{SHORT[t]} at {h}" for h, t in wrong) or "none"))
    print(f"heads in their measured class: {64 - len(missed)} of 64")
    for h in missed:
        print(f"  head {h}: measured {describe_class(class_of.get(h), probe['groups'])}, "
              f"predicted {describe_class(heads[h], probe['groups'])}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
