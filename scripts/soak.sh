#!/usr/bin/env bash
# Fault soak of the panel as a user runs it: dovrix-sim cycles through line faults (a lost arming
# answer, drip, malformed answers, silence, a wrong marker, lost restart answers, noise, slow
# characters, the watchdog falling back to disarmed while the line stays up, answers held back
# 200 ms now and then, and the board unplugged and back on a new pseudo-terminal behind the same COM
# number) while the panel (offscreen) keeps a 10 s watchdog under automatic control. At the end:
# whether the board's watchdog fired, the longest gap between restarts while the board listened,
# and how long polling and restarts took to resume after each return of the board.
#   scripts/soak.sh [BUILD_DIR] [MINUTES]     (defaults: build, 10)
# Exit code 1 when the watchdog fired or a restart gap reached 1 s.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
minutes=${2:-10}
cycle=${SOAK_CYCLE:-garble-5A-lost:8,none:20,drip:15,bad-hex:15,silence:15,wrong-marker:10,unplug:3,none:10,garble-5B-lost:10,noise:10,slow-drip:10,unplug:1,none:5,disarm:10,late-200:15}

source scripts/panel-with-sim.sh
panel_folder soak
cat >"$tmp/Dovrix/Dovrix.ini" <<'EOF'
[Hardware]
COM%20port=1

[Options]
Auto%20WDT=1

[WDT]
Timeout=10
Relay=2
Mode=0
EOF

# Every line the simulated board prints, stamped with the time it was read.
sim_filter() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }
start_sim "$build" --fault-cycle "$cycle"
start_panel "$build"
echo "soaking for $minutes min: panel $app_pid, simulated board $sim_pid, cycle $cycle"
sleep "$((minutes * 60))"
kill -0 "$app_pid" 2>/dev/null || { echo "the panel ended early:" >&2; cat "$tmp/app.log" >&2; exit 1; }

# The board first (its summary covers the panel's whole run), then the panel.
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
sleep 0.5
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""

awk '
  / now leads to / { back = $1; waitPoll = 1; waitRestart = 1; next }
  waitPoll && /-> :03;/ { polls[++np] = ($1 - back) * 1000; waitPoll = 0 }
  waitRestart && /-> :5B;/ { restarts[++nr] = ($1 - back) * 1000; waitRestart = 0 }
  /would reset the PC/ { fires++ }
  /watchdog summary:/ { sub(/^[0-9.]+ /, ""); summary = $0 }
  function worst(a, n,   i, m) { m = 0; for (i = 1; i <= n; i++) if (a[i] > m) m = a[i]; return m }
  END {
    print summary
    printf "board back %d times: first poll after at most %.0f ms, first restart after at most %.0f ms\n",
      np, worst(polls, np), worst(restarts, nr)
    printf "watchdog fired: %d\n", fires + 0
  }' "$tmp/sim.log" | tee "$tmp/result"
grep -q 'fired 0,' "$tmp/result" || exit 1
gap=$(sed -n 's/.*longest restart gap \([0-9]*\) ms.*/\1/p' "$tmp/result")
[ -n "$gap" ] && [ "$gap" -lt 1000 ]
