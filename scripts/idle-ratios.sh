#!/usr/bin/env bash
# The idle window's cost set against its floors, all measured over the same span: the window
# (dovrix, offscreen, keeping its board's watchdog fed under automatic control) against one
# dovrix-sim, and beside it the bare keeper (bench_bare_keeper: the same traffic, commands 3, 4 and
# 2 ten times a second and a restart every 300 ms, through plain write/poll/read) against a
# dovrix-sim of its own. Prints each process's CPU share of one core and its wakeups per second
# (voluntary and involuntary context switches), the window's per thread, and the ratios: the
# window's CPU over the bare keeper's (goal at most 1.5) and over its simulator's, and the
# window's wakeups (goal at most 47 a second).
# With "polls-only" the window keeps nothing (automatic control off) and the bare keeper only polls.
# CPU is each thread's time on a CPU from /proc/PID/task/TID/schedstat, summed over the threads:
# exact to the nanosecond, where utime and stime in /proc/PID/stat count 10 ms ticks, which over
# 20 s of a process at 0.2 % is a handful.
#   scripts/idle-ratios.sh [BUILD_DIR] [SECONDS] [polls-only]   (defaults: build, 20)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-20}
pollsOnly=$([ "${3:-}" = polls-only ] && echo 1 || echo 0)

tmp=$(mktemp -d /tmp/dovrix-idle-ratios-XXXXXX)
pids=()
cleanup() {
  set +e
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

# The window's settings: board on COM1, its watchdog armed for 60 s on relay 1 and kept fed (or,
# polls only, automatic control off).
mkdir -p "$tmp/window/Dovrix" "$tmp/bare/Dovrix"
printf '[Hardware]\nCOM port=1\n[Options]\nAuto WDT=%d\n[WDT]\nTimeout=60\nRelay=1\nMode=0\n' \
  $((1 - pollsOnly)) >"$tmp/window/Dovrix/Dovrix.ini"
bareOptions=()
[ "$pollsOnly" = 1 ] && bareOptions=(--polls-only)
for who in window bare; do
  "$build/sim/dovrix-sim" --port 1 --config-dir "$tmp/$who/Dovrix" >"$tmp/$who-sim.log" 2>&1 &
  pids+=($!)
  eval "${who}_sim=$!"
done
for who in window bare; do
  for _ in $(seq 50); do [ -e "$tmp/$who/Dovrix/ports/COM1" ] && break; sleep 0.1; done
  [ -e "$tmp/$who/Dovrix/ports/COM1" ] || { echo "dovrix-sim did not register COM1" >&2; exit 1; }
done
XDG_CONFIG_HOME=$tmp/window QT_QPA_PLATFORM=offscreen "$build/ui/dovrix" >"$tmp/window.log" 2>&1 &
window=$!
pids+=("$window")
"$build/bench/bench_bare_keeper" "$(readlink -f "$tmp/bare/Dovrix/ports/COM1")" \
  "${bareOptions[@]}" >"$tmp/bare.log" 2>&1 &
bare=$!
pids+=("$bare")
sleep 2  # start-up is not idle

expected=$([ "$pollsOnly" = 1 ] && echo ':03;' || echo ':5B;')
for who in window bare; do
  grep -q -- "-> $expected" "$tmp/$who-sim.log" ||
    { echo "the $who's board has not seen $expected; its output:" >&2; cat "$tmp/$who.log" >&2; exit 1; }
done

# Every thread of a process: "tid name ns switches" a line.
threads() {
  local t
  for t in /proc/"$1"/task/*; do
    [ -r "$t/schedstat" ] || continue
    printf '%s %s %s %s\n' "${t##*/}" "$(tr ' ' '_' <"$t/comm")" "$(cut -d' ' -f1 "$t/schedstat")" \
      "$(awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n }' "$t/status")"
  done
}
snapshot() {
  threads "$window" >"$tmp/window.$1"
  threads "$bare" >"$tmp/bare.$1"
  threads "$window_sim" >"$tmp/window_sim.$1"
  threads "$bare_sim" >"$tmp/bare_sim.$1"
}
polls() { grep -c -- '-> :03;' "$tmp/$1-sim.log" || true; }

t0=$(date +%s.%N) wp0=$(polls window) bp0=$(polls bare)
snapshot 0
sleep "$secs"
t1=$(date +%s.%N) wp1=$(polls window) bp1=$(polls bare)
snapshot 1
for pid in "$window" "$bare"; do
  kill -0 "$pid" 2>/dev/null || { echo "a keeper ended early" >&2; exit 1; }
done

awk -v span="$(echo "$t1 - $t0" | bc)" -v wpolls="$((wp1 - wp0))" -v bpolls="$((bp1 - bp0))" \
    -v main="$window" '
  { split(FILENAME, f, "/"); split(f[length(f)], part, "."); who = part[1]; key = who SUBSEP $1 }
  part[2] == "0" { ns0[key] = $3; cs0[key] = $4; next }
  { ns = $3 - ((key in ns0) ? ns0[key] : 0); cs = $4 - ((key in cs0) ? cs0[key] : 0)
    cpu[who] += ns; wake[who] += cs
    if (who == "window") { tname[$1] = $2; tcpu[$1] = ns; twake[$1] = cs } }
  function pct(ns) { return 100 * ns / 1e9 / span }
  END {
    printf "measured span: %.1f s; polls: window %.1f/s, bare keeper %.1f/s\n", span,
           wpolls / span, bpolls / span
    printf "%-22s %10s %12s\n", "", "CPU % core", "wakeups/s"
    split("window bare window_sim bare_sim", order, " ")
    split("dovrix|bare keeper|dovrix-sim (window)|dovrix-sim (bare)", label, "|")
    for (i = 1; i <= 4; ++i)
      printf "%-22s %10.3f %12.1f\n", label[i], pct(cpu[order[i]]), wake[order[i]] / span
    print "window threads:"
    for (tid in tcpu)
      if (tcpu[tid] > 0 || twake[tid] > 0)
        printf "  %-8s %-16s %8.3f %% %8.1f/s%s\n", tid, tname[tid], pct(tcpu[tid]),
               twake[tid] / span, tid == main ? "  (window thread)" : ""
    printf "window CPU / bare keeper:  %.2fx (goal <= 1.5)\n", cpu["window"] / cpu["bare"]
    printf "window CPU / dovrix-sim:   %.2fx\n", cpu["window"] / cpu["window_sim"]
    printf "window wakeups:            %.1f/s (goal <= 47; bare keeper %.1f/s)\n",
           wake["window"] / span, wake["bare"] / span
  }' "$tmp"/{window,bare,window_sim,bare_sim}.0 "$tmp"/{window,bare,window_sim,bare_sim}.1
