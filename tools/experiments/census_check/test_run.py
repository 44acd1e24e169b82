#!/usr/bin/env python3
"""run.py's statistics on a tiny made-up csv whose census is known by hand:
three processes, two offsets (a third timed by one process only), three
visits a cell, one of them an outlier the median must drop, and one visit cut
short that must be left out."""
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run  # noqa: E402

HEADS = {10: 1.00, 30: 1.02}  # the shift/mask ratio at each offset
PROCESSES = {0: 1.000, 1: 1.003, 2: 0.997}  # each process's own factor on it
AA = 1.001  # the mask's second site over its first


def visit_rows(process, number, head, ratio):
    mask = 700000.0
    # each operation's second site slower by AA: the sums keep the ratio
    times = {("shift", 0): mask * ratio, ("shift", 1): mask * ratio * AA,
             ("mask", 0): mask, ("mask", 1): mask * AA}
    return [f"{process},{100 + process},{number},{head},{head},{op},{site},{k},8,"
            f"{round(t)},{round(t)}"
            for k, ((op, site), t) in enumerate(times.items())]


def synthetic_csv():
    lines = ["# census_check seconds=1 seed=100", ",".join(run.COLUMNS)]
    for process, factor in PROCESSES.items():
        number = 0
        for head, ratio in HEADS.items():
            for outlier in (1.0, 1.0, 1.5):
                lines += visit_rows(process, number, head, ratio * factor * outlier)
                number += 1
        lines += visit_rows(process, number, 50, 1.3)[:3]  # cut short
        number += 1
        if process == 0:
            lines += visit_rows(process, number, 40, 1.5)  # an offset only one process timed
    return "\n".join(lines) + "\n"


class Census(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.csv = os.path.join(self.dir.name, "tiny.csv")
        self.json = os.path.join(self.dir.name, "tiny.json")
        with open(self.csv, "w") as out:
            out.write(synthetic_csv())
        subprocess.run([sys.executable, os.path.join(HERE, "run.py"), "--from", self.csv,
                        "--json", self.json], check=True, capture_output=True)
        with open(self.json) as source:
            self.result = json.load(source)

    def tearDown(self):
        self.dir.cleanup()

    def test_census_and_interval_by_hand(self):
        per_process = [statistics_mean(math.log(r * f) for r in HEADS.values())
                       for f in PROCESSES.values()]
        mean = sum(per_process) / 3
        sd = math.sqrt(sum((m - mean) ** 2 for m in per_process) / 2)
        half = 4.3027 * sd / math.sqrt(3)
        d = self.result["d"]
        self.assertAlmostEqual(d["estimate"], math.exp(mean), places=6)
        self.assertAlmostEqual(d["low"], math.exp(mean - half), places=6)
        self.assertAlmostEqual(d["high"], math.exp(mean + half), places=6)

    def test_only_offsets_every_process_timed_and_whole_visits(self):
        self.assertEqual(self.result["offsets"], 2)
        self.assertEqual(self.result["visits"], 3 * 6 + 1)
        self.assertEqual([m["head"] for m in self.result["map"]], [10, 30])

    def test_site_effects(self):
        self.assertAlmostEqual(self.result["aa"]["estimate"], AA, places=6)
        self.assertAlmostEqual(self.result["ss"]["estimate"], AA, places=5)


def statistics_mean(values):
    values = list(values)
    return sum(values) / len(values)


class Quantile(unittest.TestCase):
    def test_table_and_beyond(self):
        for df, expected in ((1, 12.7062), (5, 2.5706), (30, 2.0423), (40, 2.0211),
                             (60, 2.0003), (120, 1.9799)):
            self.assertAlmostEqual(run.t975(df), expected, places=3, msg=df)

    def test_one_process_has_no_interval(self):
        with self.assertRaises(ValueError):
            run.t975(0)


if __name__ == "__main__":
    unittest.main()
