"""The two programs build with CLI11, nlohmann/json, GoogleTest and Python
hidden from CMake, and a configure with tests fails loudly when any of them is
missing.

Each case configures the project afresh in a folder of its own under WORK.

usage: bare_build.py CMAKE SOURCE WORK GENERATOR CXX_COMPILER
"""

import os
import shutil
import subprocess
import sys
import unittest

CMAKE = SOURCE = WORK = GENERATOR = CXX = None
HIDE_ALL = ("CLI11", "nlohmann_json", "GTest", "Python3")


def configure(name, testing, hidden):
    """Configures in WORK/NAME with the HIDDEN packages out of find_package's
    reach; returns the build folder and cmake's result."""
    build = os.path.join(WORK, name)
    shutil.rmtree(build, ignore_errors=True)
    args = [CMAKE, "-S", SOURCE, "-B", build, "-G", GENERATOR,
            "-DCMAKE_CXX_COMPILER=" + CXX, "-DBUILD_TESTING=" + ("ON" if testing else "OFF")]
    args += ["-DCMAKE_DISABLE_FIND_PACKAGE_%s=ON" % p for p in hidden]
    result = subprocess.run(args, capture_output=True, text=True, timeout=300)
    return build, result


class BareBuild(unittest.TestCase):
    def test_programs_build_with_only_a_compiler_and_openmp(self):
        build, result = configure("bare", testing=False, hidden=HIDE_ALL)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # One line, naming the package that brings the command back.
        notes = [line for line in result.stdout.splitlines() if "left out" in line]
        self.assertEqual(notes, ["-- shiftmask_compare left out: not found: CLI11 (Debian "
                                 "package libcli11-dev), nlohmann/json (Debian package "
                                 "nlohmann-json3-dev)"])
        built = subprocess.run([CMAKE, "--build", build, "-j2",
                                "--target", "shiftmask_serial", "shiftmask_omp"],
                               capture_output=True, text=True, timeout=600)
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        for program in ("shiftmask_serial", "shiftmask_omp"):
            path = os.path.join(build, program)
            self.assertTrue(os.path.isfile(path) and os.access(path, os.X_OK), path)

    def test_configure_with_tests_fails_naming_what_is_missing(self):
        for package, named in (("CLI11", "libcli11-dev"), ("nlohmann_json", "nlohmann-json3-dev"),
                               ("GTest", "GTest"),
                               ("Python3", "Python3")):
            with self.subTest(package=package):
                _, result = configure("tests-without-" + package, testing=True,
                                      hidden=[package])
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn("CMake Error", result.stderr)
                self.assertIn(named, result.stderr)


if __name__ == "__main__":
    CMAKE, SOURCE, WORK, GENERATOR, CXX = sys.argv[1:6]
    del sys.argv[1:6]
    unittest.main(verbosity=2)
