#!/usr/bin/env bash
# What the board object and the board session add to a bare exchange: runs bench_exchange's paired
# benchmarks (the three ways in turn, round by round, so load on the machine falls on all alike)
# with repetitions and prints, for the description exchange and the full poll, the median round
# of the bare write/poll/read, of TDovrix and of TBoardSession::Call, and each one's ratio to the
# bare one (the board object's goal: at most 1.15). Figures are medians over the repetitions.
#   scripts/exchange-ratios.sh [BUILD_DIR] [REPETITIONS]     (defaults: build, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
reps=${2:-5}
command -v jq >/dev/null || { echo "exchange-ratios.sh needs jq" >&2; exit 1; }

json=$("$build/bench/bench_exchange" --benchmark_filter='^BM_Paired/' \
  --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_format=json 2>/dev/null)

printf '%-10s %10s %12s %8s %12s %8s\n' exchange "bare us" "TDovrix us" ratio "session us" ratio
for kind in GetInfo FullPoll; do
  jq -r --arg k "$kind" '.benchmarks[]
    | select((.run_name | startswith("BM_Paired/" + $k + "/")) and .aggregate_name == "median")
    | [$k, .bare_us, .board_us, .board_x, .session_us, .session_x] | @tsv' <<<"$json" |
    awk -F'\t' '{ printf "%-10s %10.1f %12.1f %7.2fx %12.1f %7.2fx\n", $1, $2, $3, $4, $5, $6 }'
done
