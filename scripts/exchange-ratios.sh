#!/usr/bin/env bash
# What the board object and the board session add to a bare exchange: runs bench_exchange with
# repetitions and prints, for the description exchange and the full poll, the median time of the
# bare write/poll/read, of TDovrix and of TBoardSession::Call, and each one's ratio to the bare one
# (the board object's goal: at most 1.15).
#   scripts/exchange-ratios.sh [BUILD_DIR] [REPETITIONS]     (defaults: build, 10)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
reps=${2:-10}
command -v jq >/dev/null || { echo "exchange-ratios.sh needs jq" >&2; exit 1; }

json=$("$build/bench/bench_exchange" --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null)

# Median real time in microseconds by run name.
median() {
  jq -r --arg n "$1" '.benchmarks[] | select(.run_name == $n and .aggregate_name == "median")
    | .real_time' <<<"$json"
}

printf '%-10s %12s %12s %8s %12s %8s\n' exchange "bare us" "TDovrix us" ratio "session us" ratio
for kind in GetInfo FullPoll; do
  bare=$(median "BM_Bare/$kind/real_time")
  board=$(median "BM_$kind/real_time")
  session=$(median "BM_Session/$kind/real_time")
  awk -v k="$kind" -v b="$bare" -v d="$board" -v s="$session" 'BEGIN {
    printf "%-10s %12.1f %12.1f %7.2fx %12.1f %7.2fx\n", k, b, d, d / b, s, s / b
  }'
done
