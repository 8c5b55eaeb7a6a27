#!/usr/bin/env bash
# Runs every benchmark area that has a run.sh and gathers the report in
# bench/RESULTS.md. Each area gets the build directory as $1 (also as BUILD
# in the environment) and prints its own section (markdown) on stdout;
# progress belongs on stderr. An area whose section sits between
# "<!-- name:begin -->" and "<!-- name:end -->" lines contributes just that
# part, the rest of its stdout is shown as progress.
#   bench/run.sh [BUILD_DIR]     (relative to the repository, default build)
# Environment: LV_BENCH_SERVER_CORES (default 2,3) and LV_BENCH_CLIENT_CORES
# (default 4-7) are handed to every area, so each comparison runs on the same
# pinned cores; LV_BENCH_AREAS limits the run to some areas (space-separated);
# LV_BENCH_SOAK_MINUTES (default 1) is the length of the short soak run.
# With LV_BENCH_AREAS, only the sections of those areas are replaced in an
# existing bench/RESULTS.md (bench/merge_results.py); the others stay.
# When run as root, each area runs in a network namespace of its own, so
# fixed ports (8081 and those of the areas) meet nothing else on the machine.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$top/$build" ;; esac
out="$top/bench/RESULTS.md"
tmp=$(mktemp /tmp/lv-bench-results-XXXXXX)
section=$(mktemp /tmp/lv-bench-section-XXXXXX)
area_ns=""
trap 'rm -f "$section"; [ -n "$area_ns" ] && ip netns delete "$area_ns" 2>/dev/null' EXIT

# Runs one area's script, in a namespace of its own where we may make one.
run_area() {  # area script
  area_ns="lvbench-$$-$1"
  if [ "$(id -u)" -eq 0 ] && ip netns add "$area_ns" 2>/dev/null; then
    ip netns exec "$area_ns" ip link set lo up
    ip netns exec "$area_ns" bash "$2" "$build"
    local rc=$? p
    # Anything the area left running in there was started by this run.
    for p in $(ip netns pids "$area_ns" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
    ip netns delete "$area_ns"
    area_ns=""
    return "$rc"
  fi
  area_ns=""
  bash "$2" "$build"
}

export BUILD="$build"
export LV_BENCH_SERVER_CORES=${LV_BENCH_SERVER_CORES:-2,3}
export LV_BENCH_CLIENT_CORES=${LV_BENCH_CLIENT_CORES:-4-7}
export SERVER_CPUS=${SERVER_CPUS:-$LV_BENCH_SERVER_CORES}  # the names bench/http reads
export CLIENT_CPUS=${CLIENT_CPUS:-$LV_BENCH_CLIENT_CORES}
# Later areas may read the sections gathered so far.
export LV_BENCH_REPORT="$tmp"

# Known areas first, in this order, then any other with a run.sh.
areas=(http fileserver template larkapi viewer site chart wait peer)
for d in "$top"/bench/*/; do
  a=$(basename "$d")
  [[ " ${areas[*]} " == *" $a "* ]] || areas+=("$a")
done
[ -n "${LV_BENCH_AREAS:-}" ] && read -r -a areas <<<"$LV_BENCH_AREAS"

buildtype=$(awk -F= '/^CMAKE_BUILD_TYPE:/ {print $2}' "$build/CMakeCache.txt" 2>/dev/null)
started=$(date +%s)
{
  echo "# Benchmark results"
  echo
  echo "Produced by \`make bench\` (\`bash bench/run.sh $(basename "$build")\`, a ${buildtype:-unknown} build) on $(date -u '+%Y-%m-%d %H:%M UTC'),"
  echo "$(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'). Servers on cores $LV_BENCH_SERVER_CORES, clients on $LV_BENCH_CLIENT_CORES."
  echo "Every figure is set against its reference measured in the same run on the same pinned cores."
  echo "The machine is shared with other work: single runs vary, the ratios of one run mean most."
  echo
} > "$tmp"

for area in "${areas[@]}"; do
  script="$top/bench/$area/run.sh"
  [ -f "$script" ] || continue
  echo "== bench: $area" >&2
  t0=$(date +%s)
  run_area "$area" "$script" > "$section"
  rc=$?
  t1=$(date +%s)
  if grep -q "^<!-- [a-z0-9_-]*:begin -->" "$section"; then
    sed -n '/^<!-- [a-z0-9_-]*:begin -->/,/^<!-- [a-z0-9_-]*:end -->/!p' "$section" >&2
    sed -n '/^<!-- [a-z0-9_-]*:begin -->/,/^<!-- [a-z0-9_-]*:end -->/p' "$section" |
      grep -v '^<!-- [a-z0-9_-]*:\(begin\|end\) -->' >> "$tmp"
  else
    cat "$section" >> "$tmp"
  fi
  {
    echo
    [ "$rc" -ne 0 ] && echo "**The $area benchmarks failed in this run (exit status $rc).**" && echo
    echo "_Produced by \`bash bench/$area/run.sh $(basename "$build")\` in $((t1 - t0)) s on $(date -u '+%Y-%m-%d %H:%M UTC')._"
    echo
  } >> "$tmp"
done

# Peak memory under the soak load: a short run of the soak script, when
# there is one; the full one is `make soak`.
if [ -z "${LV_BENCH_AREAS:-}" ]; then
  {
    echo "## Memory under the soak load"
    echo
    if [ -f "$top/scripts/soak.sh" ]; then
      minutes=${LV_BENCH_SOAK_MINUTES:-1}
      echo "== bench: soak ($minutes min)" >&2
      t0=$(date +%s)
      if (cd "$top" && LV_BUILD="$build" bash scripts/soak.sh "$minutes") > "$section" 2>&1; then
        echo "A short run, \`LV_BUILD=$(basename "$build") bash scripts/soak.sh $minutes\` (the full one is \`make soak\`), took $(( $(date +%s) - t0 )) s."
      else
        echo "**The short soak run (\`LV_BUILD=$(basename "$build") bash scripts/soak.sh $minutes\`) failed.**"
      fi
      echo
      if grep -q '^### Soak' "$section"; then
        sed -n '/^### Soak/,$p' "$section"
        # Peak memory set against the same process's baseline before the load.
        awk '/^\| RSS \|/ { for (i = 1; i <= NF; i++) { if ($i == "baseline") b = $(i + 1); if ($i == "load") p = $(i + 1) } }
             END { if (b > 0) printf "\nPeak RSS under the soak load / RSS at rest before it: %.2fx.\n", p / b }' "$section"
      else
        echo '```'
        tail -20 "$section"
        echo '```'
      fi
    else
      echo "Peak memory under the soak load comes from \`make soak\` (scripts/soak.sh); it was not run here."
    fi
    echo
  } >> "$tmp"
fi

echo "_The whole run took $(( $(date +%s) - started )) s._" >> "$tmp"
if [ -n "${LV_BENCH_AREAS:-}" ] && [ -f "$out" ]; then
  python3 "$top/bench/merge_results.py" "$out" "$tmp" && rm -f "$tmp"
elif [ -f "$out" ]; then
  python3 "$top/bench/merge_results.py" --keep-written "$out" "$tmp" && rm -f "$tmp"
else
  mv "$tmp" "$out"
fi
chmod 644 "$out"
echo "wrote $out" >&2
