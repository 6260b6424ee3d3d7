#!/usr/bin/env bash
# Installs what drives Chromium in the page test (puppeteer-core, pinned by package-lock.json)
# into a folder of the build: scripts/test.sh runs it as the fixture of the test, so a clean clone
# gets it from the npm registry. Installs again only when the lockfile changed. Without npm it says
# so and leaves the folder empty, and the page test skips.
#   tests/browser/install.sh INTO_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
into=$1
if ! command -v npm >/dev/null; then
  echo "npm is not installed: the page test will be skipped"
  exit 0
fi
mkdir -p "$into"
stamp=$into/node_modules/.dovrix-lock
if [ -f "$stamp" ] && cmp -s "$stamp" "$here/package-lock.json"; then
  echo "puppeteer-core is installed in $into"
  exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$into/"
# No browser download (puppeteer-core has none); the test uses the system's Chromium.
(cd "$into" && npm ci --no-audit --no-fund --loglevel=error)
cp "$here/package-lock.json" "$stamp"
