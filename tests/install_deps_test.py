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
    # Asked what it would do (--assume-no), apt-get prints its plan and
    # answers no; otherwise it prints a line for the log and exits as told.
    "apt-get": 'echo "apt-get $* (DEBIAN_FRONTEND=$DEBIAN_FRONTEND)" >>"$STUB_LOG"\n'
    'case " $* " in *" --assume-no "*)\n'
    '  echo "0 upgraded, 3 newly installed, 0 to remove and 0 not upgraded."\n'
    '  echo "Need to get 1,234 kB of archives."\n'
    '  echo "After this operation, 5,678 kB of additional disk space will be used."\n'
    '  echo "Abort."; exit 1 ;;\n'
    "esac\n"
    'echo "apt says: $1 $STUB_APT_STATUS"\n'
    'exit "$STUB_APT_STATUS"\n',
}


class InstallDeps(unittest.TestCase):
    def run_script(self, job, missing=(), removed=(), uid=0, foreign="", apt_status=0,
                   without=(), script=None):
        """Runs the script for JOB; returns (status, stdout, stderr, calls).
        apt-get's log is left in self.apt_log. With SCRIPT (a copy in a clone
        of its own), the log is left where the script puts it by default."""
        with tempfile.TemporaryDirectory() as bin_dir:
            log = os.path.join(bin_dir, "calls.log")
            apt_log = os.path.join(bin_dir, "apt.log")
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
                "INSTALL_DEPS_LOG": apt_log,
            }
            if script:
                del env["INSTALL_DEPS_LOG"]
            result = subprocess.run([BASH, script or SCRIPT, job], env=env, capture_output=True,
                                    text=True, timeout=60)
            with open(log) as f:
                calls = [line for line in f.read().splitlines()
                         if not line.startswith("id ")]
            self.apt_log = None
            if os.path.exists(apt_log):
                with open(apt_log) as f:
                    self.apt_log = f.read()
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
                self.assertIn("missing " + " ".join(wanted) + "\n", out)
                self.assertEqual(calls, [
                    "apt-get update -q (DEBIAN_FRONTEND=noninteractive)",
                    "apt-get install --assume-no " + " ".join(wanted) + " (DEBIAN_FRONTEND=)",
                    "apt-get install -y -q " + " ".join(wanted)
                    + " (DEBIAN_FRONTEND=noninteractive)",
                ])

    def test_says_what_it_will_install_and_logs_apt(self):
        status, out, err, _ = self.run_script("test", missing=["make"])
        self.assertEqual(status, 0, err)
        lines = out.splitlines()
        # The plan before the install, from apt-get's own summary.
        plan = lines.index("install-deps: apt-get will install 3 packages (1,234 kB to download,"
                           " 5,678 kB on disk; the downloads stay in apt's cache until"
                           " 'apt-get clean')")
        self.assertLess(plan, lines.index("install-deps: installing..."))
        self.assertTrue(any(line.startswith("install-deps: apt-get's output goes to ")
                            and line.endswith("/apt.log") for line in lines), out)
        # apt-get's output in the log, not on the terminal.
        self.assertNotIn("apt says", out + err)
        for text in ("apt says: update 0", "3 newly installed", "apt says: install 0"):
            self.assertIn(text, self.apt_log)

    def test_each_job_keeps_its_own_log(self):
        # The test job's install must not overwrite the log of run.sh's.
        with tempfile.TemporaryDirectory() as clone:
            os.mkdir(os.path.join(clone, "tools"))
            os.mkdir(os.path.join(clone, "build"))  # no mkdir among the stand-ins
            script = os.path.join(clone, "tools", "install-deps.sh")
            shutil.copy(SCRIPT, script)
            for job in ("run", "test"):
                status, _, err, _ = self.run_script(job, missing=["make"], script=script)
                self.assertEqual(status, 0, err)
            for job in ("run", "test"):
                with open(os.path.join(clone, "build", f"install-deps-{job}.log")) as f:
                    self.assertIn("apt-get install -y -q make", f.read(), job)

    def test_a_failed_install_shows_the_end_of_the_log(self):
        status, _, err, _ = self.run_script("run", missing=["cmake"], apt_status=100)
        self.assertEqual(status, 100)
        self.assertIn("  | apt says: update 100\n", err)
        self.assertRegex(err, r"apt-get update failed with status 100; its whole output: .*/apt.log")

    def test_i386_is_added_only_when_a_missing_package_needs_it(self):
        for foreign, added in (("", True), ("armhf", True), ("armhf\ni386", False)):
            with self.subTest(foreign=foreign):
                status, out, err, calls = self.run_script(
                    "test", missing=["python3", "wine32:i386"], foreign=foreign)
                self.assertEqual(status, 0, err)
                self.assertEqual("dpkg --add-architecture i386" in calls, added)
                self.assertEqual(calls[-1],
                                 "apt-get install -y -q python3 wine32:i386"
                                 " (DEBIAN_FRONTEND=noninteractive)")
                if added:
                    # Before the lists are read, or the i386 package is unknown.
                    self.assertLess(calls.index("dpkg --add-architecture i386"), calls.index(
                        "apt-get update -q (DEBIAN_FRONTEND=noninteractive)"))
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
                commands = [c.strip() for c in first] + [
                    "apt-get update", "apt-get install " + " ".join(missing)]
                self.assertEqual(lines[start + 1:start + 3 + len(first)],
                                 ["  " + c for c in commands])
                # The same as one line for su, for a system without sudo.
                self.assertIn("install-deps: or in one line, from this shell: su -c '"
                              + " && ".join(commands) + "'", lines)
                self.assertIn("install-deps: or, as root, this script: " + SCRIPT + " test", lines)

    def test_unknown_job_is_a_usage_error(self):
        for args in ("", "tests"):
            with self.subTest(job=args):
                status, _, err, calls = self.run_script(args)
                self.assertEqual((status, calls), (2, []))
                self.assertIn("usage: install-deps run|test", err)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main(verbosity=2)
