#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: a normal build and one under
# AddressSanitizer + UndefinedBehaviorSanitizer. The normal run includes the Windows programs under
# Wine (cross-built into build-windows/; skipped without mingw-w64 or Wine). Then fuzzes the board's
# text and byte decoders, 20 seconds a target (scripts/fuzz.sh; skipped without clang).
#
# For speed the builds are unity builds (a program's files compiled as one, so that the Qt and
# GoogleTest headers are read once a program rather than once a file) with line tables as their
# only debug information (enough for the sanitizers' stack traces), and two builds at a time
# compile side by side. No compiler runs while tests run: some of them time the board's answers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
export QT_QPA_PLATFORM=offscreen
# Leaks are errors under ASan; the suppressions cover only leaks inside system libraries.
export ASAN_OPTIONS=abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
quick=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

windows_dir=""
if command -v wine >/dev/null && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  windows_dir=$PWD/build-windows
fi
build_windows() { [ -z "$windows_dir" ] || scripts/build-windows.sh build-windows "${quick[@]}"; }
build_normal() { scripts/build.sh build -DDOVRIX_WINDOWS_DIR="$windows_dir" "${quick[@]}"; }
build_sanitizer() {
  scripts/build.sh build-asan -DDOVRIX_SANITIZE=ON -DDOVRIX_BUILD_BENCH=OFF "${quick[@]}"
}
build_fuzz() { scripts/fuzz.sh --build-only; }

# Runs the given build functions side by side, each into its own log; shows the warnings, the log
# of any build that failed, and then fails.
side_by_side() {
  local logs pids=() failed=0 i
  logs=$(mktemp -d)
  for i in "$@"; do
    "$i" >"$logs/$i.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      grep -A3 'warning:' "$logs/${*:i+1:1}.log" || true
    else
      echo "${*:i+1:1} failed:"
      cat "$logs/${*:i+1:1}.log"
      failed=1
    fi
  done
  rm -rf "$logs"
  return "$failed"
}

side_by_side build_windows build_normal
ctest --test-dir build --output-on-failure -j2 --timeout 120
side_by_side build_sanitizer build_fuzz
ctest --test-dir build-asan --output-on-failure -j2 --timeout 240
scripts/fuzz.sh --run-only
