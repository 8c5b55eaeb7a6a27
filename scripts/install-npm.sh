#!/usr/bin/env bash
# Installs the npm packages the site and the tests use, each into its own
# folder from its lock file, when not there yet.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
for dir in res/static/res/misc/pdf-viewer tests/e2e/browser tests/peer; do
  [ -f "$top/$dir/package-lock.json" ] || continue
  if [ ! -d "$top/$dir/node_modules" ]; then
    echo "npm packages for $dir"
    npm ci --prefix "$top/$dir" --no-audit --no-fund --omit=optional --silent
  fi
done
