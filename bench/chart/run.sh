#!/usr/bin/env bash
# Requests/s of the real server's main routes against the number of
# concurrent connections, beside the HTTP layer alone answering a fixed body
# on the same cores in the same run; draws bench/chart/throughput.png.
# Uses the set-up of bench/lib/preamble.sh (network namespace, nginx back-end).
# Prints a markdown section on stdout; progress goes to stderr.
#   bench/chart/run.sh BUILD_DIR
# Environment: the cores as bench/lib/preamble.sh reads them, LV_CHART_SECONDS
# (default 3), LV_CHART_CONNECTIONS (default "1 8 32 128 512").
set -euo pipefail

# shellcheck source=../lib/preamble.sh
. "$(dirname "$0")/../lib/preamble.sh"
seconds=${LV_CHART_SECONDS:-3}
read -r -a counts <<<"${LV_CHART_CONNECTIONS:-1 8 32 128 512}"
png="$here/throughput.png"

echo "## Requests/s against concurrent connections"
echo
bench_setup chart
site_backend || exit 1
site_server || exit 1
site_reference || exit 1

static=/res/img/mime/image.png
code=$(in_ns curl -s -o /dev/null -w '%{http_code}' -X POST "http://127.0.0.1:$SITE_PORT/u/demo")
[ "$code" = 405 ] || { echo "Not measured: POST /u/demo answered $code, not 405."; exit 1; }
code=$(in_ns curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$SITE_PORT$static")
[ "$code" = 200 ] || { echo "Not measured: $static answered $code."; exit 1; }

names=("fixed answer (reference)" "/u/demo" "/u/$FILE_ID/preview" "1 KiB static file" "405 (POST /u/demo)")
urls=("http://127.0.0.1:$REF_PORT/" "http://127.0.0.1:$SITE_PORT/u/demo"
      "http://127.0.0.1:$SITE_PORT/u/$FILE_ID/preview" "http://127.0.0.1:$SITE_PORT$static"
      "http://127.0.0.1:$SITE_PORT/u/demo")
data="$work/chart.tsv"
: > "$data"
for i in "${!names[@]}"; do
  extra=()
  [ "$i" = 4 ] && extra=(-s "$here/post.lua")
  site_wrk 8 1 "${urls[$i]}" "${extra[@]}" >/dev/null  # warm-up
  for c in "${counts[@]}"; do
    read -r rps _ _ _ < <(site_wrk "$c" "$seconds" "${urls[$i]}" "${extra[@]}")
    echo "== ${names[$i]} -c$c: $rps req/s" >&2
    printf '%s\t%s\t%s\n' "${names[$i]}" "$c" "$rps" >> "$data"
  done
done
python3 "$here/chart.py" "$data" "$png" "Requests/s by connections"

echo "larkvault-web and the reference (\`lv_bench_http_server\`, the HTTP layer alone) on cores $server_cores,"
echo "the nginx back-end on $backend_cores, wrk (\`-t2 -d${seconds}s\`, one thread at one connection) on $client_cores, inside a"
echo "network namespace of our own. Each cell: requests/s, then the ratio to the reference at the same"
echo "number of connections. The static file is \`$static\` ($(stat -c %s "$top/res/static$static") bytes)."
echo
echo "![requests/s against connections](chart/throughput.png)"
echo
python3 - "$data" <<'PY'
import sys
rows, order, conns = {}, [], []
for line in open(sys.argv[1]):
    name, c, rps = line.rstrip("\n").split("\t")
    c, rps = int(c), float(rps)
    if name not in rows:
        rows[name] = {}
        order.append(name)
    if c not in conns:
        conns.append(c)
    rows[name][c] = rps
ref = rows[order[0]]
print("| route | " + " | ".join(f"{c} conn." for c in conns) + " |")
print("|---|" + "---|" * len(conns))
for name in order:
    cells = []
    for c in conns:
        v = rows[name].get(c)
        r = ref.get(c)
        cells.append("–" if v is None else f"{v:.0f} ({v / r:.2f}x)" if r else f"{v:.0f}")
    print(f"| `{name}` | " + " | ".join(cells) + " |")
PY
