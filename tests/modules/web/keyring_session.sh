#!/bin/sh
# Runs a test program inside a private D-Bus session with its own unlocked gnome-keyring and
# its own home folder, so stored secrets never touch a real keyring.
set -eu
dir=$(mktemp -d)
# The keyring daemon may still be writing its files as the session ends: the removal is tried
# again, and never changes the program's own exit status.
cleanup() {
  for _ in 1 2 3 4 5; do
    rm -rf "$dir" 2>/dev/null && return 0
    sleep 0.2
  done
  return 0
}
trap cleanup EXIT
export HOME="$dir" XDG_DATA_HOME="$dir/.local/share" XDG_CONFIG_HOME="$dir/.config" \
       XDG_CACHE_HOME="$dir/.cache" XDG_RUNTIME_DIR="$dir/run"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
  # A non-empty password makes the daemon create (and unlock) the login collection.
  printf "test-only" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"' keyring-session "$@"
