#!/usr/bin/env bash
# The shared benchmark corpus: the Linux kernel source of Debian's linux-source-6.1 package,
# unpacked once under the build folder. Prints the corpus path on standard output.
#   bench/corpus.sh [BUILD_DIR]     (default: build)
# Installs the package when its tarball is missing. Benches only: CI never needs it, so the
# package is deliberately not in scripts/setup.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
dest="$build_dir/corpus"
tarball=/usr/src/linux-source-6.1.tar.xz

if [ ! -d "$dest/linux-source-6.1" ]; then
  if [ ! -f "$tarball" ]; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    echo "corpus: installing linux-source-6.1" >&2
    $sudo apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends linux-source-6.1 >&2
  fi
  mkdir -p "$dest"
  work="$(mktemp -d "$dest/.unpack-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  echo "corpus: unpacking $tarball" >&2
  tar -xJf "$tarball" -C "$work"
  mv "$work/linux-source-6.1" "$dest/linux-source-6.1"
fi
realpath "$dest/linux-source-6.1"
