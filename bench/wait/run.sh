#!/usr/bin/env bash
# Requests that wait, against larkvault-web (the real server) in a network
# namespace of our own, the server on its pinned cores; one script per
# scenario, each with a fresh namespace and servers:
#   delayed.sh      the file viewer against a back-end that answers after a delay
#   stalled.sh      a small file while clients that asked for a large one have
#                   stopped reading
#   silent.sh       the demo page while requests wait on a back-end that
#                   accepts and never answers
#   partial.sh      memory held by unterminated request heads and request bodies
#   log_pipe.sh     a small file while requests that log wait on a standard
#                   output nobody drains, and the lines once it drains
#   hangup.sh       how soon descriptors come back when clients hang up on
#                   requests waiting on a slow back-end
#   slow_answers.sh memory while many large back-end answers arrive slowly,
#                   against the budget on answer bytes being read
#   never_waits.sh  under bench/run.sh, the answers that never wait, from the
#                   areas measured earlier in the same run
# Prints a markdown section on stdout; progress goes to stderr. A scenario
# that cannot be measured says why, and ends the run with status 1.
#   bench/wait/run.sh BUILD_DIR
# Environment: as each scenario's script says.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
echo "## Requests that wait"
echo
for scenario in delayed stalled silent partial log_pipe hangup slow_answers; do
  bash "$here/$scenario.sh" "${1:?usage: run.sh BUILD_DIR}"
done
bash "$here/never_waits.sh"
