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
registry=$(npm config get registry 2>/dev/null || echo "the npm registry")

# Said within half a minute when the registry cannot be reached, with what
# to do, rather than npm's own retries for minutes.
registry_reachable() {
  [ -n "${checked:-}" ] && return 0
  echo "Asking $registry whether it can be reached (up to 25 s)..."
  if ! timeout 25 npm ping --fetch-retries=0 --fetch-timeout=20000 >/dev/null 2>&1; then
    echo "error: the npm registry $registry cannot be reached." >&2
    echo "The site needs a few npm packages from it, once. Check the network connection, or set a proxy" >&2
    echo "(HTTPS_PROXY, or npm config set proxy URL) or another registry (npm config set registry URL), then try again." >&2
    return 1
  fi
  checked=1
}

# npm runs in a session of its own so that an interrupt here ends it and
# everything it started, which a terminal's Ctrl-C alone did not always do.
npm_pid=""
stop_npm() {
  if [ -n "$npm_pid" ]; then kill -TERM -- "-$npm_pid" 2>/dev/null || true; wait "$npm_pid" 2>/dev/null || true; fi
  echo "npm install interrupted." >&2
  exit 130
}
trap stop_npm INT TERM

for dir in "${dirs[@]}"; do
  lock="$top/$dir/package-lock.json"
  [ -f "$lock" ] || continue
  stamp="$top/$dir/node_modules/.installed-from"
  sum=$(sha256sum "$lock" | cut -d' ' -f1)
  if [ "$(cat "$stamp" 2>/dev/null)" != "$sum" ]; then
    what=$(node -e 'const l=require(process.argv[1]);console.log(Object.keys(l.packages[""].dependencies||{}).join(", "))' "$lock" 2>/dev/null || true)
    registry_reachable || exit 1
    echo "Installing npm packages into $dir (${what:-from its lock file}); done once, later runs reuse them"
    # Each download is listed as it is made, so the wait is never silent.
    setsid npm ci --prefix "$top/$dir" --no-audit --no-fund --omit=optional --loglevel=http \
      --fetch-retries=1 --fetch-timeout=60000 &
    npm_pid=$!
    status=0
    wait "$npm_pid" || status=$?
    npm_pid=""
    if [ "$status" -ne 0 ]; then
      echo "error: npm could not install the packages of $dir (status $status; its messages are above)." >&2
      exit 1
    fi
    echo "$sum" > "$stamp"
  fi
done
