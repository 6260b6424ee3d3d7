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

sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null; true; }
trap cleanup EXIT INT TERM
build-release/sim/dovrix-sim --port "$port" --only-if-absent --quiet --config-dir "$config" &
sim_pid=$!
sleep 0.5
if ! kill -0 "$sim_pid" 2>/dev/null; then
  sim_pid=""
  echo "COM$port is present: the panel opens it."
else
  echo "No board on COM$port: a simulated board runs there while the panel is open."
fi
build-release/ui/dovrix
