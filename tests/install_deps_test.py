"""tools/install-deps.sh against stand-ins for id, dpkg-query, dpkg and apt-get.

Each case runs the script with PATH holding only the stand-ins, which log
their calls, so nothing is installed and the refusals can be had as root.

usage: install_deps_test.py SCRIPT
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None
BASH = shutil.which("bash")

# Each stand-in logs its arguments to $STUB_LOG. dpkg-query says a package is
# fully installed ("ii ") unless $STUB_MISSING names it (unknown) or
# $STUB_REMOVED does (removed, its configuration files left: "rc ").
STUBS = {
    "id": 'echo "id $*" >>"$STUB_LOG"\necho "$STUB_UID"\n',
    "dpkg-query": (
        'for p; do :; done\n'
        'case " $STUB_MISSING " in *" $p "*) exit 1 ;; esac\n'
        'case " $STUB_REMOVED " in *" $p "*) printf \'rc \'; exit 0 ;; esac\n'
        "printf 'ii '\n"
    ),
    "dpkg": (
        'echo "dpkg $*" >>"$STUB_LOG"\n'
        'if [ "$1" = --print-foreign-architectures ] && [ -n "$STUB_FOREIGN" ]; then\n'
        '  echo "$STUB_FOREIGN"\n'
        "fi\n"
    ),
    "apt-get": 'echo "apt-get $* (DEBIAN_FRONTEND=$DEBIAN_FRONTEND)" >>"$STUB_LOG"\n'
    'exit "$STUB_APT_STATUS"\n',
}


class InstallDeps(unittest.TestCase):
    def run_script(self, job, missing=(), removed=(), uid=0, foreign="", apt_status=0,
                   without=()):
        """Runs the script for JOB; returns (status, stdout, stderr, calls)."""
        with tempfile.TemporaryDirectory() as bin_dir:
            log = os.path.join(bin_dir, "calls.log")
            open(log, "w").close()
            for name, body in STUBS.items():
                if name in without:
                    continue
                path = os.path.join(bin_dir, name)
                with open(path, "w") as f:
                    f.write("#!/bin/sh\n" + body)
                os.chmod(path, 0o755)
            env = {
                "PATH": bin_dir,
                "STUB_LOG": log,
                "STUB_MISSING": " ".join(missing),
                "STUB_REMOVED": " ".join(removed),
                "STUB_UID": str(uid),
                "STUB_FOREIGN": foreign,
                "STUB_APT_STATUS": str(apt_status),
            }
            result = subprocess.run([BASH, SCRIPT, job], env=env, capture_output=True,
                                    text=True, timeout=60)
            with open(log) as f:
                calls = [line for line in f.read().splitlines()
                         if not line.startswith("id ")]
        return result.returncode, result.stdout, result.stderr, calls

    def test_nothing_missing_does_nothing_as_any_user(self):
        for job in ("run", "test"):
            with self.subTest(job=job):
                status, out, err, calls = self.run_script(job, uid=1000)
                self.assertEqual((status, out, err, calls), (0, "", "", []))

    def test_run_job_does_not_ask_for_test_packages(self):
        for package in ("libgtest-dev", "python3", "clang", "wine32:i386"):
            with self.subTest(package=package):
                status, _, _, calls = self.run_script("run", missing=[package], uid=1000)
                self.assertEqual((status, calls), (0, []))

    def test_installs_only_what_is_missing(self):
        # The test job's list holds the run job's too.
        cases = (
            ("run", ["g++", "make"], []),
            ("run", ["cmake"], ["g++"]),
            # shiftmask_compare is built by the run job too.
            ("run", ["libcli11-dev", "nlohmann-json3-dev"], []),
            ("test", ["make", "libgtest-dev"], []),
        )
        for job, missing, removed in cases:
            with self.subTest(job=job, missing=missing, removed=removed):
                status, out, err, calls = self.run_script(job, missing=missing, removed=removed)
                self.assertEqual(status, 0, err)
                # The list's order, whichever way a package went missing.
                wanted = [p for p in ("g++", "cmake", "make", "libcli11-dev",
                                      "nlohmann-json3-dev", "libgtest-dev")
                          if p in missing + removed]
                self.assertIn("installing " + " ".join(wanted) + "\n", out)
                self.assertEqual(calls, [
                    "apt-get update -q (DEBIAN_FRONTEND=)",
                    "apt-get install -y -q " + " ".join(wanted)
                    + " (DEBIAN_FRONTEND=noninteractive)",
                ])

    def test_i386_is_added_only_when_a_missing_package_needs_it(self):
        for foreign, added in (("", True), ("armhf", True), ("armhf\ni386", False)):
            with self.subTest(foreign=foreign):
                status, out, err, calls = self.run_script(
                    "test", missing=["python3", "wine32:i386"], foreign=foreign)
                self.assertEqual(status, 0, err)
                self.assertEqual("dpkg --add-architecture i386" in calls, added)
                self.assertEqual(calls[-2:], [
                    "apt-get update -q (DEBIAN_FRONTEND=)",
                    "apt-get install -y -q python3 wine32:i386 (DEBIAN_FRONTEND=noninteractive)",
                ])
                if added:
                    # Before the lists are read, or the i386 package is unknown.
                    self.assertLess(calls.index("dpkg --add-architecture i386"),
                                    calls.index("apt-get update -q (DEBIAN_FRONTEND=)"))
        status, _, _, calls = self.run_script("test", missing=["python3"])
        self.assertEqual(status, 0)
        self.assertFalse([c for c in calls if c.startswith("dpkg")])

    def test_refuses_and_names_the_packages_when_it_cannot_install(self):
        cases = (
            ("no apt-get", dict(without=["apt-get"]), "apt-get is not on PATH"),
            ("no dpkg-query", dict(without=["dpkg-query"]), "dpkg-query is not on PATH"),
        )
        for name, how, reason in cases:
            with self.subTest(name):
                status, out, err, calls = self.run_script("run", missing=["g++", "make"], **how)
                self.assertEqual((status, out, calls), (1, "", []))
                self.assertIn(reason, err)
                # Without dpkg-query it cannot tell, so it names the whole list.
                named = ("g++ cmake make libgomp1 libcli11-dev nlohmann-json3-dev"
                         if name == "no dpkg-query" else "g++ make")
                self.assertIn("install these Debian packages, then run this again: " + named + "\n",
                              err)

    def test_refuses_a_plain_user_with_the_commands_root_must_run(self):
        # The architecture step only where an i386 package is missing and
        # i386 is not yet added: without it apt-get cannot find wine32:i386.
        cases = (
            (["make"], "", []),
            (["make", "wine32:i386"], "armhf", ["  dpkg --add-architecture i386"]),
            (["make", "wine32:i386"], "armhf\ni386", []),
        )
        for missing, foreign, first in cases:
            with self.subTest(missing=missing, foreign=foreign):
                status, out, err, calls = self.run_script("test", missing=missing, uid=1000,
                                                          foreign=foreign)
                self.assertEqual((status, out), (1, ""))
                self.assertFalse([c for c in calls if not c.startswith("dpkg --print")])
                lines = err.splitlines()
                start = lines.index("install-deps: installing needs root, and this is user "
                                    "1000. As root, run:")
                self.assertEqual(lines[start + 1:start + 3 + len(first)], first + [
                    "  apt-get update", "  apt-get install " + " ".join(missing)])
                self.assertIn("install-deps: or, as root, this script: " + SCRIPT + " test", lines)

    def test_a_failed_install_fails(self):
        status, _, _, calls = self.run_script("run", missing=["cmake"], apt_status=100)
        self.assertNotEqual(status, 0)
        self.assertEqual(calls[0], "apt-get update -q (DEBIAN_FRONTEND=)")

    def test_unknown_job_is_a_usage_error(self):
        for args in ("", "tests"):
            with self.subTest(job=args):
                status, _, err, calls = self.run_script(args)
                self.assertEqual((status, calls), (2, []))
                self.assertIn("usage: install-deps run|test", err)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main(verbosity=2)
