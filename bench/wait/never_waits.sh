#!/usr/bin/env bash
# Under bench/run.sh, the answers that never wait, as the HTTP server and
# static file areas measured them earlier in the same run (read from
# LV_BENCH_REPORT); prints nothing without them. Starts no server.
#   bench/wait/never_waits.sh
set -euo pipefail

report=${LV_BENCH_REPORT:-}
if [ -n "$report" ] && grep -q '^## HTTP server' "$report" && grep -q '^## Static files' "$report"; then
  cell() {  # section, start of the row's first cell, field: the first such row after the heading
    sed -n "/^## $1/,\$p" "$report" | awk -F'|' -v p="$2" -v f="$3" 'index($2, p) == 2 {gsub(/[ x]/, "", $f); print $f; exit}'
  }
  echo
  echo "### What never waits, in the same run"
  echo
  echo "From the HTTP server and static file sections above (their own commands and connection counts):"
  echo
  echo "| answer | ours / nginx (target at least 1.0) |"
  echo "|---|---|"
  echo "| fixed answer (median of the per-round ratios) | $(cell 'HTTP server' 'requests/s, median' 5) |"
  echo "| 405 for \`POST /api\` | $(cell 'HTTP server' '405 for' 5) |"
  echo "| 301 for \`GET /api/\` | $(cell 'HTTP server' '301 for' 5) |"
  echo "| 1 KiB file from \`/res/\` | $(cell 'Static files' '1 KiB file' 5) |"
  echo
  echo "An idle keep-alive connection: $(cell 'HTTP server' 'RSS growth per connection (bytes)' 3) bytes (target at most 2048)."
fi
