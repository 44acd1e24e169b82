#!/usr/bin/env bash
# Installs what building the two programs lacks, builds them without the
# tests, and runs shiftmask_serial, then shiftmask_omp. Run again, it finds
# nothing to install and rebuilds only what changed.
set -euo pipefail
cd "$(dirname "$0")"

tools/install-deps.sh run
cmake --preset run
cmake --build --preset run
build/run/shiftmask_serial
build/run/shiftmask_omp
