#!/usr/bin/env python3
"""How long `shiftmask_compare --from` takes over per-run csv files of many rows.

    python3 tools/from_timing.py build/default/shiftmask_compare [--rows 10000,100000,1000000]

It runs the command once against two fake programs to get a per-run csv as the
command writes it (its header and columns, whatever they are now), repeats its
rows with new round numbers and varied times up to each count, and times
`--from` over each file: one line per count, rows and seconds (the best of
--repeat). Nothing here is a test; the figures go into the commit or the docs.
"""
import argparse
import csv
import io
import os
import random
import subprocess
import sys
import tempfile
import time

REPORT = ("#!/bin/sh\nprintf '** DOUBLE BITSHIFT **\\r\\nTime elasped: {}"
          " milliseconds.\\r\\n** BITMASK **\\r\\nTime elasped: {} milliseconds.\\r\\n'\n")


def seed_csv(compare, folder):
    """A per-run csv of a few rounds of a serial and a parallel fake."""
    for name, shift, mask in (("serial", 1200, 1000), ("omp", 600, 500)):
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(REPORT.format(shift, mask))
        os.chmod(path, 0o755)
    out = os.path.join(folder, "seed.csv")
    subprocess.run([compare, "--serial", os.path.join(folder, "serial"), "--omp",
                    os.path.join(folder, "omp"), "--threads", "2", "-n", "2", "--csv", out],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out, newline="") as f:
        return list(csv.reader(f))


def grown(records, rows, rng):
    """The seed's header and its first round's rows repeated to `rows` rows, a round apiece."""
    header, body = records[0], records[1:]
    at = {name: header.index(name) for name in ("round", "double_bitshift_ms", "bitmask_ms")}
    first_round = [r for r in body if r[at["round"]] == body[0][at["round"]]]
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(header)
    for k in range(rows):
        row = list(first_round[k % len(first_round)])
        row[at["round"]] = str(k // len(first_round) + 1)
        mask = int(row[at["bitmask_ms"]])
        row[at["double_bitshift_ms"]] = str(mask + rng.randrange(mask // 2 + 1))
        writer.writerow(row)
    return text.getvalue()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("compare", help="the shiftmask_compare to time")
    parser.add_argument("--rows", default="10000,20000,40000,100000,1000000",
                        help="row counts, comma-separated")
    parser.add_argument("--repeat", type=int, default=1, help="runs per count; the best is shown")
    args = parser.parse_args()
    rng = random.Random(1)
    with tempfile.TemporaryDirectory() as folder:
        records = seed_csv(args.compare, folder)
        print(f"{'rows':>9}  seconds")
        for rows in (int(r) for r in args.rows.split(",")):
            path = os.path.join(folder, f"{rows}.csv")
            with open(path, "w") as f:
                f.write(grown(records, rows, rng))
            best = None
            for _ in range(args.repeat):
                began = time.monotonic()
                done = subprocess.run([args.compare, "--from", path], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, text=True)
                spent = time.monotonic() - began
                if done.returncode != 0:
                    sys.exit(f"--from over {rows} rows failed: {done.stderr.strip()}")
                best = spent if best is None else min(best, spent)
            print(f"{rows:>9}  {best:.2f}", flush=True)


if __name__ == "__main__":
    main()
