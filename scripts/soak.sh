#!/usr/bin/env bash
# make soak: a bounded load on the whole system for MINUTES (default 10).
#   scripts/soak.sh [MINUTES]      (LV_BUILD=build-dir, default build)
# Starts the stand-in back-end, the fault back-end in front of it (good file
# identifiers are passed on, the others misbehave) and the web UI server, all
# in a network namespace of their own so that ports 8080 and 8081 are free;
# then runs wrk with a mix of every route, static files, ranges and faulty
# back-end answers. Fails unless every request was answered, RSS and threads
# came back near their baseline and nothing unexpected was logged. Prints a
# markdown summary at the end.
set -euo pipefail
minutes=${1:-10}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${LV_BUILD:-build}
case $build in /*) ;; *) build=$top/$build ;; esac

if [ "${LV_SOAK_NETNS:-}" != 1 ]; then
  LV_SOAK_NETNS=1 LV_BUILD=$build exec unshare -rn bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$minutes"
fi

for b in larkvault-web larkvault-backend larkvault-fault-backend; do
  [ -x "$build/$b" ] || { echo "soak: $build/$b is missing; build it first" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "soak: wrk is missing (apt-get install wrk)" >&2; exit 1; }

work=$(mktemp -d /tmp/lv-soak-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

wait_for_port() {  # PORT
  for _ in $(seq 150); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "soak: nothing answers on port $1" >&2
  return 1
}
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
threads_of() { awk '/^Threads/ {print $2}' "/proc/$1/status"; }

# --- peers ---------------------------------------------------------------
"$build/larkvault-backend" --port 8080 --data "$work/data" --icons "$top/res/static/res/img/mime" --quiet \
  >"$work/backend.log" 2>&1 &
pids+=($!)
wait_for_port 8080
"$build/larkvault-fault-backend" 9090 http://127.0.0.1:8080/api >"$work/faults.log" 2>&1 &
pids+=($!)
wait_for_port 9090

# A few files of different kinds, for the viewer and preview routes.
ids=()
upload() {  # FILE NAME TYPE
  local answer
  answer=$(curl -sS -T "$1" -H "Content-Type: $3" "http://127.0.0.1:8080/api/file/$2")
  ids+=("$(sed -n 's/.*"id":"\([^"]*\)".*/\1/p' <<<"$answer")")
}
printf 'soak text\n%.0s' $(seq 200) >"$work/notes.txt"
upload "$work/notes.txt" notes.txt text/plain
upload "$top/res/static/res/img/touch-icon.png" icon.png image/png
printf '%%PDF-1.4\n%%%%EOF\n' >"$work/doc.pdf"
upload "$work/doc.pdf" doc.pdf application/pdf
head -c 4096 /dev/urandom >"$work/blob.bin"
upload "$work/blob.bin" blob.bin application/octet-stream
for id in "${ids[@]}"; do [ -n "$id" ] || { echo "soak: an upload failed" >&2; exit 1; }; done
# Identifiers without a fault word are passed on to the stand-in unchanged.
soak_ids=$(IFS=,; echo "${ids[*]}")

# --- the server ------------------------------------------------------------
mkdir -p "$work/web"
cat >"$work/web/lvwebconf.toml" <<CONF
api_url = "http://127.0.0.1:9090/api"
static_resource_dir = "$top/res/static"
template_dir = "$top/res/template"
debug_mode = false
CONF
(cd "$work/web" && exec "$build/larkvault-web" >"$work/web.log" 2>"$work/web.err") &
web=$!
pids+=($web)
wait_for_port 8081

run_wrk() {  # DURATION CONNECTIONS
  SOAK_IDS=$soak_ids wrk -t2 -c"$2" -d"$1" --timeout 10s -s "$top/tests/hardening/soak/mix.lua" http://127.0.0.1:8081
}

# Warm-up fills the pools; the baseline is taken once it has settled.
run_wrk 15s 16 >"$work/warmup.txt"
sleep 35
base_rss=$(rss_kb "$web")
base_threads=$(threads_of "$web")

# --- load ------------------------------------------------------------------
peak_rss=$base_rss
peak_threads=$base_threads
(
  while kill -0 "$web" 2>/dev/null; do
    echo "$(rss_kb "$web") $(threads_of "$web")"
    sleep 2
  done
) >"$work/samples.txt" &
sampler=$!
pids+=($sampler)
started=$(date +%s)
run_wrk "${minutes}m" 32 | tee "$work/load.txt"
elapsed=$(( $(date +%s) - started ))
kill "$sampler" 2>/dev/null || true
read -r peak_rss peak_threads < <(awk 'BEGIN {r=0; t=0} {if ($1>r) r=$1; if ($2>t) t=$2} END {print r, t}' "$work/samples.txt")

# Idle again: pooled threads end after 30 s without work.
sleep 40
final_rss=$(rss_kb "$web")
final_threads=$(threads_of "$web")

# --- verdict -------------------------------------------------------------
fail=0
grep -q '^SOAK unexpected 0$' "$work/load.txt" || { echo "soak: answers with unexpected statuses" >&2; fail=1; }
grep -q '^SOAK errors connect=0 read=0 write=0 timeout=0' "$work/load.txt" || { echo "soak: requests not answered" >&2; fail=1; }
# The expected log lines: start-up, pages for paths without a route, and the
# back-end failures of the faulty ids.
unexpected_log=$(grep -v -E '\[INF\] |\[DBG\] .*: Not Found: |\[ERR\] .*: (req failed: |unmarshal failed: )' "$work/web.log" || true)
if [ -n "$unexpected_log" ]; then
  echo "soak: unexpected log lines:" >&2
  head -20 <<<"$unexpected_log" >&2
  fail=1
fi
if [ -s "$work/web.err" ]; then
  echo "soak: the server wrote to standard error:" >&2
  head -20 "$work/web.err" >&2
  fail=1
fi
# "Near the baseline": memory the allocator keeps for reuse is allowed, growth
# that scales with the run is not.
if [ "$final_rss" -gt $(( base_rss * 3 / 2 + 16384 )) ]; then echo "soak: RSS did not come back" >&2; fail=1; fi
if [ "$final_threads" -gt $(( base_threads + 4 )) ]; then
  echo "soak: threads did not come back; by name and wait channel:" >&2
  for t in /proc/"$web"/task/*; do echo "$(cat "$t/comm") $(cat "$t/wchan" 2>/dev/null)"; done | sort | uniq -c >&2
  if [ -n "${LV_SOAK_STACKS:-}" ] && command -v gdb >/dev/null; then
    gdb -p "$web" -batch -ex "thread apply all bt 12" >"$LV_SOAK_STACKS" 2>&1 || true
  fi
  fail=1
fi
kill -0 "$web" 2>/dev/null || { echo "soak: the server is gone" >&2; fail=1; }

requests=$(awk '/^SOAK requests/ {print $3}' "$work/load.txt")
p99=$(awk '/^SOAK requests/ {print $5}' "$work/load.txt")
errors=$(sed -n 's/^SOAK errors //p' "$work/load.txt")
statuses=$(sed -n 's/^SOAK statuses //p' "$work/load.txt")
fault_lines=$(grep -c -E '\[ERR\] ' "$work/web.log" || true)
mib() { awk -v k="$1" 'BEGIN {printf "%.1f MiB", k / 1024}'; }
cat <<SUMMARY

### Soak: $minutes min, wrk 2 threads × 32 connections, 1 request in 50 to a faulty back-end answer

| | |
|---|---|
| requests | $requests in ${elapsed} s ($(( requests / (elapsed > 0 ? elapsed : 1) ))/s), p99 ${p99} ms |
| statuses | $statuses |
| wrk errors | $errors |
| back-end failures logged | $fault_lines Error lines, nothing else |
| RSS | baseline $(mib "$base_rss"), peak under load $(mib "$peak_rss"), final $(mib "$final_rss") |
| threads | baseline $base_threads, peak $peak_threads, final $final_threads |
| verdict | $([ $fail = 0 ] && echo pass || echo FAIL) |
SUMMARY
exit $fail
