#!/usr/bin/env bash
# Every test: the native builds with GCC, with GCC's code on LLVM's OpenMP
# runtime and with Clang, the race check under ThreadSanitizer, the 32-bit
# Windows build under Wine, and the 64-bit ARM build under qemu-user. First
# installs what is missing for them (as root; otherwise it prints the root
# commands and stops). Without a cross compiler (or qemu-user) its preset's
# tests are reported as skipped.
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
if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null; then
  cmake --workflow --preset linux-aarch64 || failed+=(linux-aarch64)
else
  echo "linux-aarch64: SKIPPED, aarch64-linux-gnu-g++ or qemu-aarch64 is not installed; no ARM test ran"
fi

if ((${#failed[@]})); then
  echo "FAILED presets: ${failed[*]}"
  exit 1
fi
echo "All presets passed."
