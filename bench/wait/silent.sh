#!/usr/bin/env bash
# The demo page while requests wait on a back-end that accepts and never
# answers.
# Prints its part of the "Requests that wait" section; progress goes to stderr.
#   bench/wait/silent.sh BUILD_DIR
# Environment: the cores as bench/lib/preamble.sh reads them, LV_BENCH_SECONDS
# (wrk run, default 5), LV_BENCH_WAITING (default
# 5000), LV_BENCH_WAITING_FITTING (default 4000).
set -euo pipefail

# shellcheck source=../lib/preamble.sh
. "$(dirname "$0")/../lib/preamble.sh"
# shellcheck source=lib.sh
. "$here/lib.sh"
waiting=${LV_BENCH_WAITING:-5000}
fitting=${LV_BENCH_WAITING_FITTING:-4000}
SILENT_PORT=18092
wait_setup silent

# Each case: a fresh server, the demo page before, while and after COUNT
# requests wait on the silent back-end. Prints one table row.
backend_conns() { in_ns ss -Htn state established "( dport = :$SILENT_PORT )" | wc -l; }
waiting_case() {  # count
  local waiting=$1 demo_conns=64 before_rps after_rps with_rps with_errs base_rps held r0 r1 r2 s0 s1 t0 t1 t2 f0 f1 limit
  start_web "$SILENT_PORT"
  limit=$(awk '$1 == "Max" && $2 == "open" {print $5}' "/proc/$web_pid/limits")
  measure "$demo_conns" 1 /u/demo >/dev/null
  read -r before_rps _ _ _ < <(measure "$demo_conns" "$seconds" /u/demo)
  sleep 0.5
  r0=$(rss "$web_pid"); s0=$(stack_rss "$web_pid"); t0=$(threads "$web_pid"); f0=$(fds "$web_pid")
  hold connect 127.0.0.1 "$SITE_PORT" "$waiting" request "/u/$FILE_ID"
  for _ in $(seq 100); do [ "$(backend_conns)" -ge "$waiting" ] && break; sleep 0.1; done
  sleep 0.5
  held=$(backend_conns)
  r1=$(rss "$web_pid"); s1=$(stack_rss "$web_pid"); t1=$(threads "$web_pid"); f1=$(fds "$web_pid")
  read -r with_rps _ with_errs _ < <(measure "$demo_conns" "$seconds" /u/demo)
  release
  kill_wait "$silent_pid"  # the waiting exchanges end now
  sleep "$settle"
  r2=$(rss "$web_pid"); t2=$(threads "$web_pid")
  read -r after_rps _ _ _ < <(measure "$demo_conns" "$seconds" /u/demo)
  start_silent  # for the next case
  base_rps=$(awk -v a="$before_rps" -v b="$after_rps" 'BEGIN {print (a + b) / 2}')
  echo "== $waiting waiting (limit $limit): $with_rps req/s against $before_rps / $after_rps without; $held back-end connections" >&2
  echo "| $waiting | $held | $(printf '%.0f' "$before_rps") / $(printf '%.0f' "$with_rps") / $(printf '%.0f' "$after_rps") ($with_errs errors while waiting) | **$(ratio "$with_rps" "$base_rps")** | $t0 / **$t1** / $t2 | $r0 / $r1 / $r2 | **$(per "$r1" "$r0" "$waiting")** | $(per "$s1" "$s0" "$waiting") | $(per "$f1" "$f0" "$waiting") |"
}
start_silent() {
  ip netns exec "$ns" python3 "$here/hold.py" listen 127.0.0.1 "$SILENT_PORT" </dev/null >"$work/silent.out" 2>&1 &
  silent_pid=$!
  site_pids+=("$silent_pid")
  for _ in $(seq 50); do in_ns ss -Hltn "( sport = :$SILENT_PORT )" | grep -q . && break; sleep 0.1; done
  in_ns ss -Hltn "( sport = :$SILENT_PORT )" | grep -q . || { echo "Not measured: the silent back-end did not come up."; exit 1; }
}
echo "== $waiting and $fitting requests waiting on a silent back-end" >&2
start_silent
echo "### Requests waiting on a back-end that never answers"
echo
echo "Clients ask for \`/u/$FILE_ID\` of a back-end that accepts and never answers; meanwhile \`wrk -c64\`"
echo "asks for \`/u/demo\`, set against the mean of a run before them and one after (once the clients and the"
echo "back-end have gone). A fresh server per row, its open-file limit $(ulimit -Hn) (the hard limit here; the script cannot raise it)."
echo "The second row has only as many waiting requests as fit in that limit. Task stacks: the resident part of"
echo "the 1 MiB stack mappings."
echo
echo "| waiting requests | back-end connections held | \`/u/demo\` req/s before / while / after | while / without (target at least 0.8) | threads before / while / after (target at most 6) | RSS before / while / $settle s after (KiB) | RSS growth per waiting request (KiB, target at most 48) | of which task stacks (KiB) | descriptors per waiting request |"
echo "|---|---|---|---|---|---|---|---|---|"
waiting_case "$waiting"
waiting_case "$fitting"
echo
