#!/usr/bin/env bash
# The browser tests: both servers on their default addresses, with a data
# directory of their own, then Playwright driving Debian's chromium; then the
# hostile-content tests, which start their own.
set -euo pipefail
build=${1:-build}
source "$(dirname "$0")/servers.sh"
trap stop_servers EXIT INT TERM
rm -rf "$top/$build/browser-data"
BACKEND_FLAGS=--quiet start_servers "$build" "$top/$build/browser-data"
python3 tools/samples/seed.py --api http://127.0.0.1:8080/api --dir "$build/samples" >/dev/null
status=0
LV_ARTIFACTS="$top/$build/e2e-browser" bash tests/e2e/browser/run.sh || status=1
stop_servers
# Hostile content: a web UI of its own on the same port, with a fake back-end.
LV_WEB_BIN="$top/$build/larkvault-web" LV_ARTIFACTS="$top/$build/e2e-browser" \
  node tests/e2e/browser/hostile.test.js || status=1
exit $status
