#!/usr/bin/env bash
# Builds a static Qt for 64-bit Windows (Core, Gui, Widgets and the `windows` platform plugin) from
# Debian's own source package of the installed Qt, with the mingw-w64 POSIX compilers and the
# installed Qt as host tools (moc, rcc, uic). The result goes into a per-machine cache outside the
# tree, keyed by Qt version and compiler:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/dovrix/qt-<qt version>-<compiler id>/
# and a finished cache (its stamp file is written last) makes the script do nothing. The first run
# takes about 45 minutes on two cores and leaves about 100 MB; the source and build folders live beside
# the cache and are removed after a successful install.
#   scripts/qt-windows.sh                 build (if needed), then print the Qt prefix
#   scripts/qt-windows.sh --print-prefix  print the prefix the cache has or would have; build nothing
# Environment: QT_WINDOWS_JOBS (parallel jobs, default 2: the machine is shared).
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD

cxx=x86_64-w64-mingw32-g++-posix
host_pkg=qt6-base-dev
jobs=${QT_WINDOWS_JOBS:-2}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

need_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}" >&2 ||
    { $sudo apt-get update >&2 &&
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}" >&2; }
}

# The Signed-By key of the apt entries of archive $1, in deb822 (.sources) or one-line (.list) form.
signed_by_of() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v u="$1" 'BEGIN {RS = ""} {
      uri = 0; key = ""
      n = split($0, lines, "\n")
      for (i = 1; i <= n; i++) {
        if (lines[i] ~ /^URIs:/) { m = split(lines[i], w, /[ \t]+/); for (j = 2; j <= m; j++) { x = w[j]; sub(/\/$/, "", x); if (x == u) uri = 1 } }
        if (lines[i] ~ /^Signed-By:/) { key = lines[i]; sub(/^Signed-By:[ \t]*/, "", key) }
      }
      if (uri && key != "") { print key; exit }
    }' "$f"
  done | head -n1
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    grep -E "^deb .*signed-by=[^] ]+.*[ ]${1}/?[ ]" | sed -E 's/.*signed-by=([^] ]+).*/\1/' | head -n1
}

# The host Qt decides the version: its tools generate code for the Windows build, so both must match.
need_packages "$host_pkg" qt6-base-dev-tools
version=$(dpkg-query -W -f='${source:Version}' "$host_pkg")
source_pkg=$(dpkg-query -W -f='${source:Package}' "$host_pkg")
need_packages g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix cmake ninja-build dpkg-dev perl
compiler_id="$($cxx -dumpmachine)-gcc-$($cxx -dumpfullversion)" # x86_64-w64-mingw32-gcc-12-posix

cache=${XDG_CACHE_HOME:-$HOME/.cache}/dovrix
prefix=$cache/qt-$version-$compiler_id
stamp=$prefix/.dovrix-qt-complete
if [ "${1:-}" = "--print-prefix" ]; then
  echo "$prefix"
  exit 0
fi
if [ -f "$stamp" ]; then
  echo "$prefix"
  exit 0
fi

work=$cache/qt-work-$version-$compiler_id
mkdir -p "$work"
start=$(date +%s)

# The source package of exactly the installed version, through apt. apt needs a deb-src entry for the
# suite the installed package came from; add one (as its own file) when there is none.
if ! apt-get source --print-uris "$source_pkg=$version" >/dev/null 2>&1; then
  # "500 http://deb.debian.org/debian bookworm/main amd64 Packages" under the installed version
  origin=$(apt-cache policy "$host_pkg" |
    awk -v v="$version" '($1 == "***" && $2 == v) || $1 == v {found = 1; next}
      found && $1 ~ /^[0-9]+$/ && $2 != "/var/lib/dpkg/status" {print; exit}
      found && $1 !~ /^[0-9]+$/ {exit}')
  read -r _ uri dist_comp _ <<<"$origin"
  suite=${dist_comp%%/*}
  component=${dist_comp#*/}
  if [ -z "$uri" ] || [ -z "$suite" ] || [ "$uri" = "/var/lib/dpkg/status" ]; then
    echo "qt-windows: cannot tell which apt suite $host_pkg $version came from" >&2
    exit 1
  fi
  # apt refuses two entries of one archive with different keys: take the key of the deb entry.
  signed_by=$(signed_by_of "${uri%/}" | head -n1 || true)
  list=/etc/apt/sources.list.d/dovrix-qt-source.sources
  echo "qt-windows: adding deb-src $uri $suite $component ($list)" >&2
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n%s' "$uri" "$suite" "$component" \
    "${signed_by:+Signed-By: $signed_by$'\n'}" | $sudo tee "$list" >/dev/null
  $sudo apt-get update >&2
fi
src=$work/src
if [ ! -f "$src/.unpacked" ]; then
  rm -rf "$src"
  mkdir -p "$src"
  (cd "$src" && apt-get source "$source_pkg=$version" >&2)
  touch "$src/.unpacked"
fi
qtsrc=$(find "$src" -mindepth 1 -maxdepth 1 -type d -name "$source_pkg-*" | head -n1)
[ -n "$qtsrc" ] || { echo "qt-windows: no unpacked source in $src" >&2; exit 1; }

# Qt 6.4's `windows` plugin uses the DirectWrite font database (directwrite3) that Gui builds only with
# direct2d, so direct2d stays on (mingw-w64 has its headers and libraries); direct2d1_1 only adds the
# separate `direct2d` platform plugin, a second copy of the `windows` one that the window needs not.
build=$work/build
# dynamicgl goes with opengl: left on, the windows plugin still calls into the OpenGL context.
features=(sql network dbus opengl dynamicgl vulkan testlib printsupport concurrent xml icu zstd jpeg
  tabletevent)
flags=()
for f in "${features[@]}"; do flags+=("-DFEATURE_$f=OFF"); done
# Bundled third-party code: nothing of the host's (Linux) libraries can go into a Windows build.
for f in zlib png freetype harfbuzz pcre2 doubleconversion; do flags+=("-DFEATURE_system_$f=OFF"); done
nice -n 19 cmake -S "$qtsrc" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$tree/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DBUILD_SHARED_LIBS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
  -DFEATURE_direct2d=ON -DFEATURE_directwrite3=ON -DFEATURE_direct2d1_1=OFF \
  "${flags[@]}" >&2
nice -n 19 cmake --build "$build" --parallel "$jobs" >&2
rm -rf "$prefix"
nice -n 19 cmake --install "$build" >&2
end=$(date +%s)
echo "qt-windows: built Qt $version for $compiler_id in $(((end - start) / 60)) min," \
  "$(du -sh "$prefix" | cut -f1) in $prefix" >&2
date -u +%FT%TZ >"$stamp"
rm -rf "$work"
echo "$prefix"
