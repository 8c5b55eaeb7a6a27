#!/usr/bin/env bash
# Static files under load: a 1 KiB file, a 10 MiB file and a 1 KiB range of
# the large one, served from /res/ by our server and by nginx (sendfile on)
# in the same run, both pinned to the same two cores, wrk on other cores.
# Prints a markdown section on stdout; progress goes to stderr.
#   bench/fileserver/run.sh BUILD_DIR
# Environment: LV_BENCH_SERVER_CORES (default 2,3), LV_BENCH_CLIENT_CORES
# (default 4-7), LV_BENCH_SECONDS (default 4), LV_BENCH_ROUNDS (default 3),
# LV_BENCH_CONNECTIONS (default 32), LV_BENCH_IO_THREADS (our server's I/O
# threads; default 0, the server's own default).
# The two servers take turns, round after round, and each keeps its best
# round: on a shared machine that is the figure least bent by other load.
set -euo pipefail

build=${1:?usage: run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
server_bin="$build/bench/fileserver/fileserver_bench_server"
server_cores=${LV_BENCH_SERVER_CORES:-2,3}
client_cores=${LV_BENCH_CLIENT_CORES:-4-7}
seconds=${LV_BENCH_SECONDS:-4}
rounds=${LV_BENCH_ROUNDS:-3}
connections=${LV_BENCH_CONNECTIONS:-32}
io_threads=${LV_BENCH_IO_THREADS:-0}

echo "## Static files (/res/)"
echo
for tool in wrk nginx taskset curl; do
  if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$tool" ]; then
    echo "Not measured: $tool is not installed."
    exit 1
  fi
done
if [ ! -x "$server_bin" ]; then
  echo "Not measured: $server_bin was not built (it needs the HTTP server library)."
  exit 1
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/lv-bench-fileserver-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# nginx workers may run as another user: the tree must be world-readable.
chmod 755 "$work"
mkdir -p "$work/res" "$work/nginx/logs" "$work/nginx/tmp"
head -c 1024 /dev/urandom > "$work/res/small.bin"
head -c $((10 * 1024 * 1024)) /dev/urandom > "$work/res/large.bin"
chmod 644 "$work/res/"*

free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 30000))
    if ! ss -ltn "sport = :$p" | grep -q ":$p"; then echo "$p"; return; fi
  done
}

wait_ready() {
  local url=$1
  for _ in $(seq 100); do
    if curl -sf -o /dev/null "$url"; then return 0; fi
    kill -0 "${pids[-1]}" 2>/dev/null || return 1  # it gave up (port taken)
    sleep 0.05
  done
  return 1
}

start_ours() {
  ours_port=$(free_port)
  taskset -c "$server_cores" "$server_bin" "$work/res" "$ours_port" "$io_threads" >"$work/ours.log" 2>&1 &
  pids+=($!)
  wait_ready "http://127.0.0.1:$ours_port/res/small.bin"
}

start_nginx() {
  nginx_port=$(free_port)
  cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location /res/ { alias $work/res/; }
  }
}
CONF
  taskset -c "$server_cores" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" \
    -g 'daemon off;' >"$work/nginx.log" 2>&1 &
  pids+=($!)
  wait_ready "http://127.0.0.1:$nginx_port/res/small.bin"
}

# A free port can be taken by someone else before the server binds it: try
# a few.
for server in ours nginx; do
  started=""
  for _ in 1 2 3; do
    if "start_$server"; then started=yes; break; fi
  done
  if [ -z "$started" ]; then
    echo "Not measured: the $server server did not come up."
    cat "$work/ours.log" "$work/nginx.log" "$work/nginx/logs/error.log" 2>/dev/null | tail -5 >&2
    exit 1
  fi
done

# Both must send the same bytes before their speed means anything.
for f in small.bin large.bin; do
  if ! cmp -s <(curl -s "http://127.0.0.1:$ours_port/res/$f") "$work/res/$f"; then
    echo "Not measured: our server sent wrong bytes for $f."
    exit 1
  fi
done
range_ok=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' -H 'Range: bytes=1000-2023' \
  "http://127.0.0.1:$ours_port/res/large.bin")
if [ "$range_ok" != "206 1024" ]; then
  echo "Not measured: our range answer was '$range_ok'."
  exit 1
fi

# One wrk run; prints "requests bytes microseconds errors".
measure() {
  local url=$1; shift
  taskset -c "$client_cores" wrk -t2 -c"$connections" -d1s "$@" "$url" >/dev/null 2>&1 || true  # warm-up
  taskset -c "$client_cores" wrk -t2 -c"$connections" -d"${seconds}s" -s "$here/report.lua" "$@" "$url" 2>/dev/null |
    awk '/^RESULT/ { print $2, $3, $4, $5 }'
}

# The better of two "requests bytes microseconds errors" lines, by rate.
best() {
  if [ -z "$1" ]; then echo "$2"; return; fi
  if [ -z "$2" ]; then echo "$1"; return; fi
  awk -v a="$1" -v b="$2" -v by="$3" 'BEGIN {
    split(a, x, " "); split(b, y, " "); k = (by == "bytes") ? 2 : 1
    print ((x[k] / x[3] >= y[k] / y[3]) ? a : b) }'
}

rows=()
note=""
scenario() {
  local label=$1 unit=$2 target=$3 path=$4; shift 4
  local by=requests o="" n="" r
  [ "$unit" = "MiB/s" ] && by=bytes
  for r in $(seq "$rounds"); do
    echo "== $label, round $r" >&2
    o=$(best "$o" "$(measure "http://127.0.0.1:$ours_port$path" "$@")" "$by")
    n=$(best "$n" "$(measure "http://127.0.0.1:$nginx_port$path" "$@")" "$by")
  done
  read -r o_req o_bytes o_us o_err <<<"$o" || true
  read -r n_req n_bytes n_us n_err <<<"$n" || true
  if [ -z "${o_us:-}" ] || [ -z "${n_us:-}" ]; then
    rows+=("| $label | failed | failed | | $target |")
    return
  fi
  if [ "$o_err" != 0 ] || [ "$n_err" != 0 ]; then
    note="$note $label: $o_err errors (ours), $n_err (nginx)."
  fi
  rows+=("$(awk -v u="$unit" -v t="$target" -v l="$label" -v oq="$o_req" -v ob="$o_bytes" -v ou="$o_us" \
    -v nq="$n_req" -v nb="$n_bytes" -v nu="$n_us" 'BEGIN {
      if (u == "MiB/s") { o = ob / (ou / 1e6) / 1048576; n = nb / (nu / 1e6) / 1048576 }
      else { o = oq / (ou / 1e6); n = nq / (nu / 1e6) }
      printf "| %s | %.0f %s | %.0f %s | %.2fx | %s |", l, o, u, n, u, (n > 0 ? o / n : 0), t }')")
}

scenario "1 KiB file" "req/s" ">= 1.0x" /res/small.bin
scenario "10 MiB file" "MiB/s" ">= 0.9x" /res/large.bin
scenario "1 KiB range of the 10 MiB file" "req/s" "" /res/large.bin -H "Range: bytes=1000-2023"

threads_text="$io_threads I/O threads"
[ "$io_threads" = 0 ] && threads_text="default I/O threads"
echo "Our server (fileserver_bench_server, $threads_text) against nginx $("$nginx_bin" -v 2>&1 | sed 's|.*/||') (2 workers, sendfile on),"
echo "both on cores $server_cores; wrk (2 threads, $connections connections) on cores $client_cores;"
echo "best of $rounds alternating rounds of ${seconds} s, each after a 1 s warm-up."
echo
echo "| Scenario | ours | nginx | ratio | target |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
if [ -n "$note" ]; then
  echo
  echo "Errors:$note"
fi
