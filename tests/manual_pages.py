#!/usr/bin/env python3
"""Renders each manual page with groff, as man does, and checks what a reader
sees: no warning (a failed .so request, an unknown macro), a NAME section with
text under it, and the footer naming this version.

usage: manual_pages.py GROFF VERSION PAGE...
"""
import subprocess
import sys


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
    return found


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
