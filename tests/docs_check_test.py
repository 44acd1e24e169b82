"""docs_check.py on small page sets: it passes sound pages and fails, naming
the place, on an unclosed fence, a dead link or anchor, and a stale sample.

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


class DocsCheck(unittest.TestCase):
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

    def test_sound_pages_pass(self):
        status, out = self.check()
        self.assertEqual(status, 0, out)
        self.assertIn("2 pages, 7 links, 0 samples: all good", out)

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


if __name__ == "__main__":
    SOURCE, COMPARE, TINY = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
