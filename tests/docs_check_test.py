"""docs_check.py on small page sets: it passes sound pages and fails, naming
the place, on an unclosed fence, a dead link or anchor, a stale sample, and a
figure marked as drawn from a file of results/ that is not what --from gives.

usage: docs_check_test.py SOURCE COMPARE TINY
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = COMPARE = TINY = None

README = """# Title

See [the part](#the-part-2-x), [b's heading](docs/b.md#bs-heading_x-c), [b](docs/b.md),
[a folder](docs/) and [the web](https://example.com/#nothing-here).
`[not a link](#nowhere)` is code.

## The part: 2 x

```sh
[not a link either](#nowhere)
```

## Again
## Again

[the second](#again-1) ~~~
"""

B = """# B's `heading_x` (c)

[up](../README.md#title)
"""


class Tree:
    """A source tree of a few pages in a folder of its own, and the check run over it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        os.makedirs(os.path.join(self.dir, "docs"))
        os.makedirs(os.path.join(self.dir, "tests"))
        os.symlink(os.path.join(SOURCE, "tests", "docs"), os.path.join(self.dir, "tests", "docs"))
        self.write("README.md", README)
        self.write("docs/b.md", B)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def check(self, *more):
        r = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "docs_check.py"),
                            self.dir, "--compare", COMPARE, "--tiny", TINY] + list(more),
                           capture_output=True, text=True, timeout=300)
        return r.returncode, r.stdout + r.stderr


class DocsCheck(Tree, unittest.TestCase):
    def test_sound_pages_pass(self):
        status, out = self.check()
        self.assertEqual(status, 0, out)
        self.assertIn("2 pages, 7 links, 0 samples, 0 figures' marks: all good", out)

    def test_faults_fail_and_name_their_place(self):
        cases = (
            ("an unclosed fence", "README.md", README + "\n```text\n[x](#title)\n",
             "README.md:18: this code fence is never closed"),
            ("a fence closed by the other character", "docs/b.md", B + "```\nx\n~~~\n",
             "b.md:4: this code fence is never closed"),
            ("a dead anchor", "README.md", README.replace("#the-part-2-x", "#the-part"),
             "README.md:3: link to #the-part: no heading there has the anchor #the-part"),
            ("a dead anchor in another page", "docs/b.md", B.replace("#title", "#titel"),
             "b.md:3: link to ../README.md#titel: no heading"),
            ("a missing file", "docs/b.md", B + "![chart](chart.svg)\n",
             "b.md:4: link to chart.svg: no such file"),
            ("a README of 201 lines", "README.md",
             README + "x\n" * (201 - README.count("\n")), "README.md: 201 lines, more than 200"),
        )
        for name, page, text, error in cases:
            with self.subTest(name):
                self.write(page, text)
                status, out = self.check()
                self.assertEqual(status, 1, out)
                self.assertIn(error, out)
                self.write("README.md", README)
                self.write("docs/b.md", B)

    def test_a_stale_sample_fails_naming_its_command_and_is_regenerated(self):
        command = ("shiftmask_compare --serial fake/shiftmask_serial --programs serial --runs 6")
        self.write("docs/b.md", B + "<!-- sample: compare -->\n```text\n$ " + command +
                   "\nMachine:\n```\n")
        status, out = self.check()
        self.assertEqual(status, 1, out)
        self.assertIn("b.md:5: the sample output of `%s` is not what the current code prints. "
                      "Regenerate it with:\n  python3 tests/docs_check.py . --compare" % command,
                      out)
        self.assertIn("+Verdict:", out)
        status, out = self.check("--update")
        self.assertEqual(status, 0, out)
        status, out = self.check()
        self.assertEqual(status, 0, out)
        with open(os.path.join(self.dir, "docs", "b.md")) as f:
            page = f.read()
        self.assertIn("\nVerdict:\n  serial: ", page)
        self.assertTrue(page.startswith(B + "<!-- sample: compare -->\n```text\n$ " + command))
        self.assertTrue(page.endswith("Stopped after the 6 rounds that --runs asks for.\n```\n"))

    def test_an_elided_sample_stands_for_the_lines_it_leaves_out_and_no_fewer(self):
        command = "shiftmask_compare --probe --seed 100 --probe-program fake/shiftmask_probe"
        head = "shiftmask_compare --probe: the shift/mask ratio at every loop-head offset"
        last = "Verdict: "
        cases = (
            ("whole but for one gap", [head, " ...", last], None),
            ("a first line that differs", [head + "!", " ...", last], "b.md:5"),
            ("a gap for nothing: the line after it is the next", [" ...", head], "b.md:5"),
        )
        for name, lines, error in cases:
            with self.subTest(name):
                got = subprocess.run([COMPARE] + command.split()[1:], capture_output=True,
                                     text=True, timeout=60, env=dict(
                                         os.environ, TZ="UTC", SHIFTMASK_COMPARE_SYSROOT=os.path.join(
                                             SOURCE, "tests", "docs", "root")),
                                     cwd=os.path.join(SOURCE, "tests", "docs")).stdout.split("\n")
                full = {head: next(g for g in got if g.startswith(head)),
                        last: next(g for g in got if g.startswith(last))}
                body = "\n".join(full.get(line, line) for line in lines)
                self.write("docs/b.md", B + "<!-- sample: compare -->\n```text\n$ " + command +
                           "\n" + body + "\n```\n")
                status, out = self.check()
                self.assertEqual(status, 1 if error else 0, out)
                if error:
                    self.assertIn(error + ": the sample output of", out)

    def test_a_program_sample_is_checked_for_its_form_not_its_figures(self):
        good = ("$ build/run/shiftmask_serial\n** DOUBLE BITSHIFT **\nTime elasped: 11095 "
                "milliseconds.\n** BITMASK **\nTime elasped: 10894 milliseconds.\n"
                "Press any key to continue . . .\n")
        for text, status in ((good, 0), (good.replace("elasped", "elapsed"), 1),
                             (good.replace("Press any key to continue . . .\n", ""), 1)):
            with self.subTest(text=text):
                self.write("docs/b.md", B + "<!-- sample: program -->\n```console\n" + text + "```\n")
                got, out = self.check()
                self.assertEqual(got, status, out)
                if status:
                    self.assertIn("b.md:5: the sample output of `build/run/shiftmask_serial` does "
                                  "not have the form", out)


# Six rounds of the serial program: --from gives a median of 1209 ms for the double shift,
# a shift/mask ratio of 1.0984593 (1.0890100 to 1.1111111), "9.8% slower".
RUNS = "round,program,threads,inner_threads,bind,places,ok,double_bitshift_ms,bitmask_ms,seconds\n" + \
    "".join("%d,serial,,,,,1,%d,%d,2.4\n" % (r, a, b) for r, (a, b) in enumerate(
        [(1210, 1100), (1205, 1102), (1220, 1098), (1199, 1101), (1213, 1105), (1208, 1099)], 1))
MARK = "<!-- from: results/x/runs.csv %s -->"
RATIO = "programs[0].shift_mask_ratio."


class MarkedFigures(Tree, unittest.TestCase):
    """Figures marked as drawn from a file of results/, in results/x/README.md."""

    def setUp(self):
        super().setUp()
        os.makedirs(os.path.join(self.dir, "results", "x"))
        self.write("results/x/runs.csv", RUNS)

    def test_figures_as_printed_pass(self):
        cases = (
            ("on its line", "The ratio read 1.098 (1.089 to 1.111). " +
             MARK % " ".join(RATIO + k for k in ("median", "low", "high")) + "\n"),
            ("before a table row, by a field of a list, a percent, an inverse",
             "| x | y |\n|---|---|\n" + MARK % "'programs[label=serial].double_bitshift.median_ms'"
             " programs[0].verdict.ratio% 1/programs[0].verdict.ratio" + "\n\n"
             "| serial | 1,209 ms, 9.85% slower; inverse 0.9104 |\n"),
            ("rounded to fewer places, and with several files", "1.10 and 1.1 "
             "<!-- from: results/x/runs.csv,results/x/more.csv %smedian %smedian -->\n"
             % (RATIO, RATIO)),
        )
        self.write("results/x/more.csv", RUNS.replace("1,serial", "7,serial").replace(
            "2,serial", "8,serial").replace("3,serial", "9,serial").replace(
            "4,serial", "10,serial").replace("5,serial", "11,serial").replace(
            "6,serial", "12,serial"))
        for name, page in cases:
            with self.subTest(name):
                self.write("results/x/README.md", "# X\n\n" + page)
                status, out = self.check()
                self.assertEqual(status, 0, out)
                self.assertIn("3 pages, 7 links, 0 samples, 1 figures' marks: all good", out)

    def test_a_figure_not_as_printed_fails_naming_its_page_and_line(self):
        cases = (
            ("a figure off in its last place", "The ratio read 1.099. " + MARK % (RATIO + "median"),
             "results/x/README.md:3: %smedian of results/x/runs.csv is 1.098459" % RATIO),
            ("a figure quoted before the one it must follow", "from 1.089 to 1.111, 1.098 " +
             MARK % (RATIO + "median " + RATIO + "low"), "README.md:3: %slow of" % RATIO),
            ("a row after its mark that quotes another figure",
             MARK % (RATIO + "high") + "\n\n| 1.112 |", "README.md:5: %shigh" % RATIO),
            ("a path the JSON does not have", "1.098 " + MARK % (RATIO + "mean"),
             "README.md:3: the JSON of --from results/x/runs.csv has no %smean (at mean)" % RATIO),
            ("a list item no field names", "1209 " + MARK % "'programs[label=omp x1].x'",
             "has no programs[label=omp x1].x (at [label=omp x1] (0 items match))"),
            ("a value that is no number", "1209 " + MARK % "programs[0].label",
             'is "serial", not a number'),
            ("a file that is not there", "1.098 <!-- from: results/x/gone.csv %smedian -->" % RATIO,
             "README.md:3: shiftmask_compare --from results/x/gone.csv failed: "),
            ("a mark with no figure", "1.098 <!-- from: results/x/runs.csv -->",
             "README.md:3: the mark 'from: results/x/runs.csv' names no file and figure"),
        )
        for name, line, error in cases:
            with self.subTest(name):
                self.write("results/x/README.md", "# X\n\n" + line + "\n")
                status, out = self.check()
                self.assertEqual(status, 1, out)
                self.assertIn(error, out)


if __name__ == "__main__":
    SOURCE, COMPARE, TINY = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
