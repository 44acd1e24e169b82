#!/usr/bin/env bash
# Every test: the native builds with GCC, with GCC's code on LLVM's OpenMP
# runtime and with Clang, the race check under ThreadSanitizer, and the 32-bit
# Windows build under Wine. First installs what is missing for them (as root;
# otherwise it names the packages and stops). Without the mingw-w64 cross
# compiler the Windows tests are reported as skipped.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
tools/install-deps.sh test || exit 1

failed=()
for preset in default gcc-libomp clang tsan; do
  cmake --workflow --preset "$preset" || failed+=("$preset")
done
if command -v i686-w64-mingw32-g++-posix >/dev/null; then
  cmake --workflow --preset windows-i686 || failed+=(windows-i686)
else
  echo "windows-i686: SKIPPED, i686-w64-mingw32-g++-posix is not installed; no Windows test ran"
fi

if ((${#failed[@]})); then
  echo "FAILED presets: ${failed[*]}"
  exit 1
fi
echo "All presets passed."
