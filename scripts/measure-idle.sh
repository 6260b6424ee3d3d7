#!/usr/bin/env bash
# Idle cost of the running panel: starts dovrix-sim and dovrix (offscreen) in a temporary config
# folder, lets the window poll the simulated board, and reports over the measured span the CPU
# share of one core, the resident memory (now and peak) and the poll rate the board saw.
#   scripts/measure-idle.sh [BUILD_DIR] [SECONDS]     (defaults: build, 20)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-20}

tmp=$(mktemp -d /tmp/dovrix-idle-XXXXXX)
sim_pid="" app_pid=""
cleanup() {
  set +e
  for pid in $app_pid $sim_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

"$build/sim/dovrix-sim" --port 1 --config-dir "$tmp/Dovrix" >"$tmp/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -e "$tmp/Dovrix/ports/COM1" ] && break; sleep 0.1; done
[ -e "$tmp/Dovrix/ports/COM1" ] || { echo "dovrix-sim did not register COM1" >&2; exit 1; }

XDG_CONFIG_HOME=$tmp QT_QPA_PLATFORM=offscreen "$build/ui/dovrix" >"$tmp/app.log" 2>&1 &
app_pid=$!
sleep 2  # start-up is not idle

cpu_ticks() { sed 's/^.*) //' "/proc/$app_pid/stat" | awk '{print $12 + $13}'; }
polls() { grep -c -- '-> :03;' "$tmp/sim.log" || true; }

t0=$(date +%s.%N) c0=$(cpu_ticks) p0=$(polls)
sleep "$secs"
t1=$(date +%s.%N) c1=$(cpu_ticks) p1=$(polls)
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$app_pid/status")
hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$app_pid/status")
hz=$(getconf CLK_TCK)

awk -v c="$((c1 - c0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v p="$((p1 - p0))" \
    -v rss="$rss" -v hwm="$hwm" 'BEGIN {
  span = t1 - t0
  printf "measured span:   %.1f s\n", span
  printf "CPU:             %.2f %% of one core\n", 100 * c / hz / span
  printf "resident memory: %.1f MB (peak %.1f MB)\n", rss / 1024, hwm / 1024
  printf "polls:           %d (%.1f per second)\n", p, p / span
}'
