#!/usr/bin/env bash
# Clients that hang up on waiting requests: N clients each ask for a preview
# while the stand-in back-end answers only after 30 s, then all close at
# once. Measured: how long until the server's open descriptors are back at
# their count before the clients came (each waiting request holds its
# client's socket and its back-end connection), against the 30 s it would
# take if the exchanges ran on. In a network namespace of our own.
#   bench/wait/hangup.sh BUILD_DIR
# Prints markdown rows on stdout. Environment: the cores as bench/lib/preamble.sh
# reads them, LV_BENCH_HANGUPS (default 2000).
set -euo pipefail

# shellcheck source=../lib/preamble.sh
. "$(dirname "$0")/../lib/preamble.sh"
# shellcheck source=lib.sh
. "$here/lib.sh"
clients=${LV_BENCH_HANGUPS:-2000}
wait_setup hangup
start_backend 30000
start_web "$BACKEND_PORT"
sleep 0.5
fds() { ls "/proc/$web_pid/fd" | wc -l; }
baseline=$(fds)

echo "### Clients that hang up on waiting requests"
echo
echo "Each client asks for a preview from a back-end that answers after 30 s, then all close at once;"
echo "the time until the server's descriptors are back at their count before (target under 1 s)."
echo
echo "| case | time |"
echo "|---|---|"
in_ns python3 - "$clients" "$web_pid" "$baseline" <<'PY'
import os, socket, sys, time
n, pid, base = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
def fds():
    return len(os.listdir("/proc/%s/fd" % pid))
held = []
for i in range(n):
    c = socket.create_connection(("127.0.0.1", 8081))
    c.sendall(b"GET /u/hangup-%d/preview HTTP/1.1\r\nHost: x\r\n\r\n" % i)
    held.append(c)
deadline = time.time() + 20
while fds() < base + 2 * n and time.time() < deadline:
    time.sleep(0.01)
peak = fds()
t0 = time.monotonic()
for c in held:
    c.close()
while fds() > base and time.monotonic() - t0 < 25:
    time.sleep(0.001)
took = time.monotonic() - t0
print("| %d clients hang up on requests waiting on a back-end 30 s away: descriptors %d before, %d while they wait, back to %d after | %.0f ms |" % (n, base, peak, fds(), took * 1000))
PY
