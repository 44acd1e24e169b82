#!/usr/bin/env python3
"""What a user gets from `cmake --install` and from the Debian package.

  install  installs into a temporary DESTDIR and prefix, checks the files and
           where they went, asks the installed shiftmask_compare its version,
           then runs it from another folder against the routine at tiny sizes
           put in place of the installed programs, so that it must find them,
           and their build records, beside itself.
  deb      makes the package with cpack, checks its name, files and
           dependencies, has lintian review it, then runs its
           shiftmask_compare as above from the unpacked package.

usage: install_test.py install CMAKE BUILD VERSION TINY_SERIAL TINY_OMP
       install_test.py deb CPACK BUILD VERSION TINY_SERIAL TINY_OMP
"""
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

PREFIX = "/opt/shiftmask-test"
PROGRAMS = ("shiftmask_serial", "shiftmask_omp", "shiftmask_probe", "shiftmask_compare")
RECORDS = ("shiftmask_serial.build.json", "shiftmask_omp.build.json",
           "shiftmask_probe.build.json")
MANUAL = ("shiftmask_serial.1", "shiftmask_omp.1", "shiftmask_probe.1", "shiftmask_compare.1")
# The pages and charts the README links, installed beside it, and the Windows
# zip's README that docs/install.md links.
PAGES = tuple("docs/" + f for f in sorted(os.listdir(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs")))
    if f.endswith((".md", ".svg"))) + ("docs/windows/README.txt",)
LINK = re.compile(r"\]\(([^)#\s]+)(?:#[^)]*)?\)")
# The records' folder, from the prefix; shiftmask_compare looks there from bin/.
RECORDS_DIR = "lib/shiftmask"
MAINTAINER = "A Packager <packager@example.org>"


class Checks:
    def __init__(self):
        self.failed = False

    def expect(self, ok, what, *details):
        if not ok:
            print("FAIL:", what, *details)
            self.failed = True
        return ok


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, files in os.walk(root) for f in files)


def expect_links_lead_somewhere(check, doc_dir):
    """Every relative link of the installed pages names an installed file."""
    for page in ["README.md"] + [p for p in PAGES if p.endswith(".md")]:
        with open(os.path.join(doc_dir, page)) as f:
            text = f.read()
        for target in LINK.findall(text):
            if re.match(r"[a-z]+:", target):
                continue
            path = os.path.normpath(os.path.join(doc_dir, os.path.dirname(page), target))
            check.expect(os.path.exists(path) and path.startswith(doc_dir + os.sep),
                         f"{page}: its link {target} leads to an installed file")


def run(*command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=600, **kwargs)
    if result.returncode != 0:
        print(result.stdout, result.stderr)
        result.check_returncode()
    return result


def expect_records(check, records_dir, version):
    for record in RECORDS:
        with open(os.path.join(records_dir, record)) as f:
            build = json.load(f)
        check.expect(build.get("program") == record.removesuffix(".build.json"),
                     record, "describes its own program", build.get("program"))
        check.expect(build.get("version") == version, record, "version", build.get("version"))


def expect_notices(check, path):
    """The notices of the libraries compiled into shiftmask_compare, each with
    its copyright and licence."""
    with open(path) as f:
        sections = re.split(r"^==== ", f.read(), flags=re.MULTILINE)[1:]
    names = [s.splitlines()[0] for s in sections]
    check.expect(len(names) == 2 and all(map(str.startswith, names, ["CLI11", "nlohmann/json"])),
                 "notices for", names)
    for name, text in zip(names, sections):
        check.expect("Copyright: " in text and "License: " in text, name, "notice", text[:200])


def expected_version(version, records_dir):
    """What the command says of itself: this version, and the commit that the
    build records of the same build name."""
    with open(os.path.join(records_dir, RECORDS[0])) as f:
        build = json.load(f)
    commit, dirty = build["commit"], build["commit_dirty"]
    line = (f"shiftmask_compare {version} (commit {commit}, {'dirty' if dirty else 'clean'})\n"
            if commit else f"shiftmask_compare {version} (commit unknown)\n")
    return line, {"version": version, "commit": commit, "commit_dirty": dirty}


def expect_compare_finds_programs(check, root, version, tiny_serial, tiny_omp, work):
    """The installed command says its version; started from WORK with no paths,
    it runs the programs beside it and describes them from their records in
    lib/shiftmask/."""
    bin_dir, records_dir = os.path.join(root, "bin"), os.path.join(root, RECORDS_DIR)
    line, block = expected_version(version, records_dir)
    compare = os.path.join(bin_dir, "shiftmask_compare")
    for flag in ("--version", "-V"):
        said = subprocess.run([compare, flag], capture_output=True, text=True, timeout=60)
        check.expect((said.returncode, said.stdout) == (0, line), flag, said, "expected", line)
    for tiny, name in ((tiny_serial, "shiftmask_serial"), (tiny_omp, "shiftmask_omp")):
        shutil.copy(tiny, os.path.join(bin_dir, name))
        shutil.copy(tiny + ".build.json", os.path.join(records_dir, name + ".build.json"))
    with open(tiny_serial + ".build.json") as f:
        tiny_elements = json.load(f)["sizes"]["elements"]
    env = {k: v for k, v in os.environ.items() if not k.startswith("OMP_")}
    result = subprocess.run([compare, "-n", "2", "--format", "json"], cwd=work,
                            env=dict(env, OMP_NUM_THREADS="2"), stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=300)
    if not check.expect(result.returncode == 0, "installed shiftmask_compare's exit status",
                        result.returncode, result.stderr):
        return
    report = json.loads(result.stdout)
    check.expect(report.get("shiftmask_compare") == block, "the summary's version",
                 report.get("shiftmask_compare"), "expected", block)
    for p in report["programs"]:
        expected = os.path.join(os.path.realpath(bin_dir), "shiftmask_" + p["program"])
        check.expect(os.path.realpath(p["path"]) == expected, "ran the program beside it",
                     p["path"], expected)
        check.expect(p["ok"] == 2, p["label"], "runs ok", p["ok"])
        check.expect(p["sizes"]["elements"] == tiny_elements and p["sizes"]["from"] == "build",
                     "sizes from the record in " + RECORDS_DIR, p["sizes"])


def install(check, cmake, build, version, tiny_serial, tiny_omp, work):
    stage = os.path.join(work, "stage")
    run(cmake, "--install", build, "--prefix", PREFIX, env=dict(os.environ, DESTDIR=stage))
    root = stage + PREFIX
    expected = sorted([os.path.join(PREFIX[1:], "bin", f) for f in PROGRAMS] +
                      [os.path.join(PREFIX[1:], RECORDS_DIR, f) for f in RECORDS] +
                      [os.path.join(PREFIX[1:], "share/doc/shiftmask", f)
                       for f in ("README.md", "LICENSE", "THIRD-PARTY-NOTICES") + PAGES] +
                      [os.path.join(PREFIX[1:], "share/man/man1", f) for f in MANUAL])
    installed = files_under(stage)
    check.expect(installed == expected, "installed files", installed, "expected", expected)
    bin_dir = os.path.join(root, "bin")
    for program in PROGRAMS:
        path = os.path.join(bin_dir, program)
        check.expect(os.access(path, os.X_OK), path, "is executable")
    if check.failed:
        return
    expect_notices(check, os.path.join(root, "share/doc/shiftmask/THIRD-PARTY-NOTICES"))
    expect_links_lead_somewhere(check, os.path.join(root, "share/doc/shiftmask"))
    expect_records(check, os.path.join(root, RECORDS_DIR), version)
    probe = subprocess.run([os.path.join(bin_dir, "shiftmask_probe"), "--copies"],
                           capture_output=True, text=True, timeout=60)
    check.expect(probe.returncode == 0 and probe.stdout.startswith("# loop copy=")
                 and "\nslot,copy,site,head,page_offset\n" in probe.stdout,
                 "the installed shiftmask_probe lists its copies", probe.returncode, probe.stderr)
    elsewhere = os.path.join(work, "elsewhere")
    os.mkdir(elsewhere)
    expect_compare_finds_programs(check, root, version, tiny_serial, tiny_omp, elsewhere)


def owning_packages(program):
    """The Debian packages that hold the shared libraries PROGRAM needs."""
    packages = set()
    for line in run("ldd", program).stdout.splitlines():
        found = re.match(r"\s*(\S+) => (/\S+)", line)
        if not found:
            continue
        path = os.path.realpath(found.group(2))
        owner = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
        if owner.returncode != 0:  # registered under /lib, before /usr was merged
            owner = run("dpkg-query", "-S", path.removeprefix("/usr"))
        packages.add(owner.stdout.split(":")[0])
    return packages


def deb(check, cpack, build, version, tiny_serial, tiny_omp, work):
    config = os.path.join(build, "CPackConfig.cmake")
    # Without a maintainer cpack refuses, and says how to give one.
    refused = subprocess.run([cpack, "-G", "DEB", "--config", config, "-B", work,
                              "-D", "CPACK_PACKAGE_CONTACT="], capture_output=True, text=True)
    check.expect(refused.returncode != 0 and "-Dshiftmask_maintainer=" in refused.stdout
                 + refused.stderr, "no package without a maintainer", refused.stdout,
                 refused.stderr)
    run(cpack, "-G", "DEB", "--config", config, "-B", work, "-D",
        "CPACK_PACKAGE_CONTACT=" + MAINTAINER)
    arch = run("dpkg", "--print-architecture").stdout.strip()
    package = os.path.join(work, f"shiftmask_{version}_{arch}.deb")
    if not check.expect(os.path.exists(package), "package", package, os.listdir(work)):
        return
    fields = {f: run("dpkg-deb", "-f", package, f).stdout.strip()
              for f in ("Package", "Version", "Architecture", "Maintainer", "Depends",
                        "Description")}
    print(fields)
    check.expect((fields["Package"], fields["Version"], fields["Architecture"],
                  fields["Maintainer"]) == ("shiftmask", version, arch, MAINTAINER),
                 "control fields", fields)
    for program in PROGRAMS:
        check.expect(program in fields["Description"], "the Description names", program,
                     fields["Description"])
    depends = {d.split()[0] for d in fields["Depends"].split(", ")}
    for program in ("shiftmask_omp", "shiftmask_compare"):
        needed = owning_packages(os.path.join(build, program))
        check.expect(needed <= depends, program, "needs libraries of", sorted(needed - depends),
                     "which Depends leaves out:", fields["Depends"])

    root = os.path.join(work, "root")
    run("dpkg-deb", "-x", package, root)
    doc = "usr/share/doc/shiftmask/"
    expected = sorted(["usr/bin/" + f for f in PROGRAMS] +
                      ["usr/" + RECORDS_DIR + "/" + f for f in RECORDS] +
                      [doc + f for f in ("README.md", "copyright", "changelog.gz",
                                         "THIRD-PARTY-NOTICES") + PAGES] +
                      ["usr/share/man/man1/" + f + ".gz" for f in MANUAL])
    check.expect(files_under(root) == expected, "packaged files", files_under(root))

    review = subprocess.run(["lintian", package], capture_output=True, text=True)
    print(review.stdout, review.stderr)
    tags = re.findall(r"^([EWX]): \S+: (.*)$", review.stdout, re.MULTILINE)
    check.expect(not tags, "lintian", tags)
    check.expect(review.returncode == 0, "lintian ran and found no error", review.returncode)

    if check.failed:
        return
    with gzip.open(os.path.join(root, doc, "changelog.gz"), "rt") as f:
        changelog = f.read()
    check.expect(f"\n -- {MAINTAINER}  " in changelog, "the changelog names the maintainer",
                 changelog)
    expect_notices(check, os.path.join(root, doc, "THIRD-PARTY-NOTICES"))
    expect_records(check, os.path.join(root, "usr", RECORDS_DIR), version)
    expect_compare_finds_programs(check, os.path.join(root, "usr"), version, tiny_serial, tiny_omp,
                                  work)


def main():
    case, tool, build, version, tiny_serial, tiny_omp = sys.argv[1:]
    check = Checks()
    with tempfile.TemporaryDirectory() as work:
        {"install": install, "deb": deb}[case](check, tool, build, version, tiny_serial,
                                              tiny_omp, work)
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
