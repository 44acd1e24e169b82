"""run.sh against a stand-in installer and a stand-in cmake, on a terminal.

The stand-in cmake "builds" programs that print their name and fail when
standard input is a terminal, as a program that waits for a key would hang.

usage: run_sh_test.py SOURCE
"""

import os
import pty
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = None

PROGRAM = """#!/bin/sh
if [ -t 0 ]; then echo "$0: waiting for a key"; exit 1; fi
echo "report of $(basename "$0")"
"""

# Logs its arguments; "cmake --build" writes the programs into build/run.
CMAKE = """#!/bin/sh
echo "cmake $*" >>"$RUN_LOG"
if [ "$1" = --build ]; then
  mkdir -p build/run
  for p in shiftmask_serial shiftmask_omp shiftmask_compare; do
    cp "$STUB_PROGRAM" build/run/$p
    chmod +x build/run/$p
  done
fi
"""


def on_terminal(args, env):
    """Runs ARGS with a pseudo-terminal as its standard input, output and
    error; returns its exit status and everything it wrote."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(args[0], args, env)
    out = b""
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the other end closed
            break
        if not chunk:
            break
        out += chunk
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), out.decode().replace("\r\n", "\n")


class RunSh(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.clone = os.path.join(self.dir, "clone")
        os.makedirs(os.path.join(self.clone, "tools"))
        shutil.copy(os.path.join(SOURCE, "run.sh"), self.clone)
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        self.log = os.path.join(self.dir, "calls.log")
        for path, body in ((os.path.join(bin_dir, "cmake"), CMAKE),
                           (os.path.join(self.dir, "program"), PROGRAM),
                           (os.path.join(self.clone, "tools", "install-deps.sh"),
                            '#!/bin/sh\necho "install-deps $*" >>"$RUN_LOG"\n')):
            with open(path, "w") as f:
                f.write(body)
            os.chmod(path, 0o755)
        self.env = {"PATH": bin_dir + ":/usr/bin:/bin", "RUN_LOG": self.log,
                    "STUB_PROGRAM": os.path.join(self.dir, "program")}

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_installs_builds_and_runs_both_programs_named_without_waiting(self):
        status, out = on_terminal([os.path.join(self.clone, "run.sh")], self.env)
        self.assertEqual(status, 0, out)
        with open(self.log) as f:
            self.assertEqual(f.read().splitlines(), [
                "install-deps run", "cmake --preset run", "cmake --build --preset run"])
        serial = out.index("== shiftmask_serial (build/run/shiftmask_serial) ==\n"
                           "report of shiftmask_serial\n")
        omp = out.index("== shiftmask_omp (build/run/shiftmask_omp) ==\n"
                        "report of shiftmask_omp\n")
        self.assertLess(serial, omp)
        self.assertIn("build/run/shiftmask_compare --runs", out[omp:])

    @unittest.skipUnless(os.geteuid() == 0, "needs root to hand the build folder over")
    def test_as_root_leaves_the_build_folder_to_the_clones_owner(self):
        owner = 65534
        os.chown(self.clone, owner, owner)
        # Also when a program fails and the script stops there.
        for body, expected in ((PROGRAM, 0), ("#!/bin/sh\nexit 7\n", 7)):
            with self.subTest(expected=expected):
                with open(self.env["STUB_PROGRAM"], "w") as f:
                    f.write(body)
                status, out = on_terminal([os.path.join(self.clone, "run.sh")], self.env)
                self.assertEqual(status, expected, out)
                build = os.path.join(self.clone, "build")
                for root, dirs, files in os.walk(build):
                    for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                        self.assertEqual(os.stat(name).st_uid, owner, name)
                shutil.rmtree(build)


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main(verbosity=2)
