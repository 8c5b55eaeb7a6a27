#!/usr/bin/env bash
# Installs the npm packages the site and the tests use, each into its own
# folder from its lock file, when not there yet or installed from another
# version of the lock file (a stamp in node_modules says which).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
for dir in res/static/res/misc/pdf-viewer tests/e2e/browser tests/peer; do
  [ -f "$top/$dir/package-lock.json" ] || continue
  want=$(sha256sum "$top/$dir/package-lock.json" | cut -d' ' -f1)
  stamp="$top/$dir/node_modules/.installed-from-lock"
  if [ ! -d "$top/$dir/node_modules" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    echo "npm packages for $dir"
    npm ci --prefix "$top/$dir" --no-audit --no-fund --omit=optional --silent
    echo "$want" > "$stamp"
  fi
done
