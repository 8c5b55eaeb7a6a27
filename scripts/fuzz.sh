#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) in build-fuzz
# and runs each of them: first its regression inputs, then fuzzing for a set
# time from its seed corpus.
#   scripts/fuzz.sh [seconds]   fuzz every target that long (default 60)
#   scripts/fuzz.sh --smoke     replay the regressions, then ~3 s per target
# Inputs that crash are kept in build-fuzz/artifacts/<target>/; copy each into
# tests/fuzz/regressions/<target>/ together with its fix.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${LV_FUZZ_BUILD:-$top/build-fuzz}"
source_dir="${LV_FUZZ_SOURCE:-$top}"
seconds=60
case "${1:-}" in
  --smoke) seconds=3 ;;
  "") ;;
  *[!0-9]*) echo "usage: $0 [seconds | --smoke]" >&2; exit 2 ;;
  *) seconds=$1 ;;
esac

cc=${CC:-clang-14}
cxx=${CXX:-clang++-14}
if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not found (Debian: apt-get install clang-14 libclang-rt-14-dev)" >&2
  exit 1
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=$cc CXX=$cxx cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLV_FUZZ=ON -DLV_BUILD_BENCH=OFF -DLV_BUILD_TESTS=OFF -DLV_BUILD_TOOLS=OFF >/dev/null || exit 1
fi
cmake --build "$build" -j "${LV_FUZZ_JOBS:-4}" --target fuzzers || exit 1

targets=(fuzz_http fuzz_template fuzz_decode fuzz_conf fuzz_url fuzz_range_date fuzz_sniff fuzz_clean_path)
failed=()
for t in "${targets[@]}"; do
  bin=$(find "$build" -type f -name "$t" -perm -u+x | head -n1)
  if [ -z "$bin" ]; then
    echo "fuzz: $t was not built" >&2
    failed+=("$t (not built)")
    continue
  fi
  name=${t#fuzz_}
  seeds="$top/tests/fuzz/corpus/$name"
  regressions="$top/tests/fuzz/regressions/$name"
  work="$build/corpus/$name"
  artifacts="$build/artifacts/$name/"
  mkdir -p "$work" "$artifacts"
  opts=(-timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=0 "-artifact_prefix=$artifacts")
  dict="$top/tests/fuzz/dict/$name.dict"

  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions" 2>/dev/null)" ]; then
    echo "== $t: regressions"
    if ! "$bin" "${opts[@]}" "$regressions"/* >"$build/$t.regressions.log" 2>&1; then
      echo "fuzz: $t fails on a regression input, see $build/$t.regressions.log" >&2
      failed+=("$t (regression)")
      continue
    fi
  fi

  echo "== $t: ${seconds}s"
  dirs=("$work")
  [ -d "$seeds" ] && dirs+=("$seeds")
  fuzz_opts=(-max_total_time="$seconds")
  [ -f "$dict" ] && fuzz_opts+=("-dict=$dict")
  if ! "$bin" "${opts[@]}" "${fuzz_opts[@]}" "${dirs[@]}" >"$build/$t.log" 2>&1; then
    echo "fuzz: $t found a fault, see $build/$t.log and $artifacts" >&2
    tail -n 30 "$build/$t.log" >&2
    failed+=("$t")
  else
    tail -n 1 "$build/$t.log"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran clean"
