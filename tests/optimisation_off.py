#!/usr/bin/env python3
"""Builds the two programs afresh as a user asking for full optimisation would
(Release, CXXFLAGS="-O3 -flto") and checks their machine code: the build must
still be -O0, where the tests' loops stay as written.

usage: optimisation_off.py SOURCE_DIR WORK_DIR CXX
"""
import os
import shutil
import subprocess
import sys

source, work, cxx = sys.argv[1:4]
shutil.rmtree(work, ignore_errors=True)
env = dict(os.environ, CXXFLAGS="-O3 -flto")
subprocess.run(
    ["cmake", "-S", source, "-B", work, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
     "-DCMAKE_CXX_COMPILER=" + cxx],
    check=True, env=env, stdout=subprocess.DEVNULL,
)
subprocess.run(
    ["cmake", "--build", work, "--target", "shiftmask_serial", "shiftmask_omp"],
    check=True, env=env, stdout=subprocess.DEVNULL,
)
check = os.path.join(os.path.dirname(os.path.abspath(__file__)), "machine_code.py")
failed = 0
for program in ("shiftmask_serial", "shiftmask_omp"):
    print(program + ":", flush=True)
    failed |= subprocess.run([sys.executable, check, os.path.join(work, program)]).returncode
sys.exit(1 if failed else 0)
