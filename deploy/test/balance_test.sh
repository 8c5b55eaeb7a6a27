#!/usr/bin/env bash
# Two web UI instances, each in a network namespace of its own and listening
# on port 8081 there, behind nginx with the shipped configuration (TLS, on
# loopback). Checks that both instances answer through nginx with the
# headers and compression the configuration adds, that the libraries may be
# kept long, and that once one is stopped every request is still answered,
# by the other.
# Needs root, iproute2, nginx, openssl and curl.
#
#   deploy/test/balance_test.sh [BUILD_DIR]
#   SERVER="cmd ..."   runs this in each namespace instead of BUILD_DIR/larkvault-web
#   EXPECT=200         the status that GET / must have through nginx
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
server=${SERVER:-$build/larkvault-web}
expect=${EXPECT:-200}
port=18443
tag=lvb$$
work=$(mktemp -d)
pids=()

fail() { echo "FAIL: $*" >&2; exit 1; }
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
  for i in 1 2; do
    ip netns del "$tag$i" 2>/dev/null || true
    ip link del "${tag}h$i" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
[ "$(id -u)" = 0 ] || fail "needs root for network namespaces"
for tool in ip nginx openssl curl; do command -v $tool >/dev/null || fail "$tool is not installed"; done

# One namespace per instance, joined to the host by a veth pair.
for i in 1 2; do
  ns=$tag$i
  ip netns add "$ns"
  ip link add "${tag}h$i" type veth peer name "${tag}n$i"
  ip link set "${tag}n$i" netns "$ns"
  ip addr add "10.231.$i.1/24" dev "${tag}h$i"
  ip link set "${tag}h$i" up
  ip netns exec "$ns" ip addr add "10.231.$i.2/24" dev "${tag}n$i"
  ip netns exec "$ns" ip link set "${tag}n$i" up
  ip netns exec "$ns" ip link set lo up

  dir=$work/instance$i
  mkdir -p "$dir"
  printf 'api_url = "http://127.0.0.1:8080/api"\ndebug_mode = false\nstatic_resource_dir = "%s"\ntemplate_dir = "%s"\n' \
    "$top/res/static" "$top/res/template" > "$dir/lvwebconf.toml"
  (cd "$dir" && exec ip netns exec "$ns" $server > "$dir/out.log" 2>&1) &
  pids+=($!)
done

# nginx with the shipped site configuration, pointed at the two namespaces.
mkdir -p "$work/nginx/tmp"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
  -keyout "$work/nginx/key.pem" -out "$work/nginx/cert.pem" 2>/dev/null
sed -e "s#server 10.0.0.11:8081#server 10.231.1.2:8081#" \
    -e "s#server 10.0.0.12:8081#server 10.231.2.2:8081#" \
    -e "/listen \[::\]/d" \
    -e "s#listen 443 ssl http2;#listen 127.0.0.1:$port ssl http2;#" \
    -e "s#listen 80;#listen 127.0.0.1:18480;#" \
    -e "s#/etc/ssl/larkvault/fullchain.pem#$work/nginx/cert.pem#" \
    -e "s#/etc/ssl/larkvault/privkey.pem#$work/nginx/key.pem#" \
    -e "s#ssl_session_timeout 1d;#&\n    add_header X-Upstream \$upstream_addr always;#" \
    "$top/deploy/nginx/larkvault.conf" > "$work/nginx/site.conf"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  include $work/nginx/site.conf;
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -t >/dev/null 2>&1 || { nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -t; fail "nginx rejects the configuration"; }
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"

# Wait for both instances to listen.
for i in 1 2; do
  for _ in $(seq 100); do
    curl -s -o /dev/null --max-time 1 "http://10.231.$i.2:8081/" && break
    sleep 0.1
  done
  curl -s -o /dev/null --max-time 1 "http://10.231.$i.2:8081/" || { cat "$work/instance$i/out.log" >&2; fail "instance $i does not answer"; }
done

ask() { curl -sk --max-time 5 -o /dev/null -w '%{http_code} %header{x-upstream}\n' "https://127.0.0.1:$port/"; }

# 1. Both instances answer through nginx.
seen1=0 seen2=0
for _ in $(seq 20); do
  read -r code upstream < <(ask)
  [ "$code" = "$expect" ] || fail "status $code through nginx, expected $expect"
  case "$upstream" in *10.231.1.2*) seen1=1 ;; esac
  case "$upstream" in *10.231.2.2*) seen2=1 ;; esac
done
[ $seen1 = 1 ] && [ $seen2 = 1 ] || fail "not both instances answered (1: $seen1, 2: $seen2)"
echo "ok - both instances answer through nginx"

# 2. The headers a page's meta element cannot set, on pages and resources;
#    text compressed; the libraries cached for long, other resources not.
head() { curl -sk --max-time 5 -o /dev/null -D - -H 'Accept-Encoding: gzip' "https://127.0.0.1:$port$1" | tr -d '\r'; }
has() { grep -qi "^$2" <<<"$1" || fail "$3: no '$2' in the answer:
$1"; }
for path in / /res/style/site.css /no/such/page; do
  h=$(head "$path")
  has "$h" "strict-transport-security: max-age=" "$path"
  has "$h" "content-security-policy: frame-ancestors 'self'" "$path"
  has "$h" "x-frame-options: sameorigin" "$path"
  has "$h" "x-content-type-options: nosniff" "$path"
  has "$h" "referrer-policy: same-origin" "$path"
done
has "$(head /res/style/site.css)" "content-encoding: gzip" "a style sheet"
has "$(head /)" "content-encoding: gzip" "the home page"
has "$(head /res/lib/package.json)" "cache-control: max-age=2592000" "a library file"
has "$(head /res/style/site.css)" "cache-control: max-age=3600" "a style sheet"
echo "ok - security headers, compression and caching through nginx"

# 3. Stop instance 1: no request is lost, and once nginx has marked it down
#    every request goes to instance 2 directly.
kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
for n in $(seq 40); do
  read -r code upstream < <(ask)
  [ "$code" = "$expect" ] || fail "request $n after the stop got $code"
  if [ "$n" -gt 2 ]; then
    case "$upstream" in *10.231.1.2*) fail "request $n still tried the stopped instance ($upstream)" ;; esac
  fi
done
echo "ok - stopping one instance loses no request"
