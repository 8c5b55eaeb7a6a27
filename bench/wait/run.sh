#!/usr/bin/env bash
# Requests that wait, against larkvault-web (the real server) in a network
# namespace of our own, the server on its pinned cores:
#   1. the file viewer against the stand-in back-end answering after a delay
#      (larkvault-backend --delay), per delay and number of wrk connections,
#      set against min(requests/s at 0 ms, connections / delay); at 0 ms also
#      beside the demo page, which asks no back-end;
#   2. a 1 KiB file from /res/ while clients that asked for a 10 MiB file have
#      stopped reading;
#   3. the demo page while requests wait on a back-end that accepts and never
#      answers;
#   4. memory held by unterminated request heads and by request bodies;
#   5. under bench/run.sh, the answers that never wait, as the HTTP server and
#      static file areas measured them earlier in the same run.
# Prints a markdown section on stdout; progress goes to stderr.
#   bench/wait/run.sh BUILD_DIR
# Environment: LV_BENCH_SERVER_CORES (default 2,3), LV_BENCH_BACKEND_CORES
# (default 8,9), LV_BENCH_CLIENT_CORES (default 4-7), LV_BENCH_SECONDS (wrk
# run, default 5), LV_BENCH_DELAYS (default "0 5 20 100"),
# LV_BENCH_WAIT_CONNECTIONS (default "64 512 4096"), LV_BENCH_STALLED (default
# 1000), LV_BENCH_WAITING (default 5000), LV_BENCH_HEADS (default 1000),
# LV_BENCH_BODIES (default 200), LV_BENCH_WAITING_FITTING (default 4000).
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
server_cores=${LV_BENCH_SERVER_CORES:-2,3}
backend_cores=${LV_BENCH_BACKEND_CORES:-8,9}
client_cores=${LV_BENCH_CLIENT_CORES:-4-7}
seconds=${LV_BENCH_SECONDS:-5}
read -r -a delays <<<"${LV_BENCH_DELAYS:-0 5 20 100}"
read -r -a conn_counts <<<"${LV_BENCH_WAIT_CONNECTIONS:-64 512 4096}"
stalled=${LV_BENCH_STALLED:-1000}
waiting=${LV_BENCH_WAITING:-5000}
heads=${LV_BENCH_HEADS:-1000}
fitting=${LV_BENCH_WAITING_FITTING:-4000}
head_bytes=1040000
bodies=${LV_BENCH_BODIES:-200}
body_bytes=10000000
SILENT_PORT=18092
# Seconds between clients leaving and the "after" figures: the server hands
# free heap back once the fall of its connections has stopped, at a 1 s tick.
settle=3

# shellcheck source=../site/common.sh
. "$top/bench/site/common.sh"

echo "## Requests that wait"
echo
site_need || exit 1
backend_bin="$build/larkvault-backend"
[ -x "$backend_bin" ] || { echo "wait: $backend_bin was not built" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d /tmp/lv-bench-wait-XXXXXX)
chmod 755 "$work"
# On a failure, what the servers said last, before their directory goes.
on_exit() {
  local rc=$?
  if [ "$rc" -ne 0 ]; then
    for log in "$work/web/out.log" "$work/backend.log"; do
      [ -f "$log" ] && { echo "-- $log:"; grep -v 'Template found' "$log" | tail -5; } >&2
    done
    if [ -n "${web_pid:-}" ] && ! kill -0 "$web_pid" 2>/dev/null; then
      wait "$web_pid" 2>/dev/null
      echo "larkvault-web ($web_pid) has ended, exit status $?" >&2
      if [ -f "$work/web/core" ] && command -v gdb >/dev/null; then
        gdb -q -batch -ex 'thread apply all bt 12' "$web_bin" "$work/web/core" 2>/dev/null | grep -E '^(#|Thread)' | head -60 >&2
      fi
    fi
  fi
  site_cleanup
}
trap on_exit EXIT
site_netns || exit 1
# Many back-end connections are opened and closed at high delays and
# connection counts: more local ports for them, all above the fixed ports
# the servers listen on.
in_ns sysctl -qw net.ipv4.ip_local_port_range="20000 65000" || true

mkdir -p "$work/static" "$work/data"
cp -r "$top/res/static/." "$work/static/"
head -c 1024 /dev/urandom >"$work/static/res/small.bin"
head -c $((10 << 20)) /dev/urandom >"$work/static/res/large.bin"
chmod -R a+rX "$work"

status() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }  # pid field
rss() { status "$1" VmRSS; }
threads() { status "$1" Threads; }
fds() { ls "/proc/$1/fd" | wc -l; }
# Resident KiB in anonymous read-write mappings of exactly 1 MiB: the task
# stacks (their guard pages are mappings of their own).
stack_rss() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / {anon = (NF == 5 && $2 == "rw-p")} $1 == "Size:" {size = $2}
       $1 == "Rss:" && anon && size == 1024 {t += $2} END {print t + 0}' "/proc/$1/smaps"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
per() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN {printf "%.1f", (a - b) / n}'; }  # KiB after before count
kill_wait() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

backend_pid=""
start_backend() {  # delay_ms
  [ -n "$backend_pid" ] && kill_wait "$backend_pid"
  (cd "$work" && exec ip netns exec "$ns" taskset -c "$backend_cores" "$backend_bin" --port "$BACKEND_PORT" \
    --data "$work/data" --icons "$top/res/static/res/img/mime" --quiet --delay "$1") >"$work/backend.log" 2>&1 &
  backend_pid=$!
  site_pids+=("$backend_pid")
  site_wait "http://127.0.0.1:$BACKEND_PORT/api/limits" || { echo "Not measured: larkvault-backend did not come up."; exit 1; }
}

web_pid=""
start_web() {  # back-end port
  [ -n "$web_pid" ] && kill_wait "$web_pid"
  mkdir -p "$work/web"
  cat >"$work/web/lvwebconf.toml" <<TOML
api_url = "http://127.0.0.1:$1/api"
static_resource_dir = "$work/static"
template_dir = "$top/res/template"
debug_mode = false
TOML
  (cd "$work/web" && { ulimit -c unlimited 2>/dev/null || true; } && exec ip netns exec "$ns" taskset -c "$server_cores" "$web_bin") \
    >"$work/web/out.log" 2>&1 &
  web_pid=$!
  site_pids+=("$web_pid")
  site_wait "http://127.0.0.1:$SITE_PORT/u/demo" || { echo "Not measured: larkvault-web did not come up."; exit 1; }
}

# Clients of hold.py, released by closing their standard input. Sets
# hold_sent and hold_closed from its "ready" line.
holder_pid=""
hold() {  # connect host port count kind arg
  rm -f "$work/hold.in" "$work/hold.out"
  mkfifo "$work/hold.in"
  ip netns exec "$ns" taskset -c "$client_cores" python3 "$here/hold.py" "$@" <"$work/hold.in" >"$work/hold.out" 2>&1 &
  holder_pid=$!
  site_pids+=("$holder_pid")
  exec 7>"$work/hold.in"
  local i
  for i in $(seq 1200); do
    grep -q '^ready' "$work/hold.out" 2>/dev/null && break
    kill -0 "$holder_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^ready' "$work/hold.out" || { echo "hold.py $*: $(tail -2 "$work/hold.out")" >&2; return 1; }
  read -r _ hold_sent hold_closed <"$work/hold.out"
}
release() { exec 7>&-; wait "$holder_pid" 2>/dev/null || true; }

wrk_url() { echo "http://127.0.0.1:$SITE_PORT$1"; }
# wrk with a timeout well above any latency expected, so slow answers count
# in the latency and not as errors: "rps p99_us errors requests".
measure() { site_wrk "$1" "$2" "$(wrk_url "$3")" --timeout 30s; }

# --- 1. the viewer against a delayed back-end ------------------------------------
echo "== delayed back-end" >&2
start_backend 0
head -c 2483921 /dev/urandom >"$work/photo.jpg"
FILE_ID=$(in_ns curl -s -X PUT --data-binary @"$work/photo.jpg" "http://127.0.0.1:$BACKEND_PORT/api/file/holiday%20photo.jpg" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["id"])')
declare -A rps p99 errs thr
# The 0 ms row is the bound of the others: measured first and again last,
# the better of the two counts (other work on the machine only slows runs).
for d in "${delays[@]}" again; do
  key=$d
  if [ "$d" = again ]; then d=0; key=again; fi
  start_backend "$d"
  start_web "$BACKEND_PORT"
  code=$(in_ns curl -s -o "$work/viewer.html" -w '%{http_code}' "$(wrk_url "/u/$FILE_ID")")
  if [ "$code" != 200 ] || ! grep -q "holiday photo.jpg" "$work/viewer.html"; then
    echo "Not measured: /u/$FILE_ID did not show the back-end's record (status $code)."; exit 1
  fi
  for c in "${conn_counts[@]}"; do
    measure "$c" 1 "/u/$FILE_ID" >/dev/null  # opens the connections, warms the pool
    measure "$c" "$seconds" "/u/$FILE_ID" >"$work/cell" &
    sleep "$(awk -v s="$seconds" 'BEGIN {print s / 2}')"
    thr[$key,$c]=$(threads "$web_pid")
    wait $!
    read -r rps[$key,$c] p99[$key,$c] errs[$key,$c] _ <"$work/cell"
    echo "== delay $d ms ($key), $c connections: ${rps[$key,$c]} req/s, p99 ${p99[$key,$c]} us, ${errs[$key,$c]} errors, ${thr[$key,$c]} threads" >&2
  done
  if [ "$key" = again ]; then
    for c in "${conn_counts[@]}"; do
      if awk -v a="${rps[again,$c]}" -v b="${rps[0,$c]}" 'BEGIN {exit !(a > b)}'; then
        rps[0,$c]=${rps[again,$c]}; p99[0,$c]=${p99[again,$c]}; errs[0,$c]=${errs[again,$c]}
      fi
    done
  elif [ "$d" = 0 ]; then
    for c in "${conn_counts[@]}"; do
      rps[first,$c]=${rps[0,$c]}  # beside the demo page, measured right after
      measure "$c" 1 /u/demo >/dev/null
      read -r rps[demo,$c] p99[demo,$c] errs[demo,$c] _ < <(measure "$c" "$seconds" /u/demo)
      echo "== demo page, $c connections: ${rps[demo,$c]} req/s" >&2
    done
  fi
done

echo "larkvault-web on cores $server_cores ($(basename "$build")/larkvault-web, debug_mode off); the stand-in back-end"
echo "(\`larkvault-backend --delay MS\`) on cores $backend_cores; wrk (\`-t2 -d${seconds}s --timeout 30s\`, after a 1 s"
echo "warm-up on the same connections) on cores $client_cores; loopback inside a network namespace of our own."
echo
echo "### The file viewer against a back-end that answers after a delay"
echo
echo "Each cell: requests/s of \`/u/$FILE_ID\`, the bound min(requests/s at 0 ms, connections / delay) at"
echo "the same connection count, their ratio (target at least 0.8), and p99. The 0 ms row is the better of a"
echo "run before the others and one after them."
echo
header="| back-end delay |"; rule="|---|"
for c in "${conn_counts[@]}"; do header+=" $c connections |"; rule+="---|"; done
echo "$header"; echo "$rule"
worst=""
for d in "${delays[@]}"; do
  row="| $d ms |"
  for c in "${conn_counts[@]}"; do
    bound=${rps[0,$c]}
    [ "$d" -gt 0 ] && bound=$(awk -v r="${rps[0,$c]}" -v c="$c" -v d="$d" 'BEGIN {b = c * 1000 / d; print (b < r ? b : r)}')
    r=$(ratio "${rps[$d,$c]}" "$bound")
    worst=$(awk -v w="${worst:-9}" -v r="$r" 'BEGIN {print (r < w ? r : w)}')
    row+=" $(printf '%.0f' "${rps[$d,$c]}") of $(printf '%.0f' "$bound"): **${r}**, p99 $(awk -v u="${p99[$d,$c]}" 'BEGIN {printf "%.1f", u / 1000}') ms"
    [ "${errs[$d,$c]}" != 0 ] && row+=", ${errs[$d,$c]} errors"
    row+=" |"
  done
  echo "$row"
done
echo
echo "Lowest ratio: $worst. Server threads at mid-run: $(for d in "${delays[@]}" again; do for c in "${conn_counts[@]}"; do echo "${thr[$d,$c]}"; done; done | sort -n | uniq | paste -sd/) (fewest/most of all cells)."
echo
echo "| 0 ms back-end | $(for c in "${conn_counts[@]}"; do printf '%s connections | ' "$c"; done)"
echo "|---|$(for c in "${conn_counts[@]}"; do printf -- '---|'; done)"
echo "| \`/u/demo\` (no back-end), requests/s | $(for c in "${conn_counts[@]}"; do printf '%.0f | ' "${rps[demo,$c]}"; done)"
echo "| \`/u/$FILE_ID\`, requests/s (the first 0 ms run) | $(for c in "${conn_counts[@]}"; do printf '%.0f | ' "${rps[first,$c]}"; done)"
echo "| viewer / demo (target at least 0.6) | $(for c in "${conn_counts[@]}"; do printf '**%s** | ' "$(ratio "${rps[first,$c]}" "${rps[demo,$c]}")"; done)"
echo

# --- 2. clients that stopped reading a large file --------------------------------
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

# --- 3. requests waiting on a back-end that never answers ---------------------------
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

# --- 4. partial requests ----------------------------------------------------------------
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

# --- what never waits: the figures of the areas run before this one ---------------------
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
