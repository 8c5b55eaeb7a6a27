# Starting and stopping the stand-in back-end and the web UI server, for
# `make run` and the browser tests. Sourced, not run.
#   start_servers BUILD DATA_DIR   starts both from the repository root; on
#                                  failure says why and returns non-zero,
#                                  2 when both already run
#   stop_servers                   stops what start_servers started

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BACKEND_PORT=8080
WEB_PORT=8081

# The inodes of the sockets listening on a TCP port, IPv4 and IPv6.
listening_inodes() {  # PORT
  local hex
  hex=$(printf '%04X' "$1")
  awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { print $10 }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# The processes (pid and name) that hold a socket listening on PORT, as far
# as this user may see them.
port_owners() {  # PORT
  local inode fd pid
  for inode in $(listening_inodes "$1"); do
    # find reads the links itself: a machine with many open sockets costs
    # no shell round per descriptor.
    find /proc/[0-9]*/fd -maxdepth 1 -lname "socket:\[$inode\]" 2>/dev/null | while read -r fd; do
      pid=${fd#/proc/}; pid=${pid%%/*}
      echo "$pid ($(cat "/proc/$pid/comm" 2>/dev/null))"
    done
  done | sort -u | paste -sd ' ' -
}

port_in_use() {  # PORT
  [ -n "$(listening_inodes "$1")" ] || (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# True when process PID itself holds a socket listening on PORT.
listens_on() {  # PORT PID
  local inode
  for inode in $(listening_inodes "$1"); do
    if ls -l "/proc/$2/fd" 2>/dev/null | grep -qF "socket:[$inode]"; then return 0; fi
  done
  return 1
}

# Waits until process PID listens on PORT. Fails at once when PID ends, and
# after SECONDS when it never listens.
wait_for_listener() {  # NAME PORT PID SECONDS
  local name=$1 port=$2 pid=$3 tries=$(( $4 * 10 ))
  while [ "$tries" -gt 0 ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "error: $name ended before it listened on port $port (see its messages above)" >&2
      return 1
    fi
    if listens_on "$port" "$pid"; then return 0; fi
    sleep 0.1
    tries=$((tries - 1))
  done
  echo "error: $name does not listen on port $port after $4 s" >&2
  return 1
}

check_port_free() {  # NAME PORT
  if port_in_use "$2"; then
    local who
    who=$(port_owners "$2")
    echo "error: port $2, which $1 needs, is already in use${who:+ by process $who}." >&2
    echo "Stop whatever listens there and start again." >&2
    return 1
  fi
}

# True when the two ports are held by this project's own two programs: the
# site is already up (from another `make run`, say).
site_already_running() {
  local web backend
  web=$(port_owners "$WEB_PORT")
  backend=$(port_owners "$BACKEND_PORT")
  case "$web" in *"(larkvault-web)"*) ;; *) return 1 ;; esac
  case "$backend" in *"(larkvault-backe"*) ;; *) return 1 ;; esac
  echo "Larkvault is already running: http://127.0.0.1:$WEB_PORT/ (the web UI server is process $web," >&2
  echo "the stand-in back-end process $backend). Use that one, or stop it (Ctrl-C where it was started) and start again." >&2
}

start_servers() {
  local build=$1 data=$2
  cd "$top" || return 1
  bash "$top/scripts/install-npm.sh" run || return 1  # what the pages load
  mkdir -p "$data"
  site_already_running && return 2
  check_port_free "the stand-in back-end" "$BACKEND_PORT" || return 1
  check_port_free "the web UI server" "$WEB_PORT" || return 1
  # The first start in a directory without configuration writes the default
  # file (pointing at the stand-in back-end's default address) and stops.
  if [ ! -e lvwebconf.toml ]; then "$build/larkvault-web" >/dev/null; fi
  "$build/larkvault-backend" --data "$data" ${BACKEND_FLAGS:-} &
  backend_pid=$!
  wait_for_listener "the stand-in back-end" "$BACKEND_PORT" "$backend_pid" 15 || return 1
  "$build/larkvault-web" &
  web_pid=$!
  wait_for_listener "the web UI server" "$WEB_PORT" "$web_pid" 15 || return 1
}

# Safe to call twice (and from an exit trap under set -e): a program that
# has already gone is not an error.
stop_servers() {
  if [ -n "${web_pid:-}" ]; then kill "$web_pid" 2>/dev/null || true; fi
  if [ -n "${backend_pid:-}" ]; then kill "$backend_pid" 2>/dev/null || true; fi
  web_pid="" backend_pid=""
  wait 2>/dev/null || true
  return 0
}
