#!/usr/bin/env bash
# The back-end client: decoding against a plain copy of the same bytes, and
# the pooled request against a bare libcurl handle kept per thread, on
# keep-alive against nginx serving a fixed JSON record (so the back-end is
# not the bottleneck), with the number of back-end connections each opened.
# Prints a markdown section on stdout; progress goes to stderr.
#   bench/larkapi/run.sh BUILD_DIR
# Environment: LV_BENCH_SERVER_CORES (default 2,3), LV_BENCH_CLIENT_CORES
# (default 4-11), LV_BENCH_SECONDS (minimum time per benchmark, default 2).
set -euo pipefail

build=${1:?usage: run.sh BUILD_DIR}
bench="$build/bench/larkapi/larkapi_bench"
server_cores=${LV_BENCH_SERVER_CORES:-2,3}
client_cores=${LV_BENCH_CLIENT_CORES:-4-11}
seconds=${LV_BENCH_SECONDS:-2}

echo "## Back-end client"
echo
if [ ! -x "$bench" ]; then
  echo "Not measured: $bench was not built (it needs Google Benchmark)."
  exit 1
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
if [ ! -x "$nginx_bin" ] || ! command -v python3 >/dev/null; then
  echo "Not measured: nginx and python3 are needed."
  exit 1
fi

work=$(mktemp -d /tmp/lv-bench-larkapi-XXXXXX)
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# shellcheck source=../lib/record.sh
. "$(dirname "$0")/../lib/record.sh"
write_record "$work/root" Ab3dE
cat > "$work/nginx.conf" <<NGINX
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
worker_processes 2;
events { worker_connections 1024; }
http {
  log_format conn '\$connection';
  access_log $work/access.log conn;
  client_body_temp_path $work; proxy_temp_path $work; fastcgi_temp_path $work;
  uwsgi_temp_path $work; scgi_temp_path $work;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$port;
    root $work/root;
    default_type application/json;
  }
}
NGINX
taskset -c "$server_cores" "$nginx_bin" -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 50); do
  curl -sf "http://127.0.0.1:$port/api/file/Ab3dE/info" >/dev/null 2>&1 && break
  sleep 0.1
done
: > "$work/access.log"

run() {  # filter -> json file; the access log then holds that run's connections
  : > "$work/access.log"
  echo "   $1" >&2
  LV_BENCH_BACKEND="http://127.0.0.1:$port/api/file/Ab3dE/info" \
    taskset -c "$client_cores" "$bench" --benchmark_filter="$1" --benchmark_min_time="$seconds" \
    --benchmark_format=json > "$work/$2.json"
  sort -u "$work/access.log" | wc -l > "$work/$2.conns"
  wc -l < "$work/access.log" > "$work/$2.reqs"
}
run 'BM_(Decode|Copy)/' decode
run 'BM_Get/' get
run 'BM_BareCurl/' bare

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
def load(name):
    return {b["name"]: b for b in json.load(open(f"{work}/{name}.json"))["benchmarks"]}
dec = load("decode")
names = {0: "typical record (360 B)", 1: "1 MiB description", 2: "600 KiB unknown nested value"}
print("Decoding, against copying the same bytes into a new string:")
print()
print("| body | decode | MB/s | copy | decode / copy |")
print("|---|---|---|---|---|")
for i, label in names.items():
    d, c = dec[f"BM_Decode/{i}"], dec[f"BM_Copy/{i}"]
    print(f"| {label} | {d['real_time']:.0f} {d['time_unit']} | {d['bytes_per_second']/1e6:.0f} | "
          f"{c['real_time']:.0f} {c['time_unit']} | {d['real_time']/c['real_time']:.1f} |")
print()
get, bare = load("get"), load("bare")
conns = {n: open(f"{work}/{n}.conns").read().strip() for n in ("get", "bare")}
reqs = {n: open(f"{work}/{n}.reqs").read().strip() for n in ("get", "bare")}
print("Requests on keep-alive against nginx on loopback, per request (wall clock per thread):")
print()
print("| threads | get() | bare libcurl handle per thread | get() / bare |")
print("|---|---|---|---|")
for t in (1, 8):
    g = get[f"BM_Get/real_time/threads:{t}"]
    b = bare[f"BM_BareCurl/real_time/threads:{t}"]
    print(f"| {t} | {g['real_time']:.1f} {g['time_unit']} | {b['real_time']:.1f} {b['time_unit']} | "
          f"{g['real_time']/b['real_time']:.2f} |")
print()
print(f"Back-end connections opened: get() {conns['get']} for {reqs['get']} requests; "
      f"bare handles {conns['bare']} for {reqs['bare']} requests. With 8 threads and at most 2 idle "
      "connections kept per host, some connections are closed and reopened between requests.")
PY
