#!/usr/bin/env bash
# make run: the stand-in back-end on 127.0.0.1:8080 and the web UI server on
# port 8081, both from the repository root, seeded with sample files.
set -euo pipefail
build=${1:-build}
source "$(dirname "$0")/servers.sh"
trap stop_servers EXIT INT TERM
start_servers "$build" "$top/$build/run/data"
if [ ! -e "$top/$build/run/seeded" ]; then
  python3 tools/samples/seed.py --api http://127.0.0.1:8080/api --dir "$build/samples" && touch "$top/$build/run/seeded"
fi
echo
echo "Larkvault is up: http://127.0.0.1:8081/  (the demonstration file: http://127.0.0.1:8081/u/demo)"
echo "Stop with Ctrl-C."
wait "$web_pid"
