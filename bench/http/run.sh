#!/usr/bin/env bash
# HTTP server benchmarks: lv_bench_http_server beside nginx answering the same
# bytes, both pinned to the same two cores, measured in the same run.
#   1. wrk, keep-alive connections, a small fixed answer: requests/s and p99.
#   2. idle keep-alive connections held by several client processes: RSS
#      growth per connection, and requests still answered meanwhile.
# Prints the results; run on its own, it also rewrites the "HTTP server"
# section of bench/RESULTS.md (under bench/run.sh, which gathers the report,
# it only prints).
#   bench/http/run.sh [BUILD_DIR]
#
# Settings (environment): BUILD (build directory when none is given, default
# build; relative to the repository), SERVER_CPUS
# (default 0,1), CLIENT_CPUS (default 2-5), DURATION (wrk run, default 10s),
# CONNS (wrk connections, default 64), ROUNDS (alternating runs, median taken,
# default 5), IDLE (idle connections, default 15000), IDLE_PROCS (client
# processes, default 6), PORT_OURS / PORT_NGINX (defaults 18181 / 18182).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-${BUILD:-build}}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
SERVER_CPUS=${SERVER_CPUS:-0,1}
CLIENT_CPUS=${CLIENT_CPUS:-2-5}
DURATION=${DURATION:-10s}
CONNS=${CONNS:-64}
ROUNDS=${ROUNDS:-5}
IDLE=${IDLE:-15000}
IDLE_PROCS=${IDLE_PROCS:-6}
PORT_OURS=${PORT_OURS:-18181}
PORT_NGINX=${PORT_NGINX:-18182}
OURS_BIN=$BUILD/bench/http/lv_bench_http_server
RESULTS=$ROOT/bench/RESULTS.md
HERE=$ROOT/bench/http

command -v wrk >/dev/null || { echo "wrk is missing (apt-get install wrk)"; exit 1; }
command -v nginx >/dev/null || { echo "nginx is missing (apt-get install nginx-light)"; exit 1; }
if [ ! -x "$OURS_BIN" ] && [ -f "$BUILD/CMakeCache.txt" ]; then
    cmake --build "$BUILD" --target lv_bench_http_server >&2
fi
[ -x "$OURS_BIN" ] || { echo "build $OURS_BIN first (cmake --build $BUILD --target lv_bench_http_server)" >&2; exit 1; }

ulimit -n "$(ulimit -Hn)"
WORK=$(mktemp -d /tmp/lv-http-bench.XXXXXX)
PIDS=()
cleanup() {
    for p in "${PIDS[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

start_ours() {
    taskset -c "$SERVER_CPUS" "$OURS_BIN" "$PORT_OURS" >"$WORK/ours.port" 2>"$WORK/ours.err" &
    OURS_PID=$!
    PIDS+=("$OURS_PID")
    wait_port "$PORT_OURS"
}

start_nginx() {
    mkdir -p "$WORK/nginx"
    sed -e "s|@PORT@|$PORT_NGINX|g" -e "s|@PREFIX@|$WORK/nginx|g" "$HERE/nginx.conf.in" >"$WORK/nginx/nginx.conf"
    taskset -c "$SERVER_CPUS" nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" &
    NGINX_PID=$!
    PIDS+=("$NGINX_PID")
    wait_port "$PORT_NGINX"
}

wait_port() {
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "nothing listens on port $1"; exit 1
}

# RSS in KiB of a process and its children (nginx: master and workers).
rss_kib() {
    local total=0 pid
    for pid in $1 $(pgrep -P "$1" || true); do
        total=$((total + $(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")))
    done
    echo "$total"
}

# wrk run: prints "requests_per_s p99_us". Optional: a path, a wrk script.
run_wrk() {
    local port=$1 duration=$2 conns=$3 path=${4:-/} script=${5:-} out
    out=$(taskset -c "$CLIENT_CPUS" wrk -t4 -c"$conns" -d"$duration" --latency ${script:+-s "$script"} "http://127.0.0.1:$port$path")
    local rps p99
    rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    echo "$rps $(to_us "$p99")"
}

to_us() {
    awk -v v="$1" 'BEGIN {
        n = v + 0; u = v; sub(/^[0-9.]+/, "", u);
        if (u == "us") f = 1; else if (u == "ms") f = 1000; else if (u == "s") f = 1000000; else f = 0;
        printf "%.0f", n * f }'
}

median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

echo "== throughput: wrk -t4 -c$CONNS -d$DURATION, servers on cores $SERVER_CPUS, wrk on $CLIENT_CPUS"
start_ours
start_nginx
taskset -c "$CLIENT_CPUS" wrk -t2 -c"$CONNS" -d2s "http://127.0.0.1:$PORT_OURS/" >/dev/null
taskset -c "$CLIENT_CPUS" wrk -t2 -c"$CONNS" -d2s "http://127.0.0.1:$PORT_NGINX/" >/dev/null
: >"$WORK/ours.rps"; : >"$WORK/ours.p99"; : >"$WORK/nginx.rps"; : >"$WORK/nginx.p99"; : >"$WORK/ratio"
for round in $(seq "$ROUNDS"); do
    read -r rps p99 < <(run_wrk "$PORT_OURS" "$DURATION" "$CONNS")
    echo "$rps" >>"$WORK/ours.rps"; echo "$p99" >>"$WORK/ours.p99"
    echo "round $round ours:  $rps req/s, p99 ${p99}us"
    read -r rps p99 < <(run_wrk "$PORT_NGINX" "$DURATION" "$CONNS")
    echo "$rps" >>"$WORK/nginx.rps"; echo "$p99" >>"$WORK/nginx.p99"
    echo "round $round nginx: $rps req/s, p99 ${p99}us"
    awk -v a="$(tail -1 "$WORK/ours.rps")" -v b="$rps" 'BEGIN {printf "%.3f\n", a / b}' >>"$WORK/ratio"
done
OURS_RPS=$(median <"$WORK/ours.rps"); OURS_P99=$(median <"$WORK/ours.p99")
NGINX_RPS=$(median <"$WORK/nginx.rps"); NGINX_P99=$(median <"$WORK/nginx.p99")
RPS_RATIO=$(awk -v a="$OURS_RPS" -v b="$NGINX_RPS" 'BEGIN {printf "%.2f", a / b}')
PAIRED_RATIO=$(median <"$WORK/ratio" | awk '{printf "%.2f", $1}')
P99_RATIO=$(awk -v a="$OURS_P99" -v b="$NGINX_P99" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')

# The router's near-miss answers beside nginx's: 405 for POST /api, 301 for
# GET /api/. Prints "ours_rps nginx_rps paired_ratio ours_p99 nginx_p99".
near_miss() {  # path [script]
    local path=$1 script=${2:-} r
    : >"$WORK/nm.ours"; : >"$WORK/nm.nginx"; : >"$WORK/nm.ratio"; : >"$WORK/nm.ours99"; : >"$WORK/nm.nginx99"
    for r in $(seq "$NEAR_ROUNDS"); do
        read -r a ap < <(run_wrk "$PORT_OURS" "$NEAR_DURATION" "$CONNS" "$path" "$script")
        read -r b bp < <(run_wrk "$PORT_NGINX" "$NEAR_DURATION" "$CONNS" "$path" "$script")
        echo "$a" >>"$WORK/nm.ours"; echo "$b" >>"$WORK/nm.nginx"
        echo "$ap" >>"$WORK/nm.ours99"; echo "$bp" >>"$WORK/nm.nginx99"
        awk -v a="$a" -v b="$b" 'BEGIN {printf "%.3f\n", a / b}' >>"$WORK/nm.ratio"
    done
    echo "$(median <"$WORK/nm.ours") $(median <"$WORK/nm.nginx") $(median <"$WORK/nm.ratio" | awk '{printf "%.2f", $1}') $(median <"$WORK/nm.ours99") $(median <"$WORK/nm.nginx99")"
}
NEAR_ROUNDS=${NEAR_ROUNDS:-3}
NEAR_DURATION=${NEAR_DURATION:-5s}
echo "== near-miss answers: POST /api (405), GET /api/ (301)"
read -r M405_OURS M405_NGINX M405_RATIO M405_OURS99 M405_NGINX99 < <(near_miss /api "$HERE/post.lua")
echo "405: ours $M405_OURS, nginx $M405_NGINX, paired ratio $M405_RATIO"
read -r M301_OURS M301_NGINX M301_RATIO M301_OURS99 M301_NGINX99 < <(near_miss /api/)
echo "301: ours $M301_OURS, nginx $M301_NGINX, paired ratio $M301_RATIO"

# Idle connections: RSS before and after IDLE connections are opened.
hold_idle() {  # port [partial]
    local port=$1 mode=${2:-} per=$((IDLE / IDLE_PROCS)) i
    HOLDERS=()
    rm -f "$WORK/hold.$port" "$WORK"/idle."$port".*
    mkfifo "$WORK/hold.$port"
    exec 7<>"$WORK/hold.$port"
    for i in $(seq "$IDLE_PROCS"); do
        taskset -c "$CLIENT_CPUS" python3 "$HERE/idle_clients.py" 127.0.0.1 "$port" "$per" $mode <"$WORK/hold.$port" \
            >"$WORK/idle.$port.$i" &
        HOLDERS+=($!)
        PIDS+=($!)
    done
    for i in $(seq "$IDLE_PROCS"); do
        for _ in $(seq 600); do grep -q ready "$WORK/idle.$port.$i" 2>/dev/null && break; sleep 0.1; done
        grep -q ready "$WORK/idle.$port.$i" || { echo "idle clients did not get ready"; exit 1; }
    done
}
release_idle() {
    exec 7>&-
    for p in "${HOLDERS[@]}"; do kill "$p" 2>/dev/null || true; done
    wait "${HOLDERS[@]}" 2>/dev/null || true
}

measure_idle() {  # name pid port [partial] -> "per_conn_bytes rps_meanwhile"
    local pid=$2 port=$3 before after rps
    sleep 0.5
    before=$(rss_kib "$pid")
    hold_idle "$port" "${4:-}"
    sleep 1
    after=$(rss_kib "$pid")
    read -r rps _ < <(run_wrk "$port" 3s 16)
    release_idle
    awk -v a="$after" -v b="$before" -v n="$IDLE" -v r="$rps" 'BEGIN {printf "%.0f %s\n", (a - b) * 1024 / n, r}'
}

echo "== idle: $IDLE connections from $IDLE_PROCS processes"
read -r OURS_IDLE OURS_IDLE_RPS < <(measure_idle ours "$OURS_PID" "$PORT_OURS")
echo "ours:  $OURS_IDLE bytes per idle connection; $OURS_IDLE_RPS req/s meanwhile"
read -r NGINX_IDLE NGINX_IDLE_RPS < <(measure_idle nginx "$NGINX_PID" "$PORT_NGINX")
echo "nginx: $NGINX_IDLE bytes per idle connection; $NGINX_IDLE_RPS req/s meanwhile"
echo "== half-sent headers: $IDLE connections stopped inside their request header (fresh servers)"
kill "$OURS_PID" "$NGINX_PID"
wait "$OURS_PID" "$NGINX_PID" 2>/dev/null || true
sleep 0.5
start_ours
start_nginx
read -r OURS_PART OURS_PART_RPS < <(measure_idle ours "$OURS_PID" "$PORT_OURS" partial)
echo "ours:  $OURS_PART bytes per connection; $OURS_PART_RPS req/s meanwhile"
read -r NGINX_PART NGINX_PART_RPS < <(measure_idle nginx "$NGINX_PID" "$PORT_NGINX" partial)
echo "nginx: $NGINX_PART bytes per connection; $NGINX_PART_RPS req/s meanwhile"

DATE=$(date -u +%Y-%m-%d)
CPU=$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)
SECTION=$(cat <<EOT
<!-- http:begin -->
## HTTP server

Measured $DATE by \`bench/http/run.sh\` on $CPU. Both servers pinned with
\`taskset -c $SERVER_CPUS\` (ours: one event loop per allowed core; nginx: 2
workers), wrk on \`taskset -c $CLIENT_CPUS\`, loopback. Answer: 200 with the
body "Hello, World!\\n" (ours with its defaults: Date, Content-Length, sniffed
Content-Type; nginx \`return 200\`). Median of $ROUNDS alternating runs. The
machine is shared with other work, so single runs vary widely; only the
ratios of one run mean much.

| fixed answer, \`wrk -t4 -c$CONNS -d$DURATION --latency\` | ours | nginx | ours / nginx |
|---|---|---|---|
| requests/s | $OURS_RPS | $NGINX_RPS | $RPS_RATIO |
| p99 latency (µs) | $OURS_P99 | $NGINX_P99 | $P99_RATIO |
| requests/s, median of the per-round ratios | | | $PAIRED_RATIO |

| near-miss answers, \`wrk -t4 -c$CONNS -d$NEAR_DURATION\`, median of $NEAR_ROUNDS paired rounds | ours req/s | nginx req/s | ours / nginx | p99 ours / nginx (µs) |
|---|---|---|---|---|
| 405 for \`POST /api\` (same bytes) | $M405_OURS | $M405_NGINX | $M405_RATIO | $M405_OURS99 / $M405_NGINX99 |
| 301 for \`GET /api/\` (ours: its link body; nginx: its own short page) | $M301_OURS | $M301_NGINX | $M301_RATIO | $M301_OURS99 / $M301_NGINX99 |

Ours answers through the router (the fixed answer at "/", the near misses from its rules).

| $IDLE idle keep-alive connections ($IDLE_PROCS client processes) | ours | nginx |
|---|---|---|
| RSS growth per connection (bytes) | $OURS_IDLE | $NGINX_IDLE |
| requests/s meanwhile (\`wrk -c16 -d3s\`) | $OURS_IDLE_RPS | $NGINX_IDLE_RPS |
| RSS growth per connection stopped inside its header (bytes) | $OURS_PART | $NGINX_PART |
| requests/s meanwhile | $OURS_PART_RPS | $NGINX_PART_RPS |

Target: requests/s at least 1.0x nginx; at most 2048 bytes per idle connection.
<!-- http:end -->
EOT
)
echo
echo "$SECTION"

[ -n "${LV_BENCH_REPORT:-}" ] && exit 0  # bench/run.sh writes the report
[ -f "$RESULTS" ] || printf '# Benchmark results\n' >"$RESULTS"
python3 - "$RESULTS" "$SECTION" <<'PY'
import re, sys
path, section = sys.argv[1], sys.argv[2]
text = open(path).read()
pattern = re.compile(r"<!-- http:begin -->.*?<!-- http:end -->", re.S)
text = pattern.sub(lambda _: section, text) if pattern.search(text) else text.rstrip("\n") + "\n\n" + section + "\n"
open(path, "w").write(text)
PY
