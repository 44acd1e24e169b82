#!/usr/bin/env bash
# Installs what building the two programs and shiftmask_compare lacks, builds
# them without the tests, and runs shiftmask_serial, then shiftmask_omp, each
# named before its output. The programs get no terminal on standard input, so
# neither waits for a key. Run again, it finds nothing to install and rebuilds
# only what changed.
set -euo pipefail
cd "$(dirname "$0")"

# As root (su -c ./run.sh) the build folder goes to the clone's owner, also
# when the run is stopped, so that the owner's next plain run can write it.
if [[ $(id -u) == 0 ]]; then
  trap '[[ -e build ]] && chown -R --reference=. build' EXIT
fi

tools/install-deps.sh run
cmake --preset run
cmake --build --preset run
for program in shiftmask_serial shiftmask_omp; do
  echo
  echo "== $program (build/run/$program) =="
  "build/run/$program" </dev/null
done
echo
echo "Built beside them: build/run/shiftmask_compare. For a verdict from many interleaved runs:"
echo "  build/run/shiftmask_compare --runs 6 --threads 1,2,4"
