#!/usr/bin/env bash
# Requests per second and p99 of `ping` on the local MCP server against the SDK's Streamable
# HTTP server (stateless, JSON replies), both on loopback, same run, driven by ab:
#   bench/local_mcp_ping.sh [requests] [concurrency]     (defaults 20000 and 32)
# Needs build/bench/local_mcp_serve, ab (apache2-utils) and the npm packages of
# tests/modules/mcp/peer.
set -euo pipefail
cd "$(dirname "$0")/.."
requests=${1:-20000}
concurrency=${2:-32}
work=$(mktemp -d)
trap 'exec 3>&- 4>&- || true; rm -rf "$work"' EXIT
printf '{"jsonrpc":"2.0","id":7,"method":"ping"}' >"$work/ping.json"

mkfifo "$work/ours.in" "$work/sdk.in"
build/bench/local_mcp_serve <"$work/ours.in" >"$work/ours.out" &
exec 3>"$work/ours.in"
node tests/modules/mcp/peer/stateless_server.mjs <"$work/sdk.in" >"$work/sdk.out" &
exec 4>"$work/sdk.in"
for _ in $(seq 100); do [ -s "$work/ours.out" ] && [ -s "$work/sdk.out" ] && break; sleep 0.1; done
read -r our_port token <"$work/ours.out"
read -r sdk_port <"$work/sdk.out"

run() {  # name port [header]
  local name=$1 port=$2
  shift 2
  local out
  out=$(ab -q -n "$requests" -c "$concurrency" -p "$work/ping.json" -T application/json \
    -H "Accept: application/json, text/event-stream" "$@" "http://127.0.0.1:$port/mcp" 2>&1)
  local rps p99 failed
  rps=$(awk '/Requests per second/ {print $4}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  failed=$(awk '/Failed requests/ {print $3}' <<<"$out")
  local non2xx
  non2xx=$(awk '/Non-2xx responses/ {print $3}' <<<"$out")
  printf '%-28s %10s req/s   p99 %5s ms   failed %s   non-2xx %s\n' "$name" "$rps" "$p99" "$failed" "${non2xx:-0}"
  echo "$rps" >"$work/$name.rps"
}
run local-mcp-server "$our_port" -H "Authorization: Bearer $token"
run sdk-streamable-http "$sdk_port"
awk -v a="$(cat "$work/local-mcp-server.rps")" -v b="$(cat "$work/sdk-streamable-http.rps")" \
  'BEGIN { printf "ratio (ours / SDK): %.2fx\n", a / b }'
