#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks that the programs, the desktop entry, the
# AppStream entry and the icons land where a desktop finds them, the udev rule where udev does, and
# that dovrixd's unit and example config land where systemd and the README say:
#   scripts/check-install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for f in bin/dovrix bin/dovrixctl bin/dovrix-sim bin/dovrixd lib/systemd/system/dovrixd.service \
  share/doc/dovrix/dovrixd.conf share/applications/dovrix.desktop \
  share/icons/hicolor/scalable/apps/dovrix.svg share/icons/hicolor/16x16/apps/dovrix.png \
  share/icons/hicolor/48x48/apps/dovrix.png share/icons/hicolor/256x256/apps/dovrix.png \
  share/metainfo/org.dovrix.Dovrix.metainfo.xml lib/udev/rules.d/69-dovrix.rules; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; status=1; }
done
for f in bin/dovrix bin/dovrixctl bin/dovrix-sim bin/dovrixd; do
  [ -x "$prefix/$f" ] || { echo "not executable: $f"; status=1; }
done
grep -qx 'Exec=dovrix' "$prefix/share/applications/dovrix.desktop" || { echo "desktop entry runs no dovrix"; status=1; }
grep -qx 'Icon=dovrix' "$prefix/share/applications/dovrix.desktop" || { echo "desktop entry has no icon"; status=1; }
"$prefix/bin/dovrixctl" --help | grep '^Usage: dovrixctl' >/dev/null || { echo "installed dovrixctl does not run"; status=1; }

# dovrixd: its version is the project's, its unit starts the installed program as a notify service,
# and the example config is valid (with it only the port is missing: exit 3, not 2).
unit="$prefix/lib/systemd/system/dovrixd.service"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$("$prefix/bin/dovrixd" --version)" = "dovrixd $version" ] || { echo "dovrixd --version is not 'dovrixd $version'"; status=1; }
if [ -f "$unit" ]; then
  for line in "ExecStart=$prefix/bin/dovrixd --config /etc/dovrix/dovrixd.conf" Type=notify \
    WatchdogSec=30 Restart=on-failure SupplementaryGroups=dialout ProtectSystem=strict \
    'DeviceAllow=char-ttyACM rw' ProtectHome=yes 'SystemCallFilter=~@privileged @resources' \
    SystemCallErrorNumber=EPERM; do
    grep -qxF "$line" "$unit" || { echo "dovrixd.service lacks '$line'"; status=1; }
  done
  if command -v systemd-analyze >/dev/null; then
    complaints=$(systemd-analyze verify "$unit" 2>&1 | grep -F dovrixd.service || true)
    [ -z "$complaints" ] || { echo "systemd-analyze verify: $complaints"; status=1; }
  fi
fi
if [ -f "$prefix/share/doc/dovrix/dovrixd.conf" ]; then
  rc=0
  "$prefix/bin/dovrixd" --config "$prefix/share/doc/dovrix/dovrixd.conf" --device /nonexistent/tty \
    2>/dev/null || rc=$?
  [ $rc -eq 3 ] || { echo "the example dovrixd.conf is refused (exit $rc)"; status=1; }
fi

# dovrixctl and dovrix-sim tell the project's version too; dovrixctl's bash completion, and the
# manual pages when the build found scdoc, land where bash and man look.
for p in dovrixctl dovrix-sim; do
  [ "$("$prefix/bin/$p" --version)" = "$p $version" ] || { echo "$p --version is not '$p $version'"; status=1; }
done
[ -s "$prefix/share/bash-completion/completions/dovrixctl" ] || { echo "missing after install: the completion of dovrixctl"; status=1; }
if grep -q '^SCDOC_PROGRAM:FILEPATH=/' "$build/CMakeCache.txt"; then
  for page in dovrix.1 dovrixctl.1 dovrix-sim.1 dovrixd.8 dovrixd.conf.5; do
    name=${page%.*} section=${page##*.}
    grep -q "^\.TH \"$name\" \"$section\"" "$prefix/share/man/man$section/$page" 2>/dev/null ||
      { echo "missing after install: share/man/man$section/$page"; status=1; }
  done
fi
exit $status
