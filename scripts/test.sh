#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: a normal build and one under
# AddressSanitizer + UndefinedBehaviorSanitizer. The normal run includes the Windows programs under
# Wine (cross-built into build-windows/; skipped without mingw-w64 or Wine). Then fuzzes the board's
# text and byte decoders, 20 seconds a target (scripts/fuzz.sh; skipped without clang).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
export QT_QPA_PLATFORM=offscreen
# Leaks are errors under ASan; the suppressions cover only leaks inside system libraries.
export ASAN_OPTIONS=abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
windows_dir=""
if command -v wine >/dev/null && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  scripts/build-windows.sh build-windows
  windows_dir=$PWD/build-windows
fi
scripts/build.sh build -DDOVRIX_WINDOWS_DIR="$windows_dir"
ctest --test-dir build --output-on-failure -j2 --timeout 120
scripts/build.sh build-asan -DDOVRIX_SANITIZE=ON -DDOVRIX_BUILD_BENCH=OFF
ctest --test-dir build-asan --output-on-failure -j2 --timeout 240
scripts/fuzz.sh
