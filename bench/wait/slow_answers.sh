#!/usr/bin/env bash
# Many slow, large back-end answers at once: N viewers each ask for a file
# whose record the back-end sends whole but for its last byte (a valid
# record just under the 1 MiB an answer may hold), then holds for a pause.
# Measured: the server's resident memory while they all wait, against the
# budget on answer bytes being read (256 MiB in all), and how many views
# failed early for it. The back-end is a small asyncio program here, in a
# network namespace of our own.
#   bench/wait/slow_answers.sh BUILD_DIR
# Prints markdown rows on stdout. Environment: the cores as
# bench/lib/preamble.sh reads them, LV_BENCH_SLOW_ANSWERS (default 1500),
# LV_BENCH_SLOW_PAUSE (seconds, default 15).
set -euo pipefail

# shellcheck source=../lib/preamble.sh
. "$(dirname "$0")/../lib/preamble.sh"
# shellcheck source=lib.sh
. "$here/lib.sh"
views=${LV_BENCH_SLOW_ANSWERS:-1500}
pause=${LV_BENCH_SLOW_PAUSE:-15}
budget_mib=256
wait_setup slow-answers

# The back-end: every request gets the same record, all but its last byte
# at once, the last one after the pause.
cat >"$work/slow_backend.py" <<'PY'
import asyncio, json, sys
port, pause = int(sys.argv[1]), float(sys.argv[2])
record = json.dumps({"id": "slow", "file_name": "big.txt", "mime_type": "text/plain", "file_size": 1,
                     "date_upload": 1703318400, "date_last_view": 1703318400, "views": 1,
                     "description": "x" * 1_000_000}).encode()
head = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(record)
async def serve(reader, writer):
    try:
        while True:
            line = await reader.readline()
            if not line or line in (b"\r\n", b"\n"):
                break
        if line:
            writer.write(head + record[:-1])
            await writer.drain()
            await asyncio.sleep(pause)
            writer.write(record[-1:])
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()
async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", port, backlog=4096)
    print("ready", flush=True)
    async with server:
        await server.serve_forever()
asyncio.run(main())
PY
(ulimit -n "$(ulimit -Hn)" 2>/dev/null; exec ip netns exec "$ns" taskset -c "$backend_cores" python3 "$work/slow_backend.py" "$BACKEND_PORT" "$pause") \
  >"$work/backend.log" 2>&1 &
backend_pid=$!
site_pids+=("$backend_pid")
for _ in $(seq 100); do grep -q ready "$work/backend.log" 2>/dev/null && break; sleep 0.05; done
grep -q ready "$work/backend.log" || { echo "Not measured: the slow back-end did not come up."; exit 1; }
start_web "$BACKEND_PORT"
sleep 0.5
before=$(rss "$web_pid")

echo "### Many slow answers of almost 1 MiB"
echo
echo "$views viewers at once; the back-end sends each record but its last byte, then waits $pause s."
echo "Server RSS while they wait, against the budget on answer bytes being read ($budget_mib MiB in all)."
echo
echo "| case | figure |"
echo "|---|---|"
in_ns python3 - "$views" "$web_pid" "$pause" "$before" "$budget_mib" <<'PY'
import os, selectors, socket, sys, time
n, pid, pause, before, budget = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
def rss():
    with open("/proc/%s/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0
sel = selectors.DefaultSelector()
conns = []
for i in range(n):
    c = socket.create_connection(("127.0.0.1", 8081))
    c.sendall(b"GET /u/slow%d HTTP/1.1\r\nHost: x\r\n\r\n" % i)
    c.setblocking(False)
    sel.register(c, selectors.EVENT_READ)
    conns.append(c)
answered_early = set()
peak = 0
t0 = time.monotonic()
# Until just before the pause ends: who got an answer (a failure for the
# budget) and the highest RSS seen.
while time.monotonic() - t0 < pause - 2:
    for key, _ in sel.select(timeout=0.05):
        try:
            if key.fileobj.recv(65536):
                answered_early.add(key.fileobj.fileno())
                continue
        except OSError:
            pass
        sel.unregister(key.fileobj)
    peak = max(peak, rss())
for c in conns:
    c.close()
held = n - len(answered_early)
print("| server RSS before / highest while the answers wait (KiB) | %d / %d |" % (before, peak))
print("| growth against the budget | %.0f MiB of %d MiB |" % ((peak - before) / 1024, budget))
print("| views answered early (their answer failed for the budget) / still waiting | %d / %d |" % (len(answered_early), held))
PY
