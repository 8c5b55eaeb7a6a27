#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# and only those that are missing. Uses sudo when not run as root.
set -euo pipefail

# What building and running the two programs needs (make run; the test
# framework only because configuring the build looks for it), and what the
# tests, the fuzzing and the benchmarks add.
run=(
  cmake ninja-build g++ make pkg-config
  libboost-dev libboost-context1.74-dev libcurl4-openssl-dev libssl-dev libtomlplusplus-dev zlib1g-dev
  libgtest-dev libgmock-dev
  media-types ca-certificates python3 nodejs ffmpeg
)
rest=(
  git libbenchmark-dev
  clang-14 libclang-rt-14-dev
  curl openssl iproute2
  nginx-light wrk
  chromium
  golang-github-burntsushi-toml-dev
)
case "${1:-}" in
  --run) want=("${run[@]}") ;;
  --with-bench) want=("${run[@]}" "${rest[@]}" linux-perf) ;;
  *) want=("${run[@]}" "${rest[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed'; then
    missing+=("$p")
  fi
done
# nodejs from another source may already bring npm; Debian's splits it out.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ "${#missing[@]}" -eq 0 ]; then exit 0; fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
