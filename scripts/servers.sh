# Starting and stopping the stand-in back-end and the web UI server, for
# `make run` and the browser tests. Sourced, not run.
#   start_servers BUILD DATA_DIR   starts both from the repository root
#   stop_servers                   stops what start_servers started

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

wait_for_port() {  # PORT SECONDS
  local port=$1 tries=$(( $2 * 10 ))
  while [ "$tries" -gt 0 ]; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.1
    tries=$((tries - 1))
  done
  echo "nothing answers on port $port" >&2
  return 1
}

start_servers() {
  local build=$1 data=$2
  cd "$top"
  bash "$top/scripts/install-npm.sh" run  # what the pages load
  mkdir -p "$data"
  # The first start in a directory without configuration writes the default
  # file (pointing at the stand-in back-end's default address) and stops.
  if [ ! -e lvwebconf.toml ]; then "$build/larkvault-web" >/dev/null; fi
  "$build/larkvault-backend" --data "$data" ${BACKEND_FLAGS:-} &
  backend_pid=$!
  wait_for_port 8080 15
  "$build/larkvault-web" &
  web_pid=$!
  wait_for_port 8081 15
}

stop_servers() {
  [ -n "${web_pid:-}" ] && kill "$web_pid" 2>/dev/null
  [ -n "${backend_pid:-}" ] && kill "$backend_pid" 2>/dev/null
  wait 2>/dev/null
  return 0
}
