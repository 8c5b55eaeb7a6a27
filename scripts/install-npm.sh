#!/usr/bin/env bash
# Installs npm packages from their lock files, each folder into its own
# node_modules, when missing or when the lock file has changed since.
#   install-npm.sh run     what the site's pages load (make run)
#   install-npm.sh         that and what the tests use (make test)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
pages=(res/static/res/misc/pdf-viewer res/static/res/lib)
tests=(tests/e2e/browser tests/peer)
case "${1:-all}" in
  run) dirs=("${pages[@]}") ;;
  all) dirs=("${pages[@]}" "${tests[@]}") ;;
  *) echo "usage: install-npm.sh [run|all]" >&2; exit 2 ;;
esac
for dir in "${dirs[@]}"; do
  lock="$top/$dir/package-lock.json"
  [ -f "$lock" ] || continue
  stamp="$top/$dir/node_modules/.installed-from"
  sum=$(sha256sum "$lock" | cut -d' ' -f1)
  if [ "$(cat "$stamp" 2>/dev/null)" != "$sum" ]; then
    what=$(node -e 'const l=require(process.argv[1]);console.log(Object.keys(l.packages[""].dependencies||{}).join(", "))' "$lock" 2>/dev/null || true)
    echo "Installing npm packages into $dir (${what:-from its lock file}); done once, later runs reuse them"
    npm ci --prefix "$top/$dir" --no-audit --no-fund --omit=optional --silent
    echo "$sum" > "$stamp"
  fi
done
