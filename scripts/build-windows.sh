#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64 (x86-64, static runtime) into build-windows/:
# dovrix.exe (the window, static, one file: when the Qt for Windows of scripts/qt-windows.sh is in
# its cache), dovrixctl.exe, dovrixd.exe (the keeper as a Windows service), the installer
# installer/dovrix-setup-<version>.exe of the three (with the window, when makensis is installed)
# and the Windows test programs of the serial, device and session layers, which tests/wine runs
# under Wine.
#   scripts/build-windows.sh [--configure-only] [DIR] [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
configure_only=false
if [ "${1:-}" = --configure-only ]; then
  configure_only=true
  shift
fi
dir=${1:-build-windows}
shift || true
# The window needs Qt built for Windows; Qt's toolchain file finds it and loads ours.
qt=$(scripts/qt-windows.sh --print-prefix)
if [ -f "$qt/.dovrix-qt-complete" ]; then
  toolchain=$qt/lib/cmake/Qt6/qt.toolchain.cmake
  gui=(-DDOVRIX_BUILD_GUI=ON -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake")
else
  toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
  gui=(-DDOVRIX_BUILD_GUI=OFF)
  echo "build-windows: the window (dovrix.exe) and the installer, which holds it, are skipped:" \
    "there is no Qt for Windows in $qt; scripts/qt-windows.sh builds it once per machine" \
    "(about 45 minutes)" >&2
fi
if [ "${gui[0]}" = -DDOVRIX_BUILD_GUI=ON ] && ! command -v makensis >/dev/null; then
  echo "build-windows: the installer is skipped: makensis is not installed (Debian's nsis)" >&2
fi
# A folder configured with the other toolchain starts afresh: CMake keeps its first one.
if [ -f "$dir/CMakeCache.txt" ] &&
  ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$toolchain" "$dir/CMakeCache.txt"; then
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  "${gui[@]}" -DDOVRIX_BUILD_BENCH=OFF "$@" >/dev/null
$configure_only || cmake --build "$dir"
