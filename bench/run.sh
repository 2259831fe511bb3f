#!/usr/bin/env bash
# Runs one benchmark script under Xvfb (1920x1080) and a private session bus,
# with compositing as users get it (COMPOSITING=off turns it off).
#   bench/run.sh startup.mjs
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export QUILLET_BUILD_DIR="${QUILLET_BUILD_DIR:-$here/../build}"
export NO_AT_BRIDGE=1
unset WEBKIT_DISABLE_COMPOSITING_MODE
if [ "${COMPOSITING:-on}" = off ]; then export WEBKIT_DISABLE_COMPOSITING_MODE=1; fi
script="$1"
shift
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node "$here/$script" "$@"
