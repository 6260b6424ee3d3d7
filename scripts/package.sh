#!/usr/bin/env bash
# Makes the Debian packages dovrixd_<version>_amd64.deb (the keeper, dovrixctl, dovrix-sim; no Qt)
# and dovrix_<version>_amd64.deb (the window) with CPack, then checks them: lintian must find no
# error, and the window's AppStream entry must pass `appstreamcli validate`.
#   scripts/package.sh                   installs what is missing, builds build-release/ as
#                                        scripts/run.sh does, packs into build-package/
#   scripts/package.sh BUILD_DIR OUT_DIR packs a build made already (the tests') into OUT_DIR;
#                                        builds and installs nothing, checks with what is there
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  scripts/install-deps.sh --package
  scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDOVRIX_BUILD_BENCH=OFF
  build=$PWD/build-release
  out=$PWD/build-package
else
  build=$(realpath "$1")
  out=$(realpath -m "$2")
fi
command -v dpkg-shlibdeps >/dev/null || { echo "dpkg-shlibdeps (dpkg-dev) is not installed: no packages" >&2; exit 77; }

rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
rm -rf "$out/_CPack_Packages" "$out/cpack.log"
status=0
for deb in "$out"/*.deb; do
  echo "$(basename "$deb"): $(stat -c %s "$deb") bytes; depends: $(dpkg-deb -f "$deb" Depends)"
done

if command -v lintian >/dev/null; then
  # Errors fail; warnings and notes are shown.
  lintian --display-info --tag-display-limit 0 "$out"/*.deb >"$out/lintian.txt" 2>&1 || true
  grep -v 'running with root privileges' "$out/lintian.txt" || true
  if grep -q '^E: ' "$out/lintian.txt"; then
    echo "lintian found errors" >&2
    status=1
  fi
  rm -f "$out/lintian.txt"
else
  echo "lintian is not installed: the packages are not checked"
fi

if command -v appstreamcli >/dev/null; then
  unpacked=$(mktemp -d)
  trap 'rm -rf "$unpacked"' EXIT
  dpkg-deb -x "$out"/dovrix_*.deb "$unpacked"
  for f in "$unpacked"/usr/share/metainfo/*.xml; do
    appstreamcli validate --no-net "$f" >"$unpacked/log" 2>&1 || { cat "$unpacked/log"; status=1; }
  done
else
  echo "appstreamcli is not installed: the AppStream entry is not checked"
fi
[ "$status" -eq 0 ] && echo "Packages in $out"
exit "$status"
