#!/usr/bin/env bash
# A 1 KiB file from /res/ while clients that asked for a 10 MiB file have
# stopped reading.
# Prints its part of the "Requests that wait" section; progress goes to stderr.
#   bench/wait/stalled.sh BUILD_DIR
# Environment: the cores as bench/lib/preamble.sh reads them, LV_BENCH_SECONDS
# (wrk run, default 5), LV_BENCH_STALLED (default 1000).
set -euo pipefail

# shellcheck source=../lib/preamble.sh
. "$(dirname "$0")/../lib/preamble.sh"
# shellcheck source=lib.sh
. "$here/lib.sh"
stalled=${LV_BENCH_STALLED:-1000}
wait_setup stalled

head -c 1024 /dev/urandom >"$work/static/res/small.bin"
head -c $((10 << 20)) /dev/urandom >"$work/static/res/large.bin"
chmod a+r "$work/static/res/small.bin" "$work/static/res/large.bin"

echo "== $stalled stalled readers" >&2
start_backend 0
start_web "$BACKEND_PORT"
small_conns=32
measure "$small_conns" 1 /res/small.bin >/dev/null
read -r before_rps _ _ _ < <(measure "$small_conns" "$seconds" /res/small.bin)
sleep 0.5
rss0=$(rss "$web_pid"); thr0=$(threads "$web_pid")
hold connect 127.0.0.1 "$SITE_PORT" "$stalled" request /res/large.bin
sleep 1
rss1=$(rss "$web_pid"); thr1=$(threads "$web_pid"); fds1=$(fds "$web_pid")
read -r with_rps with_p99 with_errs _ < <(measure "$small_conns" "$seconds" /res/small.bin)
release
sleep 0.5
read -r after_rps _ _ _ < <(measure "$small_conns" "$seconds" /res/small.bin)
base_rps=$(awk -v a="$before_rps" -v b="$after_rps" 'BEGIN {print (a + b) / 2}')
echo "== stalled: $with_rps req/s against $before_rps / $after_rps without" >&2

echo "### Clients that stopped reading"
echo
echo "$stalled clients each ask for a 10 MiB file from \`/res/\` and read nothing (receive buffers of 16 KiB);"
echo "meanwhile \`wrk -c$small_conns\` asks for a 1 KiB file from \`/res/\`, set against the mean of a run before"
echo "they came and one after they left."
echo
echo "| | |"
echo "|---|---|"
echo "| 1 KiB file, requests/s without / with the stalled readers | $(printf '%.0f' "$base_rps") / $(printf '%.0f' "$with_rps") (p99 $(awk -v u="$with_p99" 'BEGIN {printf "%.1f", u / 1000}') ms, $with_errs errors) |"
echo "| with / without (target at least 0.9) | **$(ratio "$with_rps" "$base_rps")** |"
echo "| server threads before / while held (target at most 2 cores + 4 = 6) | $thr0 / **$thr1** |"
echo "| server RSS before / while held (KiB) | $rss0 / $rss1 |"
echo "| RSS per stalled reader (KiB) | **$(per "$rss1" "$rss0" "$stalled")** |"
echo "| server descriptors while held | $fds1 |"
echo
