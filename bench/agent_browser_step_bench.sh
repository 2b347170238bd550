#!/usr/bin/env bash
# Per-step overhead of the agent-browser client: `agent_browser_step 1` (one eval step through
# the client, as browser_agent_evaluate runs it) against `agent-browser --session torvanel eval
# 1 --json` run directly, on the same daemon in the same hyperfine run. Needs hyperfine,
# Debian's chromium and tests/modules/browser/agent_browser_peer/node_modules; runs inside
# browser_env so the tool's browser reaches nothing but loopback:
#
#   tests/support/browser_env bench/agent_browser_step_bench.sh [build]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
tool="$root/tests/modules/browser/agent_browser_peer/node_modules/agent-browser/bin/agent-browser-linux-x64"
home="$(mktemp -d)"
trap '"$tool" --session torvanel close --all --json >/dev/null 2>&1 || true; rm -rf "$home"' EXIT
export HOME="$home" TMPDIR="$home" AGENT_BROWSER_EXECUTABLE_PATH=/usr/bin/chromium TORVANEL_AGENT_BROWSER="$tool"
unset XDG_RUNTIME_DIR
"$tool" --session torvanel open about:blank --json >/dev/null
hyperfine --warmup 5 --runs "${RUNS:-40}" -N \
  "$tool --session torvanel eval 1 --json" \
  "$build/bench/agent_browser_step 1"
