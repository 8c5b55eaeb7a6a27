#!/usr/bin/env bash
# The whole test suite: every CTest suite in each build directory given, the
# fuzz targets' short smoke run, and the browser tests against both servers.
# Everything runs even when something fails; the exit status tells.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
main_build=${1:-build}
jobs=$(nproc)
failed=()

for dir in "$@"; do
  echo "== unit and integration tests in $dir"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 600) || failed+=("ctest in $dir")
done

echo "== fuzz targets, smoke run"
bash scripts/fuzz.sh --smoke || failed+=("fuzz smoke run")

echo "== browser tests"
bash scripts/browser-test.sh "$main_build" || failed+=("browser tests")

echo "== deployment: two instances behind nginx"
if [ "$(id -u)" = 0 ]; then
  bash deploy/test/balance_test.sh "$main_build" || failed+=("deployment test")
else
  echo "skipped: network namespaces need root"
fi

if [ "${#failed[@]}" -ne 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all test suites passed"
