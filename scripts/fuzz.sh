#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (folder build-fuzz) and runs each one for a while on a
# copy of its seed corpus: scripts/fuzz.sh [--build-only | --run-only] [SECONDS_PER_TARGET
# (default 20)]. Targets run side by side, one per processor. Prints the runs of every target and
# the total; exits non-zero when a target crashes, keeping the input that did it in
# build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=true
run=true
case ${1:-} in
  --build-only) run=false; shift ;;
  --run-only) build=false; shift ;;
esac
seconds=${1:-20}
# Target and the longest input worth trying: an answer is read up to 512 characters, so its data
# (a description) is below 256 bytes; line settings and typed hex are short.
targets=(fuzz_answer:512 fuzz_description:256 fuzz_line_params:64 fuzz_hex_input:256)

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is not installed; the fuzz targets are skipped"
  exit 0
fi
# A unity build with line tables only: the stacks of a finding still name files and lines. Only the
# targets and what they link are built, not the programs of the folder.
if $build; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDOVRIX_FUZZ=ON -DDOVRIX_BUILD_GUI=OFF -DBUILD_TESTING=OFF -DDOVRIX_BUILD_BENCH=OFF \
    -DCMAKE_UNITY_BUILD=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
  cmake --build build-fuzz --target "${targets[@]%%:*}"
fi
$run || exit 0

# Lighter allocation bookkeeping for speed: no allocation stacks, a small quarantine, no fill of
# fresh memory. Rerunning a target on a found input alone gives the full report. Settings already
# in ASAN_OPTIONS come later and win.
light=malloc_context_size=0:quarantine_size_mb=1:max_malloc_fill_size=0
export ASAN_OPTIONS="$light${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

findings=$PWD/build-fuzz/findings
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {
  local t=${1%%:*} maxLen=${1##*:} rc=0
  cp -r "fuzz/corpus/$t" "$work/$t"
  "build-fuzz/fuzz/$t" -max_total_time="$seconds" -max_len="$maxLen" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$findings/$t-" "$work/$t" >"$work/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$t.rc"
}

jobs=$(nproc)
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run "$t" &
  running=$((running + 1))
done
wait

total=0
failed=0
for t in "${targets[@]%%:*}"; do
  log=$work/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  runs=${runs:-0}
  total=$((total + runs))
  if [ "$(cat "$work/$t.rc")" -eq 0 ]; then
    printf 'fuzz: %-18s %12d runs in %ss, no findings\n' "$t" "$runs" "$seconds"
  else
    failed=1
    cp "$log" "$findings/$t.log"
    unit=$(sed -n 's/.*Test unit written to *//p' "$log" | tail -1)
    printf 'fuzz: %-18s %12d runs, FOUND a crash: input %s, log %s\n' "$t" "$runs" \
      "${unit:-(none written)}" "$findings/$t.log"
    echo "fuzz: full report: build-fuzz/fuzz/$t ${unit:-INPUT}"
    grep -E 'ERROR|invariant|SUMMARY|runtime error|^ *#[0-9]+ 0x' "$log" | head -30 || true
  fi
done
printf 'fuzz: %-18s %12d runs\n' "all targets" "$total"
exit "$failed"
