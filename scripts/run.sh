#!/usr/bin/env bash
# Builds the program and runs it with the local stand-in service. Without a
# display it runs under Xvfb and saves a screenshot of the main window.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh"

service_data="${QUILLET_SERVICE_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/quillet-service}"
"$root/build/quillet-service" --data-dir "$service_data" &
service_pid=$!
cleanup() { kill "$service_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$root/build/quillet" "$@"
else
  shot="$root/build/screenshot-main.png"
  echo "No display: running under Xvfb (1920x1080); a screenshot of the main window goes to $shot."
  echo "Stop with Ctrl+C."
  export NO_AT_BRIDGE=1
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -c '
    "$1" "${@:3}" &
    app=$!
    sleep 6
    id="$(xdotool search --onlyvisible --name "^岚笺 Quillet\$" 2>/dev/null | head -1)"
    import -window "${id:-root}" "$2" && echo "Screenshot saved: $2"
    wait "$app"
  ' _ "$root/build/quillet" "$shot" "$@"
fi
