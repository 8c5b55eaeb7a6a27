#!/usr/bin/env bash
# Runs the browser tests against servers that are already running.
#   LV_UI_URL     the web UI (default http://127.0.0.1:8081)
#   LV_API_URL    the back-end's api_url (default http://127.0.0.1:8080/api)
#   LV_ARTIFACTS  where screenshots go (default build/e2e-browser)
#   CHROMIUM      the browser (default /usr/bin/chromium)
#   LV_ONLY       a pattern: only the cases whose names match
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ ! -d "$here/node_modules/playwright-core" ] || [ ! -d "$here/node_modules/@axe-core/playwright" ]; then
  npm ci --prefix "$here" --no-audit --no-fund --silent
fi
exec node "$here/site.test.js"
