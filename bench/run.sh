#!/usr/bin/env bash
# Runs every benchmark area that has a run.sh and gathers the report in
# bench/RESULTS.md. Each area prints its own section (markdown) on stdout.
set -uo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/bench/RESULTS.md"
tmp=$(mktemp)
{
  echo "# Benchmark results"
  echo
  echo "Produced by \`make bench\` (bench/run.sh) on $(date -u +%Y-%m-%d), $(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')."
  echo "Every figure is a ratio against its reference measured in the same run on the same pinned cores."
  echo
} > "$tmp"
for area in http fileserver template larkapi site; do
  script="$top/bench/$area/run.sh"
  [ -x "$script" ] || continue
  echo "== bench: $area" >&2
  if ! "$script" "$top/$build" >> "$tmp"; then
    echo "(the $area benchmarks failed in this run)" >> "$tmp"
  fi
  echo >> "$tmp"
done
mv "$tmp" "$out"
echo "wrote $out" >&2
