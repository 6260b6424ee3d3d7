#!/usr/bin/env bash
# Installs what is missing, builds, and opens the Dovrix panel. When no board answers to the COM
# number the panel will open, a simulated board is started on that number first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDOVRIX_BUILD_BENCH=OFF

config="${XDG_CONFIG_HOME:-$HOME/.config}/Dovrix"
port=$(sed -n 's/^COM%20port=\([0-9]*\).*/\1/p' "$config/Dovrix.ini" 2>/dev/null | head -n 1 || true)
port=$(( (${port:-1} & 255) ))
{ [ "$port" -ge 1 ] && [ "$port" -le 127 ]; } || port=1
second=$(( port == 127 ? 126 : port + 1 ))  # the simulated board's line for dovrixctl

sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null; true; }
trap cleanup EXIT INT TERM
# Starts the simulated board unless COM$port is present; true while it runs, else its exit code
# is in sim_rc (3: the port is present).
start_sim() {
  build-release/sim/dovrix-sim --port "$port" "$@" --only-if-absent --quiet --config-dir "$config" &
  sim_pid=$!
  sleep 0.5
  kill -0 "$sim_pid" 2>/dev/null && return 0
  sim_rc=0
  wait "$sim_pid" || sim_rc=$?
  sim_pid=""
  return 1
}
if start_sim --second-port "$second"; then
  echo "No board on COM$port: a simulated board runs there while the panel is open"
  echo "(and on COM$second for dovrixctl: build-release/cli/dovrixctl --port $second info)."
elif [ "$sim_rc" -eq 3 ]; then
  echo "COM$port is present: the panel opens it."
elif start_sim; then
  echo "No board on COM$port: a simulated board runs there while the panel is open."
else
  echo "No board on COM$port and the simulated board did not start: the panel shows no board."
fi
build-release/ui/dovrix
