#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: a normal build and one under
# AddressSanitizer + UndefinedBehaviorSanitizer. Then fuzzes the board's text and byte decoders,
# 20 seconds a target (scripts/fuzz.sh; skipped without clang).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
# Leaks are errors under ASan; the suppressions cover only leaks inside system libraries.
export ASAN_OPTIONS=abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
scripts/build.sh build
ctest --test-dir build --output-on-failure -j2 --timeout 120
scripts/build.sh build-asan -DDOVRIX_SANITIZE=ON -DDOVRIX_BUILD_BENCH=OFF
ctest --test-dir build-asan --output-on-failure -j2 --timeout 240
scripts/fuzz.sh
