#!/usr/bin/env bash
# Template engine benchmark: one file viewer page (about 10 KB, a record of
# a dozen fields, a loop, scripts and attributes) executed into memory, as
# written (text) and with contextual HTML escaping. Prints a markdown section.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-${BUILD:-$ROOT/build}}
BIN=$BUILD/bench/template/template_bench
[ -x "$BIN" ] || cmake --build "$BUILD" --target template_bench >&2 || exit 1
# One core of the ones the benchmark driver gives servers, when it says so.
PIN=()
if [ -n "${LV_BENCH_SERVER_CORES:-}" ] && command -v taskset >/dev/null; then
  PIN=(taskset -c "${LV_BENCH_SERVER_CORES%%,*}")
fi
"${PIN[@]}" "$BIN" --benchmark_format=json --benchmark_repetitions="${REPS:-5}" --benchmark_report_aggregates_only=true \
  2>/dev/null | python3 -c '
import json, sys
runs = {b["name"]: b for b in json.load(sys.stdin)["benchmarks"] if b.get("aggregate_name") == "median"}
text = runs["BM_FileViewerPageText_median"]
html = runs["BM_FileViewerPageHtml_median"]
both = runs["BM_EscapedOverUnescaped_median"]
print("## Template engine\n")
print("`bench/template/run.sh`: a file viewer page of about 10 KB (a record of a dozen fields, a loop over")
print("five rows, attributes, URLs and a script block) executed into a memory writer; median of the")
print("repetitions. The unescaped page is the reference for the escaped one.\n")
print("| page | µs per page | heap allocations per page | output bytes |")
print("|---|---|---|---|")
for name, r in (("as written (text mode)", text), ("HTML-escaped (html mode)", html)):
    print("| %s | %.1f | %.0f | %.0f |" % (name, r["cpu_time"] / 1000, r["allocs/page"], r["page_bytes"]))
print("\nEscaping costs %.2fx the unescaped page (the two runs above); in alternating batches of 20 pages," % (html["cpu_time"] / text["cpu_time"]))
print("best batch of each, %.0f ns against %.0f ns per page: %.2fx." % (both["html_ns"], both["text_ns"], both["html/text"]))
'
