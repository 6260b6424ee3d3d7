#!/usr/bin/env bash
# Checks that every source file of the programs compiles on its own, as a build that is not a
# unity build compiles it (scripts/run.sh's, the README's plain cmake builds, an IDE's): the unity
# builds of scripts/test.sh compile a target's files together, where the includes of one file can
# hide those another one lacks. Each file is only read and checked (-fsyntax-only, through
# scripts/compile-alone.sh), for Linux and, where mingw-w64 is installed, for Windows (with the
# window where Qt for Windows is in its cache). The tests and benchmarks are left out: they are
# built by scripts/test.sh alone.
#   scripts/check-includes.sh [DIR]   (default: build-includes)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-includes}
options=(-DCMAKE_CXX_COMPILER_LAUNCHER="$PWD/scripts/compile-alone.sh" -DBUILD_TESTING=OFF
  -DDOVRIX_BUILD_BENCH=OFF -DCMAKE_UNITY_BUILD=OFF "-DCMAKE_CXX_FLAGS_RELEASE=-O0 -DNDEBUG")

# Every object file of the folder's build: the compiles alone, no archive or link.
check() {
  local objects
  mapfile -t objects < <(ninja -C "$1" -t targets all | sed -n 's/^\([^:]*\.o\(bj\)\?\): CXX_COMPILER.*/\1/p')
  [ "${#objects[@]}" -gt 0 ] || { echo "check-includes: no source files in $1" >&2; return 1; }
  ninja -C "$1" --quiet "${objects[@]}"
  echo "check-includes: ${#objects[@]} files compile on their own in $1"
}

cmake -S . -B "$dir/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release "${options[@]}" >/dev/null
check "$dir/linux"
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  scripts/build-windows.sh --configure-only "$dir/windows" "${options[@]}"
  check "$dir/windows"
fi
