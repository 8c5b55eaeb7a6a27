#!/usr/bin/env bash
# The file viewer against the stand-in back-end answering after a delay
# (larkvault-backend --delay), per delay and number of wrk connections, set
# against min(requests/s at 0 ms, connections / delay); at 0 ms also beside
# the demo page, which asks no back-end.
# Prints its part of the "Requests that wait" section; progress goes to stderr.
#   bench/wait/delayed.sh BUILD_DIR
# Environment: the cores as bench/lib/preamble.sh reads them, LV_BENCH_SECONDS
# (wrk run, default 5), LV_BENCH_DELAYS (default
# "0 5 20 100"), LV_BENCH_WAIT_CONNECTIONS (default "64 512 4096").
set -euo pipefail

# shellcheck source=../lib/preamble.sh
. "$(dirname "$0")/../lib/preamble.sh"
# shellcheck source=lib.sh
. "$here/lib.sh"
read -r -a delays <<<"${LV_BENCH_DELAYS:-0 5 20 100}"
read -r -a conn_counts <<<"${LV_BENCH_WAIT_CONNECTIONS:-64 512 4096}"
wait_setup delayed

echo "== delayed back-end" >&2
start_backend 0
head -c 2483921 /dev/urandom >"$work/photo.jpg"
FILE_ID=$(in_ns curl -s -X PUT --data-binary @"$work/photo.jpg" "http://127.0.0.1:$BACKEND_PORT/api/file/holiday%20photo.jpg" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["id"])')
declare -A rps p99 errs thr
# The 0 ms row is the bound of the others: measured first and again last,
# the better of the two counts (other work on the machine only slows runs).
for d in "${delays[@]}" again; do
  key=$d
  if [ "$d" = again ]; then d=0; key=again; fi
  start_backend "$d"
  start_web "$BACKEND_PORT"
  code=$(in_ns curl -s -o "$work/viewer.html" -w '%{http_code}' "$(wrk_url "/u/$FILE_ID")")
  if [ "$code" != 200 ] || ! grep -q "holiday photo.jpg" "$work/viewer.html"; then
    echo "Not measured: /u/$FILE_ID did not show the back-end's record (status $code)."; exit 1
  fi
  for c in "${conn_counts[@]}"; do
    measure "$c" 1 "/u/$FILE_ID" >/dev/null  # opens the connections, warms the pool
    measure "$c" "$seconds" "/u/$FILE_ID" >"$work/cell" &
    sleep "$(awk -v s="$seconds" 'BEGIN {print s / 2}')"
    thr[$key,$c]=$(threads "$web_pid")
    wait $!
    read -r rps[$key,$c] p99[$key,$c] errs[$key,$c] _ <"$work/cell"
    echo "== delay $d ms ($key), $c connections: ${rps[$key,$c]} req/s, p99 ${p99[$key,$c]} us, ${errs[$key,$c]} errors, ${thr[$key,$c]} threads" >&2
  done
  if [ "$key" = again ]; then
    for c in "${conn_counts[@]}"; do
      if awk -v a="${rps[again,$c]}" -v b="${rps[0,$c]}" 'BEGIN {exit !(a > b)}'; then
        rps[0,$c]=${rps[again,$c]}; p99[0,$c]=${p99[again,$c]}; errs[0,$c]=${errs[again,$c]}
      fi
    done
  elif [ "$d" = 0 ]; then
    for c in "${conn_counts[@]}"; do
      rps[first,$c]=${rps[0,$c]}  # beside the demo page, measured right after
      measure "$c" 1 /u/demo >/dev/null
      read -r rps[demo,$c] p99[demo,$c] errs[demo,$c] _ < <(measure "$c" "$seconds" /u/demo)
      echo "== demo page, $c connections: ${rps[demo,$c]} req/s" >&2
    done
  fi
done

echo "larkvault-web on cores $server_cores ($(basename "$build")/larkvault-web, debug_mode off); the stand-in back-end"
echo "(\`larkvault-backend --delay MS\`) on cores $backend_cores; wrk (\`-t2 -d${seconds}s --timeout 30s\`, after a 1 s"
echo "warm-up on the same connections) on cores $client_cores; loopback inside a network namespace of our own."
echo
echo "### The file viewer against a back-end that answers after a delay"
echo
echo "Each cell: requests/s of \`/u/$FILE_ID\`, the bound min(requests/s at 0 ms, connections / delay) at"
echo "the same connection count, their ratio (target at least 0.8), and p99. The 0 ms row is the better of a"
echo "run before the others and one after them."
echo
header="| back-end delay |"; rule="|---|"
for c in "${conn_counts[@]}"; do header+=" $c connections |"; rule+="---|"; done
echo "$header"; echo "$rule"
worst=""
for d in "${delays[@]}"; do
  row="| $d ms |"
  for c in "${conn_counts[@]}"; do
    bound=${rps[0,$c]}
    [ "$d" -gt 0 ] && bound=$(awk -v r="${rps[0,$c]}" -v c="$c" -v d="$d" 'BEGIN {b = c * 1000 / d; print (b < r ? b : r)}')
    r=$(ratio "${rps[$d,$c]}" "$bound")
    worst=$(awk -v w="${worst:-9}" -v r="$r" 'BEGIN {print (r < w ? r : w)}')
    row+=" $(printf '%.0f' "${rps[$d,$c]}") of $(printf '%.0f' "$bound"): **${r}**, p99 $(awk -v u="${p99[$d,$c]}" 'BEGIN {printf "%.1f", u / 1000}') ms"
    [ "${errs[$d,$c]}" != 0 ] && row+=", ${errs[$d,$c]} errors"
    row+=" |"
  done
  echo "$row"
done
echo
echo "Lowest ratio: $worst. Server threads at mid-run: $(for d in "${delays[@]}" again; do for c in "${conn_counts[@]}"; do echo "${thr[$d,$c]}"; done; done | sort -n | uniq | paste -sd/) (fewest/most of all cells)."
echo
echo "| 0 ms back-end | $(for c in "${conn_counts[@]}"; do printf '%s connections | ' "$c"; done)"
echo "|---|$(for c in "${conn_counts[@]}"; do printf -- '---|'; done)"
echo "| \`/u/demo\` (no back-end), requests/s | $(for c in "${conn_counts[@]}"; do printf '%.0f | ' "${rps[demo,$c]}"; done)"
echo "| \`/u/$FILE_ID\`, requests/s (the first 0 ms run) | $(for c in "${conn_counts[@]}"; do printf '%.0f | ' "${rps[first,$c]}"; done)"
echo "| viewer / demo (target at least 0.6) | $(for c in "${conn_counts[@]}"; do printf '**%s** | ' "$(ratio "${rps[first,$c]}" "${rps[demo,$c]}")"; done)"
echo
