#!/usr/bin/env bash
# make run: the stand-in back-end on 127.0.0.1:8080 and the web UI server on
# port 8081, both from the repository root, with sample files uploaded on the
# first run. Fails with a message and status 1 when either cannot start;
# Ctrl-C stops both and ends with status 0.
set -uo pipefail
build=${1:-build}
source "$(dirname "$0")/servers.sh"
case $build in /*) run="$build/run" ;; *) run="$top/$build/run" ;; esac
samples="$run/samples.txt"

trap stop_servers EXIT
trap 'echo; echo "Stopping the servers."; exit 0' INT TERM

# Sample addresses are worth showing only while their data is there.
if [ -z "$(ls -A "$run/data" 2>/dev/null)" ]; then rm -f "$samples"; fi
rm -f "$run/seeded"  # the marker of earlier versions of this script
start_servers "$build" "$run/data"
started=$?
if [ "$started" -ne 0 ]; then
  # When both already run, the message said where the site is.
  [ "$started" -eq 2 ] || echo "make run: the site is not up." >&2
  exit 1
fi

api=$(sed -n 's/^api_url *= *"\(.*\)"/\1/p' lvwebconf.toml 2>/dev/null | head -1)
if [ -n "$api" ] && [ "${api%/}" != "http://127.0.0.1:$BACKEND_PORT/api" ]; then
  echo "note: lvwebconf.toml points the site at $api, not at the stand-in back-end started here." >&2
fi

# The samples are uploaded once per data directory; their addresses are
# kept to be shown on every run.
if [ ! -s "$samples" ]; then
  if ! python3 tools/samples/seed.py --api "http://127.0.0.1:$BACKEND_PORT/api" --dir "$build/samples" > "$samples.new"; then
    rm -f "$samples.new"
    echo "make run: uploading the sample files failed." >&2
    exit 1
  fi
  mv "$samples.new" "$samples"
fi

echo
echo "Larkvault is up: http://127.0.0.1:$WEB_PORT/"
echo "  demonstration file  http://127.0.0.1:$WEB_PORT/u/demo"
while read -r kind _ url; do printf '  %-19s %s\n' "$kind" "$url"; done < "$samples"
echo "Stop with Ctrl-C."
echo

# Runs until Ctrl-C; either server ending by itself is a failure.
while kill -0 "$web_pid" 2>/dev/null && kill -0 "$backend_pid" 2>/dev/null; do
  wait -n "$web_pid" "$backend_pid" 2>/dev/null
done
echo "make run: a server stopped by itself." >&2
exit 1
