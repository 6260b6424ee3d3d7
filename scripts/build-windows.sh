#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64 (x86-64, static runtime) into build-windows/:
# dovrixctl.exe and the Windows test programs of the serial, device and session layers, which
# tests/wine runs under Wine. scripts/build-windows.sh [DIR] [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
shift || true
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DDOVRIX_BUILD_GUI=OFF -DDOVRIX_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$dir"
