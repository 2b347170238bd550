#!/usr/bin/env bash
# Requests per second and p99 of authenticated GET /bots and GET /jobs (200 jobs) on the
# control server, beside its unauthenticated /health and nginx serving a static file of the
# /bots answer's size (kept alive, and one request per connection as the control server
# answers), all on loopback in the same run, driven by wrk:
#   bench/control_routes_wrk.sh [seconds] [connections]     (defaults 10 and 32)
# Needs build/bench/control_serve, wrk and nginx (Debian nginx-light).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
connections=${2:-32}
work=$(mktemp -d)
trap 'exec 3>&- || true; [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null; rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

mkfifo "$work/serve.in"
build/bench/control_serve 200 <"$work/serve.in" >"$work/serve.out" &
exec 3>"$work/serve.in"
for _ in $(seq 100); do [ -s "$work/serve.out" ] && break; sleep 0.1; done
read -r port token <"$work/serve.out"

mkdir -p "$work/www"
curl -s -H "Authorization: Bearer $token" "http://127.0.0.1:$port/bots" >"$work/www/bots"
# Two ports the kernel just had free.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
nginx_port=$(free_port)
nginx_once_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
daemon on;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
  # The control server answers one request per connection: the fair peer closes too.
  server {
    listen 127.0.0.1:$nginx_once_port;
    root $work/www;
    keepalive_timeout 0;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work"

run() {  # name url [header]
  local name=$1 url=$2
  shift 2
  local out
  out=$(wrk -t4 -c"$connections" -d"${seconds}s" --latency "$@" "$url")
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  printf '%-22s %12s req/s   p99 %8s\n' "$name" "$rps" "$p99"
  echo "$rps" >"$work/$name.rps"
}
echo "/bots answer: $(wc -c <"$work/www/bots") bytes"
run health "http://127.0.0.1:$port/health"
run bots "http://127.0.0.1:$port/bots" -H "Authorization: Bearer $token"
run jobs-200 "http://127.0.0.1:$port/jobs" -H "Authorization: Bearer $token"
run nginx-file "http://127.0.0.1:$nginx_port/bots"
run nginx-file-once "http://127.0.0.1:$nginx_once_port/bots"
awk -v a="$(cat "$work/bots.rps")" -v b="$(cat "$work/health.rps")" \
  'BEGIN { printf "ratio (GET /bots / health): %.2f (target at least 0.5)\n", a / b }'
awk -v a="$(cat "$work/health.rps")" -v b="$(cat "$work/nginx-file-once.rps")" \
  'BEGIN { printf "ratio (health / nginx, one request per connection): %.2f (target at least 0.5)\n", a / b }'
