# The preamble of every benchmark script that runs the real server (sourced
# first, with the script's arguments): bench/site, bench/chart and each
# scenario of bench/wait. Everything runs inside a network namespace of our
# own, so the server's fixed port 8081 never meets another process on this
# machine:
#   - nginx as the back-end, serving one fixed file-information record;
#   - larkvault-web in a temporary working directory pointing at it;
#   - lv_bench_http_server, the HTTP layer alone answering a fixed body, as
#     the reference every page figure is set against.
# Sets build (the script's first argument), here (the script's folder), top
# and the cores: LV_BENCH_SERVER_CORES (default 2,3), LV_BENCH_BACKEND_CORES
# (default 8,9), LV_BENCH_CLIENT_CORES (default 4-7). bench_setup makes the
# work directory and the namespace.

build=$(cd "${1:?usage: $(basename "$0") BUILD_DIR}" && pwd)
# shellcheck source=record.sh
. "$(dirname "${BASH_SOURCE[0]}")/record.sh"
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
server_cores=${LV_BENCH_SERVER_CORES:-2,3}
backend_cores=${LV_BENCH_BACKEND_CORES:-8,9}
client_cores=${LV_BENCH_CLIENT_CORES:-4-7}

ns=""
site_pids=()

# The record the back-end answers for every identifier asked.
FILE_ID=Ab3dE
BACKEND_PORT=18090
REF_PORT=18091
SITE_PORT=8081

site_need() {
  local tool
  for tool in wrk taskset ip curl python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "Not measured: $tool is not installed."; return 1; }
  done
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  [ -x "$nginx_bin" ] || { echo "Not measured: nginx is not installed."; return 1; }
  web_bin="$build/larkvault-web"
  ref_bin="$build/bench/http/lv_bench_http_server"
  for bin in "$web_bin" "$ref_bin"; do
    [ -x "$bin" ] || { echo "site: $bin was not built" >&2; exit 1; }
  done
  if [ "$(id -u)" -ne 0 ]; then
    echo "Not measured: a network namespace of our own needs root (port 8081 is fixed in the server)."
    return 1
  fi
}

# Runs a command inside the namespace. Not for "&": a function run in the
# background is a subshell, whose pid is not the server's.
in_ns() { ip netns exec "$ns" "$@"; }

site_cleanup() {
  local p
  for p in "${site_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${site_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  # Whatever is still inside the namespace is ours too.
  if [ -n "$ns" ]; then
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
    ip netns delete "$ns" 2>/dev/null || true
  fi
  rm -rf "$work"
}

site_netns() {
  ns="lvbench-$$"
  ip netns add "$ns" || { echo "Not measured: could not create network namespace $ns."; return 1; }
  in_ns ip link set lo up
}

# bench_setup NAME [EXIT_HANDLER]: the tools checked (or "Not measured" and
# status 1), a work directory $work, the namespace, the open-file limit at
# its hard limit; the handler (site_cleanup by default) runs at exit.
bench_setup() {
  site_need || exit 1
  work=$(mktemp -d "/tmp/lv-bench-$1-XXXXXX")
  chmod 755 "$work"
  trap "${2:-site_cleanup}" EXIT
  site_netns || exit 1
  ulimit -n "$(ulimit -Hn)"
}

# Waits until url answers inside the namespace; gives up if the process
# (last started) has ended.
site_wait() {
  local url=$1 i
  for i in $(seq 200); do
    in_ns curl -s -o /dev/null "$url" && return 0
    kill -0 "${site_pids[-1]}" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

site_backend() {
  mkdir -p "$work/backend/tmp"
  write_record "$work/backend/root" "$FILE_ID"
  cat > "$work/backend/nginx.conf" <<NGINX
daemon off;
pid $work/backend/nginx.pid;
error_log $work/backend/error.log;
worker_processes 2;
events { worker_connections 4096; }
http {
  access_log off;  # stub_status counts the connections; a log line per request would cost more than the answer
  client_body_temp_path $work/backend/tmp; proxy_temp_path $work/backend/tmp;
  fastcgi_temp_path $work/backend/tmp; uwsgi_temp_path $work/backend/tmp; scgi_temp_path $work/backend/tmp;
  keepalive_requests 1000000;
  keepalive_timeout 300s;
  server {
    listen 127.0.0.1:$BACKEND_PORT;
    root $work/backend/root;
    default_type application/json;
    location = /status { stub_status; }
  }
}
NGINX
  chmod -R a+rX "$work"
  ip netns exec "$ns" taskset -c "$backend_cores" "$nginx_bin" -c "$work/backend/nginx.conf" -p "$work/backend" \
    >"$work/backend/out.log" 2>&1 &
  site_pids+=($!)
  site_wait "http://127.0.0.1:$BACKEND_PORT/api/file/$FILE_ID/info" ||
    { echo "Not measured: the nginx back-end did not come up."; return 1; }
}

# The connections the back-end has accepted so far (stub_status "accepts").
backend_accepts() {
  in_ns curl -s "http://127.0.0.1:$BACKEND_PORT/status" | awk 'NR == 3 {print $1}'
}

# The server's configuration in $work/web: site_config BACKEND_PORT [STATIC_DIR].
site_config() {
  mkdir -p "$work/web"
  cat > "$work/web/lvwebconf.toml" <<TOML
api_url = "http://127.0.0.1:$1/api"
static_resource_dir = "${2:-$top/res/static}"
template_dir = "$top/res/template"
debug_mode = false
TOML
}

site_server() {
  site_config "$BACKEND_PORT"
  (cd "$work/web" && exec ip netns exec "$ns" taskset -c "$server_cores" "$web_bin") >"$work/web/out.log" 2>&1 &
  site_pids+=($!)
  web_pid=$!
  site_wait "http://127.0.0.1:$SITE_PORT/u/demo" ||
    { echo "Not measured: larkvault-web did not come up:"; tail -3 "$work/web/out.log" | sed 's/^/    /'; return 1; }
  # Both pages must be the real ones before their speed means anything.
  local code
  code=$(in_ns curl -s -o "$work/web/viewer.html" -w '%{http_code}' "http://127.0.0.1:$SITE_PORT/u/$FILE_ID")
  if [ "$code" != 200 ] || ! grep -q "holiday photo.jpg" "$work/web/viewer.html"; then
    echo "Not measured: /u/$FILE_ID did not show the back-end's record (status $code)."
    return 1
  fi
  code=$(in_ns curl -s -o "$work/web/preview.html" -w '%{http_code}' "http://127.0.0.1:$SITE_PORT/u/$FILE_ID/preview")
  if [ "$code" != 200 ] || ! grep -q 'id="displayImg"' "$work/web/preview.html"; then
    echo "Not measured: /u/$FILE_ID/preview did not give the image fragment (status $code)."
    return 1
  fi
}

site_reference() {
  ip netns exec "$ns" taskset -c "$server_cores" "$ref_bin" "$REF_PORT" >"$work/ref.out" 2>&1 &
  site_pids+=($!)
  site_wait "http://127.0.0.1:$REF_PORT/" || { echo "Not measured: lv_bench_http_server did not come up."; return 1; }
}

# One wrk run inside the namespace: prints "requests_per_s p99_us errors
# requests" (errors: socket errors and answers other than 2xx or 3xx).
# Extra arguments go to wrk before the URL (-s script, -H header).
site_wrk() {
  local conns=$1 seconds=$2 url=$3; shift 3
  local threads=2
  [ "$conns" -lt 2 ] && threads=1
  in_ns taskset -c "$client_cores" wrk -t"$threads" -c"$conns" -d"${seconds}s" --latency "$@" "$url" 2>/dev/null |
    awk '
      function us(v,   n, u) { n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
        return u == "us" ? n : u == "ms" ? n * 1000 : u == "s" ? n * 1000000 : 0 }
      /^Requests\/sec:/ { rps = $2 }
      $1 == "99%" { p99 = us($2) }
      / requests in / { n = $1 }
      /Non-2xx or 3xx responses:/ { bad += $NF }
      /Socket errors:/ { gsub(/,/, ""); bad += $4 + $6 + $8 + $10 }
      END { printf "%s %.0f %d %d\n", (rps == "" ? 0 : rps), p99, bad, n }'
}
