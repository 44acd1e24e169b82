#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that a job needs and that are
# missing. Before it installs it says how many packages apt-get will add and
# their size; apt-get's own output goes to a log that it names (by default
# build/install-deps-JOB.log in the clone, one per job so that the test job's
# does not replace run.sh's, or $INSTALL_DEPS_LOG). The jobs:
#   run   build the two programs and shiftmask_compare, and run the programs:
#         a compiler, CMake, make, OpenMP, CLI11 and nlohmann/json
#   test  every test preset: both compilers, the race check, the Windows
#         cross build and Wine (which adds the i386 architecture), the
#         Debian package's tools (dpkg-shlibdeps, lintian), the 64-bit ARM
#         cross build and qemu-user, the RISC-V cross compiler, strace
#         (the system calls of the region-cost test) and groff (the manual
#         pages as man shows them)
# With nothing missing it does nothing, as any user. When it cannot install it
# exits 1: as a plain user it prints the root commands that would, otherwise
# (no apt-get or dpkg-query) it names the missing packages.
#
# It calls no program but id, dpkg-query, dpkg and apt-get, found on PATH (and
# mkdir, where the log's folder is missing).
set -euo pipefail

# g++ brings GCC's OpenMP (omp.h and libgomp). git: the README commands' test runs them in a
# clean clone.
run_packages=(g++ cmake make libgomp1 libcli11-dev nlohmann-json3-dev)
test_packages=("${run_packages[@]}" clang libomp-14-dev libclang-rt-14-dev libgtest-dev
               python3 binutils g++-mingw-w64-i686-posix wine wine32:i386
               dpkg-dev lintian g++-aarch64-linux-gnu qemu-user g++-riscv64-linux-gnu strace
               groff-base git)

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

foreign_i386() {
  local foreign=$'\n'$(dpkg --print-foreign-architectures)$'\n'
  [[ $foreign == *$'\n'i386$'\n'* ]]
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

# The commands a root shell needs, so that they can be pasted as they stand,
# one per line, and the same in one line for su (a minimal Debian has no sudo).
root_commands() {
  local commands=()
  if [[ " ${missing[*]}" == *:i386* ]] && ! foreign_i386; then
    commands+=("dpkg --add-architecture i386")
  fi
  commands+=("apt-get update" "apt-get install ${missing[*]}")
  printf '  %s\n' "${commands[@]}"
  local joined
  printf -v joined '%s && ' "${commands[@]}"
  echo "$me: or in one line, from this shell: su -c '${joined% && }'"
}

if [[ $(id -u) != 0 ]]; then
  [[ $0 == /* ]] && self=$0 || self=$PWD/$0
  printf -v self '%q' "$self"
  {
    echo "$me: installing needs root, and this is user $(id -u). As root, run:"
    root_commands
    echo "$me: or, as root, this script: $self $1"
    echo "$me: then run this again."
  } >&2
  exit 1
fi
command -v apt-get >/dev/null || refuse "apt-get is not on PATH"

# The clone: the folder above this script's tools/.
here=${BASH_SOURCE[0]%/*}
[[ $here == "${BASH_SOURCE[0]}" ]] && here=.
case $here in
  tools | ./tools) clone=. ;;
  */tools) clone=${here%/tools} ;;
  *) clone=$here/.. ;;
esac
log=${INSTALL_DEPS_LOG:-$clone/build/install-deps-$1.log}
log=${log#./}
[[ -d ${log%/*} ]] || mkdir -p "${log%/*}"
: >"$log"

# apt-get's output goes to the log; on failure its last lines are shown too.
apt_logged() {
  local status=0
  { echo "+ apt-get $*"; DEBIAN_FRONTEND=noninteractive apt-get "$@" </dev/null; } >>"$log" 2>&1 ||
    status=$?
  if ((status)); then
    local lines shown=20
    mapfile -t lines <"$log"
    ((${#lines[@]} > shown)) || shown=${#lines[@]}
    printf '  | %s\n' "${lines[@]:${#lines[@]}-shown}" >&2
    echo "$me: apt-get $1 failed with status $status; its whole output: $log" >&2
  fi
  return "$status"
}

# What apt-get says it would do: "N newly installed", "Need to get ...",
# "After this operation, ... will be used".
plan() {
  local out line count="" download="" disk=""
  out=$(apt-get install --assume-no "${missing[@]}" </dev/null 2>&1) || true
  echo "$out" >>"$log"
  while IFS= read -r line; do
    [[ $line =~ ([0-9]+)\ newly\ installed ]] && count=${BASH_REMATCH[1]}
    [[ $line =~ ^Need\ to\ get\ ([0-9.,]+\ [kMG]?B) ]] && download=${BASH_REMATCH[1]}
    [[ $line =~ After\ this\ operation,\ ([0-9.,]+\ [kMG]?B) ]] && disk=${BASH_REMATCH[1]}
  done <<<"$out"
  if [[ -n $count ]]; then
    echo "$me: apt-get will install $count packages (${download:-nothing} to download," \
         "${disk:-no more} on disk; the downloads stay in apt's cache until 'apt-get clean')"
  else
    echo "$me: apt-get did not say how many packages it will install (see $log)"
  fi
}

echo "$me: missing ${missing[*]}"
echo "$me: apt-get's output goes to $log"
# Packages of another architecture (Wine's 32-bit half) need it enabled
# before the package lists are read.
if [[ " ${missing[*]}" == *:i386* ]] && ! foreign_i386; then
  echo "$me: adding the i386 architecture (dpkg --add-architecture i386)"
  dpkg --add-architecture i386
fi
apt_logged update -q
plan
echo "$me: installing..."
apt_logged install -y -q "${missing[@]}"
echo "$me: installed ${missing[*]}"
