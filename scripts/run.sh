#!/usr/bin/env bash
# Starts the web UI server from a working directory that holds its
# configuration. The stand-in back-end joins here once it exists.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
exec "$build/larkvault-web"
