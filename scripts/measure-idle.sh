#!/usr/bin/env bash
# Idle cost of the running panel: starts dovrix-sim and dovrix (offscreen) in a temporary config
# folder, lets the window's board session poll the simulated board, and reports over the measured
# span the CPU share of one core (the whole program, and each of its threads), the resident memory
# (now, peak, and how much of it is the program's own rather than mapped libraries) and the poll
# rate the board saw (its log line for every description request, "-> :03;").
# Goals: at most 0.4 % of one core at 10 polls per second, about 30 MB resident.
#   scripts/measure-idle.sh [BUILD_DIR] [SECONDS] [DOVRIX-SIM OPTIONS...]   (defaults: build, 20)
# e.g. scripts/measure-idle.sh build 30 --fault silence: the idle cost with a board that never
# answers.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-20}
shift $(($# < 2 ? $# : 2))

source scripts/panel-with-sim.sh
panel_folder idle
start_sim "$build" "$@"
start_panel "$build"
sleep 2  # start-up is not idle

alive() {
  kill -0 "$app_pid" 2>/dev/null && return 0
  echo "dovrix ended early; its output:" >&2
  cat "$tmp/app.log" >&2
  exit 1
}
# CPU time in nanoseconds of every thread of a process: "tid name ns" a line (schedstat's first
# field is the time spent on a CPU, exact to the nanosecond rather than to the clock tick).
threads() {
  local t
  for t in /proc/"$1"/task/*; do
    [ -r "$t/schedstat" ] || continue
    printf '%s %s %s\n' "${t##*/}" "$(tr ' ' '_' <"$t/comm")" "$(cut -d' ' -f1 "$t/schedstat")"
  done
}
polls() { grep -c -- '-> :03;' "$tmp/sim.log" || true; }

alive
grep -q -- '-> :03;' "$tmp/sim.log" || { echo "the board has not been polled" >&2; exit 1; }
t0=$(date +%s.%N) p0=$(polls)
threads "$app_pid" >"$tmp/app0" && threads "$sim_pid" >"$tmp/sim0"
sleep "$secs"
alive
t1=$(date +%s.%N) p1=$(polls)
threads "$app_pid" >"$tmp/app1" && threads "$sim_pid" >"$tmp/sim1"
status=/proc/$app_pid/status
kb() { awk -v k="$1:" '$1 == k {print $2}' "$status"; }
rss=$(kb VmRSS) hwm=$(kb VmHWM) anon=$(kb RssAnon) file=$(kb RssFile)

awk -v t0="$t0" -v t1="$t1" -v p="$((p1 - p0))" -v rss="$rss" -v hwm="$hwm" -v anon="$anon" \
    -v file="$file" -v main="$app_pid" '
  { isApp = FILENAME ~ /\/app[01]$/; key = isApp SUBSEP $1 }
  FILENAME ~ /0$/ { start[key] = $3; next }
  { used = $3 - ((key in start) ? start[key] : 0)
    if (isApp) { app += used; name[$1] = $2; cpu[$1] = used } else sim += used }
  END {
    span = t1 - t0
    printf "measured span:   %.1f s\n", span
    printf "CPU:             %.3f %% of one core\n", 100 * app / 1e9 / span
    for (tid in cpu) if (cpu[tid] > 0)
      printf "  thread %-8s %.3f %%  %s%s\n", tid, 100 * cpu[tid] / 1e9 / span, name[tid],
             tid == main ? " (window thread)" : ""
    printf "resident memory: %.1f MB (peak %.1f MB; own %.1f MB, mapped files %.1f MB)\n",
           rss / 1024, hwm / 1024, anon / 1024, file / 1024
    printf "polls:           %d (%.1f per second)\n", p, p / span
    printf "dovrix-sim CPU:  %.3f %% of one core\n", 100 * sim / 1e9 / span
  }' "$tmp/app0" "$tmp/sim0" "$tmp/app1" "$tmp/sim1"
