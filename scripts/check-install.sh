#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks that the programs, the desktop entry and the
# icons land where a desktop finds them: scripts/check-install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for f in bin/dovrix bin/dovrixctl bin/dovrix-sim share/applications/dovrix.desktop \
  share/icons/hicolor/scalable/apps/dovrix.svg share/icons/hicolor/16x16/apps/dovrix.png \
  share/icons/hicolor/48x48/apps/dovrix.png share/icons/hicolor/256x256/apps/dovrix.png; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; status=1; }
done
for f in bin/dovrix bin/dovrixctl bin/dovrix-sim; do
  [ -x "$prefix/$f" ] || { echo "not executable: $f"; status=1; }
done
grep -qx 'Exec=dovrix' "$prefix/share/applications/dovrix.desktop" || { echo "desktop entry runs no dovrix"; status=1; }
grep -qx 'Icon=dovrix' "$prefix/share/applications/dovrix.desktop" || { echo "desktop entry has no icon"; status=1; }
"$prefix/bin/dovrixctl" --help | grep -q '^Usage: dovrixctl' || { echo "installed dovrixctl does not run"; status=1; }
exit $status
