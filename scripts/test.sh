#!/usr/bin/env bash
# Runs the whole test suite in each build directory given.
set -uo pipefail
jobs=$(nproc)
status=0
for dir in "$@"; do
  echo "== tests in $dir"
  if ! (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 600); then
    status=1
  fi
done
exit $status
