#!/usr/bin/env bash
# Installs the Debian packages Dovrix needs, when any is missing: what building and running the
# programs needs, and with --tests also the test tool-chain: GoogleTest and Google Benchmark,
# clang with libFuzzer (the fuzz targets, checked to link), mingw-w64 and Wine for the Windows
# build and its tests (scripts/build-windows.sh, tests/wine; Xvfb, xdotool and ImageMagick for the
# window under Wine, NSIS for the installer), mosquitto and its clients for dovrixd's MQTT tests
# (openssl makes their certificates), Prometheus's promtool, which checks dovrixd's /metrics,
# Chromium with Node.js and npm for dovrixd's page in a browser (tests/browser, whose fixture
# installs puppeteer-core from the npm registry), and what makes and checks the Debian packages
# (dpkg-dev for their dependencies, lintian, appstream) and installs them into a fresh Debian
# root (debootstrap); --package only what making the packages adds.
#   scripts/install-deps.sh [--tests|--package]
set -euo pipefail
tests=false
[ "${1:-}" = "--tests" ] && tests=true
packages=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-tools-dev qt6-l10n-tools libgl-dev
  fonts-dejavu-core scdoc libmosquitto-dev libmicrohttpd-dev)
if $tests || [ "${1:-}" = "--package" ]; then
  packages+=(dpkg-dev file lintian appstream)
fi
if $tests; then
  packages+=(debootstrap)
fi
if $tests; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev googletest
    g++-mingw-w64-x86-64-posix wine wine64 xvfb xdotool imagemagick nsis mosquitto
    mosquitto-clients openssl prometheus chromium nodejs)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Debian's npm, unless the installed Node.js brings its own (as NodeSource's does, which
# conflicts with Debian's).
if $tests && ! command -v npm >/dev/null; then
  missing+=(npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y --no-install-recommends "${missing[@]}" ||
    { $sudo apt-get update && $sudo apt-get install -y --no-install-recommends "${missing[@]}"; }
fi

$tests || exit 0
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
  'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" 2>"$probe/log"; then
  cat "$probe/log" >&2
  echo "clang++ -fsanitize=fuzzer does not link: libFuzzer (libclang-rt-14-dev) is missing" >&2
  exit 1
fi
