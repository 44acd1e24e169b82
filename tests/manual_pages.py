#!/usr/bin/env python3
"""Renders each manual page with groff, as man does, and checks what a reader
sees: no warning (a failed .so request, an unknown macro), a NAME section with
text under it, the footer naming this version, and a SEE ALSO that names
every other program of the package (shiftmask_probe too, for the others).

usage: manual_pages.py GROFF VERSION PAGE...
"""
import re
import subprocess
import sys

PROGRAMS = ("shiftmask_serial", "shiftmask_omp", "shiftmask_probe", "shiftmask_compare")


def problems(groff, version, page):
    # -ww: every warning; -rLL: a fixed line length, whatever the terminal.
    out = subprocess.run([groff, "-man", "-Tutf8", "-ww", "-rLL=80n", "-P-cbou", page],
                         capture_output=True, text=True, timeout=120)
    found = []
    if out.returncode != 0 or out.stderr:
        found.append(f"groff exited {out.returncode}: {out.stderr.strip()}")
    lines = [line.strip() for line in out.stdout.splitlines()]
    if "NAME" not in lines or not lines[lines.index("NAME") + 1]:
        found.append("no NAME section with text under it")
    footer = next((line for line in reversed(lines) if line), "")
    if f"shiftmask {version}" not in footer:
        found.append(f"the footer does not name shiftmask {version}: {footer!r}")
    if "@" in out.stdout:
        found.append("an @ left: a placeholder not filled in?")
    found += missing_see_also(lines)
    return found


def missing_see_also(lines):
    """The programs that neither the NAME line nor SEE ALSO names."""
    if "SEE ALSO" not in lines or "NAME" not in lines:
        return ["no SEE ALSO section"]
    own = set(re.findall(r"shiftmask_\w+", lines[lines.index("NAME") + 1]))
    rest = lines[lines.index("SEE ALSO") + 1:]
    see_also = " ".join(rest[:next((i for i, s in enumerate(rest) if s.isupper()), len(rest))])
    named = set(re.findall(r"(shiftmask_\w+)\(1\)", see_also))
    return [f"SEE ALSO does not name {other}(1)" for other in PROGRAMS
            if other not in own and other not in named]


def main():
    groff, version, *pages = sys.argv[1:]
    failed = False
    for page in pages:
        found = problems(groff, version, page)
        for problem in found:
            print(f"FAIL: {page}: {problem}")
        print(f"{page}: {'FAILED' if found else 'ok'}")
        failed = failed or bool(found)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
