#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: a normal build and one under
# AddressSanitizer + UndefinedBehaviorSanitizer. The normal run includes the Windows programs under
# Wine (cross-built into build-windows/; skipped without mingw-w64 or Wine). Then fuzzes the board's
# text and byte decoders, 20 seconds a target (scripts/fuzz.sh; skipped without clang). Beside the
# sanitizer build, checks that each source file of the programs compiles on its own, as it does in
# a build that is not a unity build (scripts/check-includes.sh).
#
# For speed:
# - the builds are unity builds (a program's files compiled as one, so that the Qt and GoogleTest
#   headers are read once a program rather than once a file) with line tables as their only debug
#   information (enough for the sanitizers' stack traces);
# - the test programs' own code is compiled unoptimised (optimising GoogleTest's macros was most of
#   a build's time); the code under test keeps -O2, and -O1 under the sanitizers;
# - two builds compile side by side, and the sanitizer and fuzz builds compile while the normal
#   tests run, at the lowest priority (nice 19): they get little more than the processor time the
#   tests leave, so that the tests that time the board's answers see an almost quiet machine; the
#   fuzzing runs beside the sanitizer tests in the same way;
# - tests run four at a time (most of them wait on the line), the longest first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
export QT_QPA_PLATFORM=offscreen
# Leaks are errors under ASan; the suppressions cover only leaks inside system libraries.
export ASAN_OPTIONS=abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
quick=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 -DDOVRIX_TEST_COMPILE_OPTIONS=-O0)
optimised=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

windows_dir=""
if command -v wine >/dev/null && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  windows_dir=$PWD/build-windows
fi
build_windows() {
  [ -z "$windows_dir" ] || scripts/build-windows.sh build-windows "${quick[@]}" \
    "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
}
build_normal() {
  scripts/build.sh build -DDOVRIX_WINDOWS_DIR="$windows_dir" "${quick[@]}" "${optimised[@]}"
}
build_sanitizer() {
  scripts/build.sh build-asan -DDOVRIX_SANITIZE=ON -DDOVRIX_BUILD_BENCH=OFF "${quick[@]}" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
}
build_fuzz() { scripts/fuzz.sh --build-only; }
# Each source file compiled on its own, as the builds that are not unity builds compile it.
check_includes() { scripts/check-includes.sh build-includes; }

# Says how far the run is, with the seconds since it began.
phase() { echo "test.sh: $1 ($SECONDS s)"; }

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
phase "normal and Windows builds done"

# The sanitizer and fuzz builds, in a process group of their own (stopped with it if this script
# ends early).
later=$(mktemp)
set -m
(
  renice -n 19 "$BASHPID" >/dev/null
  side_by_side build_sanitizer build_fuzz check_includes
) </dev/null >"$later" 2>&1 &
later_pid=$!
set +m
trap 'kill -- -"$later_pid" 2>/dev/null || true; rm -f "$later"' EXIT

ctest --test-dir build --output-on-failure -j4 --timeout 120
phase "normal tests passed"

later_failed=0
wait "$later_pid" || later_failed=1
cat "$later"
[ "$later_failed" -eq 0 ] || exit 1
phase "sanitizer and fuzz builds and the include check done"
# Fuzzing runs beside the sanitizer tests, at the lowest priority like the builds beside the normal
# tests: the tests mostly wait on their lines, and each target runs for a fixed time.
fuzz_log=$(mktemp)
nice -n 19 scripts/fuzz.sh --run-only </dev/null >"$fuzz_log" 2>&1 &
fuzz_pid=$!
trap 'kill -- -"$later_pid" "$fuzz_pid" 2>/dev/null || true; rm -f "$later" "$fuzz_log"' EXIT
ctest --test-dir build-asan --output-on-failure -j4 --timeout 240
phase "sanitizer tests passed"
fuzz_failed=0
wait "$fuzz_pid" || fuzz_failed=1
cat "$fuzz_log"
[ "$fuzz_failed" -eq 0 ] || exit 1
phase "fuzzing done"
