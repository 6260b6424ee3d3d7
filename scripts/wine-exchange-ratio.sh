#!/usr/bin/env bash
# The board exchange under Wine next to the Linux build, against one simulated board: runs
# bench_exchange_loop of both builds in turn on the same pseudo-terminal and prints the ratio of
# the medians. scripts/wine-exchange-ratio.sh [LINUX_BUILD] [WINDOWS_BUILD] [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
linux=${1:-build}
windows=${2:-build-windows}
count=${3:-2000}
work=$(mktemp -d)
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  [ -n "${sim:-}" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
"$linux/sim/dovrix-sim" --config-dir "$work" --port 12 --quiet >/dev/null 2>&1 &
sim=$!
for _ in $(seq 50); do [ -L "$work/ports/COM12" ] && break; sleep 0.1; done
pty=$(readlink "$work/ports/COM12")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
env -u DISPLAY wineboot -i >/dev/null 2>&1
ln -s "$pty" "$WINEPREFIX/dosdevices/com12"

echo "Linux ($linux):"
linux_out=$("$linux/bench_exchange_loop" --device "$pty" --count "$count")
echo "$linux_out"
echo "Windows under Wine ($windows):"
wine_out=$(env -u DISPLAY wine "$windows/bench_exchange_loop.exe" --port 12 --count "$count" | tr -d '\r')
echo "$wine_out"
median() { sed -n "s/^$1 median \([0-9.]*\) us.*/\1/p"; }
for what in GetInfo "full poll"; do
  l=$(echo "$linux_out" | median "$what")
  w=$(echo "$wine_out" | median "$what")
  awk -v w="$w" -v l="$l" -v what="$what" 'BEGIN { printf "%s: Wine / Linux = %.2f\n", what, w / l }'
done
