"""Keeps README.md and docs/*.md true and whole.

Checks that the README is at most README_LINES lines (the answer, the Quick
start and the layout; the rest lives in docs/), that every code fence is closed, that every relative link names a file
that exists and every #anchor a heading that is there (as GitHub's renderer
makes anchors), and that each sample output marked with a line
`<!-- sample: KIND -->` before its fence is what the current code prints for
the command on the sample's first line:

  compare  `$ shiftmask_compare ARGS`: run exactly so, from tests/docs, with the
           stand-in programs and machine tree there; the output must be the
           same but for the date, host, kernel, CPU count and affinity. A
           line " ..." alone stands for one or more lines left out.
  program  `$ PATH`: a run of the routine at tiny sizes on a terminal; the
           output must have the same lines but for the figures.

A figure drawn from a file of results/ is marked where it stands, by a comment
on its line or alone on the line before it (as before a table row):

  <!-- from: results/CPU/FILE.csv[,MORE.csv] PATH [PATH ...] -->

Each PATH names a value in the JSON of `shiftmask_compare --from FILE...
--format json`, run from the source tree: keys and indices as in
`probe[0].census.estimate`, or a list's item by one of its fields, as in
`'programs[label=omp x1].bitmask.speedup.median'` (quoted where it holds a
space). `1/PATH` is its inverse, `PATH%` its distance from 1 in percent (a
ratio of 1.0116 read "1.16% slower"). The line must quote each value as
printed, to as many decimals as it gives, in the order the paths are named.

The pages are README.md, docs/*.md, results/README.md and results/*/README.md.

usage: docs_check.py SOURCE --compare COMMAND --tiny PROGRAM [--update]
With --update, stale samples are rewritten from what the code prints (whole:
elide them again by hand).
"""

import argparse
import difflib
import glob
import json
import os
import pty
import re
import shlex
import subprocess
import sys
import tempfile
import tty

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})(.*)$")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(\S+)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
SAMPLE = re.compile(r"^<!-- sample: (\w+) -->$")
FIGURES = re.compile(r"<!--\s*from:\s*(.*?)\s*-->")
NUMBER = re.compile(r"(?<![\w.])[-\u2212]?(?:\d{1,3}(?:,\d{3})+|\d+)(?:\.\d+)?(?![\d.])")
STEP = re.compile(r"([^.\[\]]+)|\[([^\]]*)\]")
README_LINES = 200

# What differs from one machine or moment to the next in the compare output.
VOLATILE = [re.compile(p) for p in (r"date \S+, host \S+", r"(?<=\), )Linux .*$",
                                    r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}",
                                    r"\d+ logical CPUs(?: \([^)]*affinity\))?",
                                    r"(?<=the runs' accounting: ).*$")]


def slug(heading):
    """The anchor GitHub gives a heading: its text lower-cased, without
    punctuation but hyphens and underscores, spaces made hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text only
    text = re.sub(r"<[^>]+>", "", text).lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


class Page:
    """One Markdown file: its lines outside fences, anchors, fences, samples."""

    def __init__(self, path):
        self.path = path
        with open(path, encoding="utf-8") as f:
            self.lines = f.read().split("\n")
        self.anchors, self.prose, self.samples, self.errors = set(), [], [], []
        fence, start, counts = None, 0, {}
        for number, line in enumerate(self.lines, 1):
            m = FENCE.match(line)
            if fence:
                # Closed by the same character, at least as many, and nothing after.
                if m and m.group(1)[0] == fence[0] and len(m.group(1)) >= len(fence) \
                        and not m.group(2).strip():
                    if self.samples and self.samples[-1]["start"] == start:
                        self.samples[-1]["end"] = number
                    fence = None
                continue
            if m:
                fence, start = m.group(1), number
                marker = SAMPLE.match(self.lines[number - 2]) if number > 1 else None
                if marker:
                    self.samples.append({"kind": marker.group(1), "start": number})
                continue
            self.prose.append((number, line))
            h = HEADING.match(line)
            if h:
                base = slug(h.group(2))
                n = counts.get(base, 0)
                counts[base] = n + 1
                self.anchors.add(base if n == 0 else "%s-%d" % (base, n))
        if fence:
            self.errors.append("%s:%d: this code fence is never closed, so the rest of the "
                               "page renders as code" % (path, start))
        for s in self.samples:
            s["body"] = self.lines[s["start"]:s.get("end", len(self.lines)) - 1]
        self.figures = []
        prose = dict(self.prose)
        for number, line in self.prose:
            for m in FIGURES.finditer(line):
                target = number
                if not FIGURES.sub("", line).strip():
                    # Alone on its line: the figures are on the next line that has any.
                    target = next((n for n in range(number + 1, len(self.lines) + 1)
                                   if prose.get(n, "x").strip()), number)
                self.figures.append({"line": number, "mark": m.group(1), "target": target,
                                     "text": FIGURES.sub("", self.lines[target - 1])})

    def links(self):
        for number, line in self.prose:
            line = CODE_SPAN.sub("", line)
            for m in list(LINK.finditer(line)) + list(REFERENCE.finditer(line)):
                yield number, m.group(1)


def check_links(pages):
    errors = []
    by_path = {os.path.realpath(p.path): p for p in pages}
    for page in pages:
        errors += page.errors
        for number, target in page.links():
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                continue  # http:, mailto: and the like
            file, _, anchor = target.partition("#")
            where = os.path.realpath(os.path.join(os.path.dirname(page.path), file)) \
                if file else os.path.realpath(page.path)
            if not os.path.exists(where):
                errors.append("%s:%d: link to %s: no such file" % (page.path, number, target))
                continue
            if not anchor:
                continue
            linked = by_path.get(where)
            if linked is None and where.endswith(".md"):
                linked = by_path[where] = Page(where)
            if linked is None or anchor not in linked.anchors:
                errors.append("%s:%d: link to %s: no heading there has the anchor #%s"
                              % (page.path, number, target, anchor))
    return errors


def run_compare(command, args, docs_dir):
    with tempfile.TemporaryDirectory() as state:
        # The sample shows no inherited OpenMP setting, as from a clean shell.
        env = {k: v for k, v in os.environ.items() if not k.startswith("OMP_")}
        env.update(FAKE_STATE=state, TZ="UTC",
                   SHIFTMASK_COMPARE_SYSROOT=os.path.join(os.path.abspath(docs_dir), "root"))
        r = subprocess.run([command] + args, cwd=docs_dir, env=env, capture_output=True,
                           text=True, timeout=120)
    out = r.stdout.rstrip("\n").split("\n")
    # A sample shows standard output only; a failure shows up in its diff.
    return out + (["(exit status %d) %s" % (r.returncode, r.stderr.strip())] if r.returncode else [])


def run_on_terminal(program):
    """The program's output on a raw terminal, given a key when it waits."""
    pid, fd = pty.fork()
    if pid == 0:
        tty.setraw(0)  # keeps the program's CR LF as it writes them
        os.execv(program, [program])
    out = b""
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
        if b"Press any key" in out:
            os.write(fd, b"x")
    os.waitpid(pid, 0)
    os.close(fd)
    return out.decode().split("\r\n")


def masked(lines, patterns):
    out = []
    for line in lines:
        for p in patterns:
            line = p.sub("<varies>", line)
        out.append(line)
    return out


ELIDED = " ..."


def same_but_elided(body, got):
    """Whether GOT is BODY, where each line ELIDED of BODY stands for one or more of GOT."""
    if ELIDED not in body:
        return body == got
    cut = body.index(ELIDED)
    return body[:cut] == got[:cut] and any(same_but_elided(body[cut + 1:], got[n:])
                                           for n in range(cut + 1, len(got) + 1))


def check_samples(pages, compare, tiny, docs_dir, update):
    errors = []
    regenerate = "python3 tests/docs_check.py . --compare %s --tiny %s --update" % (compare, tiny)
    for page in pages:
        # From the last, so that a rewritten sample leaves the others' lines where they are.
        for s in reversed(page.samples):
            first, body = (s["body"][0], s["body"][1:]) if s["body"] else ("", [])
            if not first.startswith("$ "):
                errors.append("%s:%d: sample '%s' must start with the '$ ' line of its "
                              "command" % (page.path, s["start"], s["kind"]))
                continue
            words = shlex.split(first[2:])
            if s["kind"] == "compare" and words[:1] == ["shiftmask_compare"]:
                got = run_compare(compare, words[1:], docs_dir)
                same = same_but_elided(masked(body, VOLATILE), masked(got, VOLATILE))
            elif s["kind"] == "program":
                got = [line.rstrip() for line in run_on_terminal(tiny) if line]
                same = masked(got, [re.compile(r"\d+")]) == masked(body, [re.compile(r"\d+")])
                if not same:
                    # Its figures are a real run's: only its form is checked, and kept by hand.
                    errors.append("%s:%d: the sample output of `%s` does not have the form that "
                                  "the program prints now (figures aside). Run it from a terminal "
                                  "and update the sample by hand:\n%s" % (
                                      page.path, s["start"], first[2:], "\n".join(
                                          difflib.unified_diff(body, got, "in the page",
                                                               "printed now (tiny sizes)",
                                                               lineterm=""))))
                continue
            else:
                errors.append("%s:%d: sample '%s' of an unknown kind or command: %s"
                              % (page.path, s["start"], s["kind"], first))
                continue
            if same:
                continue
            if update and not got[-1].startswith("(exit status"):
                page.lines[s["start"]:s["end"] - 1] = [first] + got
                continue
            diff = "\n".join(difflib.unified_diff(body, got, "in the page", "printed now",
                                                  lineterm=""))
            errors.append("%s:%d: the sample output of `%s` is not what the current code "
                          "prints. Regenerate it with:\n  %s\n%s"
                          % (page.path, s["start"], first[2:], regenerate, diff))
        if update:
            with open(page.path, "w", encoding="utf-8") as f:
                f.write("\n".join(page.lines))
    return errors


def json_at(doc, path):
    """The value at PATH in DOC, or raises KeyError naming the step that is not there."""
    value = doc
    for m in STEP.finditer(path):
        key, index = m.group(1), m.group(2)
        if key is not None:
            if not isinstance(value, dict) or key not in value:
                raise KeyError(key)
            value = value[key]
        elif re.fullmatch(r"\d+", index):
            if not isinstance(value, list) or int(index) >= len(value):
                raise KeyError("[%s]" % index)
            value = value[int(index)]
        else:
            field, _, want = index.partition("=")
            found = [v for v in value if isinstance(v, dict) and str(v.get(field)) == want] \
                if isinstance(value, list) else []
            if len(found) != 1:
                raise KeyError("[%s] (%d items match)" % (index, len(found)))
            value = found[0]
    return value


def figure_of(doc, path):
    """The figure PATH names: its value, its inverse (1/PATH), or its distance from 1 in
    percent (PATH%)."""
    inverse, percent = path.startswith("1/"), path.endswith("%")
    value = json_at(doc, path[2 if inverse else 0:len(path) - percent])
    if not isinstance(value, (int, float)) or isinstance(value, bool):
        raise KeyError("%s is %s, not a number" % (path, json.dumps(value)))
    value = 1 / value if inverse else value
    return abs(value - 1) * 100 if percent else value


def as_printed(number, value):
    """Whether NUMBER, as a page writes it, is VALUE rounded to its decimals."""
    plain = number.replace(",", "").replace("\u2212", "-")
    places = len(plain.partition(".")[2])
    return "%.*f" % (places, value) == plain


def summary_of(compare, files, source, cache):
    if files not in cache:
        args = [compare] + [a for f in files for a in ("--from", f)] + ["--format", "json"]
        r = subprocess.run(args, cwd=source, capture_output=True, text=True, timeout=300,
                           env=dict(os.environ, TZ="UTC"))
        cache[files] = json.loads(r.stdout) if r.returncode == 0 else r.stderr.strip()
    return cache[files]


def check_figures(pages, compare, source):
    """Each marked figure against the JSON of --from over the files it names."""
    errors, cache = [], {}
    for page in pages:
        for f in page.figures:
            where = "%s:%d" % (page.path, f["target"])
            try:
                words = shlex.split(f["mark"])
            except ValueError as e:
                errors.append("%s: the mark 'from: %s' does not read: %s" % (where, f["mark"], e))
                continue
            if len(words) < 2:
                errors.append("%s: the mark 'from: %s' names no file and figure" % (where, f["mark"]))
                continue
            files = tuple(words[0].split(","))
            doc = summary_of(compare, files, source, cache)
            if isinstance(doc, str):
                errors.append("%s: shiftmask_compare --from %s failed: %s"
                              % (where, " --from ".join(files), doc))
                continue
            numbers = [m.group(0) for m in NUMBER.finditer(f["text"])]
            at = 0
            for path in words[1:]:
                try:
                    value = figure_of(doc, path)
                except KeyError as e:
                    errors.append("%s: the JSON of --from %s has no %s (at %s)"
                                  % (where, ",".join(files), path, e.args[0]))
                    break
                match = next((k for k in range(at, len(numbers)) if as_printed(numbers[k], value)),
                             None)
                if match is None:
                    errors.append("%s: %s of %s is %r, which this line does not quote (rounded "
                                  "as printed, after the figures before it): %s"
                                  % (where, path, ",".join(files), value, f["text"].strip()))
                    break
                at = match + 1
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("--compare", required=True)
    parser.add_argument("--tiny", required=True)
    parser.add_argument("--update", action="store_true")
    a = parser.parse_args()
    docs = os.path.join(a.source, "docs")
    paths = [os.path.join(a.source, "README.md")] + sorted(
        os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md")) + sorted(
        glob.glob(os.path.join(a.source, "results", "README.md")) +
        glob.glob(os.path.join(a.source, "results", "*", "README.md")))
    pages = [Page(p) for p in paths]
    errors = check_links(pages)
    lines = len(pages[0].lines) - (pages[0].lines[-1] == "")
    if lines > README_LINES:
        errors.append("%s: %d lines, more than %d: move what is not the answer, the Quick "
                      "start or the layout to docs/" % (pages[0].path, lines, README_LINES))
    # Samples are only read right where every fence is closed.
    if not any(p.errors for p in pages):
        errors += check_samples(pages, os.path.abspath(a.compare), os.path.abspath(a.tiny),
                                os.path.join(a.source, "tests", "docs"), a.update)
    errors += check_figures(pages, os.path.abspath(a.compare), a.source)
    for e in errors:
        print(e)
    print("%d pages, %d links, %d samples, %d figures' marks: %s" % (
        len(pages), sum(1 for p in pages for _ in p.links()),
        sum(len(p.samples) for p in pages), sum(len(p.figures) for p in pages),
        "%d problems" % len(errors) if errors else "all good"))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
