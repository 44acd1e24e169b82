#!/usr/bin/env bash
# Every test: the native builds with GCC, with GCC's code on LLVM's OpenMP
# runtime and with Clang, the race check under ThreadSanitizer, the 32-bit
# Windows build under Wine, and the 64-bit ARM build under qemu-user. First
# installs what is missing for them (as root; otherwise it prints the root
# commands and stops). Without a cross compiler (or qemu-user) its preset's
# tests are reported as skipped. It ends with the failed presets and, for
# each, the step that failed or the names of its failed tests.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
tools/install-deps.sh test || exit 1

failed=()
declare -A why
# One preset's workflow (configure, build, test), and what failed in it: the
# tests ctest lists in its log of failures, or the step that stopped it.
workflow() {
  local preset=$1 dir=build/$1
  local failures=$dir/Testing/Temporary/LastTestsFailed.log
  rm -f "$failures"
  cmake --workflow --preset "$preset" && return 0
  failed+=("$preset")
  if [[ -s $failures ]]; then
    # Lines of "number:name"; the names are what ctest -R takes.
    why[$preset]=$(sed 's/^[0-9]*:/    /' "$failures")
  else
    why[$preset]="    (no test failed: configuring or building stopped; see its output above)"
  fi
}

for preset in default gcc-libomp clang tsan; do
  workflow "$preset"
done
if command -v i686-w64-mingw32-g++-posix >/dev/null; then
  workflow windows-i686
else
  echo "windows-i686: SKIPPED, i686-w64-mingw32-g++-posix is not installed; no Windows test ran"
fi
if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null; then
  workflow linux-aarch64
else
  echo "linux-aarch64: SKIPPED, aarch64-linux-gnu-g++ or qemu-aarch64 is not installed; no ARM test ran"
fi

if ((${#failed[@]})); then
  echo
  for preset in "${failed[@]}"; do
    echo "FAILED in $preset (again: ctest --preset $preset --output-on-failure -R 'NAME'):"
    echo "${why[$preset]}"
  done
  echo "FAILED presets: ${failed[*]}"
  exit 1
fi
echo "All presets passed."
