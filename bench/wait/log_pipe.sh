#!/usr/bin/env bash
# A 1 KiB file from /res/ against larkvault-web whose standard output is a
# pipe, first drained, then with a reader that stops: 3000 requests for a
# missing page (each logs a line) are sent and left waiting on their lines,
# and the 1 KiB file is measured again beside them. Once the reader drains
# the pipe, every line is counted. In a network namespace of our own, so the
# server's fixed port 8081 meets no other process.
#   bench/wait/log_pipe.sh BUILD_DIR
# Prints markdown rows on stdout. Environment: the cores as bench/lib/preamble.sh
# reads them, LV_BENCH_SECONDS (default 5).
set -euo pipefail

# shellcheck source=../lib/preamble.sh
. "$(dirname "$0")/../lib/preamble.sh"
# shellcheck source=lib.sh
. "$here/lib.sh"
logging=3000
wait_setup log-pipe
mkdir -p "$work/static/res"
site_config 1 "$work/static"  # no back-end: the page asked for is missing
head -c 1024 /dev/urandom >"$work/static/res/small.bin"
mkfifo "$work/out"
# The reader holds the pipe open; it drains it only while "drain" exists.
touch "$work/drain"
python3 - "$work/out" "$work/drain" "$work/lines" <<'PY' &
import os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
lines = 0
while True:
    if not os.path.exists(sys.argv[2]):
        time.sleep(0.01)
        continue
    b = os.read(fd, 65536)
    if not b:
        break
    lines += b.count(b"\n")
    with open(sys.argv[3], "w") as f:
        f.write(str(lines))
PY
site_pids+=($!)
(cd "$work/web" && exec ip netns exec "$ns" taskset -c "$server_cores" "$web_bin") >"$work/out" 2>"$work/err" &
site_pids+=($!)
site_wait "http://127.0.0.1:$SITE_PORT/res/small.bin" || { echo "Not measured: larkvault-web did not come up."; exit 1; }

measure() {
  site_wrk 32 "$seconds" "http://127.0.0.1:$SITE_PORT/res/small.bin" | awk '{print $1}'
}
alone=$(measure)
rm "$work/drain"
sleep 0.2
before=$(cat "$work/lines")
# Requests that log, left waiting on their lines.
in_ns python3 - "$logging" <<'PY' &
import socket, sys, time
held = []
for i in range(int(sys.argv[1])):
    c = socket.create_connection(("127.0.0.1", 8081))
    c.sendall(b"GET /missing-%d HTTP/1.1\r\nHost: x\r\n\r\n" % i)
    held.append(c)
time.sleep(3600)
PY
site_pids+=($!)
sleep "${LV_BENCH_SETTLE:-4}"
beside=$(measure)
touch "$work/drain"
for _ in $(seq 200); do [ "$(cat "$work/lines")" -ge $((before + logging)) ] && break; sleep 0.05; done
after=$(cat "$work/lines")
echo "### A standard output nobody drains"
echo
echo "\`wrk -c32\` asks for a 1 KiB file from \`/res/\` with standard output a drained pipe, then with its reader"
echo "stopped and $logging requests for a missing page (each logs a line) waiting on their lines (target at least 0.9)."
echo
echo "| case | figure |"
echo "|---|---|"
echo "| 1 KiB file, requests/s alone / beside $logging logging requests stuck on an undrained standard output | $(printf '%.0f' "$alone") / $(printf '%.0f' "$beside") ($(awk -v a="$beside" -v b="$alone" 'BEGIN {printf "%.2f", a / b}')) |"
echo "| log lines that arrived once the pipe drained, of $logging | $((after - before)) |"
