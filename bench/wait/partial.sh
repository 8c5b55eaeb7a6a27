#!/usr/bin/env bash
# Memory held by unterminated request heads and by request bodies.
# Prints its part of the "Requests that wait" section; progress goes to stderr.
#   bench/wait/partial.sh BUILD_DIR
# Environment: the cores as bench/lib/preamble.sh reads them, LV_BENCH_SECONDS
# (wrk run, default 5), LV_BENCH_HEADS (default 1000),
# LV_BENCH_BODIES (default 200).
set -euo pipefail

# shellcheck source=../lib/preamble.sh
. "$(dirname "$0")/../lib/preamble.sh"
# shellcheck source=lib.sh
. "$here/lib.sh"
heads=${LV_BENCH_HEADS:-1000}
head_bytes=1040000
bodies=${LV_BENCH_BODIES:-200}
body_bytes=10000000
wait_setup partial

echo "== partial requests" >&2
echo "### Memory held by partial requests"
echo
echo "A fresh server for each case; the bytes all unfinished request heads may hold are capped at 64 MiB"
echo "(\`ServerOptions::max_pending_head_bytes\`), request bodies are never kept. \"Sent\": clients whose"
echo "bytes were all taken (by the server or into its socket buffers); \"closed\": those the server closed"
echo "while they sent; \"open\": connections the server still had once the clients had sent."
echo
echo "| clients | sent / closed / open | RSS before (KiB) | RSS while held (KiB) | RSS $settle s after they left (KiB) | growth while held |"
echo "|---|---|---|---|---|---|"
partial() {  # label count kind bytes
  local before held after open
  start_web "$BACKEND_PORT"
  sleep 0.5
  before=$(rss "$web_pid")
  hold connect 127.0.0.1 "$SITE_PORT" "$2" "$3" "$4"
  sleep 1
  held=$(rss "$web_pid")
  open=$(in_ns ss -Htn state established "( sport = :$SITE_PORT )" | wc -l)
  release
  sleep "$settle"
  after=$(rss "$web_pid")
  echo "== $1: $before -> $held -> $after KiB" >&2
  echo "| $1 | $hold_sent / $hold_closed / $open | $before | $held | $after | $(awk -v a="$held" -v b="$before" 'BEGIN {printf "%.1f MiB", (a - b) / 1024}') |"
}
partial "$heads × an unterminated head of $head_bytes bytes" "$heads" head "$head_bytes"
partial "$bodies × \`GET /\` with a $body_bytes-byte body" "$bodies" body "$body_bytes"
echo
echo "Budget for unfinished heads: 64 MiB (65536 KiB)."
