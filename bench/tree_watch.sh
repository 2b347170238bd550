#!/usr/bin/env bash
# The file tree and watcher benches in one go: unpacks the kernel corpus if needed, installs
# inotify-tools if needed (benches only; CI runs neither), builds and runs
#   build/bench/tree_bench           fs_read_dir / list_subdirs against ls -la + git check-ignore
#   build/bench/watch_latency_bench  change-to-event latency against inotifywait -m
set -euo pipefail
cd "$(dirname "$0")/.."
bench/corpus.sh build > /dev/null
if ! command -v inotifywait > /dev/null; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends inotify-tools
fi
cmake --build build --parallel 8 --target tree_bench watch_latency_bench torvanel-call
build/bench/tree_bench "$@"
build/bench/watch_latency_bench 20
