#!/usr/bin/env bash
# The file viewer and preview pages of the real server (larkvault-web) under
# load, with nginx on loopback as the back-end serving one fixed record, set
# against the HTTP layer alone answering a fixed body on the same cores in the
# same run. Then start-up time and memory after start, against the HTTP
# layer alone and nginx. Everything runs in a network namespace of our own.
# Prints a markdown section on stdout; progress goes to stderr.
#   bench/site/run.sh BUILD_DIR
# Environment: the cores as bench/lib/preamble.sh reads them, LV_BENCH_SECONDS
# (default 4), LV_BENCH_ROUNDS (default 3), LV_BENCH_CONNECTIONS (default 32),
# LV_BENCH_STARTS (default 20).
set -euo pipefail

# shellcheck source=../lib/preamble.sh
. "$(dirname "$0")/../lib/preamble.sh"
seconds=${LV_BENCH_SECONDS:-4}
rounds=${LV_BENCH_ROUNDS:-3}
connections=${LV_BENCH_CONNECTIONS:-32}
starts=${LV_BENCH_STARTS:-20}

echo "## File viewer and preview pages"
echo
bench_setup site
site_backend || exit 1

# --- start-up: before the long-running server takes port 8081 -------------
echo "== start-up, $starts starts each" >&2
mkdir -p "$work/nginx-ref/tmp"
site_config "$BACKEND_PORT"
cat > "$work/nginx-ref/nginx.conf" <<NGINX
daemon off;
pid $work/nginx-ref/nginx.pid;
error_log $work/nginx-ref/error.log;
worker_processes 2;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx-ref/tmp; proxy_temp_path $work/nginx-ref/tmp;
  fastcgi_temp_path $work/nginx-ref/tmp; uwsgi_temp_path $work/nginx-ref/tmp; scgi_temp_path $work/nginx-ref/tmp;
  server {
    listen 127.0.0.1:$REF_PORT;
    location / { default_type text/plain; return 200 "Hello, World!\n"; }
  }
}
NGINX
startup() {  # port cwd command... -> "median_ms rss_kib"
  local port=$1 cwd=$2; shift 2
  in_ns python3 "$here/startup.py" "$starts" "$port" "$cwd" -- taskset -c "$server_cores" "$@"
}
read -r web_ms web_rss < <(startup "$SITE_PORT" "$work/web" "$web_bin") || true
read -r ref_ms ref_rss < <(startup "$REF_PORT" "$work" "$ref_bin" "$REF_PORT") || true
read -r ngx_ms ngx_rss < <(startup "$REF_PORT" "$work" "$nginx_bin" -c "$work/nginx-ref/nginx.conf" -p "$work/nginx-ref") || true

# --- load ---------------------------------------------------------------------
site_server || exit 1
site_reference || exit 1

routes=(ref backend demo viewer preview)
declare -A url label
url[ref]="http://127.0.0.1:$REF_PORT/"
url[backend]="http://127.0.0.1:$BACKEND_PORT/api/file/$FILE_ID/info"
url[demo]="http://127.0.0.1:$SITE_PORT/u/demo"
url[viewer]="http://127.0.0.1:$SITE_PORT/u/$FILE_ID"
url[preview]="http://127.0.0.1:$SITE_PORT/u/$FILE_ID/preview"
label[ref]="fixed answer, HTTP layer alone (reference)"
label[backend]="the back-end's record straight from nginx (its cores $backend_cores)"
label[demo]="\`/u/demo\` (demo page, no back-end)"
label[viewer]="\`/u/$FILE_ID\` (file viewer)"
label[preview]="\`/u/$FILE_ID/preview\` (preview fragment)"
declare -A rps_list p99_list errs reqs conns
for r in "${routes[@]}"; do rps_list[$r]=""; p99_list[$r]=""; errs[$r]=0; reqs[$r]=0; conns[$r]=0; done

for r in "${routes[@]}"; do site_wrk "$connections" 1 "${url[$r]}" >/dev/null; done  # warm-up
for round in $(seq "$rounds"); do
  for r in "${routes[@]}"; do
    before=$(backend_accepts)
    read -r rps p99 bad n < <(site_wrk "$connections" "$seconds" "${url[$r]}")
    after=$(backend_accepts)
    echo "== round $round $r: $rps req/s, p99 ${p99} us, $bad errors" >&2
    rps_list[$r]+="$rps "; p99_list[$r]+="$p99 "
    errs[$r]=$((errs[$r] + bad)); reqs[$r]=$((reqs[$r] + n))
    conns[$r]=$((conns[$r] + after - before - 1))  # less the status request itself
  done
done

# Back-end connection reuse at low concurrency, where every request can
# find an idle pooled connection.
before=$(backend_accepts)
read -r _ _ low_bad low_n < <(site_wrk 2 "$seconds" "${url[viewer]}")
low_conns=$(( $(backend_accepts) - before - 1 ))

median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

ref_rps=$(median <<<"${rps_list[ref]}"); ref_p99=$(median <<<"${p99_list[ref]}")
echo "larkvault-web (\`$(basename "$build")/larkvault-web\`, debug_mode off) in a temporary working directory, its"
echo "back-end nginx $("$nginx_bin" -v 2>&1 | sed 's|.*/||') (2 workers) serving one fixed record at"
echo "\`/api/file/$FILE_ID/info\` on cores $backend_cores. The server and its reference (\`lv_bench_http_server\`,"
echo "the HTTP layer alone answering \"Hello, World!\\n\") on cores $server_cores, wrk on cores $client_cores, all on"
echo "loopback inside a network namespace of our own. \`wrk -t2 -c$connections -d${seconds}s --latency\`, median of"
echo "$rounds alternating rounds after a 1 s warm-up; back-end connections counted by nginx's stub_status"
echo "(accepted connections) over all rounds."
echo
echo "| route | requests/s | p99 (µs) | requests/s vs reference | p99 vs reference | back-end connections opened | requests made | errors |"
echo "|---|---|---|---|---|---|---|---|"
for r in "${routes[@]}"; do
  rps=$(median <<<"${rps_list[$r]}"); p99=$(median <<<"${p99_list[$r]}")
  if [ "$r" = viewer ] || [ "$r" = preview ]; then c=${conns[$r]}; else c="–"; fi
  echo "| ${label[$r]} | $rps | $p99 | $(ratio "$rps" "$ref_rps")x | $(ratio "$p99" "$ref_p99")x | $c | ${reqs[$r]} | ${errs[$r]} |"
done
echo
echo "At 2 wrk connections the file viewer opened $low_conns back-end connections for $low_n requests ($low_bad errors)."
http_ref=$(awk -F'|' '/^\| requests\/s \|/ {gsub(/ /, "", $2); gsub(/ /, "", $3); print $3; exit}' "${LV_BENCH_REPORT:-$top/bench/RESULTS.md}" 2>/dev/null || true)
if [ -n "$http_ref" ]; then
  echo "The HTTP server section above measured the same fixed answer at $http_ref requests/s (its own run and connection count)."
fi
echo
echo "Start-up, median of $starts starts on cores $server_cores: wall time from exec until the first answer to"
echo "\`GET /\`, and resident memory (all processes) once answering."
echo
echo "| server | start-up (ms) | RSS after start (KiB) |"
echo "|---|---|---|"
echo "| larkvault-web (configuration, templates, routes) | ${web_ms:-failed} | ${web_rss:-failed} |"
echo "| lv_bench_http_server (HTTP layer alone) | ${ref_ms:-failed} | ${ref_rss:-failed} |"
echo "| nginx, 2 workers, fixed answer | ${ngx_ms:-failed} | ${ngx_rss:-failed} |"
echo "| larkvault-web / HTTP layer alone | $(ratio "${web_ms:-0}" "${ref_ms:-0}")x | $(ratio "${web_rss:-0}" "${ref_rss:-0}")x |"
echo "| larkvault-web / nginx | $(ratio "${web_ms:-0}" "${ngx_ms:-0}")x | $(ratio "${web_rss:-0}" "${ngx_rss:-0}")x |"
