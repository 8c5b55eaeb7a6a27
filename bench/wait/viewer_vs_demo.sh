#!/usr/bin/env bash
# The file viewer against the demo page, and the back-end connections the
# viewer opens, for one or more builds in alternating rounds. Used to see what
# the back-end pool's idle rule costs: give it the shipped build and one
# built with other idle limits.
#   bench/wait/viewer_vs_demo.sh BUILD_DIR [BUILD_DIR...]
# Environment: LV_BENCH_ROUNDS (default 3), LV_BENCH_SECONDS (default 5),
# LV_BENCH_SERVER_CORES (2,3), LV_BENCH_BACKEND_CORES (8,9), LV_BENCH_CLIENT_CORES (4-7).
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: viewer_vs_demo.sh BUILD_DIR [BUILD_DIR...]" >&2; exit 2; }
if [ -z "${LV_VIEWER_NETNS:-}" ]; then
  LV_VIEWER_NETNS=1 exec unshare -rn bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
top=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${LV_BENCH_ROUNDS:-3}
seconds=${LV_BENCH_SECONDS:-5}
server_cores=${LV_BENCH_SERVER_CORES:-2,3}
backend_cores=${LV_BENCH_BACKEND_CORES:-8,9}
client_cores=${LV_BENCH_CLIENT_CORES:-4-7}
work=$(mktemp -d /tmp/lv-viewer-XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

mkdir -p "$work/data" "$work/web"
cp -r "$top/res/static" "$work/static"
cat >"$work/web/lvwebconf.toml" <<TOML
api_url = "http://127.0.0.1:8080/api"
static_resource_dir = "$work/static"
template_dir = "$top/res/template"
debug_mode = false
TOML
wait_up() {
  for _ in $(seq 100); do curl -s -o /dev/null "$1" && return 0; sleep 0.1; done
  echo "viewer_vs_demo: $1 did not come up" >&2
  return 1
}
opens() { awk '/^Tcp:/ {n++; if (n == 2) print $6}' /proc/net/snmp; }
rps() { taskset -c "$client_cores" wrk -t2 -c64 -d"$1"s "$2" | awk '/Requests\/sec/ {print $2}'; }

builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
first=${builds[0]}
taskset -c "$backend_cores" "$first/larkvault-backend" --data "$work/data" --icons "$top/res/static/res/img/mime" --quiet \
  >"$work/backend.log" 2>&1 &
pids+=($!)
wait_up http://127.0.0.1:8080/api/limits
head -c 100000 /dev/urandom >"$work/file.bin"
id=$(curl -s -X PUT --data-binary @"$work/file.bin" http://127.0.0.1:8080/api/file/file.bin |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["id"])')

echo "| round | build | viewer req/s | demo req/s | viewer / demo | new back-end connections |"
echo "|---|---|---|---|---|---|"
for round in $(seq "$rounds"); do
  for build in "${builds[@]}"; do
    (cd "$work/web" && exec taskset -c "$server_cores" "$build/larkvault-web") >"$work/web/out.log" 2>&1 &
    web=$!
    pids+=("$web")
    wait_up http://127.0.0.1:8081/u/demo
    rps 1 "http://127.0.0.1:8081/u/$id" >/dev/null
    before=$(opens)
    viewer=$(rps "$seconds" "http://127.0.0.1:8081/u/$id")
    opened=$(($(opens) - before))
    demo=$(rps "$seconds" http://127.0.0.1:8081/u/demo)
    kill "$web"; wait "$web" 2>/dev/null || true
    echo "| $round | $build | $viewer | $demo | $(awk -v a="$viewer" -v b="$demo" 'BEGIN {printf "%.2f", a / b}') | $opened |"
  done
done
