#!/usr/bin/env bash
# The start step of `make run` (scripts/run.sh) with one of its ports
# already taken by another program: it must fail with a message that names
# the port, never say that the site is up, and leave the other program be.
# Started a second time while the site runs, it says where the site is.
#   run_script_test.sh BUILD_DIR
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
failures=0

for port in 8080 8081; do
  python3 -c '
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
print("listening", flush=True)
time.sleep(60)' "$port" > "$build/taken-$port.out" &
  holder=$!
  for _ in $(seq 50); do grep -q listening "$build/taken-$port.out" 2>/dev/null && break; sleep 0.1; done
  out=$(cd "$top" && timeout 60 bash scripts/run.sh "$build" 2>&1 </dev/null)
  status=$?
  problem=""
  if [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; then problem="exit status $status"; fi
  if grep -q "is up" <<<"$out"; then problem="$problem; said the site is up"; fi
  if ! grep -q "port $port" <<<"$out"; then problem="$problem; no message naming port $port"; fi
  if ! kill -0 "$holder" 2>/dev/null; then problem="$problem; the program on the port was stopped"; fi
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  if [ -n "$problem" ]; then
    echo "not ok - port $port taken: ${problem#; }"
    printf '  # %s\n' "${out//$'\n'/$'\n'  # }"
    failures=$((failures + 1))
  else
    echo "ok - port $port taken: status $status, $(grep -m1 "port $port" <<<"$out")"
  fi
done
# A second start while the site runs says where it is, and leaves it running.
first_out="$build/run-first.out"
(cd "$top" && exec bash scripts/run.sh "$build" > "$first_out" 2>&1 </dev/null) &
first=$!
for _ in $(seq 300); do grep -q "is up" "$first_out" 2>/dev/null && break; kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
out=$(cd "$top" && timeout 60 bash scripts/run.sh "$build" 2>&1 </dev/null)
status=$?
problem=""
grep -q "is up" "$first_out" || problem="the first start did not come up"
[ "$status" -eq 1 ] || problem="$problem; exit status $status"
grep -q "already running: http://127.0.0.1:8081/" <<<"$out" || problem="$problem; no message that the site already runs at its address"
grep -q "not up" <<<"$out" && problem="$problem; said the site is not up"
kill -0 "$first" 2>/dev/null || problem="$problem; the first run ended"
kill -TERM "$first" 2>/dev/null
wait "$first" 2>/dev/null
if [ -n "$problem" ]; then
  echo "not ok - a second start while the site runs: ${problem#; }"
  printf '  # %s\n' "${out//$'\n'/$'\n'  # }"
  failures=$((failures + 1))
else
  echo "ok - a second start while the site runs: $(grep -m1 'already running' <<<"$out")"
fi
exit $((failures > 0))
