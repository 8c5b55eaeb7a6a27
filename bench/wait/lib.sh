# Shared by the scenarios of bench/wait (sourced after bench/lib/preamble.sh):
# the stand-in back-end and larkvault-web started and restarted in the
# namespace, clients of hold.py that stay connected, and readings of the
# server's /proc entries.

seconds=${LV_BENCH_SECONDS:-5}
# Seconds between clients leaving and the "after" figures: the server hands
# free heap back once the fall of its connections has stopped, at a 1 s tick.
settle=3
backend_bin="$build/larkvault-backend"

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

# wait_setup NAME: bench_setup with the failure report above, then the
# static tree the server serves, and more local ports for the many back-end
# connections opened and closed at high delays and connection counts, all
# above the fixed ports the servers listen on.
wait_setup() {
  bench_setup "wait-$1" on_exit
  [ -x "$backend_bin" ] || { echo "wait: $backend_bin was not built" >&2; exit 1; }
  in_ns sysctl -qw net.ipv4.ip_local_port_range="20000 65000" || true
  mkdir -p "$work/static" "$work/data"
  cp -r "$top/res/static/." "$work/static/"
  chmod -R a+rX "$work"
}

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
  site_config "$1" "$work/static"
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
