#!/usr/bin/env bash
# The file viewer against real back-ends: nginx serving the record over plain
# HTTP, over HTTPS offering HTTP/2, and over HTTPS with HTTP/1.1 only, and the
# stand-in back-end answering 20 ms late (\`larkvault-backend --delay 20\`;
# this machine's kernel has no netem to put the delay on the wire), with a CA
# made for the run and handed to the server through SSL_CERT_FILE. For each:
# views/s at 64 and 512 connections and the back-end connections opened per
# 1,000 views (the kernel's count of connections opened); and the server's CPU per new TLS
# connection (a back-end that closes after every answer, against one that
# keeps its connections).
# Beside it, when LV_BENCH_GO_VIEWER names one, a reference viewer built
# outside this tree with Go's net/http and html/template (arguments: the API
# base address, the template directory, the listening address), on the same
# cores against the same back-ends.
# Prints a markdown section on stdout; progress goes to stderr.
#   bench/viewer/run.sh BUILD_DIR
# Environment: the cores as bench/lib/preamble.sh reads them, LV_BENCH_SECONDS
# (wrk run, default 5), LV_BENCH_GO_VIEWER.
set -euo pipefail

# shellcheck source=../lib/preamble.sh
. "$(dirname "$0")/../lib/preamble.sh"
seconds=${LV_BENCH_SECONDS:-5}
go_bin=${LV_BENCH_GO_VIEWER:-}
GO_PORT=18095
PLAIN=18090 FAR=18092 H2=18443 H1=18444 ONCE=18445

echo "## The file viewer against real back-ends"
echo
command -v openssl >/dev/null || { echo "Not measured: openssl is needed."; exit 1; }
bench_setup viewer

echo "== certificates and back-ends" >&2
d=$work/backend
mkdir -p "$d/tmp"
(cd "$d" &&
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj /CN=bench-ca &&
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 &&
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >ext.cnf &&
  openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile ext.cnf) \
  >/dev/null 2>&1 || { echo "Not measured: openssl could not make the certificates."; exit 1; }
write_record "$d/root" "$FILE_ID"
tls="ssl_certificate $d/srv.pem; ssl_certificate_key $d/srv.key; root $d/root;"
cat >"$d/nginx.conf" <<NGINX
daemon off;
pid $d/nginx.pid;
error_log $d/error.log;
worker_processes 2;
events { worker_connections 8192; }
http {
  access_log off;
  client_body_temp_path $d/tmp; proxy_temp_path $d/tmp; fastcgi_temp_path $d/tmp;
  uwsgi_temp_path $d/tmp; scgi_temp_path $d/tmp;
  default_type application/json;
  keepalive_requests 1000000;
  keepalive_timeout 300s;
  ssl_protocols TLSv1.2 TLSv1.3;
  ssl_session_cache shared:bench:10m;
  server { listen 127.0.0.1:$PLAIN; root $d/root; }
  server { listen 127.0.0.1:$H2 ssl http2; $tls }
  server { listen 127.0.0.1:$H1 ssl; $tls }
  server { listen 127.0.0.1:$ONCE ssl; keepalive_requests 1; $tls }
}
NGINX
chmod -R a+rX "$work"
ip netns exec "$ns" taskset -c "$backend_cores" "$nginx_bin" -c "$d/nginx.conf" -p "$d" >"$d/out.log" 2>&1 &
site_pids+=($!)
site_wait "http://127.0.0.1:$PLAIN/api/file/$FILE_ID/info" || { echo "Not measured: nginx did not come up."; exit 1; }
# The far back-end: the stand-in, holding one uploaded file, answering 20 ms late.
far_id=""
start_far() {  # delay_ms
  [ -n "${far_pid:-}" ] && { kill "$far_pid" 2>/dev/null; wait "$far_pid" 2>/dev/null || true; }
  mkdir -p "$work/far"
  (exec ip netns exec "$ns" taskset -c "$backend_cores" "$build/larkvault-backend" --port "$FAR" --data "$work/far" \
    --icons "$top/res/static/res/img/mime" --quiet --delay "$1") >"$work/far.log" 2>&1 &
  far_pid=$!
  site_pids+=("$far_pid")
  site_wait "http://127.0.0.1:$FAR/api/limits" || { echo "Not measured: larkvault-backend did not come up."; exit 1; }
}
start_far 0
head -c 100000 /dev/urandom >"$work/photo.jpg"
far_id=$(in_ns curl -s -X PUT --data-binary @"$work/photo.jpg" "http://127.0.0.1:$FAR/api/file/holiday%20photo.jpg" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["id"])')
start_far 20

# Connections opened in the namespace so far (the kernel's active opens):
# the server's to its back-end, and wrk's to the server, which a run opens
# once per wrk connection.
opens() { in_ns awk '$1 == "Tcp:" && $2 ~ /^[0-9]+$/ {print $6}' /proc/net/snmp; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

server_pid=""
start_ours() {  # api_url
  [ -n "$server_pid" ] && { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; }
  mkdir -p "$work/web"
  printf 'api_url = "%s"\nstatic_resource_dir = "%s"\ntemplate_dir = "%s"\ndebug_mode = false\n' \
    "$1" "$top/res/static" "$top/res/template" >"$work/web/lvwebconf.toml"
  (cd "$work/web" && SSL_CERT_FILE="$d/ca.pem" exec ip netns exec "$ns" taskset -c "$server_cores" "$web_bin") \
    >"$work/web/out.log" 2>&1 &
  server_pid=$!
  site_pids+=("$server_pid")
  site_wait "http://127.0.0.1:$SITE_PORT/u/demo" || { echo "Not measured: larkvault-web did not come up."; exit 1; }
  url="http://127.0.0.1:$SITE_PORT/u/$id"
}
start_go() {  # api_url
  [ -n "$server_pid" ] && { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; }
  (SSL_CERT_FILE="$d/ca.pem" exec ip netns exec "$ns" taskset -c "$server_cores" "$go_bin" "$1" "$top/res/template" \
    "127.0.0.1:$GO_PORT") >"$work/go.log" 2>&1 &
  server_pid=$!
  site_pids+=("$server_pid")
  site_wait "http://127.0.0.1:$GO_PORT/u/demo" || { echo "Not measured: the Go reference did not come up."; exit 1; }
  url="http://127.0.0.1:$GO_PORT/u/$id"
}

# One cell: "rps conns_per_1000 errors cpu_ms_per_view conns"
cell() {  # connections
  site_wrk "$1" 1 "$url" >/dev/null  # warms connections and pools
  local a0 c0 out rps errs n a1 c1
  a0=$(opens); c0=$(cpu_ticks "$server_pid")
  out=$(site_wrk "$1" "$seconds" "$url")
  a1=$(opens); c1=$(cpu_ticks "$server_pid")
  read -r rps _ errs n <<<"$out"
  awk -v r="$rps" -v a=$((a1 - a0 - $1)) -v n="$n" -v e="$errs" -v c=$((c1 - c0)) -v hz="$(getconf CLK_TCK)" \
    'BEGIN {printf "%.0f %.1f %d %.4f %d\n", r, (n > 0 ? a * 1000 / n : 0), e, (n > 0 ? c * 1000 / hz / n : 0), a}'
}

declare -A res
servers=(ours)
[ -n "$go_bin" ] && [ -x "$go_bin" ] && servers+=(go)
backends=(plain far h2 h1)
declare -A api=([plain]="http://127.0.0.1:$PLAIN/api" [far]="http://127.0.0.1:$FAR/api"
  [h2]="https://127.0.0.1:$H2/api" [h1]="https://127.0.0.1:$H1/api" [once]="https://127.0.0.1:$ONCE/api")
for s in "${servers[@]}"; do
  for b in "${backends[@]}" once; do
    id=$FILE_ID
    [ "$b" = far ] && id=$far_id
    "start_$s" "${api[$b]}"
    conns=(64 512)
    [ "$b" = once ] && conns=(64)
    for c in "${conns[@]}"; do
      res[$s,$b,$c]=$(cell "$c")
      echo "== $s, $b back-end, $c connections: ${res[$s,$b,$c]}" >&2
    done
  done
done

echo "Server (ours: \`$(basename "$build")/larkvault-web\`) on cores $server_cores, nginx as the back-end on cores"
echo "$backend_cores, wrk (\`-t2 -d${seconds}s\`, after a 1 s warm-up) on cores $client_cores, in a network namespace of"
echo "our own; the far back-end is the stand-in answering 20 ms late. Go: $([ -n "$go_bin" ] && echo "\`$go_bin\`" || echo "not measured (set LV_BENCH_GO_VIEWER)")."
echo
if [ -n "$go_bin" ]; then
  echo "The Go reference is a program of about 70 lines built outside this tree with Debian's golang-go"
  echo "($(go version 2>/dev/null | awk '{print $3}' || echo go)): net/http's server and default client (\`http.Get\` of the record, so"
  echo "the default transport's pool: 2 idle per host, 100 in all, 90 s, HTTP/2 when offered), \`encoding/json\` into"
  echo "the record's struct, and \`html/template\` parsing every file of res/template with the two page functions,"
  echo "executing \"file_viewer\" with the record under \"APIResponse\"; SSL_CERT_FILE names the run's CA to both."
  echo
fi
echo "Connections: back-end connections the server opened during the timed run, per 1,000 views (and in all)."
echo
echo "| back-end | connections | ours, views/s | Go, views/s | ours / Go | connections per 1,000 views, ours (all) / Go (all) | errors (ours / Go) |"
echo "|---|---|---|---|---|---|---|"
declare -A names=([plain]="plain HTTP, near" [far]="plain HTTP, 20 ms away" [h2]="HTTPS offering HTTP/2" [h1]="HTTPS, HTTP/1.1 only")
for b in "${backends[@]}"; do
  for c in 64 512; do
    read -r ro ko eo _ ao <<<"${res[ours,$b,$c]}"
    rg="-" kg="-" eg="-" ag="-" ratio="-"
    if [ -n "${res[go,$b,$c]:-}" ]; then
      read -r rg kg eg _ ag <<<"${res[go,$b,$c]}"
      ratio="**$(awk -v a="$ro" -v b="$rg" 'BEGIN {printf "%.2fx", (b > 0 ? a / b : 0)}')**"
    fi
    bound=""
    if [ "$b" = far ]; then
      # The bound: connections / delay, or what the server does with no delay.
      read -r near _ <<<"${res[ours,plain,$c]}"
      bound=" ($(awk -v r="$ro" -v c="$c" -v n="$near" 'BEGIN {b = c * 1000 / 20; if (n < b) b = n; printf "%.2f of %.0f", r / b, b}'))"
    fi
    echo "| ${names[$b]} | $c | $ro$bound | $rg | $ratio | $ko ($ao) / $kg ($ag) | $eo / $eg |"
  done
done
echo
read -r _ _ _ once_cpu _ <<<"${res[ours,once,64]}"
read -r _ _ _ kept_cpu _ <<<"${res[ours,h1,64]}"
echo "Server CPU per new TLS connection (ours): $(awk -v a="$once_cpu" -v b="$kept_cpu" 'BEGIN {printf "%.2f", a - b}') ms"
echo "(CPU per view against a back-end that closes after every answer, $once_cpu ms, less CPU per view against one that"
echo "keeps its connections, $kept_cpu ms, both HTTPS with HTTP/1.1 at 64 connections; sessions are resumed)."
if [ -n "${res[go,once,64]:-}" ]; then
  read -r _ _ _ go_once _ <<<"${res[go,once,64]}"
  read -r _ _ _ go_kept _ <<<"${res[go,h1,64]}"
  echo "Go, the same way: $(awk -v a="$go_once" -v b="$go_kept" 'BEGIN {printf "%.2f", a - b}') ms."
fi
echo
