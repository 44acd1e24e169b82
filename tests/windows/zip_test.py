#!/usr/bin/env python3
"""The Windows zip as a user unpacks it: one folder with the three programs,
the two build records, README.txt, LICENSE.txt and the notices of the code of
others inside the programs (Windows line ends); the
.exe files import nothing but Windows' own DLLs; the unpacked
shiftmask_compare.exe says its version and commit; and, started under Wine
from another folder with no paths, it runs the programs beside it (the
routine at tiny sizes put in their place) and describes them from the
records beside them.

Exits 77 (skipped) when Wine is not installed.

usage: zip_test.py PREFIX CPACK BUILD VERSION OBJDUMP TINY_SERIAL TINY_OMP
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

from wine_compare import Checks, Wine

LINKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "linkage.py")
PROGRAMS = ("shiftmask_serial.exe", "shiftmask_omp.exe", "shiftmask_probe.exe",
            "shiftmask_compare.exe")
RECORDS = ("shiftmask_serial.exe.build.json", "shiftmask_omp.exe.build.json",
           "shiftmask_probe.exe.build.json")
TEXTS = ("README.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt")
# The code of others inside the .exe files, whose notices go with them.
NOTICES = ["CLI11", "nlohmann/json", "GCC's runtime libraries", "mingw-w64's C runtime"]


def unpack(check, cpack, build, version, work):
    made = subprocess.run([cpack, "-G", "ZIP", "--config", os.path.join(build, "CPackConfig.cmake"),
                           "-B", work], capture_output=True, text=True, timeout=600)
    if not check.expect(made.returncode == 0, "cpack", made.stdout, made.stderr):
        return None
    top = f"shiftmask-{version}-win32"
    with zipfile.ZipFile(os.path.join(work, top + ".zip")) as z:
        names = sorted(z.namelist())
        expected = sorted(f"{top}/{f}" for f in PROGRAMS + RECORDS + TEXTS)
        check.expect(names == expected, "the zip's files", names, "expected", expected)
        z.extractall(os.path.join(work, "unpacked"))
    return os.path.join(work, "unpacked", top)


def main():
    prefix, cpack, build, version, objdump, tiny_serial, tiny_omp = sys.argv[1:]
    if not shutil.which("wine"):
        print("SKIPPED: wine is not installed")
        return 77
    check = Checks()
    with tempfile.TemporaryDirectory() as work:
        folder = unpack(check, cpack, build, version, work)
        if check.failed:
            return 1
        for text in TEXTS:
            with open(os.path.join(folder, text), "rb") as f:
                content = f.read()
            check.expect(content.count(b"\n") > 1 and
                         content.count(b"\r\n") == content.count(b"\n"),
                         text, "has Windows line ends throughout")
            check.expect(not re.search(rb"@[A-Z_]+@", content), text,
                         "has every @VARIABLE@ filled in")
        with open(os.path.join(folder, "THIRD-PARTY-NOTICES.txt")) as f:
            sections = re.split(r"^==== ", f.read(), flags=re.MULTILINE)[1:]
        names = [s.splitlines()[0] for s in sections]
        check.expect(len(names) == len(NOTICES) and all(map(str.startswith, names, NOTICES)),
                     "notices for", names)
        for name, text in zip(names, sections):
            check.expect("Copyright" in text and "License" in text, name, "notice", text[:200])
        for program in PROGRAMS:
            imports = subprocess.run([sys.executable, LINKAGE, "--objdump", objdump, "--windows",
                                      os.path.join(folder, program)], capture_output=True,
                                     text=True)
            print(program, imports.stdout.strip())
            check.expect(imports.returncode == 0, program, "imports only system DLLs")
        for record in RECORDS:
            with open(os.path.join(folder, record)) as f:
                build = json.load(f)
            check.expect(build.get("version") == version, record, "version")
        # The command's version and commit, as the records of the same build name them.
        commit, dirty = build["commit"], build["commit_dirty"]
        line = (f"shiftmask_compare {version} (commit {commit}, {'dirty' if dirty else 'clean'})\n"
                if commit else f"shiftmask_compare {version} (commit unknown)\n")
        block = {"version": version, "commit": commit, "commit_dirty": dirty}

        for tiny, name in ((tiny_serial, "shiftmask_serial.exe"), (tiny_omp, "shiftmask_omp.exe")):
            for suffix in ("", ".build.json"):
                shutil.copy(tiny + suffix, os.path.join(folder, name + suffix))
        with open(tiny_serial + ".build.json") as f:
            tiny_elements = json.load(f)["sizes"]["elements"]
        elsewhere = os.path.join(work, "elsewhere")
        os.mkdir(elsewhere)
        wine = Wine(prefix, elsewhere)
        said = wine.compare(os.path.join(folder, "shiftmask_compare.exe"), "--version")
        check.expect((said.returncode, said.out) == (0, line), "--version", said.returncode,
                     said.out, "expected", line)
        run = wine.compare(os.path.join(folder, "shiftmask_compare.exe"), "-n", "2", "--format",
                           "json", OMP_NUM_THREADS="2")
        if not check.expect(run.returncode == 0, "exit status", run.returncode, run.err):
            return 1
        report = json.loads(run.out)
        check.expect(report.get("shiftmask_compare") == block, "the summary's version",
                     report.get("shiftmask_compare"), "expected", block)
        folder_win, = wine.windows_paths(folder)
        for p in report["programs"]:
            expected = folder_win + "\\shiftmask_" + p["program"] + ".exe"
            check.expect(p["path"].lower() == expected.lower(), "ran the program beside it",
                         p["path"], expected)
            check.expect(p["ok"] == 2, p["label"], "runs ok", p["ok"])
            check.expect(p["sizes"]["elements"] == tiny_elements and p["sizes"]["from"] == "build",
                         "sizes from the record beside it", p["sizes"])
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
