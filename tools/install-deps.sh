#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that a job needs and that are
# missing, and prints what it installs. The jobs:
#   run   build and run the two programs: a compiler, CMake, make, OpenMP
#   test  every test preset: both compilers, the race check, the Windows
#         cross build and Wine (which adds the i386 architecture), the
#         Debian package's tools (dpkg-shlibdeps, lintian), the 64-bit ARM
#         cross build and qemu-user, and the RISC-V cross compiler
# With nothing missing it does nothing, as any user. When it cannot install
# (not root, or no apt-get) it names the missing packages and exits 1.
#
# It calls no program but id, dpkg-query, dpkg and apt-get, found on PATH.
set -euo pipefail

# g++ brings GCC's OpenMP (omp.h and libgomp).
run_packages=(g++ cmake make libgomp1)
test_packages=("${run_packages[@]}" clang libomp-14-dev libclang-rt-14-dev libgtest-dev
               libcli11-dev nlohmann-json3-dev python3 binutils g++-mingw-w64-i686-posix wine wine32:i386
               dpkg-dev lintian g++-aarch64-linux-gnu qemu-user g++-riscv64-linux-gnu
               strace)

me=install-deps
case "${1-}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  *)
    echo "usage: $me run|test" >&2
    exit 2
    ;;
esac

refuse() {
  echo "$me: $1" >&2
  echo "$me: install these Debian packages, then run this again: ${missing[*]}" >&2
  exit 1
}

missing=()
if ! command -v dpkg-query >/dev/null; then
  missing=("${wanted[@]}")
  refuse "cannot tell what is installed: dpkg-query is not on PATH (not a Debian system?)"
fi
for p in "${wanted[@]}"; do
  # The second letter of the abbreviated status is "i" once the package is
  # fully installed; a removed package whose configuration files are left
  # is still known to dpkg, so being known is not enough.
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null) || status=
  [[ ${status:1:1} == i ]] || missing+=("$p")
done
((${#missing[@]})) || exit 0

[[ $(id -u) == 0 ]] || refuse "installing needs root, and this is user $(id -u)"
command -v apt-get >/dev/null || refuse "apt-get is not on PATH"

echo "$me: installing ${missing[*]}"
# Packages of another architecture (Wine's 32-bit half) need it enabled
# before the package lists are read.
if [[ " ${missing[*]}" == *:i386* ]]; then
  foreign=$'\n'$(dpkg --print-foreign-architectures)$'\n'
  if [[ $foreign != *$'\n'i386$'\n'* ]]; then
    echo "$me: adding the i386 architecture (dpkg --add-architecture i386)"
    dpkg --add-architecture i386
  fi
fi
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" </dev/null
